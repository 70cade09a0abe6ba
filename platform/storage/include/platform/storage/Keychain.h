#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

class KeychainError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Generic-password items by service and account, kept in a store that only the
// owner can read: one 0600 file per item in a 0700 folder, written atomically.
// Values never appear in log lines or error texts.
class Keychain {
public:
    explicit Keychain(std::string service);

    const std::string& service() const { return service_; }

    std::optional<std::string> get(const std::string& account) const;
    // Writes or replaces the item. Throws KeychainError when the store cannot be written.
    void set(const std::string& account, const std::string& value);
    // Removes the item; false when there was none.
    bool remove(const std::string& account);
    bool contains(const std::string& account) const;
    std::vector<std::string> accounts() const;
    void removeAll();

    // An opaque reference to an item that stays valid as long as the item exists;
    // another process of the same user can read the value through it.
    std::optional<std::string> persistentReference(const std::string& account) const;
    static std::optional<std::string> valueForPersistentReference(const std::string& reference);

    static std::filesystem::path storeFolder();

private:
    std::filesystem::path serviceFolder() const;
    std::filesystem::path itemFile(const std::string& account) const;

    std::string service_;
};

} // namespace platform
