#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace velmora {

// Uniform random choices for server order, gateway picks and retry waits. The shared
// source draws from libsodium; tests hand in a seeded one.
class RandomSource {
public:
    virtual ~RandomSource() = default;

    // A uniformly distributed number in [0, upperBound); 0 when upperBound is below 2.
    virtual uint64_t uniformBelow(uint64_t upperBound) = 0;

    // A uniformly random permutation (Fisher-Yates over uniformBelow).
    template <typename T>
    void shuffle(std::vector<T>& values) {
        for (size_t i = values.size(); i > 1; --i) {
            size_t j = static_cast<size_t>(uniformBelow(i));
            if (j != i - 1) std::swap(values[i - 1], values[j]);
        }
    }

    // A whole number in [lower, upper], both ends possible; lower when upper < lower.
    int64_t uniformInClosedRange(int64_t lower, int64_t upper);

    // The system's secure source.
    static std::shared_ptr<RandomSource> system();
};

// The secure source over libsodium.
class SystemRandomSource final : public RandomSource {
public:
    uint64_t uniformBelow(uint64_t upperBound) override;
};

} // namespace velmora
