/*
 * Keeps each item in a file whose path is built from the hex of its service and account, so a
 * lookup needs no index and a listing gets the accounts back by undoing the hex. Only set makes
 * the folders; the other calls take a missing one as holding no items. A persistent reference
 * carries the same two hex names, so it resolves without the object that made it.
 */
#include "platform/storage/Keychain.h"

#include "platform/storage/AtomicFile.h"
#include "platform/base/BundleInfo.h"
#include "platform/storage/Folders.h"

#include <system_error>

namespace fs = std::filesystem;

namespace platform {

namespace {
// Service and account names become file names in hexadecimal, so no name can reach
// outside the store.
std::string hex(const std::string& text) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() * 2);
    // Unsigned, so bytes above 127 cannot give a negative index; 0x4a becomes "4" then "a".
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::optional<std::string> unhex(const std::string& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    // Only the lower-case digits that hex writes are accepted; one other character refuses the
    // whole text.
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = value(text[i]), lo = value(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}
constexpr const char* kReferencePrefix = "keychain:";
} // namespace

Keychain::Keychain(std::string service) : service_(std::move(service)) {}

fs::path Keychain::storeFolder() { return Folders::applicationSupport() / BundleInfo::identifier / "keychain"; }

fs::path Keychain::serviceFolder() const { return storeFolder() / hex(service_); }

fs::path Keychain::itemFile(const std::string& account) const { return serviceFolder() / (hex(account) + ".item"); }

std::optional<std::string> Keychain::get(const std::string& account) const { return AtomicFile::read(itemFile(account)); }

void Keychain::set(const std::string& account, const std::string& value) {
    // The store folder gets its own call because ensure sets the mode on the last folder only, not
    // on parents it makes along the way.
    if (!Folders::ensure(storeFolder(), 0700) || !Folders::ensure(serviceFolder(), 0700)) {
        throw KeychainError("The keychain store cannot be created");
    }
    if (!AtomicFile::write(itemFile(account), value, 0600)) {
        throw KeychainError("The keychain item cannot be written");
    }
}

bool Keychain::remove(const std::string& account) {
    std::error_code ec;
    return fs::remove(itemFile(account), ec);
}

bool Keychain::contains(const std::string& account) const {
    std::error_code ec;
    return fs::exists(itemFile(account), ec);
}

std::vector<std::string> Keychain::accounts() const {
    std::vector<std::string> out;
    std::error_code ec;
    // A folder that cannot be opened sets ec, which ends the loop before its first round.
    for (fs::directory_iterator it(serviceFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        // Passes over a leftover temporary file of AtomicFile, such as .4a.item.Xy12Zq.
        if (name.size() > 5 && name.ends_with(".item")) {
            if (auto account = unhex(name.substr(0, name.size() - 5))) out.push_back(*account);
        }
    }
    return out;
}

void Keychain::removeAll() {
    // accounts() returns a finished list, so nothing is deleted while the folder is being walked.
    for (const auto& account : accounts()) remove(account);
}

std::optional<std::string> Keychain::persistentReference(const std::string& account) const {
    if (!contains(account)) return std::nullopt;
    return std::string(kReferencePrefix) + hex(service_) + "/" + hex(account);
}

std::optional<std::string> Keychain::valueForPersistentReference(const std::string& reference) {
    std::string prefix = kReferencePrefix;
    if (reference.rfind(prefix, 0) != 0) return std::nullopt;
    auto rest = reference.substr(prefix.size());
    // Hex contains no slash, so the first one parts the names: keychain:4a/4b means service J,
    // account K.
    auto slash = rest.find('/');
    if (slash == std::string::npos) return std::nullopt;
    auto service = unhex(rest.substr(0, slash));
    auto account = unhex(rest.substr(slash + 1));
    if (!service || !account) return std::nullopt;
    return Keychain(*service).get(*account);
}

} // namespace platform
