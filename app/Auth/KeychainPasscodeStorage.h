/*
 * Offers the rest of the app a narrow view of the keychain: presence and removal.
 */
#pragma once

#include "Auth/SessionNeighbours.h"

#include "platform/Keychain.h"

#include <memory>

namespace velmora {

// The local passcode in the keychain.
class KeychainPasscodeStorage : public PasscodeStorage {
public:
    // Names the stored entry. After a change, an entry saved under the old name would no longer be
    // found or removed here.
    static constexpr const char* passcodeKey = "biometrics_fallback_passcode";

    explicit KeychainPasscodeStorage(std::shared_ptr<platform::Keychain> keychain = nullptr);
    bool hasPasscode() override;
    void removePasscode() override;

    const std::shared_ptr<platform::Keychain> keychain;
};

} // namespace velmora
