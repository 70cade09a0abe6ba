#pragma once

#include "API/API.h"
#include "VPN/FerrowaveKeysManagerProtocol.h"
#include "VPN/FerrowaveKeysProvider.h"
#include "VPN/FerrowaveKeysStorage.h"
#include "Core/Logger/VPNWrapperLogger.h"

#include "FerrowaveNetworkSDK/FerrowaveKeys.h"
#include "platform/base/CodedError.h"
#include "platform/concurrency/Promise.h"
#include "platform/storage/UserDefaults.h"

#include <functional>
#include <memory>
#include <string>

namespace velmora {

// The client's Ferrowave key pair: made by the SDK's generator, its public key uploaded
// to the service, kept in the keychain. After a failed upload no new pair is uploaded
// for an hour ("ferrowave-keys-manager.uploadAt"). No key is ever logged.
class FerrowaveKeysManager final : public FerrowaveKeysManagerProtocol,
                                   public FerrowaveKeysProvider,
                                   public std::enable_shared_from_this<FerrowaveKeysManager> {
public:
    enum class Exception { waitingForCooldownPeriodToExpire };

    class Error : public platform::CodedError {
    public:
        Error();
    };

    static constexpr const char* uploadAtKey = "ferrowave-keys-manager.uploadAt";
    static constexpr double cooldownSeconds = 3600;

    struct Parts {
        std::shared_ptr<API> api;
        std::shared_ptr<FerrowaveKeysStorage> storage;
        std::shared_ptr<platform::UserDefaults> defaults;  // the standard defaults when null
        std::shared_ptr<VPNWrapperLogger> logger;           // the application's logger; silent when null
        // Makes a pair; the SDK's generator when empty.
        std::function<ferrowave::FerrowaveKeys()> generateKeys;
        // Sends the public key; the service's key upload when empty.
        std::function<platform::Promise<void>(const std::shared_ptr<API>&, const std::string&)> upload;
    };

    static std::shared_ptr<FerrowaveKeysManager> make(Parts parts);

    // The stored private key, else a new pair's (made and uploaded now).
    platform::Promise<std::string> privateKey() override;
    // Makes a pair, uploads its public key and stores it; fails during the cool-down.
    platform::Promise<ferrowave::FerrowaveKeys> generateAndUploadKeys();
    // Forgets the cool-down and both keys.
    void reset() override;

    const std::shared_ptr<FerrowaveKeysStorage>& storage() const { return parts_.storage; }

private:
    explicit FerrowaveKeysManager(Parts parts);

    void debug(const std::string& message) const;
    // Stores the pair and ends any cool-down; throws when the keychain cannot be written.
    void store(const ferrowave::FerrowaveKeys& keys);

    Parts parts_;
};

} // namespace velmora
