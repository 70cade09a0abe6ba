#include "Auth/LocalPasscodeStorage.h"

#include "API/ServiceConstants.h"

#include <sodium.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <vector>

namespace velmora {

LocalPasscodeStorage::Limits LocalPasscodeStorage::Limits::interactive() {
    return Limits{crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

LocalPasscodeStorage::Limits LocalPasscodeStorage::Limits::minimum() {
    return Limits{crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

LocalPasscodeStorage::LocalPasscodeStorage(std::shared_ptr<platform::Keychain> keychain_, Limits limits_)
    : keychain(keychain_ ? std::move(keychain_)
                         : std::make_shared<platform::Keychain>(ServiceConstants::passcodeKeychainService)),
      limits(limits_) {
    if (sodium_init() < 0) {
        // Without libsodium nothing can be hashed: setPasscode and matches answer false.
    }
}

bool LocalPasscodeStorage::hasPasscode() {
    try {
        return keychain->contains(passcodeKey);
    } catch (...) {
        return false;
    }
}

void LocalPasscodeStorage::removePasscode() {
    try {
        keychain->remove(passcodeKey);
    } catch (...) {
    }
}

std::string LocalPasscodeStorage::normalized(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !nfc) return text;
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(text);
    std::string roundTrip;
    source.toUTF8String(roundTrip);
    if (roundTrip != text) return text;  // not valid UTF-8: hashed as given
    icu::UnicodeString result = nfc->normalize(source, status);
    if (U_FAILURE(status)) return text;
    std::string out;
    result.toUTF8String(out);
    return out;
}

bool LocalPasscodeStorage::setPasscode(const std::string& passcode) {
    std::string text = normalized(passcode);
    std::vector<char> hash(crypto_pwhash_STRBYTES);
    int rc = crypto_pwhash_str(hash.data(), text.data(), text.size(), limits.opsLimit, limits.memLimit);
    sodium_memzero(text.data(), text.size());
    if (rc != 0) return false;
    try {
        keychain->set(passcodeKey, std::string(hash.data()));
        return true;
    } catch (...) {
        return false;
    }
}

bool LocalPasscodeStorage::matches(const std::string& passcode) {
    std::optional<std::string> stored;
    try {
        stored = keychain->get(passcodeKey);
    } catch (...) {
        return false;
    }
    // Only a hash string of the expected form is handed to the check.
    if (!stored || stored->size() >= crypto_pwhash_STRBYTES || stored->rfind("$argon2", 0) != 0) return false;
    std::string text = normalized(passcode);
    bool equal = crypto_pwhash_str_verify(stored->c_str(), text.data(), text.size()) == 0;
    sodium_memzero(text.data(), text.size());
    return equal;
}

} // namespace velmora
