// Each call of the tools into the system that opens, reads, writes, closes,
// syncs, links, renames, removes, searches or examines a file fails in turn,
// end to end through the fault interposer: Quarrin on one processor and with
// its workers; unquarrin listing, testing, printing and extracting, into
// unnamed files, under temporary names, and over files already there.
//
// A call cut short or interrupted by a signal (EINTR) is made again: the run
// is the same byte for byte as one without a fault.  A call that fails
// either changes nothing (the side file's, a close of a file only read), or
// is reported with the file and the cause, and never as success: Quarrin's
// archive is left unfinished, and unquarrin leaves no temporary and no file
// under an entry's name that is not the entry's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fault_runs.h"
#include "sampled_points.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The files Quarrin archives with a threshold of 4000: stored, empty,
// compressed ahead of their turn by the workers, and one of 1 MiB or more,
// compressed at its turn.
const std::map<std::string, Bytes>& Inputs() {
    static const std::map<std::string, Bytes> inputs = {
        {"a.dat", Bytes(3000, 'a')},
        {"b.dat", WordsText(20000, 1)},
        {"c.dat", RandomBytes(5000, 2)},
        {"empty.dat", {}},
        {"large.dat", WordsText((1 << 20) + 5000, 3)},
    };
    return inputs;
}

// Those but the large one, and many small ones: calls too many to fail each.
const std::map<std::string, Bytes>& ManyInputs() {
    static const std::map<std::string, Bytes> inputs = [] {
        std::map<std::string, Bytes> all = Inputs();
        all.erase("large.dat");
        for (int i = 0; i < 30; ++i) all[NumberedName("many", i) + ".dat"] = WordsText(1000 + 150 * i, 10 + i);
        return all;
    }();
    return inputs;
}
const char* const THRESHOLD = "-4000";
const char* const ARCHIVE = "in.qar";      // what unquarrin reads
const char* const NEW_ARCHIVE = "out.qar"; // what Quarrin writes
const char* const FOLDER = "out";          // where unquarrin extracts
const std::string TEMPORARY_PREFIX = ".unquarrin-";

// The archive of `inputs`, as Quarrin writes it.
Bytes ArchiveOf(const std::map<std::string, Bytes>& inputs) {
    const TempDir dir;
    for (const auto& [name, bytes] : inputs) WriteFile(dir / name, bytes);
    const RunResult run = RunProcess({QUARRIN_PATH, "*.dat", ARCHIVE, THRESHOLD}, dir.path());
    if (run.exitStatus != 0) ADD_FAILURE() << run.output;
    return ReadFile(dir / ARCHIVE);
}

enum class Tool { QUARRIN, UNQUARRIN };

struct Scenario {
    const char* name;
    Tool tool;
    std::vector<std::string> arguments;  // after the program's path
    bool pinned = false;                 // on one processor
    bool unnamedFilesRefused = false;    // as on a file system without O_TMPFILE
    bool oldFilesInPlace = false;        // the folder holds every entry's name already, with other bytes
    bool manyFiles = false;              // ManyInputs() rather than Inputs()
};

const std::map<std::string, Bytes>& InputsOf(const Scenario& scenario) {
    return scenario.manyFiles ? ManyInputs() : Inputs();
}

const Bytes& ArchiveFor(const Scenario& scenario) {
    static const Bytes archive = ArchiveOf(Inputs()), manyArchive = ArchiveOf(ManyInputs());
    return scenario.manyFiles ? manyArchive : archive;
}

// What a run leaves: its result and every file of its folder, by path from
// the folder (adr.txt, whose address moves from run to run, by its length).
struct Outcome {
    FaultRun fault;
    std::map<std::string, Bytes> files;
};

Bytes OldBytes(const std::string& name) { return ToBytes("the old " + name); }

const char* const SIDE_FILE = "adr.txt";

