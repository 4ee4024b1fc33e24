#pragma once
// The middle of a benchmark's single measurements.
#include <algorithm>
#include <vector>

namespace nobrel::bench {

/// The middle value (the upper one of an even count); 0 when there is none.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

/// How many times `of` is `to`; 0 when `to` is none.
inline double ratio(double of, double to) { return to > 0 ? of / to : 0.0; }

}  // namespace nobrel::bench
