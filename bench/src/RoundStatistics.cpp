/*
 * Turns the benches' raw round times into the figures they print. Ratios go from pairedRatios()
 * through spread() to ratioText(). spread() takes its three quantiles from quantile(), which sorts
 * its own copy, so the caller's values keep their round order. No state is kept between calls.
 */
#include "benchsupport/RoundStatistics.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace benchsupport {

double RoundStatistics::quantile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Positions count from 0: for 1, 2, 3, 4 and share 0.25 this is 0.75, three quarters of the
    // way from 1 to 2, so the result is 1.75.
    const double at = std::clamp(share, 0.0, 1.0) * static_cast<double>(values.size() - 1);
    const auto low = static_cast<std::size_t>(at);
    // At share 1 low is already the last index, so high must stay on it.
    const auto high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

RoundStatistics::Spread RoundStatistics::spread(const std::vector<double>& values) {
    Spread s;
    if (values.empty()) return s;
    s.median = quantile(values, 0.5);
    s.q1 = quantile(values, 0.25);
    s.q3 = quantile(values, 0.75);
    s.min = *std::min_element(values.begin(), values.end());
    s.max = *std::max_element(values.begin(), values.end());
    s.count = values.size();
    return s;
}

std::vector<double> RoundStatistics::pairedRatios(const std::vector<double>& ours, const std::vector<double>& anchor) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size() && i < anchor.size(); ++i) {
        if (anchor[i] > 0) ratios.push_back(ours[i] / anchor[i]);
    }
    return ratios;
}

std::string RoundStatistics::ratioText(const Spread& ratios) {
    char text[128];
    std::snprintf(text, sizeof text, "median %.2fx  q1-q3 %.2fx-%.2fx  (%zu rounds)", ratios.median, ratios.q1,
                  ratios.q3, ratios.count);
    return text;
}

std::string RoundStatistics::loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(file >> one >> five >> fifteen)) return "unknown";
    return one + " " + five + " " + fifteen;
}

} // namespace benchsupport
