/*
 * Keeps running validation operations alive in a mutex-guarded list and supplies the two settings
 * each check uses, the root certificate and the time-out. An operation that finishes calls back
 * into remove, which drops the list's reference. The settings are process-wide under a separate
 * mutex, because pool threads read them while callers may change them.
 */
#include "IKEv2NetworkSDK/ServerValidator.h"

#include "platform/system/Bundle.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace ikev2 {

namespace {
std::mutex settingsMutex;
std::optional<std::vector<uint8_t>> anchorOverride;
double timeoutSeconds = 7.0;
} // namespace

std::shared_ptr<ServerValidator> ServerValidator::shared() {
    static const std::shared_ptr<ServerValidator> instance = std::make_shared<ServerValidator>();
    return instance;
}

void ServerValidator::append(const std::shared_ptr<ServerValidationOperation>& operation) {
    // An operation marks itself finished before calling remove, so one seen unfinished here has
    // its remove still to come, waiting on this lock; no finished entry stays behind.
    std::lock_guard lock(mutex_);
    // An operation that finished during its creation is not kept.
    if (!operation->isFinished()) operations_.push_back(operation);
}

void ServerValidator::remove(const ServerValidationOperation* operation) {
    // Declared before the lock, so it is destructed after the unlock.
    std::vector<std::shared_ptr<ServerValidationOperation>> released;  // destroyed outside the lock
    std::lock_guard lock(mutex_);
    std::erase_if(operations_, [&](const std::shared_ptr<ServerValidationOperation>& entry) {
        if (entry.get() != operation) return false;
        released.push_back(entry);
        return true;
    });
}

std::vector<std::shared_ptr<ServerValidationOperation>> ServerValidator::operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
}

void ServerValidator::setLocalAnchorCertificate(std::optional<std::vector<uint8_t>> der) {
    std::lock_guard lock(settingsMutex);
    anchorOverride = std::move(der);
}

std::optional<std::vector<uint8_t>> ServerValidator::localAnchorCertificate() {
    {
        std::lock_guard lock(settingsMutex);
        // Setting nullopt brings back the bundled file.
        if (anchorOverride) return anchorOverride;
    }
    auto path = platform::Bundle::main().resource("ikev2-gateway-root", "der");
    if (!path) return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ServerValidator::setRequestTimeout(double seconds) {
    std::lock_guard lock(settingsMutex);
    timeoutSeconds = seconds;
}

double ServerValidator::requestTimeout() {
    // Seconds, read when an operation starts: 7.0 becomes a 7000 ms deadline.
    std::lock_guard lock(settingsMutex);
    return timeoutSeconds;
}

} // namespace ikev2
