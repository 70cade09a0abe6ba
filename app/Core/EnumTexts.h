#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

namespace velmora {

// The fixed texts of an enumeration whose cases count from zero, one text per case, in order.
template <typename Enum, size_t N>
class EnumTexts {
public:
    explicit EnumTexts(std::array<std::string, N> texts) : texts_(std::move(texts)) {}

    const std::string& text(Enum value) const { return texts_.at(static_cast<size_t>(value)); }
    std::optional<Enum> value(const std::string& text) const {
        for (size_t i = 0; i < N; ++i) {
            if (texts_[i] == text) return static_cast<Enum>(i);
        }
        return std::nullopt;
    }

private:
    std::array<std::string, N> texts_;
};

} // namespace velmora
