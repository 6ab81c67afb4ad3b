// End-to-end runs of the built unquarrin, on archives that the built Quarrin
// wrote and on damaged and hostile archives made by hand.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "archive/archive_format.h"
#include "test_support.h"

using namespace quarrin;

namespace {

namespace fs = std::filesystem;

// Puts the path of the built program in front of the arguments as argv[0] and hands the rest to
// RunProcess. The inChild hook is how single tests change the process that becomes unquarrin, such
// as its umask, its standard output or its file size limit, without changing the test program
// itself.
RunResult RunUnquarrin(const std::vector<std::string>& arguments, const std::string& workingDir,
                       const std::function<void()>& inChild = {}) {
    std::vector<std::string> argv = {UNQUARRIN_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProcess(argv, workingDir, inChild);
}

// The names in `folder`, hidden ones (a leftover temporary) included.
std::set<std::string> NamesIn(const std::string& folder) {
    std::set<std::string> names;
    // Directory iteration comes in no defined order, so the names go into a sorted set that
    // compares equal whatever the file system returns. A folder that does not exist makes the
    // iterator throw, so a check that NamesIn is empty also shows that the folder is there.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

// `count` random bytes and then their first 40 again: a repeat `count`
// bytes back, just within the coder's reach of 4078 or just beyond it.
Bytes RepeatAfter(std::size_t count) {
    Bytes bytes = RandomBytes(count, static_cast<unsigned>(count));
    bytes.insert(bytes.end(), bytes.begin(), bytes.begin() + 40);
    return bytes;
}

// One file to archive. The name serves both as the file name under in/ and as the entry name the
// tests expect to find in the archive.
struct InputFile {
    std::string name;
    Bytes data;
};

// Gathers the sizes and patterns where a round trip is most likely to slip: nothing, one byte, two
// bytes, long runs, text, noise and repeats around the coder's reach. The number of files is
// written out in the -t verdict that EveryFileComesBackByteForByte expects, so adding one here
// means changing that text too.
std::vector<InputFile> RoundTripInputs() {
    std::string text;
    for (int line = 0; line < 200; ++line)
        text += "Line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog.\n";
    // These 12293 bytes hold three full periods of 4078 (12234 bytes) and 59 bytes of a fourth, so
    // the repeat at that distance is met again and again and not just once.
    Bytes periodic(3 * 4096 + 5);
    // The remainder is taken before the multiplication, so the pattern starts over every 4078
    // bytes: index 4077 gives 28539, which the cast cuts to 123, and index 4078 gives 0 again,
    // like index 0.
    for (std::size_t i = 0; i < periodic.size(); ++i) periodic[i] = static_cast<unsigned char>(i % 4078 * 7);
    // Sorted by name, which is the order Quarrin archives them in: the 40
    // spaces leave ring bytes behind that change the stream of the 9 bytes
    // after them, and both must still come back.
    return {
        {"00.SPACES", Bytes(40, ' ')},
        {"01.CARRY", {0x62, 0x20, 0x20, 0x62, 0x61, 0x61, 0x20, 0x20, 0x20}},
        {"EMPTY", {}},
        {"ONE", {'x'}},
        {"TWO", {'x', 'y'}},
        {"RUN", Bytes(10000, 'a')},
        {"ZEROS", Bytes(5000, 0)},
        {"TEXT", ToBytes(text)},
        {"RANDOM", RandomBytes(20000, 1)},
        {"REACH.4077", RepeatAfter(4077)},
        {"REACH.4078", RepeatAfter(4078)},
        {"REACH.4079", RepeatAfter(4079)},
        {"PERIOD.4078", periodic},
    };
}

// Archives `files` with Quarrin at threshold 1 (every file of two bytes or
// more compressed) into dir/ALL.QAR, in one run.
void ArchiveWithQuarrin(const TempDir& dir, const std::vector<InputFile>& files) {
    // create_directory makes a single level and the files are written straight into it, so this
    // has to come before the loop.
    fs::create_directory(dir / "in");
    for (const InputFile& file : files) WriteFile(dir / "in/" + file.name, file.data);
    const RunResult run = RunProcess({QUARRIN_PATH, "in/*", "ALL.QAR", "-1"}, dir.path());
    // A failed ASSERT returns from this helper alone, and the calling test runs on. The failures
    // that follow in the caller then stem from the archive that was not written, so read this
    // message first.
    ASSERT_EQ(0, run.exitStatus) << run.output;
}

// Takes one archive through -t, -l and extraction in turn. The first two check what is reported
// about the entries, the last compares the files themselves, byte for byte and by name.
TEST(UnquarrinRoundTrip, EveryFileComesBackByteForByte) {
    TempDir dir;
    const std::vector<InputFile> files = RoundTripInputs();
    ArchiveWithQuarrin(dir, files);
    const std::string archive = dir / "ALL.QAR";

    const RunResult test = RunUnquarrin({"-t", archive}, dir.path());
    EXPECT_EQ(0, test.exitStatus) << test.errors;
    EXPECT_EQ("", test.errors);
    // The verdict comes after the line for each entry, so it is searched for and not compared with
    // the whole output. The 13 is the number of files in RoundTripInputs.
    EXPECT_NE(std::string::npos, test.output.find(archive + ": sound, 13 entries\n")) << test.output;

    const RunResult list = RunUnquarrin({"-l", archive}, dir.path());
    EXPECT_EQ(0, list.exitStatus) << list.errors;
    for (const InputFile& file : files) {
        // Each line ends in the size when extracted, then the ratio.
        const std::size_t line = list.output.find(file.name + " ");
        // This has to stop the test: with npos as the start, the substr below would throw.
        ASSERT_NE(std::string::npos, line) << file.name;
        // Cuts out the line of this one entry, so that a size or a method from a neighbouring line
        // cannot satisfy the two checks below.
        const std::string rest = list.output.substr(line, list.output.find('\n', line) - line);
        EXPECT_NE(std::string::npos, rest.find(" " + std::to_string(file.data.size()) + "  ")) << rest;
        // At threshold 1, EMPTY and ONE are stored, while TWO, with its 2 bytes, is the smallest
        // file that gets compressed.
        EXPECT_NE(std::string::npos, rest.find(file.data.size() >= 2 ? "compressed" : "stored")) << rest;
    }

    fs::create_directory(dir / "out");
    // With no -d the files land in the working directory, which is out here. The archive is one
    // level up, so it is named by its full path and not as ALL.QAR.
    const RunResult extract = RunUnquarrin({archive}, dir / "out");  // into the current folder
    EXPECT_EQ(0, extract.exitStatus) << extract.errors;
    EXPECT_EQ("", extract.errors);
    std::set<std::string> expectedNames;
    for (const InputFile& file : files) {
        expectedNames.insert(file.name);
        EXPECT_EQ(file.data, ReadFile(dir / "out/" + file.name)) << file.name;
    }
    EXPECT_EQ(expectedNames, NamesIn(dir / "out"));  // and no temporary left behind
}

// With -p the entries follow each other on standard output with nothing between them, so the
// expected output is simply the contents joined in archive order.
TEST(UnquarrinRoundTrip, PrintWritesEveryFileByteForByteInArchiveOrder) {
    TempDir dir;
    const std::vector<InputFile> files = RoundTripInputs();
    ArchiveWithQuarrin(dir, files);
    std::map<std::string, Bytes> byName;  // the archive's order: sorted by name
    for (const InputFile& file : files) byName[file.name] = file.data;
    Bytes expected;
    // A map is walked in key order, which gives the sorted order of the archive although
    // RoundTripInputs lists its files differently: PERIOD.4078 is last there but comes before
    // RANDOM here.
    for (const auto& [name, data] : byName) expected.insert(expected.end(), data.begin(), data.end());

    const RunResult all = RunUnquarrin({"-p", "ALL.QAR"}, dir.path());
    EXPECT_EQ(0, all.exitStatus) << all.errors;
    EXPECT_EQ("", all.errors);
    EXPECT_EQ(expected, ToBytes(all.output));

    // An entry from the middle of the archive must come out the same when the entries before it
    // are not asked for.
    const RunResult one = RunUnquarrin({"-p", "ALL.QAR", "PERIOD.4078"}, dir.path());
    EXPECT_EQ(0, one.exitStatus) << one.errors;
    EXPECT_EQ(byName["PERIOD.4078"], ToBytes(one.output));
}

// The words name C before A, yet A is extracted first: the archive decides the order and the words
// just select. The word that matches nothing costs the exit status but does not hold back the
// entries that the others match.
TEST(UnquarrinRoundTrip, NamedEntriesOnlyAndANameNotInTheArchive) {
    TempDir dir;
    ArchiveWithQuarrin(dir, {{"A", ToBytes("first")}, {"B", ToBytes("second")}, {"C", ToBytes("third")}});
    fs::create_directory(dir / "out");
    const RunResult run = RunUnquarrin({"-d", "out", "ALL.QAR", "C", "NOPE", "A"}, dir.path());
    EXPECT_EQ(1, run.exitStatus);
    EXPECT_EQ("unquarrin: NOPE: matches no entry\n", run.errors);
    EXPECT_EQ("A: extracted, 5 bytes\nC: extracted, 5 bytes\n", run.output);
    EXPECT_EQ((std::set<std::string>{"A", "C"}), NamesIn(dir / "out"));
    EXPECT_EQ(ToBytes("third"), ReadFile(dir / "out/C"));
}

// The names at the start of each line of `output`, up to the first ' ' or
// ':', but for its last line (a total or a verdict).
std::vector<std::string> LeadingNames(const std::string& output) {
    std::vector<std::string> names;
    std::istringstream lines(output);
    // With neither a space nor a colon in the line, find_first_of gives npos and substr keeps the
    // whole line. A name that itself holds one of the two would be cut short, so the callers use
    // names without them.
    for (std::string line; std::getline(lines, line);) names.push_back(line.substr(0, line.find_first_of(" :")));
    // The total or verdict is printed even when no entry was selected, so a listing of nothing
    // comes out as an empty vector. The check keeps pop_back away from output with no lines, where
    // it would be undefined.
    if (!names.empty()) names.pop_back();
    return names;
}

// Runs every set of words through -l, -t, -p and -d and expects the same selection, the same
// messages and the same status each time, so that the modes cannot drift apart in how they read
// patterns.
TEST(UnquarrinSelection, PatternsSelectTheSameEntriesInEveryMode) {
    TempDir dir;
    // In the archive's order; each file holds its own name, so that -p shows
    // which entries it wrote.
    const std::vector<std::string> names = {"a.txt", "ab.TXT", "b.txt", "c.dat", "x1", "x[1]"};
    std::vector<InputFile> files;
    for (const std::string& name : names) files.push_back({name, ToBytes(name + "\n")});
    ArchiveWithQuarrin(dir, files);

    // The selected names are given in archive order, since they are compared line by line with the
    // listing. Status 1 is expected exactly where errors is not empty.
    struct Case {
        std::vector<std::string> words;  // after the archive
        std::vector<std::string> selected;
        std::string errors;
    };
    // Words after -x exclude and words before it select; with no word before it, the choice starts
    // from all entries. So -x *.txt x* drops a.txt and b.txt, then x1 and x[1], and leaves ab.TXT
    // and c.dat. Unmatched words are reported in the order they were given.
    const Case cases[] = {
        {{"b.txt"}, {"b.txt"}, ""},
        {{"*"}, names, ""},
        {{"*.txt"}, {"a.txt", "b.txt"}, ""},  // case-sensitive
        {{"?????"}, {"a.txt", "b.txt", "c.dat"}, ""},
        {{"[ac]*"}, {"a.txt", "ab.TXT", "c.dat"}, ""},
        {{"x[1]"}, {"x1", "x[1]"}, ""},  // the set, and the name itself
        {{"c.dat", "a*"}, {"a.txt", "ab.TXT", "c.dat"}, ""},  // archive order, once each
        {{"*.zip"}, {}, "unquarrin: *.zip: matches no entry\n"},
        {{"c.dat", "NOPE", "*.zip"},
         {"c.dat"},
         "unquarrin: NOPE: matches no entry\nunquarrin: *.zip: matches no entry\n"},
        {{"-x", "*.txt", "x*"}, {"ab.TXT", "c.dat"}, ""},
        {{"*.txt", "-x", "b*"}, {"a.txt"}, ""},
        {{"-x", "*.zip"}, names, ""},  // an exclude that matches nothing is no failure
    };
    for (const Case& c : cases) {
        std::string printed;
        // Each file holds its own name and a newline, so the output expected of -p can be built
        // from the selected names alone.
        for (const std::string& name : c.selected) printed += name + "\n";
        const int status = c.errors.empty() ? 0 : 1;
        std::string shown;
        for (const std::string& word : c.words) shown += word + " ";

        std::vector<std::string> list = {"-l", "ALL.QAR"};
        list.insert(list.end(), c.words.begin(), c.words.end());
        const RunResult listed = RunUnquarrin(list, dir.path());
        EXPECT_EQ(status, listed.exitStatus) << shown;
        EXPECT_EQ(c.errors, listed.errors) << shown;
        EXPECT_EQ(c.selected, LeadingNames(listed.output)) << shown;

        // The same vector serves the next modes with its first word replaced; the archive name and
        // the patterns stay where they are.
        list[0] = "-t";
        const RunResult tested = RunUnquarrin(list, dir.path());
        EXPECT_EQ(status, tested.exitStatus) << shown;
        EXPECT_EQ(c.errors, tested.errors) << shown;
        EXPECT_EQ(c.selected, LeadingNames(tested.output)) << shown;

        list[0] = "-p";
        const RunResult print = RunUnquarrin(list, dir.path());
        EXPECT_EQ(status, print.exitStatus) << shown;
        EXPECT_EQ(c.errors, print.errors) << shown;
        EXPECT_EQ(printed, print.output) << shown;

        // A folder of its own for each case, because files left by an earlier case would count as
        // selected and would also make the extraction fail as already existing.
        TempDir out;
        // The slot that held the mode takes the folder, and -d then goes in front of it, giving
        // -d, folder, ALL.QAR, words. This rebuilds the vector for good, so it has to be the last
        // of the four runs.
        list[0] = out.path();
        list.insert(list.begin(), "-d");
        const RunResult extracted = RunUnquarrin(list, dir.path());
        EXPECT_EQ(status, extracted.exitStatus) << shown;
        EXPECT_EQ(c.errors, extracted.errors) << shown;
        EXPECT_EQ(std::set<std::string>(c.selected.begin(), c.selected.end()), NamesIn(out.path())) << shown;
    }
}

// A stored A.TXT (abc) and a compressed B.DAT (abc as a stream); data at 4
// and 7, the directory at 11, record 1 at 29.
const Bytes GOOD = ExpectedArchive({{"A.TXT", 0, ToBytes("abc")}, {"B.DAT", 1, {0x07, 'a', 'b', 'c'}}});

// One way to damage an archive, with the complete message it must cause. The title just labels a
// failed check.
struct DamagedCase {
    const char* title;
    Bytes archive;
    std::string message;  // the line on stderr, after "unquarrin: "
};

// Each damaged archive goes through all four modes, and the message has to be the same in each.
// None of them may leave a file behind, not even for C.DAT, whose stream yields one good byte
// before it breaks off.
TEST(UnquarrinDamage, EveryModeExitsOneAndSaysWhatIsWrong) {
    Bytes extraByte = GOOD;
    // The new byte goes between the header and the first entry's data. The directory still gives
    // sizes of 3 and 4, which make 7, while 8 bytes now stand before it.
    extraByte.insert(extraByte.begin() + 4, 'x');
    // The numbers in the messages follow from the layout of GOOD. Cut to 30 bytes, it keeps 26
    // after the 4-byte header, while two records of 18 need 36. The flags of record 1 lie 13 bytes
    // into it, at 42. C.DAT starts at 4 and has 3 bytes, so its stream ends at 7, where a
    // reference still lacks its second byte.
    const DamagedCase cases[] = {
        {"too short", {0x00, 0x01}, "BAD.QAR: too short: 2 bytes, less than the 4-byte header"},
        {"unfinished",
         {0x00, 0x01, 0x00, 0x01, 'a', 'b', 'c'},
         "BAD.QAR: unfinished: the header still reads 00 01 00 01 and no directory fits, so the archiver stopped "
         "before it wrote the directory"},
        {"truncated directory", Bytes(GOOD.begin(), GOOD.begin() + 30),
         "BAD.QAR: truncated: the header announces 2 entries, whose directory takes 36 bytes, but only 26 bytes "
         "follow the header"},
        {"sizes that do not add up", extraByte,
         "BAD.QAR: the entry sizes add up to 7 bytes, but 8 bytes stand between the header and the directory"},
        {"bad flags", Patched(GOOD, 29 + 13, {2}),
         "BAD.QAR: directory record 1 (offset 29): flags 2, neither 0 (stored) nor 1 (compressed)"},
        {"not an archive", {'P', 'K', 0x03, 0x04, 0x14, 0x00},
         "BAD.QAR: not a Quarrin archive: version word 0x0403, not 0x0100"},
        {"stream cut mid-item", ExpectedArchive({{"C.DAT", 1, {0x01, 'a', 0xEE}}}),
         "C.DAT: the compressed stream ends inside an item (archive offset 7)"},
    };
    for (const DamagedCase& c : cases) {
        // The first list names its type so that the loop has an element type to work with; the
        // bare braces after it are converted to the same type.
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"-l", "BAD.QAR"}, {"-t", "BAD.QAR"}, {"-p", "BAD.QAR"}, {"-d", "out", "BAD.QAR"}}) {
            // Every run starts in a new folder, so an empty out afterwards speaks for this run and
            // not for an earlier one.
            TempDir dir;
            WriteFile(dir / "BAD.QAR", c.archive);
            fs::create_directory(dir / "out");
            const RunResult run = RunUnquarrin(arguments, dir.path());
            EXPECT_EQ(1, run.exitStatus) << c.title << ' ' << arguments[0];
            EXPECT_EQ("unquarrin: " + c.message + "\n", run.errors) << c.title << ' ' << arguments[0];
            EXPECT_TRUE(NamesIn(dir / "out").empty()) << c.title;  // not even a temporary
        }
    }
}

