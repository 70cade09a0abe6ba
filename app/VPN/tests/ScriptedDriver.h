#pragma once

#include "VPN/VPNDriverProtocol.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

// A tunnel driver whose answers the test scripts: it records every call, and reports the
// statuses and failures the test hands it, the way a real driver reports them.
class ScriptedDriver final : public VPNDriverProtocol {
public:
    explicit ScriptedDriver(std::string name, VPNStatus initial = VPNStatus::disconnected())
        : name_(std::move(name)), status_(std::move(initial)) {}

    std::shared_ptr<VPNDriverDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VPNDriverDelegate> delegate) override { delegate_ = std::move(delegate); }
    VPNStatus status() const override { return status_; }
    std::optional<std::string> profileName() const override { return name_; }

    void createProfile(const VPNConfig& config, std::function<void()> onSuccess, FailureCompletion onFailure) override {
        note("createProfile");
        profileConfigs.push_back(config);
        if (profileFailure) {
            if (onFailure) onFailure(*profileFailure);
        } else {
            profileSet = true;
            if (onSuccess) onSuccess();
        }
    }
    void connect(const VPNConfig& config) override {
        note("connect");
        connects.push_back(config);
        if (onConnect) onConnect(config);
    }
    void disconnect(bool disableOnDemand) override {
        note(disableOnDemand ? "disconnect(true)" : "disconnect(false)");
    }
    void isProfileSet(std::function<void(bool)> completion) override {
        note("isProfileSet");
        completion(profileSet);
    }
    void deletePassword() override { note("deletePassword"); }
    void deleteProfile() override { note("deleteProfile"); }

    // Sets the status without reporting it.
    void setStatus(VPNStatus status) { status_ = std::move(status); }
    // Sets the status and reports it to the delegate, on the calling thread.
    void report(VPNStatus status) {
        status_ = std::move(status);
        if (auto d = delegate_.lock()) d->driverDidChangeStatus(*this, status_);
    }
    // Reports a failed attempt, on the calling thread.
    void fail(std::optional<VPNError> error = std::nullopt) {
        if (auto d = delegate_.lock()) d->driverDidFailToConnect(*this, error);
    }

    std::vector<std::string> calls;
    // Shared by several drivers: "<name>.<call>" in the order the calls came.
    std::shared_ptr<std::vector<std::string>> journal;
    std::vector<VPNConfig> connects;
    std::vector<VPNConfig> profileConfigs;
    // Null inside: a failure without a reason.
    std::optional<std::exception_ptr> profileFailure;
    bool profileSet = false;
    std::function<void(const VPNConfig&)> onConnect;

private:
    void note(const std::string& call) {
        calls.push_back(call);
        if (journal) journal->push_back(name_ + "." + call);
    }

    std::string name_;
    std::weak_ptr<VPNDriverDelegate> delegate_;
    VPNStatus status_;
};

} // namespace velmora::testing
