// Files compressed ahead of their turn, side by side, against the
// one-at-a-time order, in this process with the worker counts forced: the
// same archive, console bytes and carried ring bytes for any number of
// workers, and the same failure at the same file with the same output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <cstring>

#include "archive/compression_ahead.h"
#include "quarrin/main.h"
#include "sample_inputs.h"
#include "test_support.h"

using namespace quarrin;

namespace {

namespace fs = std::filesystem;

// How a run compresses: each file at its turn, or ahead on so many workers,
// with so many bytes held ahead at most (0: the tool's bound).
struct Schedule {
    const char* name;
    RunSettings settings;
};

const Schedule ONE_AT_A_TIME = {"one at a time", {.workersAhead = 0}};
const Schedule AHEAD[] = {
    {"1 worker", {.workersAhead = 1}},
    {"2 workers", {.workersAhead = 2}},
    {"8 workers", {.workersAhead = 8}},
    // One file ahead at a time: the reader waits for the driver at every turn.
    {"8 workers, one byte ahead", {.workersAhead = 8, .aheadBytes = 1}},
};

struct ArchiveRun {
    int exitStatus;
    std::string console;
    Bytes archive;
    quarrin_ring carry;  // what the last compression left
};

// QuarrinMain with `arguments` in `dir`, which holds the archive `archive`.
ArchiveRun RunInProcess(const TempDir& dir, const std::vector<std::string>& arguments, const std::string& archive,
                        const Schedule& schedule) {
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    std::vector<std::string> words = {"Quarrin"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    quarrin_ring carry{};
    RunSettings settings = schedule.settings;
    settings.ringLeft = &carry;
    testing::internal::CaptureStdout();
    const int status = QuarrinMain(static_cast<int>(argv.size()), argv.data(), settings);
    std::fflush(stdout);
    ArchiveRun run{status, testing::internal::GetCapturedStdout(), ReadFile(dir / archive), carry};
    fs::current_path(before);
    return run;
}

// Files of every size that matters to the coder: empty, shorter than the
// look-ahead, around the ring's size, text, random bytes, runs, one large
// enough to be compressed at its turn, and the archive and "adr.txt" among
// them in the search order.
void WriteMixedFolder(const TempDir& dir) {
    const Bytes text = HeaderText(1 << 18);
    const auto slice = [&](std::size_t from, std::size_t size) {
        return Bytes(text.begin() + static_cast<long>(from), text.begin() + static_cast<long>(from + size));
    };
    const std::size_t sizes[] = {0,    1,    2,    17,   18,   19,   35,   100,  101,  4077,
                                 4078, 4095, 4096, 4113, 5000, 9000, 4079, 20,   3,    60000};
    for (std::size_t i = 0; i < std::size(sizes); ++i)
        WriteFile(dir / NumberedName("a", 10 + i), slice(i * 997, sizes[i]));
    WriteFile(dir / "b.random", RandomBytes(30000, 5));
    WriteFile(dir / "b.spaces", Bytes(7000, ' '));
    WriteFile(dir / "b.zeros", Bytes(20000, 0));
    WriteFile(dir / "c.large", HeaderText(CompressionAhead::LARGE_FILE + 5));
    for (int i = 0; i < 30; ++i) WriteFile(dir / NumberedName("z", 10 + i), slice(i * 4001, 100 + i * 300));
}

TEST(CompressionAhead, AnyNumberOfWorkersGivesTheOneAtATimeArchive) {
    TempDir dir;
    WriteMixedFolder(dir);
    // "*" also matches "adr.txt" and the archive "m.qar", in the middle of
    // the order: the archive is read at its turn, "adr.txt" (complete
    // before the archive is created) ahead like any other file.
    for (const char* threshold : {"-1", "-100", "-4096"}) {
        SCOPED_TRACE(threshold);
        const ArchiveRun expected = RunInProcess(dir, {"*", "m.qar", threshold}, "m.qar", ONE_AT_A_TIME);
        ASSERT_EQ(0, expected.exitStatus);
        ASSERT_NE(std::string::npos, expected.console.find(" file: m.qar\n"));
        for (const Schedule& schedule : AHEAD) {
            SCOPED_TRACE(schedule.name);
            const ArchiveRun run = RunInProcess(dir, {"*", "m.qar", threshold}, "m.qar", schedule);
            EXPECT_EQ(0, run.exitStatus);
            EXPECT_EQ(expected.console, run.console);
            EXPECT_EQ(expected.archive, run.archive);
            EXPECT_EQ(0, std::memcmp(expected.carry.bytes, run.carry.bytes, sizeof run.carry.bytes))
                << "the ring bytes left at the end differ";
        }
    }
}

// A failure at one file: the run in a child process, whose console goes to
// a file; what it printed and the archive it left.
struct FailedRun {
    std::string console;
    Bytes archive;
};

// In the child: the run in `dir`, its console into `consoleFile`.
[[noreturn]] void ArchiveAndExit(const TempDir& dir, const std::string& threshold, const Schedule& schedule,
                                 const std::function<void()>& inChild, const std::string& consoleFile) {
    fs::current_path(dir.path());
    if (inChild) inChild();
    if (std::freopen(consoleFile.c_str(), "w", stdout) == nullptr) std::abort();
    std::vector<std::string> words = {"Quarrin", "*", "out.qar", threshold};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    std::exit(QuarrinMain(static_cast<int>(argv.size()), argv.data(), schedule.settings));
}

FailedRun RunToFailure(const TempDir& dir, const std::string& threshold, const Schedule& schedule,
                       const std::function<void()>& inChild) {
    TempDir consoleDir;
    fs::permissions(consoleDir.path(), fs::perms::all);
    const std::string consoleFile = consoleDir / "console";
    // Files of an earlier run, which a child without privileges could not replace.
    fs::remove(dir / "out.qar");
    fs::remove(dir / "adr.txt");
    EXPECT_EXIT(ArchiveAndExit(dir, threshold, schedule, inChild, consoleFile), testing::ExitedWithCode(255), "")
        << schedule.name;
    const Bytes console = ReadFile(consoleFile);
    return {std::string(console.begin(), console.end()), ReadFile(dir / "out.qar")};
}

// Where in the order the failing file stands among 40 files that are
// compressed (names sort "f..." between "a..." and "z...").
enum class Place { FIRST, MIDDLE, LAST };

std::string NameAt(Place place, const std::string& stem) {
    switch (place) {
        case Place::FIRST: return "0" + stem;
        case Place::MIDDLE: return "f" + stem;
        case Place::LAST: return "~" + stem;
    }
    return stem;
}

void WriteFolderAroundFailure(const TempDir& dir) {
    fs::permissions(dir.path(), fs::perms::all);  // for a child without privileges
    const Bytes text = HeaderText(1 << 18);
    for (int i = 0; i < 20; ++i) {
        const auto from = text.begin() + i * 5003;
        WriteFile(dir / NumberedName("a", 10 + i), Bytes(from, from + 2000 + i * 150));
        WriteFile(dir / NumberedName("z", 10 + i), Bytes(from + 2500, from + 5000 + i * 100));
    }
    WriteFile(dir / "m.tiny1", "x");  // stored, between compressed ones
}

// A failure at a place: prepare() sets it up in a folder that
// WriteFolderAroundFailure wrote and returns what the child must do before
// the run (or nothing).
struct FailureKind {
    const char* name;
    std::function<std::function<void()>(const TempDir&, Place)> prepare;
};

// The failures a file can meet before its compression starts.
const FailureKind FAILURE_KINDS[] = {
    {"a file that cannot be opened",
     [](const TempDir& dir, Place place) -> std::function<void()> {
         const std::string path = dir / NameAt(place, "locked1");
         WriteFile(path, "secret");
         fs::permissions(path, fs::perms::none);
         return DropPrivileges;
     }},
    {"a name longer than 12 bytes",
     [](const TempDir& dir, Place place) -> std::function<void()> {
         WriteFile(dir / NameAt(place, "toolong.nam1"), "abc");
         return {};
     }},
    {"a file too large to compress",
     [](const TempDir& dir, Place place) -> std::function<void()> {
         const std::string path = dir / NameAt(place, "huge1");
         WriteFile(path, "");
         fs::resize_file(path, (std::uintmax_t{1} << 32) + 1);  // sparse: no disk used
         return {};
     }},
};

// Runs `check` once for each kind at each place, each in a folder of its own.
void ForEachFailure(const std::vector<FailureKind>& kinds,
                    const std::function<void(const TempDir&, const std::function<void()>&)>& check) {
    for (const FailureKind& kind : kinds) {
        for (Place place : {Place::FIRST, Place::MIDDLE, Place::LAST}) {
            SCOPED_TRACE(std::string(kind.name) + " at place " + std::to_string(static_cast<int>(place)));
            TempDir dir;
            WriteFolderAroundFailure(dir);
            check(dir, kind.prepare(dir, place));
        }
    }
}

TEST(CompressionAhead, AFailureAheadIsReportedAtItsTurnAsOneAtATime) {
    SKIP_WITHOUT_POSIX_HARNESS();
    ForEachFailure({std::begin(FAILURE_KINDS), std::end(FAILURE_KINDS)},
                   [](const TempDir& dir, const std::function<void()>& inChild) {
                       const FailedRun expected = RunToFailure(dir, "-1", ONE_AT_A_TIME, inChild);
                       ASSERT_NE(std::string::npos, expected.console.find("Lamer...\n"));
                       for (const Schedule& schedule : AHEAD) {
                           const FailedRun run = RunToFailure(dir, "-1", schedule, inChild);
                           EXPECT_EQ(expected.console, run.console) << schedule.name;
                           EXPECT_EQ(expected.archive, run.archive) << schedule.name;
                       }
                   });
}

// The built tool on one processor, where it compresses each file at its
// turn, and on all it may use (at least two), where it compresses ahead.
// The pattern matches every file but "adr.txt", whose address changes from
// one process to the next, and the archive among them.
RunResult RunTool(const TempDir& dir, bool oneProcessor, const std::function<void()>& inChild) {
    return RunProcess({QUARRIN_PATH, "*[0-9r]", "out.qar", "-1"}, dir.path(), [oneProcessor, inChild] {
        if (oneProcessor) PinToOneProcessor();
        if (inChild) inChild();
    });
}

// End to end: the same failures, and the archive's file system filling up
// inside the first, a middle and the last entry.
TEST(CompressionAhead, TheToolFailsAtTheSameFileOnOneProcessorAndOnAll) {
    SKIP_WITHOUT_POSIX_HARNESS();
    TempDir sizing;
    WriteFolderAroundFailure(sizing);
    ASSERT_EQ(0, RunTool(sizing, true, {}).exitStatus);
    const Bytes archive = ReadFile(sizing / "out.qar");
    const std::size_t directory = 18 * (archive[0] | archive[1] << 8);
    const std::size_t limits[] = {10, archive.size() / 2, archive.size() - directory - 5};
    std::vector<FailureKind> kinds(std::begin(FAILURE_KINDS), std::end(FAILURE_KINDS));
    kinds.push_back({"a full file system", [limits](const TempDir&, Place place) {
                         return LimitFileSize(limits[static_cast<int>(place)]);
                     }});
    ForEachFailure(kinds, [](const TempDir& dir, const std::function<void()>& inChild) {
        const RunResult expected = RunTool(dir, true, inChild);
        const Bytes expectedArchive = ReadFile(dir / "out.qar");
        fs::remove(dir / "out.qar");
        fs::remove(dir / "adr.txt");
        const RunResult run = RunTool(dir, false, inChild);
        EXPECT_EQ(255, expected.exitStatus);
        EXPECT_EQ(255, run.exitStatus);
        EXPECT_EQ(expected.output, run.output);
        EXPECT_EQ(expectedArchive, ReadFile(dir / "out.qar"));
    });
}

}  // namespace
