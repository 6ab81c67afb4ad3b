// The encoder's speed, and the peak memory of a whole Quarrin run, side by
// side with the literal reference encoder and gzip -6 on the same inputs.
// After the usual table it prints the ratios that matter, each computed from
// measurements of this one run (the fastest repetition of each benchmark),
// and last the targets for one large file, met or not.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "encode_harness.h"
#include "file_system.h"
#include "lzss/lzss.h"
#include "lzss_reference.h"
#include "lzss/tuning.h"
#include "sample_inputs.h"
#include "processors.h"
#include "test_support.h"

using namespace quarrin;

namespace {

constexpr std::size_t MIB = 1 << 20;
constexpr std::size_t SAMPLE_SIZE = 8 * MIB;
// The chains make every insertion walk hundreds of nodes: a smaller sample
// keeps one iteration of the reference short.
constexpr std::size_t WORST_CASE_SIZE = 1 * MIB;
// The bound, in MiB, on a whole run's peak memory, the one the encoder keeps its
// growing chunks within: this much of the file, a fixed allowance for the
// program itself, and this much per worker.
double MemoryBoundMiB(std::size_t fileBytes, int processors) {
    return (tuning::MEMORY_PER_INPUT_BYTE * static_cast<double>(fileBytes) + static_cast<double>(tuning::MEMORY_FIXED) +
            static_cast<double>(tuning::MEMORY_PER_WORKER) * processors) /
           MIB;
}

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

// Every sample of a set as a file in one scratch folder, made once and
// removed at exit.
struct SampleFiles {
    TempDir dir;
    std::vector<std::string> path;
    std::vector<std::size_t> size;
    explicit SampleFiles(std::span<const Sample> samples) {
        for (const Sample& sample : samples) {
            const Bytes bytes = sample.make();
            path.push_back(dir / sample.name);
            size.push_back(bytes.size());
            WriteFile(path.back(), bytes);
        }
    }
};

const SampleFiles& Files() {
    static const SampleFiles files(SAMPLES);
    return files;
}

// `encoder` (Encode or the reference) over a sample file, into a block of
// the size EncodeFile would give it (Encode's path set by its settings).
void MeasureEncoderOn(benchmark::State& state, const Encoder& encoder, const SampleFiles& files, int sample) {
    const std::size_t size = files.size[sample];
    const int input = OpenForReading(files.path[sample]);
    if (input < 0) return state.SkipWithError("cannot open the sample file");
    Bytes block(MaxStreamSize(size));
    const auto coder = std::make_unique<Coder>();
    for (auto _ : state) {
        SeekToStart(input);
        PrepareCoder(*coder, input, size, block.data(), block.size());
        encoder(*coder);
    }
    CloseFile(input);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void MeasureEncoder(benchmark::State& state, const Encoder& encoder, int sample) {
    MeasureEncoderOn(state, encoder, Files(), sample);
}

void MeasureGzip(benchmark::State& state, int sample) {
    MeasureProcess(state, {GZIP_PATH, "-6", "-c", Files().path[sample]}, Files().dir.path(), Files().size[sample]);
}

// The whole archiver with a threshold of 1, so the sample is compressed.
void MeasureQuarrinRun(benchmark::State& state, int sample) {
    MeasureProcess(state, {QUARRIN_PATH, SAMPLES[sample].name, std::string(SAMPLES[sample].name) + ".qar", "-1"},
                   Files().dir.path(), Files().size[sample]);
    state.counters["bound_MiB"] = MemoryBoundMiB(Files().size[sample], AvailableProcessors());
}

std::string Named(const char* family, int sample) { return std::string(family) + "/" + SAMPLES[sample].name; }

// The worker counts the split in time is measured with: 1, 2, 4 and all
// the processors this process may use (fewer where there are fewer).
std::vector<int> WorkerCounts() {
    const int all = AvailableProcessors();
    std::vector<int> counts;
    for (int workers : {1, 2, 4})
        if (workers < all) counts.push_back(workers);
    counts.push_back(all);
    return counts;
}

std::string SplitInTimeNamed(int sample, int workers) {
    return Named("SplitInTime", sample) + "/workers:" + std::to_string(workers);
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
            PrintRatio(reporter, SplitInTimeNamed(sample, workers), Named("Serial", sample),
                       sample == TEXT && workers == all ? ">= 3" : workers == 2 ? ">= 1.6" : "none");
        PrintRatio(reporter, SplitInTimeNamed(sample, all), Named("Gzip6", sample), sample == TEXT ? ">= 1.5" : "none");
        PrintRatio(reporter, SplitInTimeNamed(sample, all), Named("Reference", sample), "none");
    }
    std::printf("(all = %d workers: the processors this process may use)\n", all);
    std::printf("\nPeak memory of a whole run on all processors against 1.2 x file + 16 MiB + 8 MiB per "
                "processor (target <= 1):\n");
    for (int sample = 0; sample < SAMPLE_COUNT; ++sample) {
        const std::string name = Named("QuarrinRun", sample);
        const double peak = reporter.Counter(name, "peak_MiB"), bound = reporter.Counter(name, "bound_MiB");
        if (bound == 0) continue;
        std::printf("  %-34s %7.1f MiB of %7.1f MiB   %5.2f\n", name.c_str(), peak, bound, peak / bound);
    }
}

// The split in time: one large file through whole runs on 1, 2, 4, 8 and
// all processors (the child bound to the first ones with
// sched_setaffinity), beside gzip -6, and in-process against the serial
// path.

constexpr std::size_t SCALING_TEXT_SIZE = 64 * MIB;
constexpr std::size_t LIBRARY_SIZE = 12 * MIB;

const Sample LARGE_SAMPLES[] = {
    {"text-64MB", [] { return HeaderText(SCALING_TEXT_SIZE); }},
    {"text-8MB", [] { return HeaderText(SAMPLE_SIZE); }},
    {"exe-8MB", [] { return ExecutableBytes(SAMPLE_SIZE); }},
    {"library-12MB", [] { return SharedLibraryBytes(LIBRARY_SIZE); }},
    {"worst-1MB", [] { return TreeWorstCase(WORST_CASE_SIZE); }},
    {"zeros-8MB", [] { return Bytes(SAMPLE_SIZE, 0); }},
    {"random-8MB", [] { return RandomBytes(SAMPLE_SIZE, 1); }},
};
constexpr int LARGE_SAMPLE_COUNT = static_cast<int>(std::size(LARGE_SAMPLES));
// The text samples' places in LARGE_SAMPLES.
constexpr int TEXT_64 = 0, TEXT_8 = 1;

const SampleFiles& LargeFiles() {
    static const SampleFiles files(LARGE_SAMPLES);
    return files;
}

// The processor counts the whole runs are measured with.
std::vector<int> ProcessorCounts() {
    const int all = AvailableProcessors();
    std::vector<int> counts;
    for (int processors : {1, 2, 4, 8})
        if (processors < all) counts.push_back(processors);
    counts.push_back(all);
    return counts;
}

std::string LargeNamed(const char* family, int sample) {
    return std::string(family) + "/" + LARGE_SAMPLES[sample].name;
}

std::string RunNamed(int sample, int processors) {
    return LargeNamed("Run", sample) + "/processors:" + std::to_string(processors);
}

// A child process per iteration, bound to the first `processors` processors
// this process may use, its output thrown away.
void MeasureBoundProcess(benchmark::State& state, const std::vector<std::string>& argv, int sample,
                         int processors) {
    MeasureProcess(state, argv, LargeFiles().dir.path(), LargeFiles().size[sample],
                   [processors] { PinToProcessors(processors); });
    state.counters["bound_MiB"] = MemoryBoundMiB(LargeFiles().size[sample], processors);
    state.counters["processors"] = processors;
}

void MeasureLargeRun(benchmark::State& state, int sample, int processors) {
    const std::string name = LARGE_SAMPLES[sample].name;
    MeasureBoundProcess(state, {QUARRIN_PATH, name, name + ".qar", "-1"}, sample, processors);
}

// gzip -6, or Debian's pigz -6 on all processors (when it is installed).
void MeasureLargeGzip(benchmark::State& state, int sample, const char* program) {
    MeasureBoundProcess(state, {program, "-6", "-c", LargeFiles().path[sample]}, sample, AvailableProcessors());
}

// Encode in-process, on all processors as it chooses (`serial` false) or
// on the serial path.
void MeasureLargeEncode(benchmark::State& state, int sample, bool serial) {
    MeasureEncoderOn(state, EncodeWith({.serial = serial}), LargeFiles(), sample);
}

// Encode in-process split in time on `workers` threads, with token passes
// as measured (`tokens`) or none.
void MeasureTokens(benchmark::State& state, int sample, int workers, bool tokens) {
    EncodeTestOptions forced{.workers = workers};
    if (!tokens) forced.tokens = TokenChoice::NEVER;
    MeasureEncoderOn(state, EncodeWith(forced), LargeFiles(), sample);
}

// The inputs with a heavy tree, and the worker counts from which it has a
// token pass as measured: where token passes are compared with none.
constexpr int EXECUTABLE_8 = 2, LIBRARY_12 = 3, WORST_CASE_1 = 4;
constexpr int TOKEN_WORKERS = tuning::MANY_WORKERS;

std::vector<int> TokenWorkerCounts() {
    const int all = AvailableProcessors();
    return all == TOKEN_WORKERS ? std::vector<int>{all} : std::vector<int>{TOKEN_WORKERS, all};
}

std::string WorkersNamed(const char* family, int sample, int workers) {
    return LargeNamed(family, sample) + "/workers:" + std::to_string(workers);
}

void RegisterScalingBenchmarks() {
    for (int sample = 0; sample < LARGE_SAMPLE_COUNT; ++sample) {
        for (int processors : ProcessorCounts())
            benchmark::RegisterBenchmark(RunNamed(sample, processors).c_str(), MeasureLargeRun, sample, processors)
                ->UseRealTime();
        benchmark::RegisterBenchmark(LargeNamed("Gzip6", sample).c_str(), MeasureLargeGzip, sample, GZIP_PATH)
            ->UseRealTime();
        if (access(PIGZ_PATH, X_OK) == 0)
            benchmark::RegisterBenchmark(LargeNamed("Pigz6", sample).c_str(), MeasureLargeGzip, sample, PIGZ_PATH)
                ->UseRealTime();
        benchmark::RegisterBenchmark(LargeNamed("EncodeNow", sample).c_str(), MeasureLargeEncode, sample, false)
            ->UseRealTime();
        benchmark::RegisterBenchmark(LargeNamed("EncodeSerial", sample).c_str(), MeasureLargeEncode, sample, true)
            ->UseRealTime();
    }
    for (int sample : {EXECUTABLE_8, LIBRARY_12, WORST_CASE_1})
        for (int workers : TokenWorkerCounts())
            for (const bool tokens : {false, true})
                benchmark::RegisterBenchmark(WorkersNamed(tokens ? "Tokens" : "NoTokens", sample, workers).c_str(),
                                             MeasureTokens, sample, workers, tokens)
                    ->UseRealTime();
}

// The whole runs' processor time (user + system) beside their wall time,
// both of the fastest repetition, against the one-processor run's: what
// sharing the work costs, apart from how many processors share it.
void PrintProcessorTimes(const RatioReporter& reporter) {
    std::printf("\nProcessor time (user + system) of the whole runs against the one-processor run's\n"
                "(the targets on text-64MB are in the table of targets, last):\n");
    std::printf("  %-40s %8s %8s %9s %9s\n", "", "wall s", "cpu s", "cpu / 1", "1 / wall");
    for (int sample = 0; sample < LARGE_SAMPLE_COUNT; ++sample) {
        const std::string one = RunNamed(sample, 1);
        const double oneWall = reporter.Seconds(one), oneCpu = reporter.CounterOfFastest(one, "cpu_s");
        for (int processors : ProcessorCounts()) {
            const std::string name = RunNamed(sample, processors);
            const double wall = reporter.Seconds(name), cpu = reporter.CounterOfFastest(name, "cpu_s");
            if (wall == 0) continue;
            std::printf("  %-40s %8.3f %8.3f %8.2fx %8.2fx\n", name.c_str(), wall, cpu, oneCpu > 0 ? cpu / oneCpu : 0,
                        oneWall > 0 ? oneWall / wall : 0);
        }
    }
}

void PrintScalingRatios(const RatioReporter& reporter) {
    constexpr int ZEROS = 5, RANDOM = 6;
    const int all = ProcessorCounts().back();
    std::printf("\nThe split in time (whole runs on the first n processors; all = %d):\n", all);
    for (int sample : {WORST_CASE_1, ZEROS, RANDOM})
        PrintRatio(reporter, LargeNamed("EncodeNow", sample), LargeNamed("EncodeSerial", sample), ">= 1");
    for (int sample = 0; sample < LARGE_SAMPLE_COUNT; ++sample) {
        for (int processors : ProcessorCounts())
            PrintRatio(reporter, RunNamed(sample, processors), LargeNamed("Gzip6", sample), "none");
        PrintRatio(reporter, RunNamed(sample, all), LargeNamed("Pigz6", sample), "none");
    }
    PrintProcessorTimes(reporter);
    std::printf("\nToken passes for the heavy trees against none (in-process, n workers):\n");
    for (int sample : {EXECUTABLE_8, LIBRARY_12, WORST_CASE_1})
        for (int workers : TokenWorkerCounts())
            PrintRatio(reporter, WorkersNamed("Tokens", sample, workers), WorkersNamed("NoTokens", sample, workers),
                       "none");
    std::printf("\nPeak memory of a whole run against 1.2 x file + 16 MiB + 8 MiB per processor (target <= 1):\n");
    for (int sample = 0; sample < LARGE_SAMPLE_COUNT; ++sample)
        for (int processors : ProcessorCounts()) {
            const std::string name = RunNamed(sample, processors);
            const double peak = reporter.Counter(name, "peak_MiB"), bound = reporter.Counter(name, "bound_MiB");
            if (bound == 0) continue;
            std::printf("  %-40s %7.1f MiB of %7.1f MiB   %5.2f\n", name.c_str(), peak, bound, peak / bound);
        }
}

// The targets for one large file are set for a machine with this many
// processors: on fewer, a row that uses all of them gives its figure and
// waits.
constexpr int TARGET_PROCESSORS = 15;
// The processor time on all processors meets its target too within this
// much of the machine's own share.
constexpr double SHARE_MARGIN = 0.05;
// The pigz row's median is of this many pairs at least (--pigz_pairs= may
// ask for more).
constexpr int MIN_PIGZ_PAIRS = 7;

// text-64MB cut into as many equal pieces as there are processors
// ("piece0", "piece1", ...), files of a scratch folder made once; the few
// bytes the cut leaves over are in no piece.
struct PieceFiles {
    TempDir dir;
    std::vector<std::string> names;
    std::size_t size = 0;
    explicit PieceFiles(int count) {
        const Bytes text = ReadFile(LargeFiles().path[TEXT_64]);
        size = text.size() / static_cast<std::size_t>(count);
        for (int piece = 0; piece < count; ++piece) {
            names.push_back("piece" + std::to_string(piece));
            const auto start = text.begin() + static_cast<std::ptrdiff_t>(size * static_cast<std::size_t>(piece));
            WriteFile(dir / names.back(), Bytes(start, start + static_cast<std::ptrdiff_t>(size)));
        }
    }
};

const PieceFiles& Pieces() {
    static const PieceFiles pieces(AvailableProcessors());
    return pieces;
}

// The machine's own share: the processor time that one-processor runs of
// Quarrin on the pieces take all at once, side by side, against what they
// take one after the other, piece i on processor i either way.  What running
// that many at once costs the machine, whatever Quarrin does.
struct MachineShare {
    double oneAtATime = 0, sideBySide = 0;
    double Share() const { return sideBySide / oneAtATime; }
};

MachineShare MeasureMachineShare() {
    const PieceFiles& pieces = Pieces();
    std::vector<ChildRun> runs;
    for (std::size_t piece = 0; piece < pieces.names.size(); ++piece) {
        const std::string& name = pieces.names[piece];
        runs.push_back({{QUARRIN_PATH, name, name + ".qar", "-1"}, PinnedToProcessor(static_cast<int>(piece))});
    }
    const double oneAtATime = ProcessorSecondsOneAtATime(runs, pieces.dir.path());
    return {oneAtATime, ProcessorSecondsSideBySide(runs, pieces.dir.path())};
}

// One row of the targets' table: the figure of this run, 0 where the run did
// not measure it (`unmeasured` says why), and whether it reaches or stays
// within its bound.
struct TargetRow {
    const char* name;
    double figure;
    bool atLeast;
    double bound;
    bool onAllProcessors;
    std::string otherwise = "";  // a second bound, in words: met within it too
    double otherBound = 0;       // that bound as measured in this run, or 0
    std::string unmeasured = "not measured in this run";
    std::string detail = "";  // printed under the row when given
};

// The target in words: ">= 10x", "<= 1.2x, or ...".
std::string TargetText(const TargetRow& row) {
    char text[32];
    std::snprintf(text, sizeof text, "%s %gx", row.atLeast ? ">=" : "<=", row.bound);
    return row.otherwise.empty() ? text : std::string(text) + ", or " + row.otherwise;
}

void PrintTargetRow(const TargetRow& row, int all) {
    std::string verdict = row.unmeasured, figure = "-";
    if (row.figure != 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2fx", row.figure);
        figure = text;
        if (row.onAllProcessors && all < TARGET_PROCESSORS)
            verdict = "waits (" + std::to_string(all) + " processors; the target is for " +
                      std::to_string(TARGET_PROCESSORS) + ")";
        else
            verdict = (row.atLeast ? row.figure >= row.bound : row.figure <= std::max(row.bound, row.otherBound))
                          ? "met"
                          : "not met";
    }
    std::printf("  %-56s %7s  %-28s %s\n", row.name, figure.c_str(), TargetText(row).c_str(), verdict.c_str());
    if (!row.detail.empty()) std::printf("      %s\n", row.detail.c_str());
}

// How many times as fast pigz -6 ran as Quarrin -1 on text-64MB, both on all
// processors: the median of `pairs` paired runs, each a whole process.
TargetRow MeasurePigzRow(int pairs, bool textMeasured) {
    TargetRow row{"pigz -6 on all processors against us, paired runs", 0, false, 2, true};
    if (access(PIGZ_PATH, X_OK) != 0) {
        row.unmeasured = "pigz not installed";
        return row;
    }
    if (!textMeasured) return row;
    const std::string name = LARGE_SAMPLES[TEXT_64].name;
    try {
        const PairedRuns runs = RunPairs({PIGZ_PATH, "-6", "-c", LargeFiles().path[TEXT_64]},
                                         {QUARRIN_PATH, name, name + ".qar", "-1"}, LargeFiles().dir.path(), pairs);
        row.figure = Median(runs.Ratios());
        char detail[160];
        std::snprintf(detail, sizeof detail,
                      "medians of %d pairs: pigz %.3f s wall, %.3f s processor time; Quarrin %.3f s wall, %.3f s "
                      "processor time",
                      pairs, MedianWallSeconds(runs.first), MedianCpuSeconds(runs.first),
                      MedianWallSeconds(runs.second), MedianCpuSeconds(runs.second));
        row.detail = detail;
    } catch (const std::runtime_error& failure) {
        row.unmeasured = failure.what();
    }
    return row;
}

// cpu_s(all) / cpu_s(1) on text-64MB, met within 1.2 or within SHARE_MARGIN
// of the machine's own share, measured here.
TargetRow MeasureProcessorTimeRow(double figure) {
    constexpr double BOUND = 1.2;
    TargetRow row{"processor time on all processors against one's", figure, false, BOUND, true, "share + 0.05"};
    if (figure == 0) return row;
    try {
        const MachineShare share = MeasureMachineShare();
        row.otherBound = share.Share() + SHARE_MARGIN;
        char detail[200];
        std::snprintf(detail, sizeof detail,
                      "the machine's own share: %.3f (%zu pieces of %zu bytes, one per processor: %.3f s "
                      "side by side, %.3f s one at a time)",
                      share.Share(), Pieces().names.size(), Pieces().size, share.sideBySide, share.oneAtATime);
        row.detail = detail;
    } catch (const std::runtime_error& failure) {
        row.detail = std::string("the machine's own share not measured: ") + failure.what();
    }
    return row;
}

// The targets for one large file, from this run's measurements (the fastest
// repetition of each benchmark), and the paired runs with pigz and the
// machine's own share measured now, when the run measured text-64MB.
void PrintLargeFileTargets(const RatioReporter& reporter, int pigzPairs) {
    const int all = ProcessorCounts().back();
    const std::string oneText = RunNamed(TEXT_64, 1), twoText = RunNamed(TEXT_64, 2), allText = RunNamed(TEXT_64, all);
    const auto cpuAgainstOne = [&](const std::string& name) {
        const double one = reporter.CounterOfFastest(oneText, "cpu_s"), cpu = reporter.CounterOfFastest(name, "cpu_s");
        return one > 0 ? cpu / one : 0;
    };
    const bool textMeasured = reporter.Seconds(allText) > 0;
    const TargetRow rows[] = {
        {"all processors against one core", reporter.SpeedRatio(allText, oneText), true, 10, true},
        {"all processors against gzip -6", reporter.SpeedRatio(allText, LargeNamed("Gzip6", TEXT_64)), true, 6, true},
        MeasurePigzRow(pigzPairs, textMeasured),
        {"two processors against one", reporter.SpeedRatio(twoText, oneText), true, 1.8, false},
        {"processor time on two processors against one's", cpuAgainstOne(twoText), false, 1.1, false},
        MeasureProcessorTimeRow(cpuAgainstOne(allText)),
        {"8 MB of text, all processors, against gzip -6",
         reporter.SpeedRatio(RunNamed(TEXT_8, all), LargeNamed("Gzip6", TEXT_8)), true, 3.2, true},
        {"the library sample, all processors, against one core",
         reporter.SpeedRatio(RunNamed(LIBRARY_12, all), RunNamed(LIBRARY_12, 1)), true, 4.5, true},
        {"the executable sample, all processors, against one core",
         reporter.SpeedRatio(RunNamed(EXECUTABLE_8, all), RunNamed(EXECUTABLE_8, 1)), true, 5, true},
    };
    std::printf("\nOne large file: targets (text-64MB unless named; all = %d processors; the targets are for %d,\n"
                "and with fewer a row that uses all of them gives its figure and waits):\n",
                all, TARGET_PROCESSORS);
    std::printf("  %-56s %7s  %-28s %s\n", "", "figure", "target", "verdict");
    for (const TargetRow& row : rows) PrintTargetRow(row, all);
}

// Takes --pigz_pairs=N out of the arguments, before Google Benchmark, which
// refuses flags it does not know, reads them; 0 for a value that is not a
// number of MIN_PIGZ_PAIRS or more.
int TakePigzPairs(int& argc, char** argv) {
    constexpr std::string_view FLAG = "--pigz_pairs=";
    int pairs = MIN_PIGZ_PAIRS, kept = 1;
    for (int arg = 1; arg < argc; ++arg) {
        const std::string_view text = argv[arg];
        if (!text.starts_with(FLAG)) {
            argv[kept++] = argv[arg];
            continue;
        }
        const std::string_view value = text.substr(FLAG.size());
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), pairs);
        if (error != std::errc() || end != value.data() + value.size() || pairs < MIN_PIGZ_PAIRS) return 0;
    }
    argc = kept;
    argv[argc] = nullptr;
    return pairs;
}

}  // namespace

