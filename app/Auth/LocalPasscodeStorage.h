#pragma once

#include "Auth/SessionNeighbours.h"

#include "platform/storage/Keychain.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace velmora {

// The local passcode in the keychain, under "biometrics_fallback_passcode". The item never
// holds the passcode itself: it holds an Argon2id hash string (libsodium's
// crypto_pwhash_str) of the NFC-normalized UTF-8 text, so canonically equivalent entries
// match and a copy of the item does not give the passcode away.
class LocalPasscodeStorage : public PasscodeStorage {
public:
    static constexpr const char* passcodeKey = "biometrics_fallback_passcode";

    // The cost of one hash; production uses libsodium's interactive limits.
    struct Limits {
        unsigned long long opsLimit;
        std::size_t memLimit;
        static Limits interactive();
        static Limits minimum();
    };

    explicit LocalPasscodeStorage(std::shared_ptr<platform::Keychain> keychain = nullptr,
                                  Limits limits = Limits::interactive());

    bool hasPasscode() override;
    // Failures are ignored: a passcode that cannot be removed stays on.
    void removePasscode() override;
    // Stores the hash of the passcode in place of any earlier one; false when it could not
    // be hashed or written.
    bool setPasscode(const std::string& passcode);
    // Whether the text is the stored passcode (constant-time check). No item, an item that
    // is not such a hash, or an unreadable item: false.
    bool matches(const std::string& passcode);

    // NFC of a UTF-8 text; invalid UTF-8 comes back unchanged.
    static std::string normalized(const std::string& text);

    const std::shared_ptr<platform::Keychain> keychain;
    const Limits limits;
};

} // namespace velmora
