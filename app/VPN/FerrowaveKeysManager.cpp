#include "VPN/FerrowaveKeysManager.h"

#include "API/B2BException.h"
#include "API/RequestClosures.h"
#include "VPN/VPNDriverProtocol.h"

#include "ClientAPISDK/Error.h"
#include "FerrowaveNetworkSDK/FerrowaveKeysGenerator.h"
#include "platform/concurrency/Clock.h"

#include <chrono>

namespace velmora {

namespace {

double secondsSince1970(platform::WallTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

bool keyAlreadyExists(const std::exception_ptr& error) {
    auto b2b = clientapi::errorAs<B2BException>(error);
    return b2b && b2b->kind() == B2BException::Case::ferrowaveKeyAlreadyExists;
}

} // namespace

FerrowaveKeysManager::Error::Error()
    : platform::CodedError("FerrowaveKeysManager.Exception", 0,
                           "FerrowaveKeysManager.Exception.waitingForCooldownPeriodToExpire") {}

FerrowaveKeysManager::FerrowaveKeysManager(Parts parts) : parts_(std::move(parts)) {
    if (!parts_.defaults) parts_.defaults = platform::UserDefaults::standard();
    if (!parts_.generateKeys) parts_.generateKeys = [] { return ferrowave::FerrowaveKeysGenerator::generateKeys(); };
    if (!parts_.upload) {
        parts_.upload = [](const std::shared_ptr<API>& api, const std::string& publicKey) {
            return uploadFerrowavePublicKey(api, publicKey);
        };
    }
}

std::shared_ptr<FerrowaveKeysManager> FerrowaveKeysManager::make(Parts parts) {
    return std::shared_ptr<FerrowaveKeysManager>(new FerrowaveKeysManager(std::move(parts)));
}

void FerrowaveKeysManager::debug(const std::string& message) const {
    if (parts_.logger) parts_.logger->debug(message);
}

void FerrowaveKeysManager::store(const ferrowave::FerrowaveKeys& keys) {
    parts_.storage->save(keys);
    debug("[FerrowaveKeysManager] Saved new key pair to storage for future use.");
    parts_.defaults->remove(uploadAtKey);
}

platform::Promise<std::string> FerrowaveKeysManager::privateKey() {
    if (auto stored = parts_.storage->privateKey()) {
        debug("[FerrowaveKeysManager] Using stored key");
        return platform::Promise<std::string>::resolved(*stored);
    }
    debug("[FerrowaveKeysManager] There is no stored keys. Will generate new key pair.");
    std::weak_ptr<FerrowaveKeysManager> weak = weak_from_this();
    auto [promise, seal] = platform::Promise<std::string>::pending();
    generateAndUploadKeys().state()->observe(
        [weak, seal = seal](const platform::Promise<ferrowave::FerrowaveKeys>::Result& result) {
            platform::DispatchQueue::main()->async([weak, seal, result] {
                auto self = weak.lock();
                if (result.index() == 0) {
                    if (self) self->debug("[FerrowaveKeysManager] Using new key");
                    seal.fulfill(std::get<0>(result).privateKey());
                    return;
                }
                auto error = std::get<1>(result);
                if (self) self->debug("[FerrowaveKeysManager] Failed to generate new key pair with " + failureDescription(error));
                seal.reject(error);
            });
        });
    return promise;
}

platform::Promise<ferrowave::FerrowaveKeys> FerrowaveKeysManager::generateAndUploadKeys() {
    using KeysPromise = platform::Promise<ferrowave::FerrowaveKeys>;
    // A number in the defaults is a time before which nothing is uploaded; anything
    // else is no cool-down.
    auto uploadAt = parts_.defaults->doubleValue(uploadAtKey);
    if (!uploadAt) {
        if (auto whole = parts_.defaults->integer(uploadAtKey)) uploadAt = static_cast<double>(*whole);
    }
    if (uploadAt && secondsSince1970(platform::Clock::shared()->now()) < *uploadAt) {
        debug("[FerrowaveKeysManager] Skipping key upload due to cooldown period.");
        return KeysPromise::rejected(Error());
    }

    std::optional<ferrowave::FerrowaveKeys> generated;
    try {
        generated = parts_.generateKeys();
    } catch (...) {
        return KeysPromise::rejected(std::current_exception());
    }
    auto keys = *generated;

    std::weak_ptr<FerrowaveKeysManager> weak = weak_from_this();
    auto [promise, seal] = KeysPromise::pending();
    parts_.upload(parts_.api, keys.publicKey())
        .state()
        ->observe([weak, seal = seal, keys](const platform::Promise<void>::Result& result) {
            platform::DispatchQueue::main()->async([weak, seal, keys, result] {
                auto self = weak.lock();
                if (!self) {
                    seal.reject(Error());
                    return;
                }
                bool uploaded = result.index() == 0;
                if (uploaded) {
                    self->debug("[FerrowaveKeysManager] Uploaded new key.");
                } else if (keyAlreadyExists(std::get<1>(result))) {
                    // The service already holds this key: it is as good as uploaded. It
                    // is stored all the same, so no connect ever uses a key that is not.
                    self->debug("[FerrowaveKeysManager] Key is already uploaded.");
                    uploaded = true;
                }
                if (!uploaded) {
                    auto error = std::get<1>(result);
                    self->debug("[FerrowaveKeysManager] Failed to upload new key to backend with " +
                                failureDescription(error) + ".");
                    self->parts_.defaults->set(
                        uploadAtKey, secondsSince1970(platform::Clock::shared()->now()) + cooldownSeconds);
                    seal.reject(error);
                    return;
                }
                try {
                    self->store(keys);
                } catch (...) {
                    seal.reject(std::current_exception());
                    return;
                }
                seal.fulfill(keys);
            });
        });
    return promise;
}

void FerrowaveKeysManager::reset() {
    parts_.defaults->remove(uploadAtKey);
    parts_.storage->removeKeys();
}

} // namespace velmora
