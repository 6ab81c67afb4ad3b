// Shared by the benchmarks: whole processes timed per iteration, pinned to
// some of the processors when asked, and a reporter that keeps the fastest
// repetition of each benchmark for the ratios printed after the table.
#ifndef QUARRIN_BENCH_SUPPORT_H
#define QUARRIN_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// For RunProcess's `inChild`: standard output goes to /dev/null.
void SendOutputToNull();

// For MeasureProcess's `inChild`: PinToProcessors(processors)
// (test_support.h), or all the processors allowed for 0.
std::function<void()> Pinned(int processors);

// "WORK/processors:N" for a run on `processors` processors, and
// "WORK/processors:all" for 0.
std::string Named(const std::string& work, int processors);

// Runs `argv` in `workingDir` once per iteration, its output thrown away
// (`inChild` runs in the child too, when given), counting `bytes` per
// iteration, the child's peak memory as the counter "peak_MiB", and per
// iteration its processor time, user and system, as "cpu_s" and its minor
// page faults as "minor_faults".
// `beforeEach`, when given, runs before every iteration with the clock
// stopped (to clear what the run before left).
void MeasureProcess(benchmark::State& state, const std::vector<std::string>& argv, const std::string& workingDir,
                    std::uint64_t bytes, const std::function<void()>& inChild = {},
                    const std::function<void()>& beforeEach = {});

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;

    // How many times as fast `name` ran as `baseline`, or 0 if either is missing.
    double SpeedRatio(const std::string& name, const std::string& baseline) const;
    // A counter of `name`'s runs, or 0.
    double Counter(const std::string& name, const std::string& counter) const;
    // The wall time of `name`'s fastest repetition, or 0.
    double Seconds(const std::string& name) const;
    // A counter of `name`'s fastest repetition, or 0.
    double CounterOfFastest(const std::string& name, const std::string& counter) const;

private:
    std::map<std::string, double> fastest_;
    std::map<std::string, std::map<std::string, double>> counters_;
    std::map<std::string, std::map<std::string, double>> fastestCounters_;
};

// Prints the speed ratio of `name` to `baseline` with its target, unless
// either was filtered out of this run.
void PrintRatio(const RatioReporter& reporter, const std::string& name, const std::string& baseline,
                const char* target);

#endif  // QUARRIN_BENCH_SUPPORT_H
