#pragma once

#include "platform/concurrency/Clock.h"
#include "platform/concurrency/DispatchQueue.h"
#include "platform/tunnels/NETunnelBackend.h"
#include "platform/tunnels/NEVPNPreferences.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

// A tunnel backend that plays scripted status sequences, for tests of the layers above.
// Each step waits its delay on the shared clock (a virtual clock in tests) and then
// reports its status from the backend's own queue.
class NEScriptableBackend final : public NETunnelBackend, public std::enable_shared_from_this<NEScriptableBackend> {
public:
    struct Step {
        NEVPNStatus status;
        Duration delay{};
        std::optional<ErrorObject> error;
    };

    // What the backends made by factory() do; tests keep it and read what happened.
    class Scenario : public std::enable_shared_from_this<Scenario> {
    public:
        static std::shared_ptr<Scenario> make();
        // Defaults: start -> connected after 1 s; stop -> disconnected after 0.5 s.
        void setStartScript(std::vector<Step> steps);
        void setStopScript(std::vector<Step> steps);
        // Refuse the next starts at once with this error (until cleared).
        void setRefusal(std::optional<ErrorObject> error);
        // Reports a status from the running tunnel now (a drop, a reassertion).
        void report(NEVPNStatus status, std::optional<ErrorObject> error = std::nullopt);

        int starts() const;
        int stops() const;
        std::optional<NEVPNProfile> lastStartedProfile() const;
        NEVPNPreferences::BackendFactory factory();

    private:
        friend class NEScriptableBackend;
        mutable std::mutex mutex_;
        std::vector<Step> startScript_;
        std::vector<Step> stopScript_;
        std::optional<ErrorObject> refusal_;
        int starts_ = 0;
        int stops_ = 0;
        std::optional<NEVPNProfile> lastProfile_;
        std::weak_ptr<NEScriptableBackend> running_;
        QueuePtr queue_;
    };

    explicit NEScriptableBackend(std::shared_ptr<Scenario> scenario);
    void check(const NEVPNProfile& profile) override;
    void start(const NEVPNProfile& profile, StatusSink sink) override;
    void stop() override;

private:
    void play(std::vector<Step> steps, size_t index);
    void emit(NEVPNStatus status, std::optional<ErrorObject> error);

    std::shared_ptr<Scenario> scenario_;
    std::mutex mutex_;
    StatusSink sink_;
    WorkItemPtr pending_;
    uint64_t run_ = 0;
};

} // namespace platform
