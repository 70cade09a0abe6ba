#pragma once

#include "VPN/RandomSource.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

namespace velmora {

// Both ends included.
struct ClosedRange {
    int64_t lower;
    int64_t upper;
    bool contains(int64_t value) const { return lower <= value && value <= upper; }
    friend bool operator==(const ClosedRange&, const ClosedRange&) = default;
};

// One row of a retry table: for an attempt inside attemptRange, wait a whole number of
// seconds inside timeoutRange.
struct AttemptTimeout {
    ClosedRange attemptRange;
    ClosedRange timeoutRange;
    friend bool operator==(const AttemptTimeout&, const AttemptTimeout&) = default;
};

class RetryPolicyType {
public:
    virtual ~RetryPolicyType() = default;
    virtual const std::vector<AttemptTimeout>& attemptTimeouts() const = 0;
    // The wait in whole seconds; throws RetryPolicy::Error when no row covers the attempt.
    virtual int64_t timeout(int64_t attempt) const = 0;
};

// A table of attempt ranges and wait ranges. Overlapping rows are allowed; the earlier wins.
class RetryPolicy final : public RetryPolicyType {
public:
    class Error : public std::exception {
    public:
        enum class Case { noMatchingAttemptRange };
        explicit Error(Case kind) : kind_(kind) {}
        Case kind() const { return kind_; }
        const char* what() const noexcept override { return "noMatchingAttemptRange"; }

    private:
        Case kind_;
    };

    explicit RetryPolicy(std::vector<AttemptTimeout> attemptTimeouts,
                         std::shared_ptr<RandomSource> random = RandomSource::system());

    const std::vector<AttemptTimeout>& attemptTimeouts() const override { return attemptTimeouts_; }
    int64_t timeout(int64_t attempt) const override;

    // The network-status observer's table: 1 → 1…15 s, 2 → 15…30 s, 3 → 30…60 s; no cool-down.
    static std::vector<AttemptTimeout> networkStatusObserverTable();
    // The push-message service's table: the three rows above, 4 → 60…120 s, 5…10 → 120…180 s.
    static std::vector<AttemptTimeout> pushMessageServiceTable();
    // The push-message service starts over an hour after its table is used up.
    static constexpr double pushMessageServiceCooldownPeriod = 3600;

private:
    std::vector<AttemptTimeout> attemptTimeouts_;
    std::shared_ptr<RandomSource> random_;
};

} // namespace velmora