TEST(UnquarrinDamage, TestNamesEachSoundEntryAndGivesAVerdict) {
    TempDir dir;
    WriteFile(dir / "GOOD.QAR", GOOD);
    const RunResult sound = RunUnquarrin({"-t", "GOOD.QAR"}, dir.path());
    EXPECT_EQ(0, sound.exitStatus);
    EXPECT_EQ("A.TXT: ok, stored, 3 bytes\nB.DAT: ok, compressed, 4 bytes expand to 3\nGOOD.QAR: sound, 2 entries\n",
              sound.output);

    // The flag byte 0x00 announces a reference, which takes two bytes, and only 0xDC follows. The
    // sound A.TXT is still reported, and the verdict counts the failures against all entries.
    WriteFile(dir / "CUT.QAR", ExpectedArchive({{"A.TXT", 0, ToBytes("abc")}, {"C.DAT", 1, {0x00, 0xDC}}}));
    const RunResult cut = RunUnquarrin({"-t", "CUT.QAR"}, dir.path());
    EXPECT_EQ(1, cut.exitStatus);
    EXPECT_EQ("A.TXT: ok, stored, 3 bytes\nCUT.QAR: damaged, 1 of 2 entries failed\n", cut.output);
}

TEST(UnquarrinDamage, ArchiveThatCannotBeOpened) {
    TempDir dir;
    const RunResult missing = RunUnquarrin({"-l", "missing.qar"}, dir.path());
    EXPECT_EQ(1, missing.exitStatus);
    EXPECT_EQ("unquarrin: missing.qar: cannot open: No such file or directory\n", missing.errors);
    // A folder can be opened for reading on Linux, and the failure then shows up only at the first
    // read. The program must still report it as an archive that cannot be opened.
    const RunResult folder = RunUnquarrin({"-t", "."}, dir.path());
    EXPECT_EQ(1, folder.exitStatus);
    EXPECT_EQ("unquarrin: .: cannot open: Is a directory\n", folder.errors);
}

