#pragma once

#include <cstdint>
#include <optional>

namespace velmora {

// A dotted version number; versions the client measures always carry all three parts.
class DSPVersion {
public:
    DSPVersion() = default;
    DSPVersion(std::int64_t major, std::optional<std::int64_t> minor, std::optional<std::int64_t> patch)
        : major(major), minor(minor), patch(patch) {}

    std::int64_t major = 0;
    std::optional<std::int64_t> minor;
    std::optional<std::int64_t> patch;

    friend bool operator==(const DSPVersion&, const DSPVersion&) = default;
};

} // namespace velmora