std::map<std::string, Bytes> Snapshot(const std::string& folder) {
    std::map<std::string, Bytes> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string path = fs::relative(entry.path(), folder).string();
        Bytes bytes = ReadFile(entry.path().string());
        if (path == SIDE_FILE) bytes = ToBytes("digits: " + std::to_string(bytes.size()));
        files[path] = bytes;
    }
    return files;
}

// The plan for the `at`th call of `call` (0: none fails, the calls are
// counted), on paths that hold `file` (all when empty).
FaultPlan Plan(const char* call, unsigned long at = 0, const char* mode = "once", int error = 0,
               const char* file = "") {
    FaultPlan plan;
    plan.call = call;
    plan.at = at;
    plan.mode = mode;
    plan.error = error;
    plan.file = file;
    return plan;
}

Outcome RunScenario(const Scenario& scenario, const FaultPlan& plan) {
    const TempDir dir;
    std::vector<std::string> argv;
    if (scenario.tool == Tool::QUARRIN) {
        for (const auto& [name, bytes] : InputsOf(scenario)) WriteFile(dir / name, bytes);
        argv = {QUARRIN_PATH};
    } else {
        WriteFile(dir / ARCHIVE, ArchiveFor(scenario));
        if (scenario.oldFilesInPlace) {
            fs::create_directory(dir / FOLDER);
            for (const auto& [name, bytes] : InputsOf(scenario)) WriteFile(dir / FOLDER + "/" + name, OldBytes(name));
        }
        argv = {UNQUARRIN_PATH};
    }
    argv.insert(argv.end(), scenario.arguments.begin(), scenario.arguments.end());
    const auto inChild = [&scenario] {
        if (scenario.pinned) PinToOneProcessor();
        // Every open of an unnamed file refused (fault_interposer.c).
        if (scenario.unnamedFilesRefused) setenv("QUARRIN_FAULT_NO_TMPFILE", "1", 1);
    };
    Outcome outcome;
    outcome.fault = RunUnderFault(argv, dir.path(), plan, inChild);
    outcome.files = Snapshot(dir.path());
    return outcome;
}

// Whether `got` is the run `expected` is, but perhaps for the side file,
// whose every failure Quarrin ignores, as the format's tool does.
bool SameRunBesideTheSideFile(const Outcome& expected, const Outcome& got) {
    std::map<std::string, Bytes> expectedFiles = expected.files, gotFiles = got.files;
    expectedFiles.erase(SIDE_FILE);
    gotFiles.erase(SIDE_FILE);
    return expected.fault.run.exitStatus == got.fault.run.exitStatus &&
           expected.fault.run.output == got.fault.run.output && expected.fault.run.errors == got.fault.run.errors &&
           expectedFiles == gotFiles;
}

void ExpectSameRun(const Outcome& expected, const Outcome& got, const std::string& where) {
    EXPECT_EQ(expected.fault.run.exitStatus, got.fault.run.exitStatus) << where;
    EXPECT_EQ(expected.fault.run.output, got.fault.run.output) << where;
    EXPECT_EQ(expected.fault.run.errors, got.fault.run.errors) << where;
    EXPECT_EQ(expected.files, got.files) << where;
}

// Whether `text` holds one of the names a message may give: the archives,
// the inputs (which are the entries), the folders.
bool NamesAFile(const std::string& text) {
    std::vector<std::string> names = {ARCHIVE, NEW_ARCHIVE, FOLDER, "standard output", "files: ."};
    for (const auto* inputs : {&Inputs(), &ManyInputs()})
        for (const auto& [name, bytes] : *inputs) names.push_back(name);
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& name) { return text.find(name) != std::string::npos; });
}

