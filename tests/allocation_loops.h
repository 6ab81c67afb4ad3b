// The loop of the allocation tests: a call run with nothing failing, to
// count its allocations, then once for each point N with the Nth failing,
// in both modes, each run checked by the test.
#ifndef QUARRIN_TESTS_ALLOCATION_LOOPS_H
#define QUARRIN_TESTS_ALLOCATION_LOOPS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "allocation_failure.h"
#include "sampled_points.h"

// The points N to fail for a call that makes `total` allocations (every
// one when `full`).
#ifdef QUARRIN_ALLOCATION_SAMPLE_SPARSE
// ThreadSanitizer runs the calls on threads many times slower: a sparser
// sample keeps its pass within CI's time.
inline constexpr PointSample SAMPLE{28, 6, 6, 2};
#else
inline constexpr PointSample SAMPLE{256, 48, 48, 8};
#endif

inline std::vector<std::uint64_t> AllocationFailurePoints(std::uint64_t total, bool full) {
    return SampledPoints(total, SAMPLE, full);
}

// Whether QUARRIN_ALLOCATION_FULL is set (and not 0): the loops run every point.
inline bool FullAllocationLoops() {
    const char* full = std::getenv("QUARRIN_ALLOCATION_FULL");
    return full != nullptr && *full != '\0' && std::strcmp(full, "0") != 0;
}

// One run of the loop: the point to fail, and what the window met.
class AllocationPoint {
public:
    AllocationPoint(std::uint64_t nth, AllocationFailureMode mode) : nth_(nth), mode_(mode) {}

    // Runs `body` (the calls under test, nothing else: every allocation in it
    // counts) with the point's allocation failing.
    template <typename Body>
    void Run(Body&& body) {
        run_ = CountAllocations(nth_, mode_, body);
    }

    std::uint64_t nth() const { return nth_; }
    AllocationFailureMode mode() const { return mode_; }
    const AllocationRun& run() const { return run_; }

private:
    std::uint64_t nth_;
    AllocationFailureMode mode_;
    AllocationRun run_;
};

// Runs `attempt(point)` (which calls point.Run once and checks the outcome)
// twice with nothing failing, then at every point of AllocationFailurePoints in
// both modes.  The first point whose checks fail ends the loop, with the
// failing allocation's stack.  With QUARRIN_ALLOCATION_FULL set, every point
// runs, and the distinct stacks of the failing allocations that the full loop
// and the sample each reach are printed, for the comparison of the two.
template <typename Attempt>
void ForEachAllocationFailure(const std::string& what, Attempt&& attempt) {
    // The first run makes what the process makes once (statics); the second
    // counts what every run makes.
    AllocationPoint warmUp(0, AllocationFailureMode::ONLY_THE_NTH);
    attempt(warmUp);
    AllocationPoint counting(0, AllocationFailureMode::ONLY_THE_NTH);
    attempt(counting);
    const std::uint64_t total = counting.run().counted;
    ASSERT_GT(total, 0u) << what << " allocates nothing: the seam does not see its allocations";
    if (testing::Test::HasFailure()) return;
    const bool full = FullAllocationLoops();
    const std::vector<std::uint64_t> sample = AllocationFailurePoints(total, false);
    const std::set<std::uint64_t> sampled(sample.begin(), sample.end());
    std::set<std::vector<void*>> fullSites, sampleSites;
    for (const AllocationFailureMode mode :
         {AllocationFailureMode::ONLY_THE_NTH, AllocationFailureMode::THE_NTH_AND_AFTER}) {
        for (const std::uint64_t nth : full ? AllocationFailurePoints(total, true) : sample) {
            AllocationPoint point(nth, mode);
            attempt(point);
            if (testing::Test::HasFailure()) {
                ADD_FAILURE() << what << ": with allocation " << nth << " of " << total << " failing"
                              << (mode == AllocationFailureMode::ONLY_THE_NTH ? " (only it)" : " (and all after)")
                              << (point.run().fired ? ", which failed at:\n" + DescribeAllocationSite(point.run().site)
                                                    : ", which was never reached");
                return;
            }
            if (!point.run().fired) continue;
            fullSites.insert(point.run().site);
            if (sampled.count(nth) > 0) sampleSites.insert(point.run().site);
        }
    }
    if (!full) return;
    std::printf("%s: %llu allocations, %zu points sampled; distinct failing sites: %zu in the full loop, %zu in "
                "the sample\n",
                what.c_str(), static_cast<unsigned long long>(total), sample.size(), fullSites.size(),
                sampleSites.size());
    for (const std::vector<void*>& site : fullSites)
        if (sampleSites.count(site) == 0) std::printf("not in the sample:\n%s", DescribeAllocationSite(site).c_str());
}

#endif  // QUARRIN_TESTS_ALLOCATION_LOOPS_H
