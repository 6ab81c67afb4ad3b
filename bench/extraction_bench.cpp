// Getting files back out.  Whole unquarrin runs: the 3000 headers of the
// many-files benchmark (archived with -1) extracted and tested on all the
// processors this process may use, on 2 and on 1 (pinned as `taskset`
// would), beside `tar xzf` and `unzip -q` of the same files; and one 64 MB
// entry of headers tested, printed to /dev/null and extracted, beside
// `gzip -d` and `zstd -d` of the same bytes.  Then the ratios, each from
// measurements of this one run, and the peak memory of each unquarrin run.
//
// With UNQUARRIN_BASELINE set to another unquarrin executable, its -t of the
// 3000 headers is measured too, as the yardstick for this one's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "sample_inputs.h"
#include "processors.h"
#include "test_support.h"

using namespace quarrin;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t FILE_COUNT = 3000;
constexpr std::size_t LARGE_ENTRY_SIZE = 64 << 20;
constexpr double PEAK_MEMORY_TARGET_MIB = 64;
constexpr double PEAK_MEMORY_PER_WORKER_MIB = 8;

void RunOrThrow(const std::vector<std::string>& argv, const std::string& workingDir) {
    const RunResult run = RunProcess(argv, workingDir, SendOutputToNull);
    if (run.exitStatus != 0) throw std::runtime_error(argv[0] + " failed while preparing: " + run.errors);
}

// In a scratch folder, made once: "in" of FILE_COUNT headers with its
// archive, tarball and zip file, and "big" of one 64 MB file of headers with
// its archive, gzip file and zstd file.
struct Samples {
    TempDir dir;
    std::uint64_t manyBytes;
    Samples() {
        fs::create_directory(dir / "in");
        manyBytes = WriteHeaderFolder(dir / "in", FILE_COUNT);
        fs::create_directory(dir / "big");
        WriteFile(dir / "big/TEXT64.H", HeaderText(LARGE_ENTRY_SIZE));
        const std::string shell = "/bin/sh";
        RunOrThrow({QUARRIN_PATH, "in/*.H", "many.qar", "-1"}, dir.path());
        RunOrThrow({shell, "-c", "tar czf many.tgz in"}, dir.path());
        RunOrThrow({shell, "-c", ZIP_PATH " -q -r many.zip in"}, dir.path());
        RunOrThrow({QUARRIN_PATH, "big/TEXT64.H", "big.qar", "-1"}, dir.path());
        RunOrThrow({shell, "-c", GZIP_PATH " -6 -c big/TEXT64.H > big.gz"}, dir.path());
        RunOrThrow({shell, "-c", ZSTD_PATH " -q -c big/TEXT64.H > big.zst"}, dir.path());
    }
};

const Samples& Sample() {
    static const Samples samples;
    return samples;
}

// Each extraction starts from an empty folder, cleared with the clock stopped.
std::function<void()> EmptyFolder(const std::string& folder) {
    return [folder] {
        fs::remove_all(Sample().dir / folder);
        fs::create_directory(Sample().dir / folder);
    };
}

void ExtractMany(benchmark::State& state, int processors) {
    MeasureProcess(state, {UNQUARRIN_PATH, "-q", "-d", "out", "many.qar"}, Sample().dir.path(), Sample().manyBytes,
                   Pinned(processors), EmptyFolder("out"));
}

void TestMany(benchmark::State& state, const std::string& unquarrin, int processors) {
    MeasureProcess(state, {unquarrin, "-q", "-t", "many.qar"}, Sample().dir.path(), Sample().manyBytes,
                   Pinned(processors));
}

void ShellMany(benchmark::State& state, const std::string& command) {
    MeasureProcess(state, {"/bin/sh", "-c", command}, Sample().dir.path(), Sample().manyBytes, {},
                   EmptyFolder("out"));
}

void LargeEntry(benchmark::State& state, const std::vector<std::string>& argv) {
    MeasureProcess(state, argv, Sample().dir.path(), LARGE_ENTRY_SIZE, {}, EmptyFolder("out"));
}

