#include "bench_support.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "test_support.h"

namespace {

constexpr double KIB_PER_MIB = 1024;

// The processor time (user and system) and the minor page faults of the
// children waited for so far.
struct ChildUsage {
    double seconds = 0;
    double minorFaults = 0;
};

ChildUsage ChildrenSoFar() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + 1e-6 * static_cast<double>(time.tv_usec);
    };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), static_cast<double>(usage.ru_minflt)};
}

}  // namespace

void SendOutputToNull() {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
}

std::function<void()> Pinned(int processors) {
    return [processors] {
        if (processors > 0) PinToProcessors(processors);
    };
}

std::string Named(const std::string& work, int processors) {
    return work + (processors == 0 ? "/processors:all" : "/processors:" + std::to_string(processors));
}

void MeasureProcess(benchmark::State& state, const std::vector<std::string>& argv, const std::string& workingDir,
                    std::uint64_t bytes, const std::function<void()>& inChild,
                    const std::function<void()>& beforeEach) {
    // A child's peak counts what it inherited from this process until exec:
    // hand the freed heap back first, so the figure is the child's own.
    malloc_trim(0);
    long peakMemoryKib = 0;
    const ChildUsage before = ChildrenSoFar();
    for (auto _ : state) {
        if (beforeEach) {
            state.PauseTiming();
            beforeEach();
            state.ResumeTiming();
        }
        const RunResult run = RunProcess(argv, workingDir, [&] {
            SendOutputToNull();
            if (inChild) inChild();
        });
        if (run.exitStatus != 0) return state.SkipWithError((argv[0] + " failed: " + run.errors).c_str());
        peakMemoryKib = std::max(peakMemoryKib, run.peakMemoryKib);
    }
    const ChildUsage after = ChildrenSoFar();
    const auto iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["peak_MiB"] = static_cast<double>(peakMemoryKib) / KIB_PER_MIB;
    state.counters["cpu_s"] = (after.seconds - before.seconds) / iterations;
    state.counters["minor_faults"] = (after.minorFaults - before.minorFaults) / iterations;
}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
        const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
        const std::string& name = run.run_name.function_name;
        auto found = fastest_.find(name);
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
    return a == fastest_.end() || b == fastest_.end() ? 0 : b->second / a->second;
}

namespace {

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
    if (ratio == 0) return;  // filtered out of this run
    std::printf("  %-34s vs %-28s %6.2fx   (target %s)\n", name.c_str(), baseline.c_str(), ratio, target);
}
