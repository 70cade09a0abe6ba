/*
 * Checks the statistics on small inputs whose results can be worked out by hand. A table drives
 * quantile() through its edge cases; a second test then follows one set of rounds from paired
 * ratios to the printed text.
 */
#include "benchsupport/RoundStatistics.h"

#include <gtest/gtest.h>

#include <vector>

using benchsupport::RoundStatistics;

namespace {

struct QuantileCase {
    const char* what;
    std::vector<double> values;
    double share;
    double expected;
};

TEST(RoundStatisticsTest, QuantilesOfUnsortedRounds) {
    const std::vector<QuantileCase> cases = {
        {"no rounds", {}, 0.5, 0},
        {"one round is every quantile", {7}, 0.25, 7},
        {"odd count: the middle value", {9, 1, 5}, 0.5, 5},
        {"even count: halfway between the middle two", {4, 1, 3, 2}, 0.5, 2.5},
        {"first quartile between neighbours", {4, 1, 3, 2}, 0.25, 1.75},
        {"third quartile between neighbours", {4, 1, 3, 2}, 0.75, 3.25},
        {"share 0 is the least", {3, 2, 8}, 0, 2},
        {"share 1 is the most", {3, 2, 8}, 1, 8},
        {"a share past the ends is held to them", {3, 2, 8}, 1.5, 8},
    };
    // For the third quartile of four values the position is 0.75 * 3 = 2.25, a quarter of the way
    // from 3 to 4: 3.25.
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(RoundStatistics::quantile(c.values, c.share), c.expected) << c.what;
    }
}

TEST(RoundStatisticsTest, SpreadAndPairedRatios) {
    // Round by round, ours over the anchor of the same round; a failed anchor round is left out.
    const auto ratios = RoundStatistics::pairedRatios({10, 30, 20, 40, 99}, {10, 10, 10, 10, 0});
    // Exact comparison holds because these divisions leave no remainder; the fifth round, 99 over
    // 0, adds no ratio.
    ASSERT_EQ(ratios, (std::vector<double>{1, 3, 2, 4}));
    const auto s = RoundStatistics::spread(ratios);
    EXPECT_DOUBLE_EQ(s.median, 2.5);
    EXPECT_DOUBLE_EQ(s.q1, 1.75);
    EXPECT_DOUBLE_EQ(s.q3, 3.25);
    EXPECT_DOUBLE_EQ(s.min, 1);
    EXPECT_DOUBLE_EQ(s.max, 4);
    EXPECT_EQ(s.count, 4u);
    EXPECT_EQ(RoundStatistics::ratioText(s), "median 2.50x  q1-q3 1.75x-3.25x  (4 rounds)");
    EXPECT_EQ(RoundStatistics::spread({}).count, 0u);
}

} // namespace
