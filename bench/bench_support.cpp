/*
 * Starts programs as child processes and turns each run into wall time, processor time, page
 * faults and peak memory. RunMeasured is the core: it reads the kernel's totals for finished
 * children before and after a run and takes the difference. MeasureProcess repeats it inside
 * Google Benchmark's loop, while the paired, one-at-a-time and side-by-side runs call it directly.
 * Those totals belong to the whole process, so figures of overlapping runs mix. RatioReporter
 * keeps results by benchmark name, and PrintRatio reads them once the benchmarks have run.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <stdexcept>
#include <utility>

#include "test_support.h"

namespace {

constexpr double KIB_PER_MIB = 1024;

// The processor time (user and system) and the minor page faults of the
// children waited for so far.
struct ChildUsage {
    double seconds = 0;
    double minorFaults = 0;
};

// The totals only grow, and a child enters them once it has been waited for, so callers subtract
// two readings. Descendants that the child itself waited for count too, such as a program started
// by a shell.
ChildUsage ChildrenSoFar() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + 1e-6 * static_cast<double>(time.tv_usec);
    };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), static_cast<double>(usage.ru_minflt)};
}

// A child's peak counts what it inherited from this process until exec:
// hand the freed heap back first, so the figure is the child's own.
void HandBackFreedHeap() { malloc_trim(0); }

}  // namespace

void SendOutputToNull() {
    const int null = open("/dev/null", O_WRONLY);
    // Standard error stays as it was, so a failing program's message can still reach RunMeasured's
    // exception.
    dup2(null, STDOUT_FILENO);
}

std::function<void()> Pinned(int processors) {
    // The count is captured by value because the callable outlives this call.
    return [processors] {
        if (processors > 0) PinToProcessors(processors);
    };
}

std::function<void()> PinnedToProcessor(int index) {
    return [index] { PinToProcessors(1, index); };
}

// The reporter looks names up by exact text, so registration and lookup must both build them here:
// "Extract3000/unquarrin" with 2 gives "Extract3000/unquarrin/processors:2".
std::string Named(const std::string& work, int processors) {
    return work + (processors == 0 ? "/processors:all" : "/processors:" + std::to_string(processors));
}

void MeasureProcess(benchmark::State& state, const std::vector<std::string>& argv, const std::string& workingDir,
                    std::uint64_t bytes, const std::function<void()>& inChild,
                    const std::function<void()>& beforeEach) {
    HandBackFreedHeap();
    long peakMemoryKib = 0;
    double cpuSeconds = 0, minorFaults = 0;
    for (auto _ : state) {
        if (beforeEach) {
            state.PauseTiming();
            beforeEach();
            state.ResumeTiming();
        }
        ProcessUsage run;
        try {
            run = RunMeasured(argv, workingDir, inChild);
        } catch (const std::runtime_error& failure) {
            // Returning here leaves the counters unset, and RatioReporter passes over a run marked
            // as failed.
            return state.SkipWithError(failure.what());
        }
        // The peak is the largest of the iterations, while time and faults are summed and averaged
        // below: peaks of 2048, 4096 and 3072 KiB report 4 MiB.
        peakMemoryKib = std::max(peakMemoryKib, run.peakMemoryKib);
        cpuSeconds += run.cpuSeconds;
        minorFaults += run.minorFaults;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["peak_MiB"] = static_cast<double>(peakMemoryKib) / KIB_PER_MIB;
    state.counters["cpu_s"] = cpuSeconds / iterations;
    state.counters["minor_faults"] = minorFaults / iterations;
}

ProcessUsage RunMeasured(const std::vector<std::string>& argv, const std::string& workingDir,
                         const std::function<void()>& inChild) {
    // The usage readings lie outside the two clock readings, so wall time leaves them out but
    // includes starting the child.
    const ChildUsage before = ChildrenSoFar();
    const auto start = std::chrono::steady_clock::now();
    const RunResult run = RunProcess(argv, workingDir, [&] {
        SendOutputToNull();
        if (inChild) inChild();
    });
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    const ChildUsage after = ChildrenSoFar();
    if (run.exitStatus != 0) throw std::runtime_error(argv[0] + " failed: " + run.errors);
    // The peak comes from the run itself: a maximum, unlike the sums, can't be had by subtracting
    // two totals.
    return {wall.count(), after.seconds - before.seconds, after.minorFaults - before.minorFaults, run.peakMemoryKib};
}

std::vector<double> PairedRuns::Ratios() const {
    std::vector<double> ratios;
    // Stops at the shorter list. Wall times of 2 s for the first and 3 s for the second give 1.5.
    for (std::size_t pair = 0; pair < first.size() && pair < second.size(); ++pair)
        ratios.push_back(second[pair].wallSeconds / first[pair].wallSeconds);
    return ratios;
}

PairedRuns RunPairs(const std::vector<std::string>& first, const std::vector<std::string>& second,
                    const std::string& workingDir, int pairs) {
    HandBackFreedHeap();
    PairedRuns runs;
    // Alternating the programs lets a slow drift in the machine's load fall on both about equally.
    for (int pair = 0; pair < pairs; ++pair) {
        runs.first.push_back(RunMeasured(first, workingDir));
        runs.second.push_back(RunMeasured(second, workingDir));
    }
    return runs;
}

// Sorts its own copy, so the caller's order stays. For 4, 1, 3, 2 the middle index is 2 and the
// result (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

namespace {

// Each figure is sorted by itself, so the wall and processor medians may come from different runs.
double MedianOf(const std::vector<ProcessUsage>& runs, double ProcessUsage::*figure) {
    std::vector<double> values;
    for (const ProcessUsage& run : runs) values.push_back(run.*figure);
    return Median(std::move(values));
}

}  // namespace

double MedianWallSeconds(const std::vector<ProcessUsage>& runs) { return MedianOf(runs, &ProcessUsage::wallSeconds); }

double MedianCpuSeconds(const std::vector<ProcessUsage>& runs) { return MedianOf(runs, &ProcessUsage::cpuSeconds); }

double ProcessorSecondsOneAtATime(const std::vector<ChildRun>& runs, const std::string& workingDir) {
    HandBackFreedHeap();
    double seconds = 0;
    for (const ChildRun& run : runs) seconds += RunMeasured(run.argv, workingDir, run.inChild).cpuSeconds;
    return seconds;
}

double ProcessorSecondsSideBySide(const std::vector<ChildRun>& runs, const std::string& workingDir) {
    HandBackFreedHeap();
    // The runs' own figures mix with each other's here: what counts is the
    // sum, taken once every child has been waited for.
    const ChildUsage before = ChildrenSoFar();
    std::vector<std::future<ProcessUsage>> running;
    // The async policy starts each run at once; a deferred one would wait for get() and run them
    // in turn. The lambda refers to elements of `runs`, which outlive the threads.
    for (const ChildRun& run : runs)
        running.push_back(std::async(std::launch::async, [&] { return RunMeasured(run.argv, workingDir, run.inChild); }));
    std::string failures;
    // Catching each failure lets the loop wait for the remaining runs and gather all their
    // messages before throwing.
    for (auto& run : running) {
        try {
            run.get();
        } catch (const std::runtime_error& failure) {
            failures += failure.what();
        }
    }
    if (!failures.empty()) throw std::runtime_error(failures);
    return ChildrenSoFar().seconds - before.seconds;
}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        // Aggregates such as means are no repetitions, and zero iterations would divide by zero
        // below.
        if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
        const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
        // This part of the name lacks suffixes such as "/real_time", so the name given at
        // registration finds it.
        const std::string& name = run.run_name.function_name;
        auto found = fastest_.find(name);
        // One flag decides both time and counters, keeping them from the same repetition. With
        // 0.5, 0.4 and 0.45 s, the second supplies the fastest figures and the third is left in
        // counters_.
        const bool fastest = found == fastest_.end() || seconds < found->second;
        if (fastest) fastest_[name] = seconds;
        for (const auto& [counter, value] : run.counters) {
            counters_[name][counter] = value;
            if (fastest) fastestCounters_[name][counter] = value;
        }
    }
}

double RatioReporter::SpeedRatio(const std::string& name, const std::string& baseline) const {
    const auto a = fastest_.find(name), b = fastest_.find(baseline);
    // The baseline's time goes on top: 2 s against 0.5 s gives 4.
    return a == fastest_.end() || b == fastest_.end() ? 0 : b->second / a->second;
}

namespace {

// A result of 0 may mean a missing name, a missing counter or a counter that is really 0.
double CounterIn(const std::map<std::string, std::map<std::string, double>>& counters, const std::string& name,
                 const std::string& counter) {
    const auto found = counters.find(name);
    if (found == counters.end()) return 0;
    const auto value = found->second.find(counter);
    return value == found->second.end() ? 0 : static_cast<double>(value->second);
}

}  // namespace

double RatioReporter::Counter(const std::string& name, const std::string& counter) const {
    return CounterIn(counters_, name, counter);
}

double RatioReporter::Seconds(const std::string& name) const {
    const auto found = fastest_.find(name);
    return found == fastest_.end() ? 0 : found->second;
}

double RatioReporter::CounterOfFastest(const std::string& name, const std::string& counter) const {
    return CounterIn(fastestCounters_, name, counter);
}

void PrintRatio(const RatioReporter& reporter, const std::string& name, const std::string& baseline,
                const char* target) {
    const double ratio = reporter.SpeedRatio(name, baseline);
    // A benchmark whose repetitions all failed has no time either, so its row is dropped too.
    if (ratio == 0) return;  // filtered out of this run
    std::printf("  %-34s vs %-28s %6.2fx   (target %s)\n", name.c_str(), baseline.c_str(), ratio, target);
}
