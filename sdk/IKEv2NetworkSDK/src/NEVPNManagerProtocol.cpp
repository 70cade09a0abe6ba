#include "IKEv2NetworkSDK/NEVPNManagerProtocol.h"

#include "IKEv2NetworkSDK/IKEv2ProtocolBuilder.h"
#include "IKEv2NetworkSDK/ServerValidator.h"
#include "TunnelKit/OperationSteps.h"
#include "TunnelKit/QueuedOperation.h"
#include "platform/concurrency/DispatchQueue.h"
#include "platform/tunnels/NEVPNConnection.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ikev2 {

using Steps = tunnelkit::OperationSteps;
using Manager = Steps::Manager;
using Leave = tunnelkit::QueuedOperation::Leave;
using tunnelkit::PendingSave;

namespace {
// The gateway identity check; its failure ends the operation before anything is read or written.
template <typename Next>
void validateThen(const std::string& serverIp, Failure onFailure, Leave leave, Next next) {
    auto validator = ServerValidator::shared();
    auto operation = ServerValidationOperation::make(
        serverIp,
        [onFailure, leave, next](const ServerValidationOperation::Result& result) {
            if (!result.success) {
                Steps::fail(onFailure, result.error, leave);
                return;
            }
            next();
        },
        validator);
    validator->append(operation);
}

// Debug lines with the time each step of a connect took (where a connect's time goes),
// written when the connect is over: a log line on the way would make the connect wait for
// the log. Not from the destructor: the timer may go with a queue that is torn down under
// the lock the logger is read with.
class StepTimer {
public:
    explicit StepTimer(tunnelkit::SDKContextPtr context) : context_(std::move(context)) {}
    void report() {
        std::vector<std::string> lines;
        {
            std::lock_guard lock(mutex_);
            lines.swap(steps_);
        }
        for (const auto& line : lines) context_->debug(context_->prefix() + line);
    }
    void step(const char* what) {
        char text[96];
        std::lock_guard lock(mutex_);  // the check's thread and the operation's report
        const auto now = std::chrono::steady_clock::now();
        std::snprintf(text, sizeof text, " Connect step: %s %.1f ms (%.1f ms)", what,
                      std::chrono::duration<double, std::milli>(now - last_).count(),
                      std::chrono::duration<double, std::milli>(now - start_).count());
        last_ = now;
        steps_.emplace_back(text);
    }

private:
    tunnelkit::SDKContextPtr context_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_ = start_;
    std::vector<std::string> steps_;
};

// A connect's gateway identity check, started as soon as the connect is asked for and
// awaited only where its verdict matters: before anything starts a tunnel.
class PendingCheck {
public:
    using Result = ServerValidationOperation::Result;

    static std::shared_ptr<PendingCheck> start(const std::string& serverIp, std::shared_ptr<StepTimer> timer) {
        auto pending = std::make_shared<PendingCheck>();
        auto validator = ServerValidator::shared();
        auto operation = ServerValidationOperation::make(
            serverIp,
            [pending, timer](const Result& result) {
                timer->step("identity checked");
                pending->settle(result);
            },
            validator);
        validator->append(operation);
        return pending;
    }

    // Runs next with the verdict: at once when it is in, else when it comes.
    void then(std::function<void(const Result&)> next) {
        std::optional<Result> verdict;
        {
            std::lock_guard lock(mutex_);
            if (verdict_) {
                verdict = verdict_;
            } else {
                next_ = std::move(next);
            }
        }
        if (verdict) next(*verdict);
    }

private:
    void settle(const Result& result) {
        std::function<void(const Result&)> next;
        {
            std::lock_guard lock(mutex_);
            verdict_ = result;
            next = std::move(next_);
            next_ = nullptr;
        }
        if (next) next(result);
    }

    std::mutex mutex_;
    std::optional<Result> verdict_;
    std::function<void(const Result&)> next_;
};
// Saves the manager's profile; true when the store counts it from now on (its write and
// the completion follow).
bool saveProfile(const Manager& manager, const std::shared_ptr<PendingSave>& pending,
                 const std::shared_ptr<StepTimer>& timer) {
    return Steps::saveCounted(manager, pending, [timer] { timer->step("profile stored"); });
}
} // namespace