// Windows refuses these (windows_names.h); here they are names like any other.
TEST(UnquarrinSafety, NamesThatOnlyWindowsRefusesAreExtractedHere) {
    TempDir dir;
    const std::set<std::string> names = {"CON", "nul.txt", "a:b", "name.", "name ", "q?", "t\x01"};
    std::vector<ExpectedEntry> entries;
    // Each file holds its own name, so two names that ended up in one file would show in the
    // contents as well as in the count.
    for (const std::string& name : names) entries.push_back({name, 0, ToBytes(name)});
    WriteFile(dir / "WINDOWS.QAR", ExpectedArchive(entries));
    // The folder out does not exist yet, and the program creates it. -q removes the line for each
    // entry, which keeps raw names out of the output.
    const RunResult run = RunUnquarrin({"-q", "-d", "out", "WINDOWS.QAR"}, dir.path());
    EXPECT_EQ(0, run.exitStatus);
    EXPECT_EQ("", run.errors);
    EXPECT_EQ(names, NamesIn(dir / "out"));
    for (const std::string& name : names) EXPECT_EQ(ToBytes(name), ReadFile(dir / "out/" + name)) << name;
}

// Each hostile name is refused by itself and costs the exit status, while ok.txt is extracted as
// usual. The folders around the target are then checked for anything that slipped out.
TEST(UnquarrinSafety, NamesThatWouldLeaveTheFolderAreRefusedAndTheRestExtracted) {
    const std::string absolute = "/tmp/x";
    // Another program may have left a file of that name on the machine, so the test compares
    // before and after and does not insist that it is absent.
    const bool absoluteExisted = FileExists(absolute);
    TempDir dir;
    WriteFile(dir / "HOSTILE.QAR",
              ExpectedArchive({{"../x", 0, ToBytes("evil")},
                               {absolute, 0, ToBytes("evil")},
                               {"a/b", 0, ToBytes("evil")},
                               {"a\\b", 0, ToBytes("evil")},
                               {"..", 0, ToBytes("evil")},
                               {".", 0, {}},
                               {"ok.txt", 0, ToBytes("fine")}}));
    fs::create_directories(dir / "out/a");  // so that a/b would have somewhere to go
    // The order matters. The first run creates ok.txt, so the second can extract it again only
    // because of -f. The refusals must be the same in both: force replaces files but does not lift
    // the checks on names.
    for (const bool force : {false, true}) {
        std::vector<std::string> arguments = {"-d", "out", "HOSTILE.QAR"};
        if (force) arguments.insert(arguments.begin(), "-f");
        const RunResult run = RunUnquarrin(arguments, dir.path());
        EXPECT_EQ(1, run.exitStatus) << force;
        EXPECT_EQ(
            "unquarrin: ../x: refused: a name with a path separator could leave the folder\n"
            "unquarrin: /tmp/x: refused: an absolute name would leave the folder\n"
            "unquarrin: a/b: refused: a name with a path separator could leave the folder\n"
            "unquarrin: a\\b: refused: a name with a path separator could leave the folder\n"
            "unquarrin: ..: refused: the name stands for a folder, not a file\n"
            "unquarrin: .: refused: the name stands for a folder, not a file\n",
            run.errors)
            << force;
        EXPECT_EQ("ok.txt: extracted, 4 bytes\n", run.output) << force;
        // An extracted ../x would appear here, next to out.
        EXPECT_EQ((std::set<std::string>{"HOSTILE.QAR", "out"}), NamesIn(dir.path()));
        EXPECT_EQ((std::set<std::string>{"a", "ok.txt"}), NamesIn(dir / "out"));
        EXPECT_TRUE(NamesIn(dir / "out/a").empty());
        EXPECT_EQ(absoluteExisted, FileExists(absolute));
    }
    // -t reports the same names as unsafe.
    const RunResult test = RunUnquarrin({"-t", "HOSTILE.QAR"}, dir.path());
    // Testing writes no file, yet it applies the same name checks: the six names refused above
    // count as failed although their data is sound.
    EXPECT_EQ(1, test.exitStatus);
    EXPECT_EQ("ok.txt: ok, stored, 4 bytes\nHOSTILE.QAR: damaged, 6 of 7 entries failed\n", test.output);
}

