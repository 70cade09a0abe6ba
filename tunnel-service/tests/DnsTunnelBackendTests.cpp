// The DNS of a tunnel whose program leaves it to the system: given to the system before
// anyone hears the tunnel is up, taken back before anyone hears it is down.
#include "DnsTunnelBackend.h"

#include "FerrowaveEngine/EngineError.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using tunnelservice::DnsTunnelBackend;
using platform::NEVPNStatus;

namespace {

using Events = std::vector<std::string>;

// A tunnel the test drives: it reports what the test tells it, with the DNS the test gives.
class DrivenBackend final : public platform::NETunnelBackend {
public:
    explicit DrivenBackend(Dns dns) : dns_(std::move(dns)) {}
    // Only keeps the sink: no status is sent from here, so the test alone decides when each one
    // arrives.
    void start(const platform::NEVPNProfile&, StatusSink sink) override { sink_ = std::move(sink); }
    void stop() override {}
    Dns dns() const override { return dns_; }
    // Runs the sink on the caller's thread, before returning. Call it only after start() has
    // stored a sink, since an empty std::function throws std::bad_function_call.
    void report(NEVPNStatus status) { sink_(status, std::nullopt); }

private:
    Dns dns_;
    StatusSink sink_;
};

// Writes its calls into the same list as the statuses the test hears, so one comparison checks the
// order between DNS changes and reports.
class RecordingConfigurator final : public ferrowave::engine::DnsConfigurator {
public:
    RecordingConfigurator(Events& events, bool refuses) : events_(events), refuses_(refuses) {}
    void apply(const Settings& settings) override {
        std::string text = "apply " + settings.interfaceName + (settings.routesAllTraffic ? " all" : " split");
        for (const auto& server : settings.servers) text += " " + server.toString();
        events_.push_back(text);
        // Thrown after the event is recorded, so a refused attempt still shows in the list; the
        // missing "restore" then tells that nothing was taken back.
        if (refuses_) throw ferrowave::engine::EngineError(ferrowave::engine::EngineErrorCode::dnsSetupFailed, "refused");
    }
    void restore() override { events_.push_back("restore"); }

private:
    // A reference to the test's own list, which must outlive this configurator.
    Events& events_;
    bool refuses_;
};

} // namespace

TEST(DnsTunnelBackendTest, ServersAreSetBeforeTheTunnelIsUpAndTakenBackBeforeItIsDown) {
    struct Case {
        const char* name;
        platform::NETunnelBackend::Dns dns;
        bool refuses;
        Events expected;
    };
    // Each row gives the DNS the inner tunnel reports, whether apply throws, and the full event
    // list. Rows without an "apply" entry expect no "restore" either.
    const std::vector<Case> cases = {
        {"a split tunnel's servers",
         {{"10.6.0.53", "1.1.1.1"}, "ipsec0", false},
         false,
         {"apply ipsec0 split 10.6.0.53 1.1.1.1", "heard connected", "restore", "heard disconnected"}},
        {"a tunnel of all traffic", {{"fd00::53"}, "ipsec1", true}, false, {"apply ipsec1 all fd00::53", "heard connected", "restore", "heard disconnected"}},
        {"no servers: the system's stay", {{}, "ipsec0", false}, false, {"heard connected", "heard disconnected"}},
        {"nothing that is an address", {{"not-an-address"}, "ipsec0", false}, false, {"heard connected", "heard disconnected"}},
        {"servers the system refused: the tunnel is up all the same, nothing to take back",
         {{"10.6.0.53"}, "ipsec0", false},
         true,
         {"apply ipsec0 split 10.6.0.53", "heard connected", "heard disconnected"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before both backends, so it is destroyed after them and a late "restore" still
        // has a list to go to.
        Events events;
        auto inner = std::make_shared<DrivenBackend>(c.dns);
        auto backend = std::make_shared<DnsTunnelBackend>(
            inner, [&] { return std::make_shared<RecordingConfigurator>(events, c.refuses); });
        // Any status other than connected is written as "heard disconnected"; the test reports
        // just these two.
        backend->start(platform::NEVPNProfile{}, [&](NEVPNStatus status, std::optional<platform::ErrorObject>) {
            events.push_back(status == NEVPNStatus::connected ? "heard connected" : "heard disconnected");
        });
        inner->report(NEVPNStatus::connected);
        inner->report(NEVPNStatus::disconnected);
        // Compared with no waiting, so the backend has to pass on each status within the report()
        // call itself.
        EXPECT_EQ(events, c.expected);
    }
}

// A backend that goes while its tunnel's servers are set takes them back; the tunnel's late
// word still reaches the service.
TEST(DnsTunnelBackendTest, ABackendThatGoesTakesItsServersBack) {
    Events events;
    auto inner = std::make_shared<DrivenBackend>(platform::NETunnelBackend::Dns{{"10.6.0.53"}, "ipsec0", false});
    auto backend = std::make_shared<DnsTunnelBackend>(inner, [&] { return std::make_shared<RecordingConfigurator>(events, false); });
    backend->start(platform::NEVPNProfile{}, [&](NEVPNStatus status, std::optional<platform::ErrorObject>) {
        events.push_back(status == NEVPNStatus::connected ? "heard connected" : "heard disconnected");
    });
    inner->report(NEVPNStatus::connected);
    // Drops the test's reference while the tunnel is still connected; inner lives on through its
    // own pointer and can report afterwards.
    backend.reset();
    inner->report(NEVPNStatus::disconnected);
    // "restore" stands once, before the late status: the disconnect that follows must not take the
    // servers back a second time.
    EXPECT_EQ(events, (Events{"apply ipsec0 split 10.6.0.53", "heard connected", "restore", "heard disconnected"}));
}
