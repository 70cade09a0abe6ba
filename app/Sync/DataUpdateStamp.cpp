#include "Sync/DataUpdateStamp.h"

#include "Core/SharedHelpers.h"

#include "platform/base/Crypto.h"

#include <array>
#include <charconv>
#include <cstring>

namespace velmora {

double DataUpdateStamp::generate(double nowSeconds) { return nowSeconds + 3600.0 + randomOffset(draw()); }

double DataUpdateStamp::randomOffset(std::uint64_t k) {
    if (k >= maximumDraw) return 3600.0;
    return static_cast<double>(k) * 0x1p-53 * 3540.0 + 60.0;
}

std::uint64_t DataUpdateStamp::draw() {
    // 2^53 + 1 values; words at or above the largest multiple of that count are drawn
    // again so that every value is equally likely.
    constexpr std::uint64_t count = maximumDraw + 1;
    constexpr std::uint64_t limit = UINT64_MAX - (UINT64_MAX % count + 1) % count;
    for (;;) {
        std::array<std::uint8_t, 8> bytes{};
        platform::Crypto::fillRandom(bytes);
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data(), sizeof word);
        if (word <= limit) return word % count;
    }
}

std::optional<platform::WallTime> DataUpdateStamp::headerDate(const clientapi::ResponseBase& response,
                                                              std::string_view name) {
    if (!response.headers) return std::nullopt;
    auto value = response.headers->value(name);
    if (!value) return std::nullopt;
    return httpDateFormatter().parse(*value);
}

std::string DataUpdateStamp::text(double seconds) {
    std::array<char, 64> buffer{};
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds);
    if (error != std::errc()) return "nan";
    std::string out(buffer.data(), end);
    if (out.find_first_of(".eninf") == std::string::npos) out += ".0";
    return out;
}

} // namespace velmora
