// Both tools end to end with an allocation failing: each allocation of a
// run in turn (the program's own, the library's and the C library's inside
// opendir or fopen), that one alone or it and every one after, on one
// processor, on two and with the machine's processors for the work ahead.
// Quarrin must end with status 255 and a message of its own form, the
// archive left unfinished or never made; unquarrin with status 1 and a
// message that names the cause, no file under an entry's name but the
// entry's bytes and no temporary left behind.  Neither may die of a signal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fault_runs.h"
#include "sampled_points.h"
#include "processors.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Longer than a string holds without allocating, as a path typed by hand often is.
constexpr const char* ARCHIVE = "archive-of-the-files.qar";
constexpr const char* THRESHOLD = "-4000";

// A run making up to 400 allocations is failed at each of them.  Past
// that, each of the first 160 (the command line, the search, the first
// files) and of the last 40 (the last entry, the directory, the messages),
// and about 200 spread evenly between, where the work ahead repeats the
// same sites for every chunk and every file.
constexpr PointSample POINTS_TO_FAIL{400, 160, 200, 40};

// A run that takes longer is stopped by SIGALRM, which fails it: it hangs.
constexpr unsigned RUN_TIME_LIMIT_SECONDS = 60;

void LimitRunTime() { alarm(RUN_TIME_LIMIT_SECONDS); }

struct ProcessorCase {
    const char* title;
    std::function<void()> inChild;
    int leastProcessors;  // run only on a machine with this many: with fewer it is the case before
};

// Two processors take the split in time's path for few workers, which
// differs from the one for many.
const ProcessorCase PROCESSOR_CASES[] = {
    {"on one processor",
     [] {
         LimitRunTime();
         PinToOneProcessor();
     },
     1},
    {"on two processors",
     [] {
         LimitRunTime();
         PinToProcessors(2);
     },
     2},
    {"on every processor", LimitRunTime, 3},
};

bool MachineHasFor(const ProcessorCase& processors) {
    return quarrin::AvailableProcessors() >= processors.leastProcessors;
}

constexpr const char* MODES[] = {"once", "onwards"};

// Allocation `n` fails in `mode`; none with 0, which only counts them.
FaultPlan AllocationFailing(unsigned long n, const char* mode) {
    FaultPlan plan;
    plan.call = "alloc";
    plan.at = n;
    plan.mode = mode;
    return plan;
}

// The files archived: one stored, an empty one, two compressed ahead of
// their turn and one large enough to be split in time on several workers.
const std::map<std::string, Bytes>& ArchivedFiles() {
    static const std::map<std::string, Bytes> files = {
        {"stored.txt", Bytes(3000, 'a')},
        {"empty", Bytes()},
        {"words.txt", WordsText(100000, 1)},
        {"random.bin", RandomBytes(5000, 2)},
        {"large.txt", WordsText(1300000, 3)},
    };
    return files;
}

void WriteArchivedFiles(const std::string& folder) {
    fs::create_directory(PathFromUtf8(folder));
    for (const auto& [name, bytes] : ArchivedFiles()) WriteFile(folder + "/" + name, bytes);
}

std::string Describe(const std::string& title, const char* mode, unsigned long n, const FaultRun& run) {
    std::ostringstream text;
    text << title << ", allocation " << n << " failing " << mode << "\nstdout tail: "
         << run.run.output.substr(run.run.output.size() - std::min<std::size_t>(run.run.output.size(), 200))
         << "\nstderr: " << run.run.errors << "\n"
         << run.site;
    return text.str();
}

// Where the failure message starts in what a failed Quarrin run printed:
// after the last line or progress count before it.
std::size_t MessageStart(const std::string& output) {
    if (output.size() < 2) return 0;
    const std::size_t end = output.find_last_of("\n\r", output.size() - 2);
    return end == std::string::npos ? 0 : end + 1;
}

TEST(ToolsOutOfMemory, QuarrinFailsWithItsMessageAndLeavesTheArchiveUnfinished) {
    SKIP_WITHOUT_FAULT_INTERPOSER();
    const TempDir dir;
    WriteArchivedFiles(dir / "files");
    const std::vector<std::string> argv = {QUARRIN_PATH, "files/*", ARCHIVE, THRESHOLD};
    for (const ProcessorCase& processors : PROCESSOR_CASES) {
        if (!MachineHasFor(processors)) continue;
        const FaultRun counted = RunUnderFault(argv, dir.path(), AllocationFailing(0, "once"), processors.inChild);
        ASSERT_EQ(0, counted.run.exitStatus) << processors.title << counted.run.output;
        const Bytes finished = ReadFile(dir / ARCHIVE);
        for (const char* mode : MODES) {
            for (const unsigned long n : SampledPoints(counted.calls, POINTS_TO_FAIL)) {
                fs::remove(PathFromUtf8(dir / ARCHIVE));
                const FaultRun failed =
                    RunUnderFault(argv, dir.path(), AllocationFailing(n, mode), processors.inChild);
                const std::string where = Describe(processors.title, mode, n, failed);
                const std::string& output = failed.run.output;
                EXPECT_EQ("", failed.run.errors) << where;
                if (failed.run.exitStatus == 0) {
                    // The allocation was one the run can do without.
                    EXPECT_EQ(counted.run.output, output) << where;
                    EXPECT_EQ(finished, ReadFile(dir / ARCHIVE)) << where;
                    continue;
                }
                ASSERT_EQ(255, failed.run.exitStatus) << where;
                const std::string ending = " Lamer...\n";
                ASSERT_GE(output.size(), ending.size()) << where;
                EXPECT_EQ(ending, output.substr(output.size() - ending.size())) << where;
                const std::string before = output.substr(0, MessageStart(output));
                EXPECT_EQ(before, counted.run.output.substr(0, before.size())) << where;
                if (FileExists(dir / ARCHIVE)) {
                    const RunResult test = RunProcess({UNQUARRIN_PATH, "-t", ARCHIVE}, dir.path());
                    EXPECT_EQ(1, test.exitStatus) << where << test.output << test.errors;
                    EXPECT_EQ(std::string(ARCHIVE) + ": damaged\n", test.output) << where << test.errors;
                }
            }
        }
    }
}

