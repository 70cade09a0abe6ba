#pragma once

#include "TunnelKit/NEVPNManagerProtocol.h"
#include "TunnelKit/QueuedOperation.h"
#include "platform/tunnels/NEVPNManager.h"

#include <exception>
#include <functional>
#include <memory>

namespace tunnelkit {

// The steps that the queued operations of both SDKs are made of. Each holds the profile it
// was queued for until its last step: a reload that replaces the SDK's profile in between
// (a provider change, a second load) must not fail an operation already under way. Only a
// job queued without a profile fails, with NEVPNError::configurationStale, and still leaves
// its frame.
class OperationSteps {
public:
    using Manager = std::shared_ptr<platform::NEVPNManager>;
    using Leave = QueuedOperation::Leave;

    // onFailure with the error (when given), then leave.
    static void fail(const Failure& onFailure, std::exception_ptr error, const Leave& leave);
    static std::exception_ptr goneError();
    // Re-reads the profile: onFailure with a load error, else onSuccess; then leave.
    static void rereadTail(const Manager& held, Success onSuccess, Failure onFailure, Leave leave);
    // Saves the profile; an error ends the operation, success goes on to the re-read tail.
    static void saveThenReread(const Manager& held, const Manager& manager, Success onSuccess, Failure onFailure,
                               Leave leave);

    // Runs the step with the profile when it still exists; fails the operation otherwise.
    template <typename Step>
    static void withManager(const Manager& held, const Failure& onFailure, const Leave& leave, Step step) {
        if (auto manager = held) {
            step(manager);
        } else {
            fail(onFailure, goneError(), leave);
        }
    }

    // Loads the profile from the preferences; an error ends the operation.
    template <typename Next>
    static void loadThen(const Manager& held, Failure onFailure, Leave leave, Next next) {
        withManager(held, onFailure, leave, [&](const Manager& manager) {
            manager->loadFromPreferences([held, onFailure, leave, next](std::exception_ptr error) {
                if (error) {
                    fail(onFailure, error, leave);
                    return;
                }
                withManager(held, onFailure, leave, next);
            });
        });
    }

    // Saves, re-reads and starts the tunnel (the end of a connect).
    static void saveReloadAndStart(const Manager& held, const Manager& manager, Success onSuccess, Failure onFailure,
                                   Leave leave);
    // Queued operations that both SDKs run unchanged.
    static void setOnDemandRules(const SDKContextPtr& context, const Manager& held, OnDemandRules rules,
                                 bool enableOnDemand, Success onSuccess, Failure onFailure);
    static void isProfileSet(const SDKContextPtr& context, const Manager& held, std::function<void(bool)> completion);
    static void deleteProfile(const SDKContextPtr& context, const Manager& held, Success onSuccess, Failure onFailure);

    // The on-demand rules of a connect: the given ones, else the profile's, else one connect rule.
    static void applyConnectRules(const Manager& manager, const OnDemandRules& rules);
};

} // namespace tunnelkit
