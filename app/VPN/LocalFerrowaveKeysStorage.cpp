#include "VPN/LocalFerrowaveKeysStorage.h"

namespace velmora {

std::optional<std::string> LocalFerrowaveKeysStorage::privateKey() const {
    try {
        auto key = keychain_->get(privateKeyAccount);
        if (key && key->empty()) return std::nullopt;  // an empty item is no key
        return key;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void LocalFerrowaveKeysStorage::save(const std::optional<ferrowave::FerrowaveKeys>& keys) {
    if (!keys) {
        removeKeys();
        return;
    }
    // Each write replaces its item atomically: a privateKey() meanwhile finds the old
    // key or the new one, never none (which would make it generate a second pair).
    keychain_->set(privateKeyAccount, keys->privateKey());
    keychain_->set(publicKeyAccount, keys->publicKey());
}

void LocalFerrowaveKeysStorage::removeKeys() {
    for (const char* account : {privateKeyAccount, publicKeyAccount}) {
        try {
            keychain_->remove(account);
        } catch (const std::exception&) {
        }
    }
}

} // namespace velmora