NEVPNManagerProtocol::NEVPNManagerProtocol(tunnelkit::SDKContextPtr context,
                                           std::shared_ptr<platform::NEVPNManager> manager)
    : context_(std::move(context)), manager_(std::move(manager)) {}

void NEVPNManagerProtocol::connect(VPNConfig config, OnDemandRules rules, Success onSuccess, Failure onFailure) {
    Steps::Manager held = manager_;
    auto timer = std::make_shared<StepTimer>(context_);
    // The identity check runs beside the queue's wait and the profile's save; its verdict
    // still decides, before the tunnel starts, whether the connect goes on.
    auto check = PendingCheck::start(config.serverIp, timer);
    auto configure = [config, rules](const Manager& manager) {
        if (config.name) manager->setLocalizedDescription(*config.name);
        manager->setProtocolConfiguration(IKEv2ProtocolBuilder::build(config));
        Steps::applyConnectRules(manager, rules);
        manager->setOnDemandEnabled(true);
        manager->setEnabled(true);
    };
    // Starts the tunnel of the saved profile once the check has passed; the connect succeeds
    // when the save is stored too.
    auto start = [held, onSuccess, onFailure, timer](const std::shared_ptr<PendingSave>& saved, const Leave& leave) {
        Steps::startBehindSave(held, saved, onSuccess, onFailure, leave, [timer] { timer->step("tunnel started"); });
    };
    auto refused = [onFailure](const std::shared_ptr<PendingSave>& saved, const Leave& leave) {
        Steps::failRefusedSave(saved, onFailure, leave);
    };
    tunnelkit::QueuedOperation::submit(context_, [=](Leave done) {
        // Every way out of the connect reports its step times first.
        Leave leave = [timer, done] {
            timer->report();
            done();
        };
        timer->step("operation started");
        auto manager = held;
        // Before the check passed, a profile is written only over one that is stored already,
        // which a failed check puts back: no gateway that failed its check stays saved.
        auto stored = manager ? manager->preferences()->savedProfile(manager->identifier()) : std::nullopt;
        if (!stored) {
            check->then([=](const PendingCheck::Result& result) {
                if (!result.success) {
                    Steps::fail(onFailure, result.error, leave);
                    return;
                }
                Steps::loadThen(held, onFailure, leave, [=](const Manager& loaded) {
                    configure(loaded);
                    auto saved = std::make_shared<PendingSave>();
                    if (saveProfile(loaded, saved, timer)) {
                        start(saved, leave);
                    } else {
                        refused(saved, leave);
                    }
                });
            });
            return;
        }
        manager->loadFromPreferences([=](std::exception_ptr loadError) {
            auto loaded = held;
            if (loadError || !loaded) {
                // The check's failure, when it fails too, is the one reported (it came first before).
                check->then([=](const PendingCheck::Result& result) {
                    Steps::fail(onFailure, !result.success ? result.error : loadError ? loadError : Steps::goneError(), leave);
                });
                return;
            }
            // The tunnel service, which has just answered, loads the stored connection and its
            // secret while the check runs, so the start finds them in place; the start loads
            // again what the save below changes.
            loaded->connection()->prepareVPNTunnel();
            timer->step("profile loaded");
            configure(loaded);
            auto saved = std::make_shared<PendingSave>();
            const bool applied = saveProfile(loaded, saved, timer);
            timer->step("profile saved");
            check->then([=](const PendingCheck::Result& result) {
                if (result.success) {
                    if (applied) {
                        start(saved, leave);
                    } else {
                        refused(saved, leave);
                    }
                    return;
                }
                saved->then([=](std::exception_ptr saveError) {
                    auto current = held;
                    if (!applied || saveError || !current) {
                        Steps::fail(onFailure, result.error, leave);
                        return;
                    }
                    // The profile as it was before this connect.
                    current->assign(*stored);
                    current->saveToPreferences([onFailure, leave, error = result.error](std::exception_ptr) {
                        Steps::fail(onFailure, error, leave);
                    });
                });
            });
        });
    });
}

