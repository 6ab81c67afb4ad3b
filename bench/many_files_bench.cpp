// The everyday job: a folder of many small and middle-sized files, every one
// compressed.  Whole Quarrin runs on all the processors this process may use,
// on 2 and on 1 (pinned as `taskset` would), beside `zip -6` and
// `tar | gzip -6` on the same folder; then the ratios, each computed from
// measurements of this one run, and the peak memory of each Quarrin run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "sample_inputs.h"
#include "processors.h"
#include "test_support.h"

using namespace quarrin;

namespace {

constexpr std::size_t FILE_COUNT = 3000;
constexpr double PEAK_MEMORY_TARGET_MIB = 64;

// The folder "in" of FILE_COUNT headers in a scratch folder, made once.
struct HeaderFolder {
    TempDir dir;
    std::uint64_t bytes;
    HeaderFolder() {
        std::filesystem::create_directory(dir / "in");
        bytes = WriteHeaderFolder(dir / "in", FILE_COUNT);
    }
};

const HeaderFolder& Folder() {
    static const HeaderFolder folder;
    return folder;
}

void MeasureQuarrin(benchmark::State& state, int processors) {
    MeasureProcess(state, {QUARRIN_PATH, "in/*.H", "out.qar", "-1"}, Folder().dir.path(), Folder().bytes,
                   Pinned(processors));
}

void MeasureShell(benchmark::State& state, const std::string& command) {
    MeasureProcess(state, {"/bin/sh", "-c", command}, Folder().dir.path(), Folder().bytes);
}

void PrintRatios(const RatioReporter& reporter) {
    std::printf("\n%zu files, %.1f MB. Speed ratios in this run (fastest repetition of each):\n", FILE_COUNT,
                static_cast<double>(Folder().bytes) / 1e6);
    PrintRatio(reporter, Named("Quarrin", 0), "Zip6", ">= 5");
    PrintRatio(reporter, Named("Quarrin", 0), "TarGzip6", "none");
    PrintRatio(reporter, Named("Quarrin", 2), Named("Quarrin", 1), ">= 1.7");
    PrintRatio(reporter, Named("Quarrin", 1), "Zip6", "none");
    std::printf("(all = %d processors)\n", AvailableProcessors());
    std::printf("\nPeak memory of a whole run (target <= %.0f MiB with all processors):\n", PEAK_MEMORY_TARGET_MIB);
    for (int processors : {0, 2, 1}) {
        const double peak = reporter.Counter(Named("Quarrin", processors), "peak_MiB");
        if (peak > 0) std::printf("  %-34s %7.1f MiB\n", Named("Quarrin", processors).c_str(), peak);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int processors : {0, 2, 1})
        benchmark::RegisterBenchmark(Named("Quarrin", processors).c_str(), MeasureQuarrin, processors)->UseRealTime();
    benchmark::RegisterBenchmark("Zip6", MeasureShell, "rm -f out.zip && " ZIP_PATH " -6 -q -r out.zip in")
        ->UseRealTime();
    benchmark::RegisterBenchmark("TarGzip6", MeasureShell, "tar cf - in | " GZIP_PATH " -6 > out.tgz")
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
