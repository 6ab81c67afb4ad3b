// What a run of Quarrin that does not finish leaves behind: stopped by
// SIGKILL right after each write to the archive and at random moments, or
// failing as late as the archive's close.  Whatever is left is the finished
// archive byte for byte, or reads as unfinished, through unquarrin -t and
// through the library's reader alike.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fault_runs.h"
#include "quarrin.h"
#include "test_support.h"

namespace {

const Bytes PROVISIONAL_HEADER = {0x00, 0x01, 0x00, 0x01};
constexpr std::size_t RECORD_SIZE = 18;

// The files of one run, put into the folder before it.
struct Layout {
    const char* title;
    std::function<void(const TempDir&)> fill;
    const char* pattern;
    const char* threshold;  // Quarrin's third argument, or nullptr for none
    std::size_t entries;    // in the finished archive
};

std::vector<std::string> QuarrinArguments(const Layout& layout) {
    std::vector<std::string> argv = {QUARRIN_PATH, layout.pattern, "out.qar"};
    if (layout.threshold != nullptr) argv.push_back(layout.threshold);
    return argv;
}

void FillTwoFiles(const TempDir& dir) {
    WriteFile(dir / "a.dat", Bytes(3000, 'a'));
    WriteFile(dir / "b.dat", WordsText(20000, 1));
    WriteFile(dir / "c.dat", Bytes());
}

void FillManyFiles(const TempDir& dir) {
    for (int i = 0; i < 40; ++i) WriteFile(dir / NumberedName("f", 100 + i), WordsText(500 + 700 * i, i));
}

// 256 entries with bytes, then empty ones: the directory's first 256
// records account for every byte of the data area.
void FillEmptyFilesAfter256(const TempDir& dir) {
    for (int i = 0; i < 256; ++i) WriteFile(dir / NumberedName("f", 1000 + i), Bytes(1 + i % 7, 'x'));
    for (int i = 0; i < 3; ++i) WriteFile(dir / NumberedName("z", i), Bytes());
}

void FillExactly256(const TempDir& dir) {
    for (int i = 0; i < 256; ++i) WriteFile(dir / NumberedName("f", 1000 + i), Bytes(1 + i % 7, 'x'));
}

const Layout LAYOUTS[] = {
    {"stored entries", FillTwoFiles, "*.dat", nullptr, 3},
    {"compressed entries", FillTwoFiles, "*.dat", "-100", 3},
    {"many files compressed ahead", FillManyFiles, "f*", "-10", 40},
    {"nothing matches", FillTwoFiles, "*.none", nullptr, 0},
    {"empty files after 256 entries", FillEmptyFilesAfter256, "[fz]*", nullptr, 259},
    {"256 entries, whose final header is the provisional one", FillExactly256, "f*", nullptr, 256},
};

// What the library's reader makes of `archive` when it opens it.
quarrin_status OpenThroughTheLibrary(const Bytes& archive) {
    quarrin_reader* reader = quarrin_reader_new();
    const quarrin_status opened = quarrin_reader_open_memory(reader, archive.data(), archive.size());
    quarrin_reader_free(reader);
    return opened;
}

// What is left at `dir`/out.qar must be `finished`, or be called unfinished
// by unquarrin -t and by the reader; `when` says which run left it.
void ExpectFinishedOrUnfinished(const TempDir& dir, const Bytes& finished, const std::string& when) {
    const Bytes left = ReadFile(dir / "out.qar");
    if (left == finished) return;
    ASSERT_GE(left.size(), PROVISIONAL_HEADER.size()) << when;
    EXPECT_EQ(PROVISIONAL_HEADER, Bytes(left.begin(), left.begin() + 4)) << when;
    EXPECT_EQ(QUARRIN_ERROR_UNFINISHED, OpenThroughTheLibrary(left)) << when << ": " << left.size() << " bytes left";
    const RunResult tested = RunProcess({UNQUARRIN_PATH, "-t", "out.qar"}, dir.path());
    EXPECT_NE(0, tested.exitStatus) << when;
    EXPECT_NE(std::string::npos, tested.errors.find("unfinished")) << when << ": " << tested.errors;
}

// Every write to the archive in turn, and every change of its length, is
// the last thing the run does.  The one change of length makes the file as
// long as the finished archive before its directory is written.
TEST(KilledRuns, KilledRightAfterEachWriteToTheArchive) {
    SKIP_WITHOUT_FAULT_INTERPOSER();
    for (const Layout& layout : LAYOUTS) {
        TempDir dir;
        layout.fill(dir);
        const std::vector<std::string> argv = QuarrinArguments(layout);
        for (const std::string call : {"write", "truncate"}) {
            const FaultRun counted = RunUnderFault(argv, dir.path(), {call, 0, "once", 0, "out.qar"});
            ASSERT_EQ(0, counted.run.exitStatus) << layout.title;
            const Bytes finished = ReadFile(dir / "out.qar");
            if (call == "truncate") {
                EXPECT_EQ(layout.entries > 0 ? 1u : 0u, counted.calls) << layout.title;
            }
            for (unsigned long n = 1; n <= counted.calls; ++n) {
                const std::string when = std::string(layout.title) + ", killed after " + call + " " + std::to_string(n);
                const FaultRun killed = RunUnderFault(argv, dir.path(), {call, n, "kill", 0, "out.qar"});
                ASSERT_TRUE(killed.fired) << when;
                EXPECT_EQ(128 + SIGKILL, killed.run.exitStatus) << when;
                if (call == "truncate") {
                    EXPECT_EQ(finished.size(), ReadFile(dir / "out.qar").size()) << when;
                }
                ExpectFinishedOrUnfinished(dir, finished, when);
            }
        }
    }
}

// A write cut short anywhere, as a kill in the middle of a long write can
// leave it: an entry's bytes cut at any byte, under the provisional header;
// the directory cut at any byte, the file already at its whole length with
// zeros where the directory is not written yet; the whole directory.
TEST(KilledRuns, AWriteCutAnywhereLeavesTheArchiveUnfinished) {
    for (const Layout& layout : LAYOUTS) {
        if (layout.entries == 0) continue;
        TempDir dir;
        layout.fill(dir);
        ASSERT_EQ(0, RunProcess(QuarrinArguments(layout), dir.path()).exitStatus) << layout.title;
        const Bytes finished = ReadFile(dir / "out.qar");
        const std::size_t directoryStart = finished.size() - layout.entries * RECORD_SIZE;
        Bytes provisional = finished;
        std::copy(PROVISIONAL_HEADER.begin(), PROVISIONAL_HEADER.end(), provisional.begin());
        for (std::size_t cut = PROVISIONAL_HEADER.size(); cut <= finished.size(); ++cut) {
            Bytes left = provisional;
            if (cut <= directoryStart)
                left.resize(cut);
            else
                std::fill(left.begin() + static_cast<std::ptrdiff_t>(cut), left.end(), 0);
            if (left == finished) continue;
            EXPECT_EQ(QUARRIN_ERROR_UNFINISHED, OpenThroughTheLibrary(left)) << layout.title << ", cut at " << cut;
        }
    }
}

// Quarrin started in the background, its output thrown away.
pid_t StartQuarrin(const std::vector<std::string>& argv, const std::string& workingDir) {
    std::vector<char*> arguments;
    for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || chdir(workingDir.c_str()) != 0) _exit(126);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execv(arguments[0], arguments.data());
        _exit(127);
    }
    return child;
}

