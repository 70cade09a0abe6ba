#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowave::engine {

// A 32-byte Curve25519 key as the tunnel protocol uses it: Base64 in configurations,
// lower-case hex on the control socket. The bytes are wiped when the key goes away.
class WireGuardKey {
public:
    static constexpr size_t size = 32;

    WireGuardKey();
    ~WireGuardKey();
    WireGuardKey(const WireGuardKey& other);
    WireGuardKey& operator=(const WireGuardKey& other);

    // Exactly 32 bytes of standard, padded Base64 (44 characters); nothing else.
    static std::optional<WireGuardKey> fromBase64(std::string_view text);
    // A fresh private key, clamped the way Curve25519 wants it.
    static WireGuardKey generatePrivate();

    std::string base64() const;
    std::string hex() const;
    // The public key that belongs to this private key.
    WireGuardKey publicKey() const;

    bool operator==(const WireGuardKey& other) const;

private:
    std::array<unsigned char, size> bytes_{};
};

} // namespace ferrowave::engine
