#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Standard Base64 (with padding) for the network-extension layer's stored data values.
class NEBase64 {
public:
    static std::string encode(const std::vector<uint8_t>& bytes);
    static std::optional<std::vector<uint8_t>> decode(const std::string& text);
};

} // namespace platform