void PrintRatios(const RatioReporter& reporter, bool baseline) {
    std::printf("\n%zu files, %.1f MB. Speed ratios in this run (fastest repetition of each):\n", FILE_COUNT,
                static_cast<double>(Sample().manyBytes) / 1e6);
    const std::string extract = "Extract3000/unquarrin";
    PrintRatio(reporter, Named(extract, 0), "Extract3000/tar_xzf", ">= 2");
    PrintRatio(reporter, Named(extract, 0), "Extract3000/unzip_q", ">= 3");
    PrintRatio(reporter, Named(extract, 2), Named(extract, 1), ">= 1.7");
    PrintRatio(reporter, Named(extract, 1), "Extract3000/tar_xzf", "none");
    PrintRatio(reporter, Named("Test3000/unquarrin", 2), Named("Test3000/unquarrin", 1), "none");
    if (baseline) PrintRatio(reporter, Named("Test3000/unquarrin", 0), "Test3000/baseline", ">= 4");
    std::printf("\nOne %zu MB entry:\n", LARGE_ENTRY_SIZE >> 20);
    PrintRatio(reporter, "Large/unquarrin_t", "Large/gzip_d", ">= 3");
    PrintRatio(reporter, "Large/unquarrin_p", "Large/gzip_d", ">= 2.5");
    PrintRatio(reporter, "Large/unquarrin_extract", "Large/gzip_d", ">= 2.5");
    PrintRatio(reporter, "Large/unquarrin_t", "Large/zstd_d", "none");
    std::printf("(all = %d processors)\n", AvailableProcessors());
    std::printf("\nPeak memory of a whole run (targets: %.0f MiB for the 3000 files, %.0f MiB + %.0f MiB per worker "
                "for one entry):\n",
                PEAK_MEMORY_TARGET_MIB, PEAK_MEMORY_TARGET_MIB, PEAK_MEMORY_PER_WORKER_MIB);
    for (const std::string& name : {Named(extract, 0), Named(extract, 2), Named(extract, 1),
                                    Named("Test3000/unquarrin", 0), std::string("Large/unquarrin_t"),
                                    std::string("Large/unquarrin_p"), std::string("Large/unquarrin_extract")}) {
        const double peak = reporter.Counter(name, "peak_MiB");
        if (peak > 0) std::printf("  %-34s %7.1f MiB\n", name.c_str(), peak);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int processors : {0, 2, 1})
        benchmark::RegisterBenchmark(Named("Extract3000/unquarrin", processors).c_str(), ExtractMany, processors)
            ->UseRealTime();
    benchmark::RegisterBenchmark("Extract3000/tar_xzf", ShellMany, "tar xzf many.tgz -C out")->UseRealTime();
    benchmark::RegisterBenchmark("Extract3000/unzip_q", ShellMany, UNZIP_PATH " -q many.zip -d out")->UseRealTime();
    for (int processors : {0, 2, 1})
        benchmark::RegisterBenchmark(Named("Test3000/unquarrin", processors).c_str(), TestMany,
                                     std::string(UNQUARRIN_PATH), processors)
            ->UseRealTime();
    const char* baseline = std::getenv("UNQUARRIN_BASELINE");
    if (baseline != nullptr)
        benchmark::RegisterBenchmark("Test3000/baseline", TestMany, std::string(baseline), 0)->UseRealTime();
    benchmark::RegisterBenchmark("Large/unquarrin_t", LargeEntry, std::vector<std::string>{UNQUARRIN_PATH, "-t", "big.qar"})
        ->UseRealTime();
    benchmark::RegisterBenchmark("Large/unquarrin_p", LargeEntry, std::vector<std::string>{UNQUARRIN_PATH, "-p", "big.qar"})
        ->UseRealTime();
    benchmark::RegisterBenchmark("Large/unquarrin_extract", LargeEntry,
                                 std::vector<std::string>{UNQUARRIN_PATH, "-q", "-d", "out", "big.qar"})
        ->UseRealTime();
    benchmark::RegisterBenchmark("Large/gzip_d", LargeEntry, std::vector<std::string>{GZIP_PATH, "-d", "-c", "big.gz"})
        ->UseRealTime();
    benchmark::RegisterBenchmark("Large/zstd_d", LargeEntry,
                                 std::vector<std::string>{ZSTD_PATH, "-d", "-q", "-c", "big.zst"})
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter, baseline != nullptr);
    benchmark::Shutdown();
    return 0;
}