// The two runs build on each other. The first leaves A.TXT alone and creates B.DAT, so the second
// finds both in place and has to replace both.
TEST(UnquarrinSafety, ExistingFileSurvivesWithoutForceAndIsReplacedWithIt) {
    TempDir dir;
    WriteFile(dir / "A.QAR", GOOD);
    fs::create_directory(dir / "out");
    WriteFile(dir / "out/A.TXT", "old contents");
    const RunResult kept = RunUnquarrin({"-d", "out", "A.QAR"}, dir.path());
    EXPECT_EQ(1, kept.exitStatus);
    EXPECT_EQ("unquarrin: A.TXT: already exists, not overwritten (-f replaces it)\n", kept.errors);
    EXPECT_EQ("B.DAT: extracted, 3 bytes\n", kept.output);  // the others are still extracted
    EXPECT_EQ(ToBytes("old contents"), ReadFile(dir / "out/A.TXT"));

    const RunResult replaced = RunUnquarrin({"-f", "-d", "out", "A.QAR"}, dir.path());
    EXPECT_EQ(0, replaced.exitStatus) << replaced.errors;
    EXPECT_EQ(ToBytes("abc"), ReadFile(dir / "out/A.TXT"));
    EXPECT_EQ(ToBytes("abc"), ReadFile(dir / "out/B.DAT"));
    // The set also shows that replacing a file leaves no temporary next to it.
    EXPECT_EQ((std::set<std::string>{"A.TXT", "B.DAT"}), NamesIn(dir / "out"));
}

TEST(UnquarrinSafety, SymbolicLinksInTheFolderAreNeverWrittenThrough) {
    TempDir dir;
    WriteFile(dir / "A.QAR", GOOD);
    WriteFile(dir / "target", "outside the folder");
    fs::create_directory(dir / "out");
    // The link's target is resolved from the folder the link is in, so ../target means the file
    // written above, and ../nowhere below would be a new file next to it.
    fs::create_symlink("../target", dir / "out/A.TXT");
    fs::create_symlink("../nowhere", dir / "out/B.DAT");  // dangling
    const RunResult kept = RunUnquarrin({"-d", "out", "A.QAR"}, dir.path());
    EXPECT_EQ(1, kept.exitStatus);
    EXPECT_EQ(
        "unquarrin: A.TXT: already exists, not overwritten (-f replaces it)\n"
        "unquarrin: B.DAT: already exists, not overwritten (-f replaces it)\n",
        kept.errors);
    // Without -f a link counts as an existing file, even the dangling one, which a check that
    // follows links would take for a free name.
    EXPECT_TRUE(fs::is_symlink(dir / "out/A.TXT"));
    EXPECT_TRUE(fs::is_symlink(dir / "out/B.DAT"));

    const RunResult replaced = RunUnquarrin({"-f", "-d", "out", "A.QAR"}, dir.path());
    EXPECT_EQ(0, replaced.exitStatus) << replaced.errors;
    for (const char* name : {"out/A.TXT", "out/B.DAT"}) {
        EXPECT_FALSE(fs::is_symlink(dir / name)) << name;  // the link itself was replaced
        EXPECT_EQ(ToBytes("abc"), ReadFile(dir / name)) << name;
    }
    // Had the data gone through the links, target would now hold abc and nowhere would exist.
    EXPECT_EQ(ToBytes("outside the folder"), ReadFile(dir / "target"));
    EXPECT_FALSE(FileExists(dir / "nowhere"));
}

// Covers both ways of writing an entry, copied and decoded. SMALL, with 4 bytes, stays below the
// limit of 20, which shows that the limit itself does not stop the program.
TEST(UnquarrinSafety, AFailedWriteLeavesNoHalfWrittenFile) {
    TempDir dir;
    WriteFile(dir / "BIG.QAR", ExpectedArchive({{"SMALL", 0, ToBytes("fits")},
                                                {"STORED", 0, Bytes(100000, 's')},
                                                {"COMPRESSED", 1, {0x00, 0xDC, 0xFF, 0xDC, 0xFF}}}));  // 36 spaces
    fs::create_directory(dir / "out");
    // The limit counts what is written, not what is read: COMPRESSED is a stream of 5 bytes but
    // expands to two references of 18 bytes, 36 in all, so it fails part of the way through.
    const RunResult run = RunUnquarrin({"-d", "out", "BIG.QAR"}, dir.path(), LimitFileSize(20));
    EXPECT_EQ(1, run.exitStatus);
    EXPECT_EQ(
        "unquarrin: STORED: cannot write: File too large\n"
        "unquarrin: COMPRESSED: cannot write: File too large\n",
        run.errors);
    EXPECT_EQ((std::set<std::string>{"SMALL"}), NamesIn(dir / "out"));
    EXPECT_EQ(ToBytes("fits"), ReadFile(dir / "out/SMALL"));
}

