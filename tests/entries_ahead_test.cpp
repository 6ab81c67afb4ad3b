// unquarrin with its workers forced to 1, 2 and 8 against a run one entry at
// a time, in every mode, over an archive with every kind of entry and fault:
// standard output, standard error, the exit status and the folder afterwards
// must be the same byte for byte.  Also extraction where the file system
// offers no unnamed files, and runs stopped in the middle.
#include <fcntl.h>
#include <pty.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "encode_harness.h"
#include "lzss/lzss.h"
#include "test_support.h"
#include "unquarrin/command_line.h"
#include "unquarrin/entries_ahead.h"

using namespace quarrin;

namespace {

namespace fs = std::filesystem;

Bytes Text(std::size_t size, int seed) {
    std::string text;
    for (int line = 0; text.size() < size; ++line)
        text += "entry " + std::to_string(seed) + ", line " + std::to_string(line % 50) + ": some words\n";
    text.resize(size);
    return ToBytes(text);
}

// Every kind of entry: stored and compressed, empty, larger than what is held
// in memory ahead and than the decoder's window, damaged, names refused or
// shown escaped, names that occur twice, and names that exist in the folder
// as a file or a link.
Bytes EveryKindOfEntry() {
    const Bytes manySpaces = SpacesStream(2 * 1024 * 1024 / (8 * MAX_MATCH));  // 2 MiB of spaces
    return ExpectedArchive({
        {"stored.txt", ENTRY_STORED, Text(5000, 1)},
        {"packed.txt", ENTRY_COMPRESSED, EncodeToStream(Text(40000, 2))},
        {"empty", ENTRY_STORED, {}},
        {"empty.z", ENTRY_COMPRESSED, {}},
        {"cut.z", ENTRY_COMPRESSED, {0x01, 'x', 0xEE}},
        {"spaces.z", ENTRY_COMPRESSED, manySpaces},
        {"random", ENTRY_STORED, RandomBytes(300000, 3)},
        {"../up", ENTRY_STORED, ToBytes("evil")},
        {"a/b", ENTRY_STORED, ToBytes("evil")},
        {".", ENTRY_STORED, {}},
        {"twice", ENTRY_STORED, ToBytes("first")},
        {"bell\a", ENTRY_COMPRESSED, EncodeToStream(Text(3000, 4))},
        {"exists", ENTRY_COMPRESSED, EncodeToStream(Text(2000, 5))},
        {"link", ENTRY_STORED, ToBytes("through the link?")},
        {"twice", ENTRY_COMPRESSED, EncodeToStream(Text(7000, 6))},
        {"cut2.z", ENTRY_COMPRESSED, {0x00, 0xDC}},
        {"last", ENTRY_STORED, ToBytes("the end")},
    });
}

// What a folder holds: each name with its kind and contents (a link's target).
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> shot;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename();
        if (entry.is_symlink()) {
            shot[name] = "link to " + fs::read_symlink(entry.path()).string();
        } else {
            struct stat status;
            stat(entry.path().c_str(), &status);
            const Bytes bytes = ReadFile(entry.path());
            shot[name] = "mode " + std::to_string(status.st_mode & 07777) + ": " + std::string(bytes.begin(), bytes.end());
        }
    }
    return shot;
}

struct Outcome {
    RunResult result;
    std::map<std::string, std::string> folder;
};

// unquarrin with `arguments` in a fresh folder holding the archive, an
// output folder with a file and a link in it, and `settings` in force.
Outcome RunWith(const Bytes& archive, const UnpackTestSettings& settings, const std::vector<std::string>& arguments,
                const std::function<void()>& inChild = {}) {
    TempDir dir;
    WriteFile(dir / "ALL.QAR", archive);
    fs::create_directory(dir / "out");
    WriteFile(dir / "out/exists", "old");
    WriteFile(dir / "target", "outside");
    fs::create_symlink("../target", dir / "out/link");
    Outcome run;
    run.result = RunInChild(
        [&] {
            std::vector<std::string> words = {"unquarrin"};
            words.insert(words.end(), arguments.begin(), arguments.end());
            std::vector<char*> argv;
            for (std::string& word : words) argv.push_back(word.data());
            return UnquarrinMain(static_cast<int>(argv.size()), argv.data(), stdout, stderr, settings);
        },
        dir.path(), inChild);
    run.folder = Snapshot(dir / "out");
    const Bytes target = ReadFile(dir / "target");
    run.folder["(the link's target)"] = std::string(target.begin(), target.end());
    return run;
}

void OutputOnFullDevice() {
    const int full = open("/dev/full", O_WRONLY);
    dup2(full, STDOUT_FILENO);
}

#ifndef QUARRIN_SANITIZED
// For RunInChild's `inChild`: so few descriptors that files written ahead
// of their turn run out of them, where one at a time has enough.  (Not under
// the sanitizers: their checks need descriptors of their own, and fail when
// the workers have taken the last ones.)
void FewDescriptors() {
    constexpr rlimit FEW = {6, 6};
    if (setrlimit(RLIMIT_NOFILE, &FEW) != 0) FailInChild("cannot limit the descriptors");
}
#endif