// Quarrin's message (the text after the last line or progress count) and
// what it leaves: status 255, the file and the cause named, the archive
// unfinished, which unquarrin -t calls damaged.
void ExpectQuarrinReported(const Outcome& got, int error, const std::string& where) {
    const RunResult& run = got.fault.run;
    EXPECT_EQ(255, run.exitStatus) << where;
    const std::size_t start = run.output.find_last_of("\n\r", run.output.size() >= 2 ? run.output.size() - 2 : 0);
    const std::string message = start == std::string::npos ? run.output : run.output.substr(start + 1);
    const std::string ending = " Lamer...\n";
    EXPECT_TRUE(message.size() >= ending.size() && message.ends_with(ending)) << where << message;
    EXPECT_TRUE(NamesAFile(message)) << where << message;
    // The format's message for an archive that cannot be created gives no cause.
    const bool creating = message == "Couldn't create the file: " + std::string(NEW_ARCHIVE) + "! Lamer...\n";
    const bool causeNamed = message.find(std::strerror(error)) != std::string::npos ||
                            message.find("Errno is : " + std::to_string(error) + " ") != std::string::npos;
    EXPECT_TRUE(creating || causeNamed) << where << message;
    const auto archive = got.files.find(NEW_ARCHIVE);
    if (archive == got.files.end()) return;
    const TempDir dir;
    WriteFile(dir / NEW_ARCHIVE, archive->second);
    const RunResult test = RunProcess({UNQUARRIN_PATH, "-t", NEW_ARCHIVE}, dir.path());
    EXPECT_EQ(1, test.exitStatus) << where << "the archive left is not unfinished: " << test.output;
}

// unquarrin's: status 1, a line "unquarrin: FILE: ...: CAUSE", and in the
// folder nothing but whole entries (or, where they were, the old files).
// `namesStay`: no name can be taken away any more (every unlink fails from
// the Nth on), so where a file was linked under its entry's name and a
// temporary name, both stay, and the entry's name is found taken.
void ExpectUnquarrinReported(const Scenario& scenario, const Outcome& got, int error, const std::string& where,
                             bool namesStay) {
    const RunResult& run = got.fault.run;
    EXPECT_EQ(1, run.exitStatus) << where;
    if (!namesStay) {
        const std::string cause = std::string(": ") + std::strerror(error) + "\n";
        const std::size_t at = run.errors.find(cause);
        ASSERT_NE(std::string::npos, at) << where << run.errors;
        const std::size_t lineEnd = run.errors.rfind('\n', at);
        const std::size_t lineStart = lineEnd == std::string::npos ? 0 : lineEnd + 1;
        const std::string line = run.errors.substr(lineStart, at + cause.size() - lineStart);
        EXPECT_TRUE(line.starts_with("unquarrin: ") && NamesAFile(line)) << where << line;
    }
    const std::map<std::string, Bytes>& inputs = InputsOf(scenario);
    for (const auto& [path, bytes] : got.files) {
        if (path.find(TEMPORARY_PREFIX) != std::string::npos) {
            EXPECT_TRUE(namesStay) << where << "a temporary is left: " << path;
            continue;
        }
        if (!path.starts_with(std::string(FOLDER) + "/")) continue;
        const std::string name = path.substr(std::strlen(FOLDER) + 1);
        const auto entry = inputs.find(name);
        ASSERT_NE(inputs.end(), entry) << where << path;
        const bool whole = bytes == entry->second || (scenario.oldFilesInPlace && bytes == OldBytes(name));
        EXPECT_TRUE(whole) << where << name << " holds " << bytes.size() << " bytes that are not the entry's";
    }
}

void ExpectReported(const Scenario& scenario, const Outcome& got, int error, const std::string& where,
                    bool namesStay = false) {
    if (scenario.tool == Tool::QUARRIN)
        ExpectQuarrinReported(got, error, where);
    else
        ExpectUnquarrinReported(scenario, got, error, where, namesStay);
}

