/*
 * Checks for and removes the passcode through one keychain entry, without reading its value.
 */
#include "Auth/KeychainPasscodeStorage.h"

#include "API/ServiceConstants.h"

namespace velmora {

// Without a given keychain, one is created for the passcode service name, so `keychain` is not
// null.
KeychainPasscodeStorage::KeychainPasscodeStorage(std::shared_ptr<platform::Keychain> keychain_)
    : keychain(keychain_ ? std::move(keychain_)
                         : std::make_shared<platform::Keychain>(ServiceConstants::passcodeKeychainService)) {}

bool KeychainPasscodeStorage::hasPasscode() { return keychain->contains(passcodeKey); }

void KeychainPasscodeStorage::removePasscode() { keychain->remove(passcodeKey); }

} // namespace velmora