// A run of about a second on every processor, stopped at moments drawn at
// random over it (the seed is in each message, to run a failure again).
TEST(KilledRuns, KilledAtRandomMoments) {
#ifdef QUARRIN_SANITIZED
    GTEST_SKIP() << "what a killed run leaves is the plain build's to test: a sanitizer's only slows each run";
#endif
    TempDir dir;
    for (int i = 0; i < 8; ++i) WriteFile(dir / (NumberedName("big", 10 + i) + ".dat"), WordsText(3 << 20, i));
    for (int i = 0; i < 12; ++i) WriteFile(dir / (NumberedName("small", 10 + i) + ".dat"), WordsText(100 * i, i));
    const std::vector<std::string> argv = {QUARRIN_PATH, "*.dat", "out.qar", "-1000"};
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(0, RunProcess(argv, dir.path()).exitStatus);
    const auto whole =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    const Bytes finished = ReadFile(dir / "out.qar");

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<long long> moment(0, whole.count());
    for (int run = 0; run < 16; ++run) {
        const long long delay = moment(random);
        const std::string when = "seed " + std::to_string(seed) + ", killed after " + std::to_string(delay) + " us";
        const pid_t child = StartQuarrin(argv, dir.path());
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ExpectFinishedOrUnfinished(dir, finished, when);
    }
}

