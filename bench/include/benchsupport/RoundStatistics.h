#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace benchsupport {

// What the benches print of their timed rounds: the median and the middle half (q1-q3) of
// one arm's times or of the per-round ratios ours/anchor, and the machine's load beside them.
// A round pairs the two arms; which goes first alternates, so neither always follows the
// other (a gateway or cache that has just served one arm answers the next one sooner).
class RoundStatistics {
public:
    struct Spread {
        double median = 0;
        double q1 = 0;
        double q3 = 0;
        double min = 0;
        double max = 0;
        std::size_t count = 0;
    };

    // The value `share` of the way through the sorted values (0.5: the median), taken
    // linearly between the two neighbours it falls between; 0 for no values.
    static double quantile(std::vector<double> values, double share);
    static Spread spread(const std::vector<double>& values);
    // ours[i] / anchor[i] for every round both arms have; a round whose anchor is not
    // positive (it failed) is left out.
    static std::vector<double> pairedRatios(const std::vector<double>& ours, const std::vector<double>& anchor);
    // "median 1.23x  q1-q3 1.10x-1.40x  (10 rounds)"
    static std::string ratioText(const Spread& ratios);
    // The 1, 5 and 15 minute load averages, as /proc/loadavg gives them.
    static std::string loadAverage();
    // Ours goes first in even rounds, the anchor in odd ones.
    static bool oursFirst(int round) { return round % 2 == 0; }
};

} // namespace benchsupport
