// Shared by the benchmarks: whole processes timed per iteration, pinned to
// some of the processors when asked, runs of whole processes in pairs or
// side by side outside Google Benchmark's loop, and a reporter that keeps
// the fastest repetition of each benchmark for the ratios printed after the
// table.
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

// For an `inChild`: the child runs on the processor at `index` among those
// this process may use (0 for the first), and on no other.
std::function<void()> PinnedToProcessor(int index);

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

// What one whole run of a child process took.
struct ProcessUsage {
    double wallSeconds = 0;
    double cpuSeconds = 0;  // user and system
    double minorFaults = 0;
    long peakMemoryKib = 0;
};

// Runs `argv` in `workingDir` once, as MeasureProcess runs it in each
// iteration: its output thrown away, `inChild` run in the child when given.
// Its processor time and faults are those of every child this
// process waited for meanwhile: its own alone unless another thread waits for
// one at the same time.  Throws std::runtime_error, with the program's
// standard error, when it fails.
ProcessUsage RunMeasured(const std::vector<std::string>& argv, const std::string& workingDir,
                         const std::function<void()>& inChild = {});

// Two programs run in turn, a pair at a time, the runs of each in order.
struct PairedRuns {
    std::vector<ProcessUsage> first, second;
    // Pair by pair, how many times as fast the first program ran as the
    // second (the second's wall time over the first's).
    std::vector<double> Ratios() const;
};

// Runs `first` and then `second` in `workingDir`, `pairs` times, each a whole
// process on the processors this process may use.  Throws as RunMeasured.
PairedRuns RunPairs(const std::vector<std::string>& first, const std::vector<std::string>& second,
                    const std::string& workingDir, int pairs);

// The middle one of `values` (the mean of the middle two for an even
// count), or 0 for none.
double Median(std::vector<double> values);
// The medians of the runs' wall and processor times.
double MedianWallSeconds(const std::vector<ProcessUsage>& runs);
double MedianCpuSeconds(const std::vector<ProcessUsage>& runs);

// A program to run and what its child does before exec.
struct ChildRun {
    std::vector<std::string> argv;
    std::function<void()> inChild;
};

// The processor time (user and system) that `runs` took together, run in
// `workingDir` one after the other, or all at once, each started from a
// thread of its own.  Throws as RunMeasured, once every run has ended.
double ProcessorSecondsOneAtATime(const std::vector<ChildRun>& runs, const std::string& workingDir);
double ProcessorSecondsSideBySide(const std::vector<ChildRun>& runs, const std::string& workingDir);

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
