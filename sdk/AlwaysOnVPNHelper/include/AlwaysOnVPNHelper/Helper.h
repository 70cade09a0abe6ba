#pragma once

#include "AlwaysOnVPNHelper/Firewall.h"
#include "AlwaysOnVPNHelper/HelperSettingsStorage.h"
#include "AlwaysOnVPNHelper/KillSwitchStatus.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/concurrency/DispatchWorkItem.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace alwayson {

// The helper's side of every kill-switch request. Requests, the pause and status timers
// and interface changes all run one at a time on one serial queue; timers count on the
// shared clock. Every request that changes something stores the change in one write
// first; a failed write answers false and changes nothing else.
class Helper : public std::enable_shared_from_this<Helper> {
public:
    using BoolReply = std::function<void(bool)>;
    using StatusPusher = std::function<void(const nlohmann::json& status)>;

    struct Options {
        std::string version;
        std::filesystem::path predefinedConfiguration;
        // Longest pause a caller may ask for, in seconds: the application's own pause.
        double maximumPause = 180;
        // Largest predefined configuration file handed out.
        std::size_t maximumConfigurationSize = 256 * 1024;
        // The tunnel interfaces present (InterfaceNames::presentTunnelInterfaces in the
        // daemon); none when unset.
        std::function<std::vector<std::string>()> tunnelLinks;
    };

    static std::shared_ptr<Helper> make(std::shared_ptr<Firewall> firewall, std::shared_ptr<HelperSettingsRepository> settings,
                                        platform::QueuePtr queue, Options options);

    // Where status pushes go (every connected application).
    void setStatusPusher(StatusPusher pusher);
    // Puts the stored settings in force again; a pause still running resumes with a timer
    // for its rest. No status is pushed until a request starts the updates.
    void start();

    void helperVersion(std::function<void(std::string)> reply);
    void setKillSwitchState(bool isEnabled, BoolReply reply);
    void updateKillSwitchAllowed(std::vector<std::string> ips, BoolReply reply);
    void pauseKillSwitch(double interval, BoolReply reply);
    void unpauseKillSwitch(BoolReply reply);
    // Answered on the calling thread, without waiting for the queue.
    void getKillSwitchStatus(std::function<void(nlohmann::json)> reply);
    // The file's bytes, or none when there is no such file (or it cannot be read).
    void getPredefinedConfigurationData(std::function<void(std::optional<std::string>)> reply);
    // The interface carrying the default route changed ("" for none).
    void interfaceNameChanged(std::string name);
    // Whether any application is connected (the connection handler says so each time it
    // changes). The once-a-second status pushes run only while one is: with none there is
    // no one to push to, and the daemon keeps no timer while idle. The next application
    // that connects gets them again at once. A helper no handler tells counts as listened to.
    void setApplicationsConnected(bool connected);

    // Computed from the stored settings and the clock; never unknown. Safe on any thread.
    KillSwitchStatus killSwitchStatus() const;
    const platform::QueuePtr& queue() const { return queue_; }

private:
    Helper(std::shared_ptr<Firewall> firewall, std::shared_ptr<HelperSettingsRepository> settings, platform::QueuePtr queue,
           Options options);

    void applyKillSwitchState(bool isInitial, BoolReply completion);
    void startStatusUpdates();
    void stopStatusUpdates();
    // Drops the running tick (the updates stay wanted or not as they are).
    void cancelStatusTick();
    // At once without a delay.
    void scheduleStatusTick(std::optional<platform::Duration> delay);
    void pushStatus();
    void answerPending(bool result);
    bool pauseActive(const HelperSettings& settings) const;

    std::shared_ptr<Firewall> firewall_;
    std::shared_ptr<HelperSettingsRepository> settings_;
    platform::QueuePtr queue_;
    Options options_;
    StatusPusher pusher_;

    platform::WorkItemPtr killSwitchPauseTimer_;
    // Stays set once a pause was scheduled in this process, until an unpause drops it.
    bool pauseTimerStored_ = false;
    platform::WorkItemPtr killSwitchStatusUpdateTimer_;
    std::uint64_t statusGeneration_ = 0;
    // The updates are on (kill switch on, since a request), whether or not anyone listens.
    bool statusUpdatesWanted_ = false;
    bool applicationsConnected_ = true;
    // Replies held until the running pause ends, each answered exactly once.
    std::vector<BoolReply> pendingReplies_;
    std::string tunnelInterface_;
    std::vector<std::string> tunnelLinks_;
};

} // namespace alwayson