void NEVPNManagerProtocol::disconnect(bool disableOnDemand, Success onSuccess, Failure onFailure) {
    Steps::Manager held = manager_;
    tunnelkit::QueuedOperation::submit(context_, [=](Leave leave) {
        Steps::loadThen(held, onFailure, leave, [=](const Manager& manager) {
            if (disableOnDemand) manager->setOnDemandEnabled(false);
            manager->saveToPreferences([=](std::exception_ptr error) {
                if (error) {
                    Steps::fail(onFailure, error, leave);  // the tunnel is not stopped then
                    return;
                }
                if (auto current = held) current->connection()->stopVPNTunnel();
                // The queue stays blocked until the success is reported, two seconds after the stop.
                platform::DispatchQueue::main()->asyncAfter(std::chrono::seconds(2), [onSuccess, leave] {
                    if (onSuccess) onSuccess();
                    leave();
                });
            });
        });
    });
}

void NEVPNManagerProtocol::saveConfig(VPNConfig config, OnDemandRules rules, bool enableOnDemand, Success onSuccess,
                                      Failure onFailure) {
    Steps::Manager held = manager_;
    tunnelkit::QueuedOperation::submit(context_, [=](Leave leave) {
        validateThen(config.serverIp, onFailure, leave, [=] {
            Steps::loadThen(held, onFailure, leave, [=](const Manager& manager) {
                if (config.name) manager->setLocalizedDescription(*config.name);
                manager->setProtocolConfiguration(IKEv2ProtocolBuilder::build(config));
                manager->setOnDemandRules(rules);
                manager->setOnDemandEnabled(enableOnDemand);
                if (enableOnDemand) manager->setEnabled(true);
                Steps::saveThenReread(held, manager, onSuccess, onFailure, leave);
            });
        });
    });
}

void NEVPNManagerProtocol::setOnDemandRules(OnDemandRules rules, bool enableOnDemand, Success onSuccess,
                                            Failure onFailure) {
    Steps::setOnDemandRules(context_, manager_, std::move(rules), enableOnDemand, std::move(onSuccess),
                            std::move(onFailure));
}

void NEVPNManagerProtocol::isProfileSet(std::function<void(bool)> completion) {
    Steps::isProfileSet(context_, manager_, std::move(completion));
}

void NEVPNManagerProtocol::createProfile(VPNConfig config, Success onSuccess, Failure onFailure) {
    Steps::Manager held = manager_;
    tunnelkit::QueuedOperation::submit(context_, [=](Leave leave) {
        validateThen(config.serverIp, onFailure, leave, [=] {
            Steps::withManager(held, onFailure, leave, [=](const Manager& manager) {
                if (config.name) manager->setLocalizedDescription(*config.name);
                manager->setProtocolConfiguration(IKEv2ProtocolBuilder::build(config));
                manager->setOnDemandEnabled(false);
                manager->setEnabled(true);
                Steps::saveThenReread(held, manager, onSuccess, onFailure, leave);
            });
        });
    });
}

void NEVPNManagerProtocol::deletePassword(Success onSuccess, Failure onFailure) {
    Steps::Manager held = manager_;
    tunnelkit::QueuedOperation::submit(context_, [=](Leave leave) {
        Steps::loadThen(held, onFailure, leave, [=](const Manager& manager) {
            // Only the profile's reference goes; the keychain item itself stays.
            if (auto protocol = manager->protocolConfiguration()) protocol->passwordReference.reset();
            Steps::saveThenReread(held, manager, onSuccess, onFailure, leave);
        });
    });
}

void NEVPNManagerProtocol::deleteProfile(Success onSuccess, Failure onFailure) {
    Steps::deleteProfile(context_, manager_, std::move(onSuccess), std::move(onFailure));
}

} // namespace ikev2
