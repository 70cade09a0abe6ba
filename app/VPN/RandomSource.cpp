#include "VPN/RandomSource.h"

#include "platform/base/Crypto.h"

#include <limits>

namespace velmora {

int64_t RandomSource::uniformInClosedRange(int64_t lower, int64_t upper) {
    if (upper <= lower) return lower;
    uint64_t span = static_cast<uint64_t>(upper) - static_cast<uint64_t>(lower);
    if (span == std::numeric_limits<uint64_t>::max()) return lower + static_cast<int64_t>(uniformBelow(span));
    return static_cast<int64_t>(static_cast<uint64_t>(lower) + uniformBelow(span + 1));
}

std::shared_ptr<RandomSource> RandomSource::system() {
    static const auto source = std::make_shared<SystemRandomSource>();
    return source;
}

uint64_t SystemRandomSource::uniformBelow(uint64_t upperBound) {
    if (upperBound < 2) return 0;
    if (upperBound <= std::numeric_limits<uint32_t>::max()) {
        return platform::Crypto::uniformBelow(static_cast<uint32_t>(upperBound));
    }
    // Rejection sampling keeps wide bounds uniform: draw below the largest multiple of the bound.
    const uint64_t limit = std::numeric_limits<uint64_t>::max() - std::numeric_limits<uint64_t>::max() % upperBound;
    while (true) {
        uint64_t value = 0;
        auto bytes = platform::Crypto::randomBytes(sizeof value);
        for (auto byte : bytes) value = (value << 8) | byte;
        if (value < limit) return value % upperBound;
    }
}

} // namespace velmora