// The files in `folder` and their bytes; none when it does not exist.
std::map<std::string, Bytes> FolderContents(const std::string& folder) {
    std::map<std::string, Bytes> contents;
    if (!fs::exists(PathFromUtf8(folder))) return contents;
    for (const fs::directory_entry& entry : fs::directory_iterator(PathFromUtf8(folder)))
        contents[entry.path().filename().string()] = ReadFile(entry.path().string());
    return contents;
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

struct UnquarrinCase {
    const char* title;
    std::vector<std::string> arguments;
    bool extracts;
    bool noUnnamedFiles;
};

// The child on the processors of `processors`, and for `c` on a file
// system without unnamed files, as some are: temporary names instead.
std::function<void()> ChildSettings(const ProcessorCase& processors, const UnquarrinCase& c) {
    return [&processors, &c] {
        processors.inChild();
        if (c.noUnnamedFiles) setenv("QUARRIN_FAULT_NO_TMPFILE", "1", 1);
    };
}

TEST(ToolsOutOfMemory, UnquarrinFailsNamingTheCauseAndLeavesOnlyWholeFiles) {
    SKIP_WITHOUT_FAULT_INTERPOSER();
    const TempDir dir;
    WriteArchivedFiles(dir / "files");
    ASSERT_EQ(0, RunProcess({QUARRIN_PATH, "files/*", ARCHIVE, THRESHOLD}, dir.path()).exitStatus);
    const UnquarrinCase cases[] = {
        {"-t", {"-t", ARCHIVE}, false, false},
        {"-l", {"-l", ARCHIVE}, false, false},
        {"-l with names from a code page", {"-l", "-O", "CP437", ARCHIVE}, false, false},
        {"-p", {"-p", ARCHIVE}, false, false},
        {"-d", {"-d", "out", ARCHIVE}, true, false},
        {"-d with temporary names", {"-d", "out", ARCHIVE}, true, true},
    };
    for (const UnquarrinCase& c : cases) {
        std::vector<std::string> argv = {UNQUARRIN_PATH};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        for (const ProcessorCase& processors : PROCESSOR_CASES) {
            if (!MachineHasFor(processors)) continue;
            const std::string title = std::string(c.title) + " " + processors.title;
            const std::function<void()> inChild = ChildSettings(processors, c);
            fs::remove_all(PathFromUtf8(dir / "out"));
            const FaultRun counted = RunUnderFault(argv, dir.path(), AllocationFailing(0, "once"), inChild);
            ASSERT_EQ(0, counted.run.exitStatus) << title << counted.run.errors;
            const std::vector<std::string> countedLines = LinesOf(counted.run.output);
            for (const char* mode : MODES) {
                for (const unsigned long n : SampledPoints(counted.calls, POINTS_TO_FAIL)) {
                    fs::remove_all(PathFromUtf8(dir / "out"));
                    const FaultRun failed =
                        RunUnderFault(argv, dir.path(), AllocationFailing(n, mode), inChild);
                    const std::string where = Describe(title, mode, n, failed);
                    if (c.extracts) {
                        for (const auto& [name, bytes] : FolderContents(dir / "out")) {
                            const auto archived = ArchivedFiles().find(name);
                            ASSERT_NE(ArchivedFiles().end(), archived) << name << " left behind\n" << where;
                            EXPECT_EQ(archived->second, bytes) << name << "\n" << where;
                        }
                    }
                    if (failed.run.exitStatus == 0) {
                        EXPECT_EQ(counted.run.output, failed.run.output) << where;
                        EXPECT_EQ(counted.run.errors, failed.run.errors) << where;
                        if (c.extracts) {
                            EXPECT_EQ(ArchivedFiles(), FolderContents(dir / "out")) << where;
                        }
                        continue;
                    }
                    // glibc's iconv_open takes some allocations of its own
                    // that fail (loading the code page's module) for a code
                    // page it does not know: a wrong command line to the tool.
                    if (failed.run.exitStatus == 2 && failed.site.find("(iconv_open+") != std::string::npos) {
                        EXPECT_EQ(0u, failed.run.errors.find("unquarrin: CP437: unknown code page")) << where;
                        continue;
                    }
                    ASSERT_EQ(1, failed.run.exitStatus) << where;
                    const std::vector<std::string> problems = LinesOf(failed.run.errors);
                    EXPECT_FALSE(problems.empty()) << where;
                    for (const std::string& problem : problems) {
                        EXPECT_EQ(0u, problem.rfind("unquarrin: ", 0)) << problem << "\n" << where;
                        EXPECT_NE(':', problem.back()) << problem << "\n" << where;
                        EXPECT_NE(' ', problem.back()) << problem << "\n" << where;
                    }
                    if (c.arguments[0] == "-p") continue;  // the entries' own bytes
                    // Lines of results are those of a whole run, or say
                    // that something was not done.
                    for (const std::string& line : LinesOf(failed.run.output))
                        EXPECT_TRUE(std::find(countedLines.begin(), countedLines.end(), line) != countedLines.end() ||
                                    line.find("damaged") != std::string::npos)
                            << line << "\n" << where;
                }
            }
        }
    }
}

}  // namespace