TEST(EntriesAhead, EveryModeShowsTheSameOnAnyNumberOfWorkers) {
    struct Case {
        std::vector<std::string> arguments;
        std::function<void()> inChild;
    };
    const Case cases[] = {
        {{"-l", "ALL.QAR"}, {}},
        {{"-t", "ALL.QAR"}, {}},
        {{"-q", "-t", "ALL.QAR"}, {}},
        {{"-p", "ALL.QAR"}, {}},
        {{"-p", "ALL.QAR", "*.z", "-x", "cut*"}, {}},
        {{"-p", "ALL.QAR"}, OutputOnFullDevice},
        {{"-d", "out", "ALL.QAR"}, {}},
        {{"-f", "-d", "out", "ALL.QAR"}, {}},
        {{"-q", "-d", "out", "ALL.QAR", "t*", "nope", "-x", "*.z"}, {}},
        {{"-d", "out", "ALL.QAR"}, LimitFileSize(100000)},  // some files cannot be written whole
        {{"-d", "out", "ALL.QAR"}, OutputOnFullDevice},
#ifndef QUARRIN_SANITIZED
        // With -f every file waits for its turn, open: entries done again at their turn, alone.
        {{"-f", "-d", "out", "ALL.QAR"}, FewDescriptors},
#endif
    };
    const Bytes archive = EveryKindOfEntry();
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& word : c.arguments) shown += word + " ";
        UnpackTestSettings alone;
        alone.oneAtATime = true;
        const Outcome expected = RunWith(archive, alone, c.arguments, c.inChild);
        for (const int workers : {1, 2, 8}) {
            UnpackTestSettings settings;
            settings.workers = workers;
            const Outcome run = RunWith(archive, settings, c.arguments, c.inChild);
            EXPECT_EQ(expected.result.exitStatus, run.result.exitStatus) << shown << workers;
            EXPECT_EQ(expected.result.output, run.result.output) << shown << workers;
            EXPECT_EQ(expected.result.errors, run.result.errors) << shown << workers;
            EXPECT_EQ(expected.folder, run.folder) << shown << workers;
        }
    }
}

TEST(EntriesAhead, WithoutUnnamedFilesTheSameFilesArePutInPlace) {
    const Bytes archive = EveryKindOfEntry();
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-d", "out", "ALL.QAR"}, {"-f", "-d", "out", "ALL.QAR"}}) {
        UnpackTestSettings unnamed;
        unnamed.oneAtATime = true;
        const Outcome expected = RunWith(archive, unnamed, arguments);
        for (const int workers : {0, 8}) {
            UnpackTestSettings named;
            named.namedTemporaries = true;
            named.workers = workers;
            named.oneAtATime = workers == 0;
            const Outcome run = RunWith(archive, named, arguments);
            EXPECT_EQ(expected.result.exitStatus, run.result.exitStatus) << workers;
            EXPECT_EQ(expected.result.output, run.result.output) << workers;
            EXPECT_EQ(expected.result.errors, run.result.errors) << workers;
            EXPECT_EQ(expected.folder, run.folder) << workers;  // no temporary left
        }
    }
}