// The families of calls, with the errors that fit each (a rename's EINVAL:
// a file system without RENAME_NOREPLACE).  A read or a write may also be
// cut short.  Through stdio (fwrite: standard output) an interrupted write
// cannot be made again: the stream drops what it held.
struct CallFamily {
    const char* call;
    std::vector<int> errors;
    bool transfers;
    bool retriable;
};
const CallFamily FAMILIES[] = {
    {"open", {EMFILE, EACCES}, false, true},
    {"read", {EIO}, true, true},
    {"write", {EIO, ENOSPC}, true, true},
    {"close", {EIO}, false, true},
    {"sync", {EIO}, false, true},
    {"link", {EIO, ENOSPC}, false, true},
    {"rename", {EIO, EACCES, EINVAL}, false, true},
    {"unlink", {EIO}, false, true},
    {"search", {EIO, EACCES}, false, true},
    {"stat", {EIO}, false, true},
    {"seek", {EIO}, false, true},
    {"truncate", {EIO}, false, true},
    {"mkdir", {EACCES}, false, true},
    {"fread", {EIO}, false, true},
    {"fwrite", {EIO}, false, false},
};

// Which of a family's `calls` are failed: all of them while they are few;
// otherwise the first and the last 8, and about 8 spread evenly between,
// which reaches each site that more calls only repeat (the same site for
// another file or another block).  QUARRIN_FULL_FAULT_LOOPS=1 in the
// environment fails every call.
constexpr PointSample CALLS_TO_FAIL{24, 8, 8, 8};

std::vector<std::uint64_t> CallsToFail(unsigned long calls) {
    const char* full = std::getenv("QUARRIN_FULL_FAULT_LOOPS");
    return SampledPoints(calls, CALLS_TO_FAIL, full != nullptr && std::string(full) == "1");
}

std::string Where(const Scenario& scenario, const FaultPlan& plan, const Outcome& got) {
    return std::string(scenario.name) + ": " + plan.call + " " + std::to_string(plan.at) + " " + plan.mode + " errno " +
           std::to_string(plan.error) + (plan.file.empty() ? "" : " on " + plan.file) + "\n" + got.fault.site;
}

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class SystemCallFaults : public testing::TestWithParam<Scenario> {};

// Every call of every family, unaimed: each failure either changes nothing
// or is reported, and every short count and EINTR is made up for.
TEST_P(SystemCallFaults, EachCallFailsCutsShortOrIsInterrupted) {
    SKIP_WITHOUT_FAULT_INTERPOSER();
    const Scenario& scenario = GetParam();
    const Outcome expected = RunScenario(scenario, Plan("open"));
    for (const CallFamily& family : FAMILIES) {
        const unsigned long calls = RunScenario(scenario, Plan(family.call)).fault.calls;
        for (const unsigned long n : CallsToFail(calls)) {
            // Each error once, and the first from this call on (a disk that stays full).
            std::vector<std::pair<const char*, int>> failures;
            for (const int error : family.errors) failures.push_back({"once", error});
            failures.push_back({"onwards", family.errors.front()});
            for (const auto& [mode, error] : failures) {
                const FaultPlan plan = Plan(family.call, n, mode, error);
                const Outcome got = RunScenario(scenario, plan);
                const std::string where = Where(scenario, plan, got);
                if (!got.fault.fired || SameRunBesideTheSideFile(expected, got)) continue;
                if (scenario.tool == Tool::QUARRIN && std::string(family.call) == "fwrite") {
                    // Quarrin's console is not examined, as the format's tool never
                    // looks at what printf returns: its status speaks for the archive.
                    EXPECT_EQ(0, got.fault.run.exitStatus) << where;
                    EXPECT_EQ(expected.files, got.files) << where;
                    continue;
                }
                ExpectReported(scenario, got, error, where,
                               std::string(family.call) == "unlink" && std::string(mode) == "onwards");
            }
        }
        std::vector<std::string> modes;
        if (family.transfers) modes.push_back("short");
        if (family.retriable) modes.push_back("eintr");
        for (const unsigned long n : CallsToFail(calls)) {
            for (const std::string& mode : modes) {
                const FaultPlan plan = Plan(family.call, n, mode.c_str());
                const Outcome got = RunScenario(scenario, plan);
                ExpectSameRun(expected, got, Where(scenario, plan, got));
            }
        }
    }
}

