#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct sd_bus;

namespace testsupport {

// A private D-Bus daemon of the test's own, and on it a stand-in that owns systemd-resolved's
// name and answers the per-link methods of org.freedesktop.resolve1.Manager, noting each call.
// The host's system bus and resolver are never touched. Link `refusedLink` is refused with
// "org.freedesktop.resolve1.NoSuchLink"; a call on `silentLink` is never answered.
class ResolvedStandIn {
public:
    static constexpr int refusedLink = 9999;
    static constexpr int silentLink = 9998;

    // Empty when this machine can run one (dbus-daemon installed), else why not.
    static std::string unavailableReason();

    // `withService` false: the bus runs, but nobody owns the resolver's name.
    explicit ResolvedStandIn(bool withService = true);
    ~ResolvedStandIn();
    ResolvedStandIn(const ResolvedStandIn&) = delete;
    ResolvedStandIn& operator=(const ResolvedStandIn&) = delete;

    std::string address() const { return "unix:path=" + (folder_ / "bus").string(); }

    // One line per call, in order: "SetLinkDNS 1 2:10.8.0.1 10:fd00::1",
    // "SetLinkDomains 1 .:routing", "SetLinkDefaultRoute 1 true", "RevertLink 1".
    std::vector<std::string> calls() const;

private:
    friend struct ResolvedStandInAccess;
    void serve();

    std::filesystem::path folder_;
    pid_t daemon_ = -1;
    sd_bus* bus_ = nullptr;
    int wake_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

} // namespace testsupport
