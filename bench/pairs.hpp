// The figures bench/RESULTS.md quotes, for the benchmark programs that alternate their own pairs
// (a run of ours, then the peer's, in one process or its children): the median and quartiles of
// each side and of the ratio taken pair by pair, as bench/pairs.py prints them for Google
// Benchmark programs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace bench_pairs {

struct Spread {
    double median = 0;
    double lower_quartile = 0;
    double upper_quartile = 0;
};

// Linear between the sorted values (the inclusive method of Python's statistics.quantiles).
inline double quantile(const std::vector<double>& sorted, double q) {
    const double at = q * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<std::size_t>(at);
    if (below + 1 >= sorted.size())
        return sorted.back();
    return sorted[below] + (sorted[below + 1] - sorted[below]) * (at - static_cast<double>(below));
}

inline Spread spread(std::vector<double> values) {
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return {quantile(values, 0.5), quantile(values, 0.25), quantile(values, 0.75)};
}

// The ratio ours / peer of each pair.
inline Spread ratio_spread(const std::vector<double>& ours, const std::vector<double>& peer) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(ours.size(), peer.size()); ++i)
        ratios.push_back(ours[i] / peer[i]);
    return spread(std::move(ratios));
}

}  // namespace bench_pairs
