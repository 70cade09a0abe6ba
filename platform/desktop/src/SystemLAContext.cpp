/*
 * Authenticates the device owner by fingerprint and, where the policy allows it, by account
 * password. evaluatePolicy() copies the options and texts into a Check and runs it on a detached
 * thread with a bus connection of its own; there the fingerprint reader is tried while a SheetLink
 * shows the prompt on the main queue, and PolkitAuthority comes second. canEvaluatePolicy() asks
 * the same two sources whether they are available, on the caller's thread. The default options are
 * shared by the process under one mutex, and a context copies them when it is made.
 */
#include "platform/desktop/SystemLAContext.h"

#include "FprintdReader.h"
#include "PolkitAuthority.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/base/SignalStack.h"
#include "platform/bus/SystemBusWatcher.h"

#include <pwd.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

// A function-local static is built on first use, so a context made during static initialization
// finds the mutex ready.
std::mutex& defaultsMutex() {
    static std::mutex mutex;
    return mutex;
}

SystemLAContext::Options& defaultOptions() {
    static SystemLAContext::Options options;
    return options;
}

std::string accountName() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // The strings of entry point into buffer, so the name is copied into the result before buffer
    // goes. A failed lookup or an unknown uid gives an empty name.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name) {
        return found->pw_name;
    }
    return {};
}

