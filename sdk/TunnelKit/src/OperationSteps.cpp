/*
 * Building blocks for operations on a VPN profile: load it, change it, save it, then read it back
 * or start the tunnel, with the result handed on through callbacks. They run inside a
 * QueuedOperation job, which blocks its queue until leave is called, so a path that ended without
 * leave would hold up that job. The caller's callback runs before leave. A connect has its own
 * path, where the start is issued before the save's outcome is known and a PendingSave joins the
 * two.
 */
#include "TunnelKit/OperationSteps.h"

#include "platform/tunnels/NEVPNConnection.h"
#include "platform/tunnels/NEVPNError.h"

namespace tunnelkit {

// An absent failure callback is skipped, but leave is called regardless, because the job waits for
// it.
void OperationSteps::fail(const Failure& onFailure, std::exception_ptr error, const Leave& leave) {
    if (onFailure) onFailure(error);
    leave();
}

std::exception_ptr OperationSteps::goneError() {
    return std::make_exception_ptr(
        platform::NEVPNException(platform::NEVPNError::configurationStale, "The VPN configuration no longer exists."));
}

// Last step after a save or a removal. A failed re-read fails the whole operation even though the
// change before it went through.
void OperationSteps::rereadTail(const Manager& held, Success onSuccess, Failure onFailure, Leave leave) {
    auto manager = held;
    if (!manager) {
        fail(onFailure, goneError(), leave);
        return;
    }
    manager->loadFromPreferences([onSuccess = std::move(onSuccess), onFailure = std::move(onFailure),
                                  leave = std::move(leave)](std::exception_ptr error) {
        if (error) {
            if (onFailure) onFailure(error);
        } else if (onSuccess) {
            onSuccess();
        }
        leave();
    });
}

// The save goes to the manager just configured, while the re-read goes through held, so a profile
// found missing there ends in goneError.
void OperationSteps::saveThenReread(const Manager& held, const Manager& manager, Success onSuccess, Failure onFailure,
                                    Leave leave) {
    manager->saveToPreferences([held, onSuccess, onFailure, leave](std::exception_ptr error) {
        if (error) {
            fail(onFailure, error, leave);
            return;
        }
        rereadTail(held, onSuccess, onFailure, leave);
    });
}

// Returns whether the store accepted the save; the outcome of the write arrives separately through
// saved. onStored runs before settle and whatever the outcome was, so it does not mean success.
bool OperationSteps::saveCounted(const Manager& manager, const std::shared_ptr<PendingSave>& saved,
                                 std::function<void()> onStored) {
    return manager->preferences()->save(manager->snapshot(),
                                        [saved, onStored = std::move(onStored)](std::exception_ptr error) {
                                            if (onStored) onStored();
                                            saved->settle(error);
                                        });
}

// Starts the tunnel while the save may still be unwritten, yet reports success only when both went
// well. If the start throws and the save settles with an error, the caller gets the save's error;
// if the save settles without one, the caller gets the start's.
void OperationSteps::startBehindSave(const Manager& held, std::shared_ptr<PendingSave> saved, Success onSuccess,
                                     Failure onFailure, Leave leave, std::function<void()> onStarted) {
    loadThen(held, onFailure, leave, [=](const Manager& reread) {
        try {
            reread->connection()->startVPNTunnel();
        } catch (...) {
            // A save the store could not write is taken back, and the start then finds no
            // profile: the save's failure is the reason, whichever of the two came first.
            saved->then([onFailure, leave, startError = std::current_exception()](std::exception_ptr saveError) {
                fail(onFailure, saveError ? saveError : startError, leave);
            });
            return;
        }
        if (onStarted) onStarted();
        saved->then([held, onSuccess, onFailure, leave](std::exception_ptr saveError) {
            if (saveError) {
                // The start was accepted but its profile was not stored, so the tunnel is stopped
                // again before the failure is reported.
                if (auto current = held) current->connection()->stopVPNTunnel();
                fail(onFailure, saveError, leave);
                return;
            }
            if (onSuccess) onSuccess();
            leave();
        });
    });
}

// A refused save counts as a failure even if it settles without an error, in which case goneError
// is reported.
void OperationSteps::failRefusedSave(const std::shared_ptr<PendingSave>& saved, Failure onFailure, Leave leave) {
    saved->then([onFailure, leave](std::exception_ptr saveError) {
        fail(onFailure, saveError ? saveError : goneError(), leave);
    });
}

void OperationSteps::saveAndStart(const Manager& held, const Manager& manager, Success onSuccess,
                                  Failure onFailure, Leave leave) {
    auto saved = std::make_shared<PendingSave>();
    if (saveCounted(manager, saved)) {
        startBehindSave(held, saved, std::move(onSuccess), std::move(onFailure), std::move(leave));
    } else {
        failRefusedSave(saved, std::move(onFailure), std::move(leave));
    }
}

// Given rules replace the profile's. Without them, existing non-empty rules are kept, and a
// profile with none gets a single connect rule, so that the on-demand mode a connect turns on has
// a rule to act on.
void OperationSteps::applyConnectRules(const Manager& manager, const OnDemandRules& rules) {
    if (rules) {
        manager->setOnDemandRules(rules);
    } else if (!manager->onDemandRules() || manager->onDemandRules()->empty()) {
        manager->setOnDemandRules(platform::NEOnDemandRules{platform::NEOnDemandRule::connectRule()});
    }
}

void OperationSteps::setOnDemandRules(const SDKContextPtr& context, const Manager& held, OnDemandRules rules,
                                      bool enableOnDemand, Success onSuccess, Failure onFailure) {
    QueuedOperation::submit(context, [=](Leave leave) {
        loadThen(held, onFailure, leave, [=](const Manager& manager) {
            manager->setOnDemandRules(rules);  // absent rules clear them
            manager->setOnDemandEnabled(enableOnDemand);
            // Enabling on-demand also enables the profile, while turning it off leaves the enabled
            // flag as it was.
            if (enableOnDemand) manager->setEnabled(true);
            saveThenReread(held, manager, onSuccess, onFailure, leave);
        });
    });
}

void OperationSteps::isProfileSet(const SDKContextPtr& context, const Manager& held,
                                  std::function<void(bool)> completion) {
    QueuedOperation::submit(context, [=](Leave leave) {
        auto manager = held;
        if (!manager) {
            if (completion) completion(false);
            leave();
            return;
        }
        // The load's outcome is not examined: a failed load answers from memory.
        manager->loadFromPreferences([=](std::exception_ptr) {
            auto current = held;
            // deleteProfile clears the protocol configuration, so a profile without one counts as
            // not set.
            if (completion) completion(current && current->protocolConfiguration() != nullptr);
            leave();
        });
    });
}

// Tries to store the profile without its configuration first and removes it second, so the removal
// is attempted even if that save fails.
void OperationSteps::deleteProfile(const SDKContextPtr& context, const Manager& held, Success onSuccess,
                                   Failure onFailure) {
    QueuedOperation::submit(context, [=](Leave leave) {
        loadThen(held, onFailure, leave, [=](const Manager& manager) {
            manager->setProtocolConfiguration(nullptr);
            // The outcome of saving the cleared profile is not examined.
            manager->saveToPreferences([=](std::exception_ptr) {
                withManager(held, onFailure, leave, [=](const Manager& current) {
                    current->removeFromPreferences([=](std::exception_ptr error) {
                        if (error) {
                            fail(onFailure, error, leave);
                            return;
                        }
                        rereadTail(held, onSuccess, onFailure, leave);
                    });
                });
            });
        });
    });
}

} // namespace tunnelkit
