// Costs on the caller's thread of the application core's hottest calls: settings reads
// and writes, a notification to ten observers, and a log call.
#include "Core/AppSettings.h"
#include "Core/Logger/LogFactory.h"
#include "Core/Logger/LogFileRoller.h"
#include "Core/Logger/Logger.h"
#include "Core/NotificationNames.h"

#include "platform/concurrency/NotificationCenter.h"
#include "platform/storage/UserDefaults.h"
#include "testsupport/TempHome.h"

#include <benchmark/benchmark.h>

namespace {

testsupport::TempHome& home() {
    static auto* h = new testsupport::TempHome();
    return *h;
}

void BM_UserDefaultsRead(benchmark::State& state) {
    home();
    auto defaults = platform::UserDefaults::standard();
    defaults->set("enable-status-notifications", true);
    for (auto _ : state) {
        benchmark::DoNotOptimize(defaults->boolValue("enable-status-notifications"));
    }
}
BENCHMARK(BM_UserDefaultsRead)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_AppSettingsRead(benchmark::State& state) {
    home();
    velmora::AppSettings settings;
    settings.setIsStatusNotificationsEnabled(true);
    for (auto _ : state) {
        benchmark::DoNotOptimize(settings.isStatusNotificationsEnabled());
    }
}
BENCHMARK(BM_AppSettingsRead)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_UserDefaultsWrite(benchmark::State& state) {
    home();
    auto defaults = platform::UserDefaults::standard();
    double value = 0;
    for (auto _ : state) {
        defaults->set("logFileRollingTimestamp", value);
        value += 1;
    }
}
BENCHMARK(BM_UserDefaultsWrite)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_NotificationToTenObservers(benchmark::State& state) {
    auto& center = platform::NotificationCenter::defaultCenter();
    int64_t delivered = 0;
    std::vector<platform::ObserverToken> tokens;
    for (int i = 0; i < 10; ++i) {
        tokens.push_back(center.addObserver(velmora::NotificationName::serverBundlesDidChangeNotificationKey,
                                            [&delivered](const platform::Notification&) { ++delivered; }));
    }
    for (auto _ : state) {
        center.post(velmora::NotificationName::serverBundlesDidChangeNotificationKey);
    }
    benchmark::DoNotOptimize(delivered);
    state.counters["deliveries"] = benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NotificationToTenObservers)->Repetitions(5)->ReportAggregatesOnly(true);

// The shared recipe (file logger of 1,000,000 bytes, 2 files, the roller's debounce) in a
// private home; the system log is left out so that a benchmark never floods the machine's log.
void BM_LoggerInfo(benchmark::State& state) {
    home();
    auto settings = std::make_shared<velmora::AppSettings>();
    auto fileLogger = velmora::LogFactory::makeFileLogger(settings, home().path() / "Logs");
    auto roller = std::make_shared<velmora::LogFileRoller>(fileLogger, settings, 5.0);
    velmora::Logger logger(fileLogger, roller, nullptr);
    const std::string message = "[ConnectionHelper] Is going to connect to gateway 1234 over ferrowave";
    for (auto _ : state) {
        logger.info(message);
    }
    logger.flush();  // after the loop: the writer catches up outside the measured time
}
BENCHMARK(BM_LoggerInfo)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
    // The shared home above is never destroyed (the logger may write into it up to the
    // end); its folder, and every other this process made, goes when the program ends.
    testsupport::TempHome::sweepAtExit();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