// Standard error on a pseudo-terminal, for the progress lines.  What the
// child shows there stays in the terminal's buffer (the lines of one large
// entry fit) until Shown reads it, once the child has gone.
class ErrorsOnTerminal {
public:
    ErrorsOnTerminal() {
        if (openpty(&terminal_, &device_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        fcntl(terminal_, F_SETFL, O_NONBLOCK);
    }
    ~ErrorsOnTerminal() {
        close(terminal_);
        close(device_);
    }
    std::function<void()> InChild() const {
        return [device = device_] { dup2(device, STDERR_FILENO); };
    }
    std::string Shown() const {
        std::string shown;
        char buffer[4096];
        for (ssize_t got; (got = read(terminal_, buffer, sizeof buffer)) > 0;) shown.append(buffer, got);
        return shown;
    }

private:
    int terminal_ = -1;
    int device_ = -1;
};

TEST(EntriesAhead, ProgressOnATerminalIsTheSameOnAnyNumberOfWorkers) {
    constexpr std::size_t LARGE = 16 * 1024 * 1024;
    Bytes literals;  // groups of eight literals, for an entry that every mode reads
    while (literals.size() < LARGE) {
        literals.push_back(0xFF);
        literals.insert(literals.end(), 8, 'z');
    }
    const Bytes archive = ExpectedArchive({{"small", ENTRY_STORED, Text(3000, 1)},
                                           {"BIG", ENTRY_STORED, Bytes(LARGE, 'b')},
                                           {"BIGZ", ENTRY_COMPRESSED, literals},
                                           {"packed", ENTRY_COMPRESSED, EncodeToStream(Text(9000, 2))},
                                           {"cut.z", ENTRY_COMPRESSED, {0x01, 'x', 0xEE}}});
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-t", "ALL.QAR"}, {"-l", "ALL.QAR"}, {"-p", "ALL.QAR"}, {"-d", "out", "ALL.QAR"}}) {
        std::string expectedShown;
        Outcome expected;
        for (const int workers : {0, 1, 2, 8}) {
            UnpackTestSettings settings;
            settings.workers = workers;
            settings.oneAtATime = workers == 0;
            const ErrorsOnTerminal terminal;
            const Outcome run = RunWith(archive, settings, arguments, terminal.InChild());
            const std::string shown = terminal.Shown();
            if (workers == 0) {
                EXPECT_NE(std::string::npos, shown.find("\rBIGZ: 100%")) << arguments[0];
                expectedShown = shown;
                expected = run;
                continue;
            }
            EXPECT_EQ(expectedShown, shown) << arguments[0] << " " << workers;
            EXPECT_EQ(expected.result.exitStatus, run.result.exitStatus) << arguments[0] << " " << workers;
            EXPECT_EQ(expected.result.output, run.result.output) << arguments[0] << " " << workers;
            EXPECT_EQ(expected.folder, run.folder) << arguments[0] << " " << workers;
        }
    }
}

// An extraction of small files and then one large entry, in a child with
// `settings`, stopped by `signalNumber` once `stopNow` says so; the files
// in the folder afterwards must each be whole, and nothing else be there.
void StopExtraction(const UnpackTestSettings& settings, int signalNumber,
                    const std::function<bool(const std::set<std::string>&)>& stopNow) {
    TempDir dir;
    std::vector<ExpectedEntry> entries;
    std::map<std::string, Bytes> whole;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "small" + std::to_string(i);
        whole[name] = Text(1000 + 100 * i, i);
        entries.push_back({name, ENTRY_COMPRESSED, EncodeToStream(whole[name])});
    }
    // 256 MiB of spaces from a 30 MiB stream.
    const std::size_t groups = 4 * 466034;
    entries.push_back({"BIG", ENTRY_COMPRESSED, SpacesStream(groups)});
    WriteFile(dir / "BIG.QAR", ExpectedArchive(entries));
    fs::create_directory(dir / "out");

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        RemoveTemporariesOnInterrupt();
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        char* argv[] = {const_cast<char*>("unquarrin"), const_cast<char*>("-d"), const_cast<char*>("out"),
                        const_cast<char*>("BIG.QAR"), nullptr};
        _exit(UnquarrinMain(4, argv, stdout, stderr, settings));
    }
    for (;;) {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir / "out"))
            names.insert(entry.path().filename());
        if (stopNow(names)) break;
        int status;
        if (waitpid(child, &status, WNOHANG) == child) GTEST_SKIP() << "finished before it was stopped";
    }
    kill(child, signalNumber);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber);
    for (const fs::directory_entry& entry : fs::directory_iterator(dir / "out")) {
        const std::string name = entry.path().filename();
        if (name == "BIG") {  // it may have been finished in time
            EXPECT_EQ(groups * 8 * MAX_MATCH, entry.file_size());
            continue;
        }
        ASSERT_TRUE(whole.count(name)) << name << " is not a whole file";
        EXPECT_EQ(whole[name], ReadFile(entry.path())) << name;
    }
}

// Whether a file pending in `folder` has no name while it is written (Linux's
// O_TMPFILE), so that even SIGKILL leaves nothing of it behind.
bool PendingFilesAreUnnamed(const fs::path& folder) {
    ExtractionFolder opened;
    PendingFile file;
    return opened.Open(folder) == 0 && file.Create(opened, false) == 0 && fs::is_empty(folder);
}

TEST(EntriesAhead, ARunKilledInTheMiddleLeavesOnlyWholeFiles) {
    if (const TempDir probe; !PendingFilesAreUnnamed(probe.path()))
        GTEST_SKIP() << "files are written under temporary names here, which SIGKILL leaves behind";
    UnpackTestSettings settings;
    settings.workers = 2;
    // Once every small file is in place the large one is being written.
    StopExtraction(settings, SIGKILL, [](const std::set<std::string>& names) { return names.size() >= 20; });
}

TEST(EntriesAhead, AnInterruptedRunWithTemporaryNamesLeavesNoTemporary) {
    for (const int workers : {0, 2}) {
        UnpackTestSettings settings;
        settings.namedTemporaries = true;
        settings.workers = workers;
        settings.oneAtATime = workers == 0;
        // Stopped as soon as the large entry's temporary appears, long before it is complete.
        StopExtraction(settings, SIGTERM, [](const std::set<std::string>& names) {
            int small = 0;
            bool temporary = false;
            for (const std::string& name : names) {
                small += name.rfind("small", 0) == 0;
                temporary = temporary || name[0] == '.';
            }
            return small == 20 && temporary;
        });
    }
}

}  // namespace