// A bus connection of one thread's own, closed when it goes.
class Connection {
public:
    // No result is checked here, so callers test get() for null before using the connection.
    explicit Connection(const std::optional<std::string>& address) { SystemBusWatcher::open(&bus_, address); }
    ~Connection() {
        if (bus_) sd_bus_flush_close_unref(bus_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    sd_bus* get() const { return bus_; }

private:
    sd_bus* bus_ = nullptr;
};

LAError noBus() { return LAError{LAErrorCode::biometryNotAvailable, "The system bus cannot be reached."}; }

// The sheet as the check's thread sees it: shown, told and closed on the main queue; the
// member's choice comes back through a descriptor the check's thread waits on.
class SheetLink : public std::enable_shared_from_this<SheetLink> {
public:
    // Non-blocking, so the write in choose() cannot stall the thread that reports the choice.
    SheetLink() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~SheetLink() {
        if (wake_ >= 0) ::close(wake_);
    }
    SheetLink(const SheetLink&) = delete;
    SheetLink& operator=(const SheetLink&) = delete;

    void show(std::function<std::shared_ptr<LAPrompt>()> make, std::string reason, std::string cancelTitle,
              LAPrompt::Fallback fallback) {
        auto self = shared_from_this();
        DispatchQueue::main()->async([self, make = std::move(make), reason, cancelTitle, fallback] {
            self->prompt_ = make ? make() : nullptr;
            if (!self->prompt_) return;
            // The link owns the prompt, so a strong reference in the prompt's callback would make
            // a cycle that keeps both alive.
            std::weak_ptr<SheetLink> weak = self;
            self->prompt_->show(reason, cancelTitle, fallback, [weak](LAPrompt::Choice choice) {
                if (auto link = weak.lock()) link->choose(choice);
            });
        });
    }
    void update(FingerprintScan scan) {
        auto self = shared_from_this();
        DispatchQueue::main()->async([self, scan] {
            if (self->prompt_) self->prompt_->update(scan);
        });
    }
    void close() {
        auto self = shared_from_this();
        DispatchQueue::main()->async([self] {
            // Moving the prompt out leaves prompt_ null before close() runs, so a later update()
            // or close() does nothing.
            if (auto prompt = std::move(self->prompt_)) prompt->close();
        });
    }
    std::optional<LAPrompt::Choice> choice() {
        std::lock_guard lock(mutex_);
        return choice_;
    }
    int descriptor() const { return wake_; }

private:
    void choose(LAPrompt::Choice choice) {
        {
            std::lock_guard lock(mutex_);
            // The first choice wins; a second one returns before the write, so the descriptor is
            // signalled at most once.
            if (choice_) return;
            choice_ = choice;
        }
        // The choice is stored before this write, so a thread woken by the descriptor finds it in
        // choice().
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
    }

    int wake_;
    std::mutex mutex_;
    std::optional<LAPrompt::Choice> choice_;
    std::shared_ptr<LAPrompt> prompt_;  // main queue only
};

struct Check {
    SystemLAContext::Options options;
    LAPolicy policy;
    std::string reason;
    std::string cancelTitle;
};

// The whole evaluation, on the check's own thread.
std::optional<LAError> run(const Check& check) {
    Connection bus(check.options.busAddress);
    if (!bus.get()) return noBus();
    const bool ownerPolicy = check.policy == LAPolicy::deviceOwnerAuthentication;
    FprintdReader reader(bus.get(), accountName(), check.options.callTimeout);
    std::optional<LAError> biometricsError;
    if (!check.options.makePrompt) {
        biometricsError = LAError{LAErrorCode::biometryNotAvailable, "Biometric authentication is not available here."};
    } else {
        biometricsError = reader.availability();
    }
    // An empty biometricsError means the reader can be used. When it is set, the biometrics-only
    // policy ends with that error, while the owner policy goes straight to the password.
    if (!biometricsError) {
        auto sheet = std::make_shared<SheetLink>();
        sheet->show(check.options.makePrompt, check.reason, check.cancelTitle,
                    ownerPolicy ? LAPrompt::Fallback::accountPassword : LAPrompt::Fallback::passcode);
        FprintdReader::Verification verification;
        verification.timeout = check.options.verifyTimeout;
        verification.maximumTries = check.options.maximumTries;
        verification.wakeDescriptor = sheet->descriptor();
        verification.choice = [sheet] { return sheet->choice(); };
        verification.onScan = [sheet](FingerprintScan scan) { sheet->update(scan); };
        auto result = reader.verify(verification);
        sheet->close();
        // Only a fallback under the owner policy leaves this switch for the password. A match, a
        // cancel and a failure each end the check here, so a failed fingerprint is not followed by
        // a password dialog.
        switch (result.outcome) {
        case FprintdReader::Outcome::match:
            return std::nullopt;
        case FprintdReader::Outcome::cancel:
            return LAError{LAErrorCode::userCancel, "Canceled by user."};
        case FprintdReader::Outcome::fallback:
            if (!ownerPolicy) return LAError{LAErrorCode::userFallback, "Fallback authentication mechanism selected."};
            break;  // the account password, below
        case FprintdReader::Outcome::failed:
            return result.error;
        }
    } else if (!ownerPolicy) {
        return biometricsError;
    }
    PolkitAuthority authority(bus.get(), check.options.accountPasswordAction);
    return authority.authenticate(check.options.passwordTimeout);
}

} // namespace

SystemLAContext::SystemLAContext() : SystemLAContext([] {
    // The lock is held until the returned copy is built, so setDefaultOptions() cannot change the
    // options halfway through.
    std::lock_guard lock(defaultsMutex());
    return defaultOptions();
}()) {}

SystemLAContext::SystemLAContext(Options options) : options_(std::move(options)) {}

SystemLAContext::~SystemLAContext() = default;

void SystemLAContext::setLocalizedCancelTitle(const std::string& title) { cancelTitle_ = title; }

bool SystemLAContext::canEvaluatePolicy(LAPolicy policy, std::optional<LAError>& error) {
    error.reset();
    if (!options_.makePrompt) {
        error = LAError{LAErrorCode::biometryNotAvailable, "Biometric authentication is not available here."};
        if (policy == LAPolicy::deviceOwnerAuthenticationWithBiometrics) return false;
    }
    Connection bus(options_.busAddress);
    if (!bus.get()) {
        error = noBus();
        return false;
    }
    if (options_.makePrompt) error = FprintdReader(bus.get(), accountName(), options_.callTimeout).availability();
    // Done if the reader is usable or the policy accepts nothing else. Otherwise the reader's
    // error is replaced by the password's answer, which is empty when the password can be asked
    // for.
    if (!error || policy == LAPolicy::deviceOwnerAuthenticationWithBiometrics) return !error;
    // The device owner can still be asked for the account password.
    error = PolkitAuthority(bus.get(), options_.accountPasswordAction).availability(options_.callTimeout);
    return !error;
}

void SystemLAContext::evaluatePolicy(LAPolicy policy, const std::string& localizedReason,
                                     std::function<void(bool success, std::optional<LAError> error)> reply) {
    // The check works on copies, so the context may be changed or destroyed while the detached
    // thread still runs.
    Check check{options_, policy, localizedReason, cancelTitle_};
    // A thread of the check's own: it waits on the reader or the password dialog, bounded by
    // the options' limits, and never on the caller's stack.
    platform::SignalStack::thread([check = std::move(check), reply = std::move(reply)] {
        auto error = run(check);
        // The reply is called on the check's thread, not the main queue; no error means success.
        if (reply) reply(!error, error);
    }).detach();
}

std::shared_ptr<LAContext> SystemLAContext::make() { return std::make_shared<SystemLAContext>(); }

void SystemLAContext::setDefaultOptions(Options options) {
    std::lock_guard lock(defaultsMutex());
    defaultOptions() = std::move(options);
}

} // namespace platform