int main(int argc, char** argv) {
    const int pigzPairs = TakePigzPairs(argc, argv);
    if (pigzPairs == 0) {
        std::fprintf(stderr, "%s: --pigz_pairs= takes a number of pairs, %d or more\n", argv[0], MIN_PIGZ_PAIRS);
        return 1;
    }
    for (int sample = 0; sample < SAMPLE_COUNT; ++sample) {
        benchmark::RegisterBenchmark(Named("Serial", sample).c_str(), MeasureEncoder,
                                     EncodeWith({.serial = true}), sample)
            ->UseRealTime();
        benchmark::RegisterBenchmark(Named("Reference", sample).c_str(), MeasureEncoder,
                                     Encoder(reference::Encode), sample)
            ->UseRealTime();
        if (sample == 0 || sample == 1)
            for (int workers : WorkerCounts())
                benchmark::RegisterBenchmark(SplitInTimeNamed(sample, workers).c_str(), MeasureEncoder,
                                             EncodeWith({.workers = workers}), sample)
                    ->UseRealTime();
        benchmark::RegisterBenchmark(Named("Gzip6", sample).c_str(), MeasureGzip, sample)->UseRealTime();
        benchmark::RegisterBenchmark(Named("QuarrinRun", sample).c_str(), MeasureQuarrinRun, sample)->UseRealTime();
    }
    RegisterScalingBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("Executable sample: %s\n", LargestExecutable().c_str());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    PrintScalingRatios(reporter);
    PrintLargeFileTargets(reporter, pigzPairs);
    benchmark::Shutdown();
    return 0;
}