struct LateFailure {
    const char* title;
    const Layout& layout;
    const char* call;
    long at;     // the call of the family that fails; below 0, counted back from the run's last (-1)
    bool fails;  // the run fails, leaving the provisional header and the entries; otherwise it finishes
};

// The end of a run failing at each step.  A close that fails (as a network
// file system reports a write it deferred) is a failed write; so is the
// final header's or the directory's.  After each, the archive is put back
// as a run that failed before its directory leaves it, also with 256
// entries, whose directory alone would finish it.  A change of length
// that fails is no failure (the directory goes on in order), nor is the
// close of the spare descriptor, through which nothing was written.
TEST(LateFailures, TheArchiveIsFinishedOnlyWhenTheRunSucceeds) {
    SKIP_WITHOUT_FAULT_INTERPOSER();
    const LateFailure cases[] = {
        {"the close", LAYOUTS[0], "close", 1, true},
        {"the close, compressed entries", LAYOUTS[1], "close", 1, true},
        {"the close, 259 entries", LAYOUTS[4], "close", 1, true},
        {"the close, 256 entries", LAYOUTS[5], "close", 1, true},
        {"the final header", LAYOUTS[0], "write", -1, true},
        {"the final header, 256 entries", LAYOUTS[5], "write", -1, true},
        {"the directory", LAYOUTS[0], "write", -2, true},
        {"the directory, 256 entries", LAYOUTS[5], "write", -2, true},
        {"the lengthening", LAYOUTS[0], "truncate", 1, false},
        {"the spare's close", LAYOUTS[0], "close", 2, false},
    };
    for (const LateFailure& c : cases) {
        TempDir dir;
        c.layout.fill(dir);
        const std::vector<std::string> argv = QuarrinArguments(c.layout);
        const FaultRun counted = RunUnderFault(argv, dir.path(), {c.call, 0, "once", 0, "out.qar"});
        ASSERT_EQ(0, counted.run.exitStatus) << c.title;
        const Bytes finished = ReadFile(dir / "out.qar");
        const unsigned long at =
            c.at > 0 ? static_cast<unsigned long>(c.at) : counted.calls + 1 - static_cast<unsigned long>(-c.at);

        const FaultRun failed = RunUnderFault(argv, dir.path(), {c.call, at, "once", 0, "out.qar"});
        ASSERT_TRUE(failed.fired) << c.title;
        if (!c.fails) {
            EXPECT_EQ(0, failed.run.exitStatus) << c.title;
            EXPECT_EQ(counted.run.output, failed.run.output) << c.title;
            EXPECT_EQ(finished, ReadFile(dir / "out.qar")) << c.title;
            continue;
        }
        EXPECT_EQ(255, failed.run.exitStatus) << c.title;
        const std::string message = "Couldn't write the file: out.qar! Input/output error Lamer...\n";
        ASSERT_GE(failed.run.output.size(), message.size()) << c.title;
        EXPECT_EQ(message, failed.run.output.substr(failed.run.output.size() - message.size())) << c.title;
        Bytes unfinished = PROVISIONAL_HEADER;
        unfinished.insert(unfinished.end(), finished.begin() + 4,
                          finished.end() - static_cast<std::ptrdiff_t>(c.layout.entries * RECORD_SIZE));
        EXPECT_EQ(unfinished, ReadFile(dir / "out.qar")) << c.title << "\n" << failed.site;
        ExpectFinishedOrUnfinished(dir, finished, c.title);
    }
}

}  // namespace
