#pragma once

#include "platform/tunnels/NEProviderChannel.h"
#include "platform/tunnels/NETunnelBackend.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>

namespace platform {

// The backend of packet-tunnel provider profiles: it starts the provider program named
// by the profile's provider bundle identifier as a separate process, hands it the
// protocol configuration over a private socket pair and turns the provider's reports
// into connection statuses.
//
// The dialogue (NEProviderChannel messages):
//   backend -> provider  {"command":"startTunnel","options":{},"protocolConfiguration":{...},"owner":<uid>}
//                        {"command":"stopTunnel","reason":<NEProviderStopReason>}
//   provider -> backend  {"event":"started"} | {"event":"startFailed","error":{domain,code,message}}
//                        {"event":"status","status":<NEVPNStatus>} | {"event":"stopped","error":{...}?}
// "owner" is the user whose traffic the tunnel carries (setOwner; this process's uid unless
// set). The provider exits when the tunnel has stopped or the socket closes. Where spares are on
// (NEProviderSpares, the tunnel service), the start goes to a provider started ahead, and the
// next one is started once this start has its outcome.
class NEPacketTunnelBackend final : public NETunnelBackend, public std::enable_shared_from_this<NEPacketTunnelBackend> {
public:
    // Finds the program of a provider bundle identifier.
    using Locator = std::function<std::optional<std::filesystem::path>(const std::string& bundleIdentifier)>;

    // Programs live in one trusted folder, the system-extension layer's: $VELMORA_EXTENSIONS_DIR,
    // else <libexec>/velmora/SystemExtensions, each file named by its bundle identifier.
    static Locator defaultLocator();
    // Letters, digits, '-' and '.', not starting with '.': never a path.
    static bool isValidBundleIdentifier(const std::string& identifier);

    explicit NEPacketTunnelBackend(Locator locator = defaultLocator());
    ~NEPacketTunnelBackend() override;

    void check(const NEVPNProfile& profile) override;
    void setOwner(uid_t owner) override;
    void start(const NEVPNProfile& profile, StatusSink sink) override;
    void stop() override;

    pid_t providerPid() const;

private:
    std::filesystem::path programFor(const NEVPNProfile& profile) const;
    void readLoop(std::shared_ptr<NEProviderChannel> channel, pid_t pid);
    void report(NEVPNStatus status, std::optional<ErrorObject> error);
    static void reap(pid_t pid);

    Locator locator_;
    mutable std::mutex mutex_;
    StatusSink sink_;
    std::shared_ptr<NEProviderChannel> channel_;
    std::thread reader_;
    pid_t pid_ = -1;
    uid_t owner_;
    std::filesystem::path program_;  // the provider program of this start
    bool spareAsked_ = false;
    bool stopRequested_ = false;
    bool finished_ = false;
};

} // namespace platform