// A call on one file, aimed by its path, whose failure always matters.
struct Aim {
    const char* call;
    const char* file;
    int error;
};

// The calls on the archive being written or read, on the files being
// archived and on those being extracted: every failure of one of them is
// reported, never left out.
TEST_P(SystemCallFaults, EachFailureOnTheFilesAtWorkIsReported) {
    SKIP_WITHOUT_FAULT_INTERPOSER();
    const Scenario& scenario = GetParam();
    std::vector<Aim> aims;
    if (scenario.tool == Tool::QUARRIN) {
        aims = {{"open", NEW_ARCHIVE, EACCES}, {"write", NEW_ARCHIVE, ENOSPC}, {"seek", NEW_ARCHIVE, EIO},
                {"open", "b.dat", EACCES},     {"read", "b.dat", EIO},         {"stat", "b.dat", EIO},
                {"open", "large.dat", EMFILE}, {"read", "large.dat", EIO},     {"search", "", EIO}};
    } else {
        aims = {{"open", ARCHIVE, EACCES}, {"read", ARCHIVE, EIO}, {"seek", ARCHIVE, EIO}};
        if (scenario.arguments.front() == "-d" || scenario.arguments.front() == "-f")
            aims.insert(aims.end(), {{"write", "/out/", EIO}, {"open", "out", EMFILE}, {"link", "b.dat", EIO},
                                     {"rename", "large.dat", EIO}, {"mkdir", "out", EACCES}});
    }
    for (const Aim& aim : aims) {
        const unsigned long calls = RunScenario(scenario, Plan(aim.call, 0, "once", 0, aim.file)).fault.calls;
        for (const unsigned long n : CallsToFail(calls)) {
            const FaultPlan plan = Plan(aim.call, n, "once", aim.error, aim.file);
            const Outcome got = RunScenario(scenario, plan);
            const std::string where = Where(scenario, plan, got);
            ASSERT_TRUE(got.fault.fired) << where;
            ExpectReported(scenario, got, aim.error, where);
        }
    }
}

const Scenario SCENARIOS[] = {
    {"QuarrinOnOneProcessor", Tool::QUARRIN, {"*.dat", NEW_ARCHIVE, THRESHOLD}, true},
    {"QuarrinWithWorkers", Tool::QUARRIN, {"*.dat", NEW_ARCHIVE, THRESHOLD}},
    {"UnquarrinLists", Tool::UNQUARRIN, {"-l", ARCHIVE}},
    {"UnquarrinTests", Tool::UNQUARRIN, {"-t", ARCHIVE}},
    {"UnquarrinPrints", Tool::UNQUARRIN, {"-p", ARCHIVE}},
    {"UnquarrinExtractsIntoUnnamedFiles", Tool::UNQUARRIN, {"-d", FOLDER, ARCHIVE}},
    {"UnquarrinExtractsUnderTemporaryNames", Tool::UNQUARRIN, {"-d", FOLDER, ARCHIVE}, false, true},
    {"UnquarrinReplacesFiles", Tool::UNQUARRIN, {"-f", "-d", FOLDER, ARCHIVE}, false, false, true},
    {"UnquarrinReplacesFilesUnderTemporaryNames", Tool::UNQUARRIN, {"-f", "-d", FOLDER, ARCHIVE}, false, true, true},
    {"QuarrinArchivesManyFiles", Tool::QUARRIN, {"*.dat", NEW_ARCHIVE, THRESHOLD}, false, false, false, true},
    {"UnquarrinExtractsManyFiles", Tool::UNQUARRIN, {"-d", FOLDER, ARCHIVE}, false, false, false, true},
};

INSTANTIATE_TEST_SUITE_P(Tools, SystemCallFaults, testing::ValuesIn(SCENARIOS),
                         [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
