// The points a loop fails in turn, 1 to `total` (the Nth allocation, the
// Nth call): every one while they are few, otherwise a sample that keeps
// the loop within CI's time.
#ifndef QUARRIN_TESTS_SAMPLED_POINTS_H
#define QUARRIN_TESTS_SAMPLED_POINTS_H

#include <algorithm>
#include <cstdint>
#include <vector>

// Every point when `total` is at most `everyPointUpTo`; past that, every
// point up to `firstPoints`, about `stridedPoints` at an even stride over
// the middle (where the work repeats the same sites for every chunk, file
// or block), and the `lastPoints` last.
struct PointSample {
    std::uint64_t everyPointUpTo, firstPoints, stridedPoints, lastPoints;
};

// The points of `sample` out of `total`; with `full`, every point.
inline std::vector<std::uint64_t> SampledPoints(std::uint64_t total, const PointSample& sample, bool full = false) {
    std::vector<std::uint64_t> points;
    if (full || total <= sample.everyPointUpTo) {
        for (std::uint64_t n = 1; n <= total; ++n) points.push_back(n);
        return points;
    }
    // everyPointUpTo >= firstPoints + lastPoints, so the parts do not meet.
    const std::uint64_t lastFrom = total - sample.lastPoints + 1;
    const std::uint64_t stride =
        std::max<std::uint64_t>(1, (lastFrom - sample.firstPoints - 1) / std::max<std::uint64_t>(1, sample.stridedPoints));
    for (std::uint64_t n = 1; n <= sample.firstPoints; ++n) points.push_back(n);
    for (std::uint64_t n = sample.firstPoints + stride; n < lastFrom; n += stride) points.push_back(n);
    for (std::uint64_t n = lastFrom; n <= total; ++n) points.push_back(n);
    return points;
}

#endif  // QUARRIN_TESTS_SAMPLED_POINTS_H
