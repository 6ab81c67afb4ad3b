// The encoder's speed, and the peak memory of a whole Quarrin run, side by
// side with the literal reference encoder and gzip -6 on the same inputs.
// After the usual table it prints the ratios that matter, each computed from
// measurements of this one run (the fastest repetition of each benchmark).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "lzss/lzss.h"
#include "lzss_reference.h"
#include "lzss/parallel_encoder.h"
#include "sample_inputs.h"
#include "test_support.h"

namespace {

constexpr std::size_t MIB = 1 << 20;
constexpr std::size_t SAMPLE_SIZE = 8 * MIB;
// The chains make every insertion walk hundreds of nodes: a smaller sample
// keeps one iteration of the reference short.
constexpr std::size_t WORST_CASE_SIZE = 1 * MIB;
// The bound on a whole run's peak memory: this much of the file, plus a
// fixed allowance for the program itself.
constexpr double MEMORY_BOUND_PER_FILE_BYTE = 1.2;
constexpr double MEMORY_BOUND_FIXED_MIB = 16;

struct Sample {
    const char* name;
    Bytes (*make)();
};

const Sample SAMPLES[] = {
    {"text", [] { return HeaderText(SAMPLE_SIZE); }},
    {"executable", [] { return ExecutableBytes(SAMPLE_SIZE); }},
    {"random", [] { return RandomBytes(SAMPLE_SIZE, 1); }},
    {"zeros", [] { return Bytes(SAMPLE_SIZE, 0); }},
    {"worst-case", [] { return TreeWorstCase(WORST_CASE_SIZE); }},
};
constexpr int SAMPLE_COUNT = static_cast<int>(std::size(SAMPLES));

// Every sample as a file in one scratch folder, made once and removed at exit.
struct SampleFiles {
    TempDir dir;
    std::string path[SAMPLE_COUNT];
    std::size_t size[SAMPLE_COUNT];
    SampleFiles() {
        for (int k = 0; k < SAMPLE_COUNT; ++k) {
            const Bytes bytes = SAMPLES[k].make();
            path[k] = dir / SAMPLES[k].name;
            size[k] = bytes.size();
            WriteFile(path[k], bytes);
        }
    }
};

const SampleFiles& Files() {
    static const SampleFiles files;
    return files;
}

// Sends standard output to /dev/null while it lives: the encoders print a
// progress line per KiB, and a terminal would time that instead.
class ConsoleSilenced {
public:
    ConsoleSilenced() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~ConsoleSilenced() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    ConsoleSilenced(const ConsoleSilenced&) = delete;
    ConsoleSilenced& operator=(const ConsoleSilenced&) = delete;

private:
    int saved_;
};

// `encoder` (Encode or the reference) over the sample file, into a block of
// the size EncodeFile would give it, with Encode's path set by `settings`.
void MeasureEncoder(benchmark::State& state, void (*encoder)(Coder&), EncodeTestSettings settings, int sample) {
    const std::size_t size = Files().size[sample];
    std::FILE* input = std::fopen(Files().path[sample].c_str(), "rb");
    if (input == nullptr) return state.SkipWithError("cannot open the sample file");
    Bytes block(MaxStreamSize(size));
    encodeTestSettings = settings;
    const auto coder = std::make_unique<Coder>();
    {
        ConsoleSilenced quiet;
        for (auto _ : state) {
            std::rewind(input);
            PrepareCoder(*coder, input, size, block.data(), block.size());
            encoder(*coder);
        }
    }
    encodeTestSettings = EncodeTestSettings{};
    std::fclose(input);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void MeasureGzip(benchmark::State& state, int sample) {
    MeasureProcess(state, {GZIP_PATH, "-6", "-c", Files().path[sample]}, Files().dir.path(), Files().size[sample]);
}

// The whole archiver with a threshold of 1, so the sample is compressed.
void MeasureQuarrinRun(benchmark::State& state, int sample) {
    MeasureProcess(state, {QUARRIN_PATH, SAMPLES[sample].name, std::string(SAMPLES[sample].name) + ".qar", "-1"},
                   Files().dir.path(), Files().size[sample]);
    const double bound =
        MEMORY_BOUND_PER_FILE_BYTE * static_cast<double>(Files().size[sample]) / MIB + MEMORY_BOUND_FIXED_MIB;
    state.counters["bound_MiB"] = bound;
}

std::string Named(const char* family, int sample) { return std::string(family) + "/" + SAMPLES[sample].name; }

// The worker counts the parallel encoder is measured with: 1, 2, 4 and all
// the processors this process may use (fewer where there are fewer).
std::vector<int> WorkerCounts() {
    const int all = AvailableProcessors();
    std::vector<int> counts;
    for (int workers : {1, 2, 4})
        if (workers < all) counts.push_back(workers);
    counts.push_back(all);
    return counts;
}

std::string ParallelNamed(int sample, int workers) {
    return Named("Parallel", sample) + "/workers:" + std::to_string(workers);
}

void PrintRatios(const RatioReporter& reporter) {
    constexpr int TEXT = 0, EXECUTABLE = 1, WORST_CASE = 4;
    std::printf("\nSpeed ratios in this run (fastest repetition of each):\n");
    for (int sample = 0; sample < SAMPLE_COUNT; ++sample)
        PrintRatio(reporter, Named("Serial", sample), Named("Reference", sample),
                   sample == TEXT || sample == EXECUTABLE ? ">= 1.8" : sample == WORST_CASE ? ">= 1" : "none");
    for (int sample = 0; sample < SAMPLE_COUNT; ++sample)
        PrintRatio(reporter, Named("Serial", sample), Named("Gzip6", sample), sample == EXECUTABLE ? "> 1" : "none");
    const std::vector<int> workerCounts = WorkerCounts();
    const int all = workerCounts.back();
    for (int sample : {TEXT, EXECUTABLE}) {
        for (int workers : workerCounts)
            PrintRatio(reporter, ParallelNamed(sample, workers), Named("Serial", sample),
                       sample == TEXT && workers == all ? ">= 3" : workers == 2 ? ">= 1.6" : "none");
        PrintRatio(reporter, ParallelNamed(sample, all), Named("Gzip6", sample), sample == TEXT ? ">= 1.5" : "none");
        PrintRatio(reporter, ParallelNamed(sample, all), Named("Reference", sample), "none");
    }
    std::printf("(all = %d workers: the processors this process may use)\n", all);
    std::printf("\nPeak memory of a whole run against 1.2 x file + 16 MiB (target <= 1):\n");
    for (int sample = 0; sample < SAMPLE_COUNT; ++sample) {
        const std::string name = Named("QuarrinRun", sample);
        const double peak = reporter.Counter(name, "peak_MiB"), bound = reporter.Counter(name, "bound_MiB");
        if (bound == 0) continue;
        std::printf("  %-34s %7.1f MiB of %7.1f MiB   %5.2f\n", name.c_str(), peak, bound, peak / bound);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int sample = 0; sample < SAMPLE_COUNT; ++sample) {
        benchmark::RegisterBenchmark(Named("Serial", sample).c_str(), MeasureEncoder, Encode,
                                     EncodeTestSettings{true, 0, 0}, sample)
            ->UseRealTime();
        benchmark::RegisterBenchmark(Named("Reference", sample).c_str(), MeasureEncoder, reference::Encode,
                                     EncodeTestSettings{}, sample)
            ->UseRealTime();
        if (sample == 0 || sample == 1)
            for (int workers : WorkerCounts())
                benchmark::RegisterBenchmark(ParallelNamed(sample, workers).c_str(), MeasureEncoder, Encode,
                                             EncodeTestSettings{false, workers, 0}, sample)
                    ->UseRealTime();
        benchmark::RegisterBenchmark(Named("Gzip6", sample).c_str(), MeasureGzip, sample)->UseRealTime();
        benchmark::RegisterBenchmark(Named("QuarrinRun", sample).c_str(), MeasureQuarrinRun, sample)->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("Executable sample: %s\n", LargestExecutable().c_str());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
