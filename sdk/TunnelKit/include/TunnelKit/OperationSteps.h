#pragma once

#include "TunnelKit/NEVPNManagerProtocol.h"
#include "TunnelKit/PendingSave.h"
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

    // Saves the profile; true when the store counts it from now on (its write follows, and
    // then `saved` settles with its outcome and onStored runs).
    static bool saveCounted(const Manager& manager, const std::shared_ptr<PendingSave>& saved,
                            std::function<void()> onStored = {});
    // Re-reads the profile and starts its tunnel without waiting for the save's write; the
    // operation succeeds once the save is stored. A save that fails takes the tunnel down
    // again (the store has put the earlier profile back) and fails the operation.
    static void startBehindSave(const Manager& held, std::shared_ptr<PendingSave> saved, Success onSuccess,
                                Failure onFailure, Leave leave, std::function<void()> onStarted = {});
    // A save the store refused: fails the operation with its reason.
    static void failRefusedSave(const std::shared_ptr<PendingSave>& saved, Failure onFailure, Leave leave);
    // Saves and starts the tunnel behind the save (the end of a connect).
    static void saveAndStart(const Manager& held, const Manager& manager, Success onSuccess, Failure onFailure,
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
