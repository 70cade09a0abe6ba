// Push messages decoded and dispatched per second on one core: the decoder, the event
// table and a stub manager's forced update.
#include "Sync/MQTTDataUpdater.h"
#include "Sync/MQTTNotification.h"

#include <benchmark/benchmark.h>

#include <atomic>

using namespace velmora;

namespace {

class NoOptIn final : public MQTTServiceDataSource {
public:
    void optIn(OptInCompletion) override {}
};

const std::string kPayload =
    R"({"message":{"data":{"event":{"type":"quillon_crewvane.server.updated","attributes":{"identifier":"x","value":true}},)"
    R"("metadata":{"acked":true,"message_id":"5f0c2a0e-7d0b-4a59-9a57-1f3c7c9e0b1d","target_uid":"u-123"}}}})";

std::atomic<long> forcedUpdates{0};

std::shared_ptr<MQTTDataUpdater> makeUpdater() {
    auto stub = [] { forcedUpdates.fetch_add(1, std::memory_order_relaxed); };
    MQTTDataUpdater::Managers managers{stub, stub, stub, stub, stub, stub};
    MQTTDataUpdater::Session session{[] { return true; }, [](bool) {}};
    return MQTTDataUpdater::make(managers, session, MQTTService::make(std::make_shared<NoOptIn>(), MQTTService::eventTopics()));
}

// Decoding and the table, without the log lines.
void BM_DecodeAndDispatch(benchmark::State& state) {
    auto stub = [] { forcedUpdates.fetch_add(1, std::memory_order_relaxed); };
    for (auto _ : state) {
        auto message = MQTTNotification::decode(kPayload);
        auto action = MQTTDataUpdater::action(*message.eventType());
        if (action == MQTTDataUpdater::Action::updateServers) stub();
        benchmark::DoNotOptimize(message);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeAndDispatch);

// The whole handling as the client runs it, log lines included.
void BM_DecodeAndHandleMessage(benchmark::State& state) {
    auto updater = makeUpdater();
    for (auto _ : state) {
        auto message = MQTTNotification::decode(kPayload);
        updater->handleMessage(message, std::nullopt);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeAndHandleMessage);

} // namespace

BENCHMARK_MAIN();