// Sends SIGTERM in the middle of a write and expects the folder to be empty afterwards. This needs
// the child's process id while it runs, so the test forks for itself and does not use
// RunUnquarrin.
TEST(UnquarrinSafety, AnInterruptedExtractionLeavesNoTemporary) {
    TempDir dir;
    // 64 MiB of spaces from a 7.5 MiB stream.
    WriteFile(dir / "BIG.QAR", ExpectedArchive({{"SPACES", 1, SpacesStream(466034)}}));
    fs::create_directory(dir / "out");

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit leaves without flushing the stdio buffers and running the exit handlers that the
        // child copied from the test program. The codes 126 and 127 tell a failed chdir from a
        // failed exec.
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        execl(UNQUARRIN_PATH, UNQUARRIN_PATH, "-d", "out", "BIG.QAR", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Stop it as soon as it holds the file it writes open, long before it is
    // complete: an unnamed file shows in /proc as the folder's "/#inode
    // (deleted)", a temporary under its hidden name.
    const std::string fds = "/proc/" + std::to_string(child) + "/fd";
    // The links in /proc show resolved paths, so the folder's path has to be made canonical before
    // they are compared. The slash at the end keeps a handle on the folder itself from counting as
    // a file in it.
    const std::string out = fs::canonical(dir / "out").string() + "/";
    bool seen = false;
    while (!seen) {
        // The child may close a descriptor or exit while the loop looks at it. The error code
        // takes up such failures, and the next round looks again.
        std::error_code ignored;
        for (const fs::directory_entry& fd : fs::directory_iterator(fds, ignored))
            seen = seen || fs::read_symlink(fd.path(), ignored).string().rfind(out, 0) == 0;
        int status;
        // waitpid is asked only while nothing has been seen. It reaps a child that has ended, and
        // its process id must not be signalled after that. A child that was too fast makes the
        // test skip, since there was nothing left to interrupt.
        if (!seen && waitpid(child, &status, WNOHANG) == child) GTEST_SKIP() << "finished before it was stopped";
    }
    // The child has not been reaped at this point, so its process id cannot have passed to another
    // process, even if it has just ended.
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    // The process must die of the signal itself. An ordinary exit, even with a failure status,
    // would not pass.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(std::set<std::string>{}, NamesIn(dir / "out"));
}

// Root gets past the permission bits, so these runs need the DropPrivileges hook to meet the
// refusals at all.
TEST(UnquarrinSafety, FolderThatCannotBeWrittenOrCreated) {
    TempDir dir;
    // Without its privileges the child must still be able to enter this folder and read the
    // archive in it, so the folder is opened to everyone.
    fs::permissions(dir.path(), fs::perms::all);
    WriteFile(dir / "A.QAR", GOOD);
    fs::create_directory(dir / "locked");
    // The mode is 0505: the folder can be listed and entered, but no file can be created in it.
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    const RunResult locked = RunUnquarrin({"-d", "locked", "A.QAR", "A.TXT"}, dir.path(), DropPrivileges);
    EXPECT_EQ(1, locked.exitStatus);
    EXPECT_EQ("unquarrin: A.TXT: cannot create a temporary file in locked: Permission denied\n", locked.errors);
    // The folder to be created is itself inside locked, so this fails one step earlier, before
    // there is any entry to extract, and the message names the folder and not a file.
    const RunResult inLocked = RunUnquarrin({"-d", "locked/new", "A.QAR"}, dir.path(), DropPrivileges);
    EXPECT_EQ(1, inLocked.exitStatus);
    EXPECT_EQ("unquarrin: locked/new: cannot create the folder: Permission denied\n", inLocked.errors);

    // A drop folder: writable, but not readable.
    fs::create_directory(dir / "drop");
    // The mode is 0703, where others may enter and create files but not list. Extraction must
    // therefore not depend on opening the folder for reading.
    fs::permissions(dir / "drop", fs::perms::owner_all | fs::perms::others_write | fs::perms::others_exec);
    const RunResult dropped = RunUnquarrin({"-d", "drop", "A.QAR", "A.TXT"}, dir.path(), DropPrivileges);
    EXPECT_EQ(0, dropped.exitStatus) << dropped.errors;
    EXPECT_TRUE(FileExists(dir / "drop/A.TXT"));
}

// Lets the program create folders along several kinds of path, then checks the mode of the ones it
// made.
TEST(UnquarrinFolder, MissingFoldersAreCreatedWithTheUmaskApplied) {
    TempDir dir;
    WriteFile(dir / "A.QAR", GOOD);
    fs::create_directory(dir / "there");
    fs::create_directory_symlink("there", dir / "link");
    // The paths cover a doubled and a trailing slash, a folder that is partly there, a link to a
    // folder and an absolute path. A link in the middle is followed, so link/out appears as
    // there/out in the list further down.
    const std::vector<std::string> folders = {"new/deeper//out/", "there/new", "link/out", dir / "absolute/out"};
    for (const std::string& folder : folders) {
        // The umask is set in the child, so the folders that the test makes for itself keep the
        // modes they would have had.
        const RunResult run = RunUnquarrin({"-d", folder, "A.QAR"}, dir.path(), [] { umask(027); });
        EXPECT_EQ(0, run.exitStatus) << folder << ": " << run.errors;
        EXPECT_EQ("", run.errors) << folder;
        const std::string path = folder.front() == '/' ? folder : dir / folder;
        EXPECT_EQ(ToBytes("abc"), ReadFile(path + "/B.DAT")) << folder;
    }
    for (const char* folder : {"new", "new/deeper", "new/deeper/out", "there/new", "there/out", "absolute/out"}) {
        struct stat status;
        ASSERT_EQ(0, stat((dir / folder).c_str(), &status)) << folder;
        // 0777 with the bits of 027 removed is 0750. The mask 07777 takes in the set-id and sticky
        // bits as well, so a stray one of those would fail the check.
        EXPECT_EQ(0750u, status.st_mode & 07777) << folder;
    }
}

// The message names the part of the path that stands in the way, not the whole path:
// file/sub/deeper is reported as file. A dangling link counts as something that exists, so no
// folder is created through it.
TEST(UnquarrinFolder, APartOfThePathThatIsNoFolderIsAnError) {
    TempDir dir;
    WriteFile(dir / "A.QAR", GOOD);
    WriteFile(dir / "file", "not a folder");
    fs::create_symlink("nowhere", dir / "dangling");
    const struct {
        std::string folder;
        std::string errors;
    } cases[] = {
        {"file", "unquarrin: file: exists and is not a folder\n"},
        {"file/sub/deeper", "unquarrin: file: exists and is not a folder\n"},
        {"dangling/sub", "unquarrin: dangling: exists and is not a folder\n"},
        {"", "unquarrin: : cannot create the folder: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        const RunResult run = RunUnquarrin({"-d", c.folder, "A.QAR"}, dir.path());
        EXPECT_EQ(1, run.exitStatus) << c.folder;
        EXPECT_EQ(c.errors, run.errors) << c.folder;
        EXPECT_EQ("", run.output) << c.folder;
    }
    // The folder still holds just what the test put there. In particular, nowhere, the target of
    // the dangling link, was not created.
    EXPECT_EQ((std::set<std::string>{"A.QAR", "dangling", "file"}), NamesIn(dir.path()));
    EXPECT_EQ(ToBytes("not a folder"), ReadFile(dir / "file"));
}

// The runs share the folder out: the first extraction fills it, and the next one relies on finding
// A.TXT there.
TEST(UnquarrinQuiet, NoLineForAnEntryThatWentWellButProblemsStill) {
    TempDir dir;
    WriteFile(dir / "A.QAR", GOOD);
    const RunResult tested = RunUnquarrin({"-q", "-t", "A.QAR"}, dir.path());
    EXPECT_EQ(0, tested.exitStatus);
    EXPECT_EQ("A.QAR: sound, 2 entries\n", tested.output);  // the verdict stays
    EXPECT_EQ("", tested.errors);

    const RunResult extracted = RunUnquarrin({"-q", "-d", "out", "A.QAR"}, dir.path());
    EXPECT_EQ(0, extracted.exitStatus);
    EXPECT_EQ("", extracted.output);
    EXPECT_EQ("", extracted.errors);
    EXPECT_EQ(ToBytes("abc"), ReadFile(dir / "out/A.TXT"));

    // NOPE is reported before A.TXT although it was given after it, because words that match
    // nothing are reported before the first entry is extracted. B.DAT exists as well, but was not
    // asked for and so causes no message.
    const RunResult again = RunUnquarrin({"-q", "-d", "out", "A.QAR", "A.TXT", "NOPE"}, dir.path());
    EXPECT_EQ(1, again.exitStatus);
    EXPECT_EQ("", again.output);
    EXPECT_EQ(
        "unquarrin: NOPE: matches no entry\n"
        "unquarrin: A.TXT: already exists, not overwritten (-f replaces it)\n",
        again.errors);

    WriteFile(dir / "CUT.QAR", ExpectedArchive({{"A.TXT", 0, ToBytes("abc")}, {"C.DAT", 1, {0x00, 0xDC}}}));
    const RunResult cut = RunUnquarrin({"-q", "-t", "CUT.QAR"}, dir.path());
    EXPECT_EQ(1, cut.exitStatus);
    // -q drops the ok line of A.TXT but keeps the verdict, which a script may want to read.
    EXPECT_EQ("CUT.QAR: damaged, 1 of 2 entries failed\n", cut.output);
    EXPECT_NE("", cut.errors);

    // The listing is the result itself: -q leaves it whole.
    EXPECT_EQ(RunUnquarrin({"-l", "A.QAR"}, dir.path()).output,
              RunUnquarrin({"-q", "-l", "A.QAR"}, dir.path()).output);
}

// Printing has no temporary file to throw away, so the x decoded before the damage is already out
// when the error is found. The output therefore reads abc, x, def, and the exit status is what
// tells the caller that something is missing.
TEST(UnquarrinPrint, ADamagedEntryFailsAndTheOthersStillGoOut) {
    TempDir dir;
    WriteFile(dir / "CUT.QAR", ExpectedArchive({{"A.TXT", 0, ToBytes("abc")},
                                                {"C.DAT", 1, {0x01, 'x', 0xEE}},  // x, then half a reference
                                                {"D.TXT", 0, ToBytes("def")}}));
    const RunResult run = RunUnquarrin({"-p", "CUT.QAR"}, dir.path());
    EXPECT_EQ(1, run.exitStatus);
    EXPECT_EQ("abcxdef", run.output);
    // A.TXT takes the bytes from 4 to 6 and C.DAT those from 7 to 9, so its stream ends at offset
    // 10.
    EXPECT_EQ("unquarrin: C.DAT: the compressed stream ends inside an item (archive offset 10)\n", run.errors);
}

// Exit status 2 sets a wrong command line apart from status 1, which stands for a problem with the
// archive, the files or the output.
TEST(UnquarrinCli, WrongCommandLinesExitTwoWithTheUsage) {
    // The cases cover missing words, two modes at once, options that do not go with the mode, and
    // -x or -O without what must follow them.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-x", "A.QAR"},
        {"-l"},
        {"-d"},
        {"-l", "-t", "A.QAR"},
        {"-t", "-p", "A.QAR"},
        {"-t", "-f", "A.QAR"},
        {"-p", "-f", "A.QAR"},
        {"-l", "-d", "out", "A.QAR"},
        {"A.QAR", "-x"},
        {"A.QAR", "A.TXT", "-x"},
        {"--verbose", "A.QAR"},
        {"-O"},
        {"-O", "CP9999", "A.QAR"},  // a code page iconv does not know
    };
    // No A.QAR is ever written here. The command line has to be rejected before the archive is
    // opened, or the status would be 1 for a missing file.
    TempDir dir;
    for (const std::vector<std::string>& arguments : cases) {
        const RunResult run = RunUnquarrin(arguments, dir.path());
        const std::string shown = arguments.empty() ? "(none)" : arguments[0];
        EXPECT_EQ(2, run.exitStatus) << shown;
        EXPECT_EQ("", run.output) << shown;
        // The reason comes first and the usage follows on a line of its own; find giving 0 means
        // that the text starts with the prefix.
        EXPECT_EQ(0u, run.errors.find("unquarrin: ")) << run.errors;
        EXPECT_NE(std::string::npos, run.errors.find("\nUsage: unquarrin -l ")) << run.errors;
    }
    // Help that was asked for is a result, so it goes to standard output with status 0, unlike the
    // usage after an error, which goes to standard error.
    for (const char* option : {"-h", "--help"}) {
        const RunResult help = RunUnquarrin({option}, dir.path());
        EXPECT_EQ(0, help.exitStatus) << option;
        EXPECT_EQ(0u, help.output.find("Usage: unquarrin -l ")) << option;
        EXPECT_NE(std::string::npos, help.output.find("\n  -x PATTERN...")) << option;
        EXPECT_EQ("", help.errors) << option;
    }
    const RunResult version = RunUnquarrin({"--version"}, dir.path());
    EXPECT_EQ(0, version.exitStatus);
    EXPECT_EQ(std::string("unquarrin ") + QUARRIN_VERSION + "\n", version.output);
    EXPECT_EQ("", version.errors);
}

// For RunProcess's child: standard output on /dev/full.
void OutputOnFullDevice() {
    // /dev/full opens like any other device, but each write to it fails with ENOSPC, as on a full
    // disk.
    const int full = open("/dev/full", O_WRONLY);
    dup2(full, STDOUT_FILENO);
}

// For RunProcess's child: standard output on a pipe whose reading end is
// closed, with SIGPIPE ignored or at its default (which stops the process).
std::function<void()> OutputOnClosedPipe(bool ignoreSignal) {
    return [ignoreSignal] {
        int ends[2];
        if (pipe(ends) != 0) _exit(125);
        // With its only reading end closed, the pipe makes each write fail with EPIPE or raise
        // SIGPIPE, depending on the setting below.
        close(ends[0]);
        dup2(ends[1], STDOUT_FILENO);
        // Both an ignored signal and the default are kept across exec, so unquarrin starts with
        // the choice made here. The default is set explicitly because the test program may itself
        // have been started with SIGPIPE ignored.
        std::signal(SIGPIPE, ignoreSignal ? SIG_IGN : SIG_DFL);
    };
}

// Names written on DOS in a code page: with -O they are shown, matched and
// created in UTF-8; without it they stay bytes.  A converted name goes
// through the same checks as any other, and one that does not convert is
// reported and not created.
TEST(UnquarrinCodePage, NamesAreConvertedToUtf8WhereverTheyAppear) {
    TempDir dir;
    // The literal is split after \x81 because a hex escape takes in every hex digit that follows,
    // and the B and E of BER are such digits.
    WriteFile(dir / "DOS.QAR", ExpectedArchive({{"\x81" "BER.TXT", ENTRY_STORED, ToBytes("cp437\n")},
                                                {"\x8F\xE0\xA8.TXT", ENTRY_STORED, ToBytes("cp866\n")},
                                                {"A\\B", ENTRY_STORED, ToBytes("separator\n")},
                                                {"PLAIN.TXT", ENTRY_STORED, ToBytes("ascii\n")}}));
    struct Case {
        std::string codePage;  // "" for no -O
        std::string firstName, secondName;
        // The padding counts characters, not bytes: the converted first name has 8 characters in 9
        // bytes and gets 4 spaces. The escaped form of the second name is 16 characters long,
        // already over the width, and gets none.
        std::string firstShown, secondShown;  // in -l, padded to 12 characters
    };
    // The same bytes turn into different names in different code pages: 0x81 is a u with diaeresis
    // in CP437 and the Cyrillic capital Be in CP866.
    const Case cases[] = {
        {"", "\x81" "BER.TXT", "\x8F\xE0\xA8.TXT", "\\x81BER.TXT ", "\\x8F\\xE0\\xA8.TXT"},
        {"CP437", "\xC3\xBC" "BER.TXT", "\xC3\x85\xCE\xB1\xC2\xBF.TXT", "\xC3\xBC" "BER.TXT    ", "\xC3\x85\xCE\xB1\xC2\xBF.TXT     "},
        {"CP866", "\xD0\x91" "BER.TXT", "\xD0\x9F\xD1\x80\xD0\xB8.TXT", "\xD0\x91" "BER.TXT    ", "\xD0\x9F\xD1\x80\xD0\xB8.TXT     "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> codePage;
        if (!c.codePage.empty()) codePage = {"-O", c.codePage};
        // Puts -O and its code page in front of the arguments, or nothing when the case has no
        // code page, so that each command below is written once for all the cases.
        auto run = [&](std::vector<std::string> arguments) {
            arguments.insert(arguments.begin(), codePage.begin(), codePage.end());
            return RunUnquarrin(arguments, dir.path());
        };
        const RunResult listed = run({"-l", "DOS.QAR"});
        EXPECT_EQ(0, listed.exitStatus) << c.codePage;
        EXPECT_EQ(0u, listed.output.find(c.firstShown + "  stored ")) << c.codePage << "\n" << listed.output;
        EXPECT_NE(std::string::npos, listed.output.find("\n" + c.secondShown + "  stored ")) << c.codePage;

        // Each code page gets a folder of its own. PLAIN.TXT has the same name in all of them and
        // would otherwise be refused as already existing.
        const std::string out = "out" + c.codePage;
        const RunResult extracted = run({"-q", "-d", out, "DOS.QAR"});
        EXPECT_EQ(1, extracted.exitStatus) << c.codePage;
        EXPECT_EQ("unquarrin: A\\B: refused: a name with a path separator could leave the folder\n", extracted.errors)
            << c.codePage;
        EXPECT_EQ((std::set<std::string>{c.firstName, c.secondName, "PLAIN.TXT"}), NamesIn(dir / out)) << c.codePage;
        EXPECT_EQ(ToBytes("cp437\n"), ReadFile(dir / out + "/" + c.firstName)) << c.codePage;

        // A pattern matches the name as shown.
        const RunResult printed = run({"-p", "DOS.QAR", c.secondName.substr(0, 2) + "*"});
        // The pattern is the first two bytes of the second name and a star. In UTF-8 these make up
        // one whole character, C3 85 or D0 9F. One byte would not do, since the first name starts
        // with the same C3 or D0.
        EXPECT_EQ(0, printed.exitStatus) << c.codePage << printed.errors;
        EXPECT_EQ("cp866\n", printed.output) << c.codePage;
    }
}

// Takes the two ways in which conversion can lead to a refusal, each of which costs one entry and
// not the run, and sets them against an unknown code page, which ends the run as a wrong command
// line.
TEST(UnquarrinCodePage, NamesThatDoNotConvertOrConvertToASeparatorAreRefused) {
    TempDir dir;
    WriteFile(dir / "DOS.QAR", ExpectedArchive({{"\x81" "BER.TXT", ENTRY_STORED, ToBytes("x")},
                                                {"PLAIN.TXT", ENTRY_STORED, ToBytes("y")}}));
    // A lone 0x81 is a continuation byte with no character before it, which is not valid UTF-8.
    // The second half of the message is glibc's text for EILSEQ. The name is shown escaped, as its
    // bytes cannot be shown converted.
    const std::string refusal =
        "unquarrin: \\x81BER.TXT: refused: the name is not in code page UTF-8: "
        "Invalid or incomplete multibyte or wide character\n";
    const RunResult extracted = RunUnquarrin({"-O", "UTF-8", "-d", "out", "DOS.QAR"}, dir.path());
    EXPECT_EQ(1, extracted.exitStatus);
    EXPECT_EQ(refusal, extracted.errors);
    EXPECT_EQ("PLAIN.TXT: extracted, 1 byte\n", extracted.output);
    EXPECT_EQ(std::set<std::string>{"PLAIN.TXT"}, NamesIn(dir / "out"));

    const RunResult tested = RunUnquarrin({"-O", "UTF-8", "-t", "DOS.QAR"}, dir.path());
    EXPECT_EQ(1, tested.exitStatus);
    EXPECT_EQ(refusal, tested.errors);
    EXPECT_EQ("PLAIN.TXT: ok, stored, 1 byte\nDOS.QAR: damaged, 1 of 2 entries failed\n", tested.output);

    // In EBCDIC the bytes 81 61 82 are "a/b": the converted name is refused
    // like any other name with a separator, though its bytes hold none.
    WriteFile(dir / "EBCDIC.QAR", ExpectedArchive({{"\x81\x61\x82", ENTRY_STORED, ToBytes("z")}}));
    const RunResult separated = RunUnquarrin({"-O", "IBM037", "-d", "ebcdic", "EBCDIC.QAR"}, dir.path());
    EXPECT_EQ(1, separated.exitStatus);
    EXPECT_EQ("unquarrin: a/b: refused: a name with a path separator could leave the folder\n", separated.errors);
    EXPECT_TRUE(NamesIn(dir / "ebcdic").empty());

    const RunResult unknown = RunUnquarrin({"-O", "CP9999", "-l", "DOS.QAR"}, dir.path());
    EXPECT_EQ(2, unknown.exitStatus);
    EXPECT_EQ(0u, unknown.errors.find("unquarrin: CP9999: unknown code page")) << unknown.errors;
}

// A program that ignores failed writes would report success while its output is gone. Each command
// is run with three kinds of broken standard output, and none of them may end with status 0.
TEST(UnquarrinCli, LostOutputIsAFailure) {
    TempDir dir;
    WriteFile(dir / "A.QAR", GOOD);
    // Output that stdio buffers, one large write that bypasses the buffer,
    // and output byte by byte from the decoder.
    WriteFile(dir / "LARGE.QAR", ExpectedArchive({{"STORED", 0, Bytes(100000, 's')},
                                                  {"SPACES", 1, {0x00, 0xDC, 0xFF, 0xDC, 0xFF}}}));
    // The last three have no -l, -t or -p in them: the lines about extracted files, the help and
    // the version count as output too.
    const std::vector<std::vector<std::string>> commands = {
        {"-l", "A.QAR"}, {"-t", "A.QAR"}, {"-p", "A.QAR"}, {"-p", "LARGE.QAR"}, {"-p", "LARGE.QAR", "SPACES"},
        {"-d", "out", "A.QAR"}, {"--help"}, {"--version"}};
    for (const std::vector<std::string>& command : commands) {
        const std::string shown = command[0] + " " + command.back();
        // Each run extracts afresh: the files are written, only their lines lost.
        const auto run = [&](const std::function<void()>& inChild) {
            // Without this the second run would find the files of the first and fail for that
            // reason, which would hide the failure being tested.
            fs::remove_all(dir / "out");
            return RunUnquarrin(command, dir.path(), inChild);
        };
        const RunResult full = run(OutputOnFullDevice);
        EXPECT_EQ(1, full.exitStatus) << shown;
        EXPECT_EQ("unquarrin: standard output: No space left on device\n", full.errors) << shown;

        const RunResult ignored = run(OutputOnClosedPipe(true));
        EXPECT_EQ(1, ignored.exitStatus) << shown;
        EXPECT_EQ("unquarrin: standard output: Broken pipe\n", ignored.errors) << shown;

        // As with cat, the signal stops the process; the status is no success.
        EXPECT_EQ(128 + SIGPIPE, run(OutputOnClosedPipe(false)).exitStatus) << shown;
    }
}

// Runs unquarrin in `workingDir` with standard error on a pseudo-terminal,
// and standard output on /dev/null or, with `outputToo`, on the terminal as
// well; `errors` is all that the terminal received.
RunResult RunUnquarrinOnTerminal(const std::vector<std::string>& arguments, const std::string& workingDir,
                                 bool outputToo = false) {
    int terminal = -1;
    int device = -1;
    if (openpty(&terminal, &device, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        // Standard output goes to /dev/null or to the terminal, so the bytes of an entry reach the
        // caller only when outputToo is set.
        dup2(outputToo ? device : null, STDOUT_FILENO);
        dup2(device, STDERR_FILENO);
        close(terminal);
        close(device);
        close(null);
        close(STDIN_FILENO);
        if (chdir(workingDir.c_str()) != 0) _exit(126);
        std::vector<char*> argv = {const_cast<char*>(UNQUARRIN_PATH)};
        // execv takes pointers to non-const characters but does not change the strings, which
        // allows the casts. The strings belong to arguments and stay alive until the exec.
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent has to give up its own handle on the device. While one is open, the terminal does
    // not report the end, and the loop below would wait forever after the child has gone.
    close(device);
    RunResult result{0, "", "", 0};
    char buffer[4096];
    // Once the child has gone, reading the terminal fails with EIO.
    for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) result.errors.append(buffer, got);
    close(terminal);
    int status = 0;
    // This comes after the reading is done: a terminal buffers little, and a child with more to
    // write would block while the parent waited for it to end.
    waitpid(child, &status, 0);
    // A child stopped by a signal gives 128 plus the signal's number, as a shell would report it.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// The two entries stand on either side of the limit: SMALL is one byte short of 16 MiB and must
// show nothing, BIG has exactly 16 MiB and must show its progress.
TEST(UnquarrinProgress, ShownOnATerminalForLargeEntriesOnly) {
    constexpr std::size_t LARGE = 16 * 1024 * 1024;
    TempDir dir;
    WriteFile(dir / "BIG.QAR", ExpectedArchive({{"SMALL", 0, Bytes(LARGE - 1, 's')}, {"BIG", 0, Bytes(LARGE, 'b')}}));

    const RunResult shown = RunUnquarrinOnTerminal({"-p", "BIG.QAR"}, dir.path());
    EXPECT_EQ(0, shown.exitStatus);
    // Rewritten in place, then blanked: "BIG: 100%" is 9 characters.
    EXPECT_EQ(0u, shown.errors.find("\rBIG: 0%\rBIG: 1%")) << shown.errors;
    EXPECT_NE(std::string::npos, shown.errors.find("\rBIG: 50%\r")) << shown.errors;
    const std::string end = "\rBIG: 100%\r" + std::string(9, ' ') + "\r";
    // The min keeps the subtraction from wrapping round when less text arrived than is expected;
    // the check then fails with a message, where substr would have thrown.
    EXPECT_EQ(end, shown.errors.substr(shown.errors.size() - std::min(end.size(), shown.errors.size())));
    EXPECT_EQ(std::string::npos, shown.errors.find("SMALL")) << shown.errors;
    EXPECT_EQ(std::string::npos, shown.errors.find('\n')) << shown.errors;

    const RunResult quiet = RunUnquarrinOnTerminal({"-q", "-p", "BIG.QAR"}, dir.path());
    EXPECT_EQ(0, quiet.exitStatus);
    EXPECT_EQ("", quiet.errors);

    // Where the terminal shows the bytes themselves, the line would overwrite them.
    const RunResult printed = RunUnquarrinOnTerminal({"-p", "BIG.QAR", "BIG"}, dir.path(), true);
    EXPECT_EQ(0, printed.exitStatus);
    // The entry is made of the letter b alone, so the terminal has no newline to expand and the
    // count matches exactly. One more byte would mean that something else was written between
    // them.
    EXPECT_EQ(LARGE, printed.errors.size());
    EXPECT_EQ(std::string::npos, printed.errors.find('%'));

    // Extraction shows it too, and its line for the entry follows on a clean line.
    const RunResult extracted = RunUnquarrinOnTerminal({"-d", "out", "BIG.QAR", "BIG"}, dir.path(), true);
    EXPECT_EQ(0, extracted.exitStatus);
    EXPECT_EQ(0u, extracted.errors.find("\rBIG: 0%")) << extracted.errors;
    // The program writes a plain newline, and the terminal turns it into \r\n. The blanking before
    // it leaves the cursor at the start of an empty line, so nothing of the percentage stays
    // behind the message.
    EXPECT_NE(std::string::npos, extracted.errors.find(end + "BIG: extracted, 16777216 bytes\r\n")) << extracted.errors;

    // With standard error on no terminal there is no progress line, even for an entry large enough
    // to have one.
    const RunResult piped = RunUnquarrin({"-p", "BIG.QAR", "BIG"}, dir.path());
    EXPECT_EQ(0, piped.exitStatus);
    EXPECT_EQ("", piped.errors);
    EXPECT_EQ(LARGE, piped.output.size());
}

}  // namespace
