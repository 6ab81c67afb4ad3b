// End-to-end runs of the built Quarrin in a fresh folder: console bytes,
// exit status and archive bytes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "encode_harness.h"
#include "lzss_reference.h"
#include "sample_inputs.h"
#include "test_support.h"

using namespace quarrin;

namespace {

// Runs the program with `dir` as its current folder, so relative names in the arguments, and
// adr.txt, land there. `inChild` is handed on to RunProcess; tests use it to set the umask or drop
// privileges.
RunResult RunQuarrin(const std::vector<std::string>& arguments, const TempDir& dir,
                     const std::function<void()>& inChild = {}) {
    std::vector<std::string> argv = {QUARRIN_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProcess(argv, dir.path(), inChild);
}

const std::string USAGE =
    "Quarrin v2.0. LZSS file archiver\n"
    "Usage: Quarrin source_file archive [-<compress threshold>]\n";

TEST(QuarrinCli, WrongArgumentCountPrintsUsageAndStillWritesAdrTxt) {
    // None, one and four arguments: the counts on either side of the two accepted forms, which
    // take two or three. The last case names an archive, which must still not be created.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"*.txt"}, {"*.txt", "out.qar", "-1", "extra"}}) {
        TempDir dir;
        const RunResult run = RunQuarrin(arguments, dir);
        EXPECT_EQ(0, run.exitStatus);
        EXPECT_EQ(USAGE, run.output);
        EXPECT_FALSE(FileExists(dir / "out.qar"));
        const Bytes address = ReadFile(dir / "adr.txt");
        ASSERT_FALSE(address.empty());
        EXPECT_NE('0', address[0]);  // no leading zeros, no prefix
        // Leaves only 0-9 and a-f, so a line end or an "x" from a prefix would fail here as well.
        for (unsigned char c : address) EXPECT_TRUE(std::isxdigit(c) && !std::isupper(c)) << c;
        struct stat status;
        ASSERT_EQ(0, stat((dir / "adr.txt").c_str(), &status));
        EXPECT_EQ(0600u, status.st_mode & 0777);
    }
}

TEST(QuarrinCli, OneTenByteFileGivesTheThirtyTwoByteArchive) {
    TempDir dir;
    WriteFile(dir / "A.TXT", "0123456789");
    const RunResult run = RunQuarrin({"A.TXT", "OUT.QAR"}, dir);
    EXPECT_EQ(0, run.exitStatus);
    EXPECT_EQ("Archiving the file: A.TXT\n", run.output);
    // Four header bytes, beginning with the file count 1 low byte first, then the ten data bytes,
    // then an 18-byte directory record: the name filled up with zeros to 14 bytes and the size
    // 0x0A in four, low byte first. 4 + 10 + 18 = 32.
    const Bytes expected = {0x01, 0x00, 0x00, 0x01, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', '.',
                            'T',  'X',  'T',  0,    0,   0,   0,   0,   0,   0,   0,   0,   0x0A, 0, 0, 0};
    EXPECT_EQ(expected, ReadFile(dir / "OUT.QAR"));
}

TEST(QuarrinCli, NothingMatchesLeavesTheProvisionalHeader) {
    TempDir dir;
    const RunResult run = RunQuarrin({"*.none", "out.qar"}, dir);
    EXPECT_EQ(0, run.exitStatus);
    EXPECT_EQ("No such file(s) exist! Lamer...\n", run.output);
    // A finished archive of one file begins 01 00 00 01. Here the first two bytes are still 00 01,
    // so the count was never filled in, although the exit status is 0.
    EXPECT_EQ((Bytes{0x00, 0x01, 0x00, 0x01}), ReadFile(dir / "out.qar"));
}

TEST(QuarrinCli, ASearchThatFailsEndsTheRunWhereNothingMatchingIsNoFailure) {
    namespace fs = std::filesystem;
    struct Case {
        const char* title;
        const char* pattern;
        int status;
        const char* output;
    };
    // Run unprivileged: "locked" may be entered but not listed, "blind" may
    // be listed but its files not examined.
    const Case cases[] = {
        {"a folder that does not exist", "missing/*", 0, "No such file(s) exist! Lamer...\n"},
        {"a file in place of the folder", "plain.dat/*", 0, "No such file(s) exist! Lamer...\n"},
        {"a link that leads back to itself", "loop*", 0, "No such file(s) exist! Lamer...\n"},
        {"a folder that cannot be read", "locked/*", 255,
         "Could not search for the files: locked/! Permission denied Lamer...\n"},
        {"a matching file that cannot be examined", "blind/*.dat", 255,
         "Could not search for the files: blind/a.dat! Permission denied Lamer...\n"},
        {"a file that cannot be examined but does not match", "blind/*.txt", 0, "No such file(s) exist! Lamer...\n"},
    };
    TempDir dir;
    // The program runs here without privileges and must still be able to create out.qar, so
    // everyone is given write access to the folder.
    fs::permissions(dir.path(), fs::perms::all);
    WriteFile(dir / "plain.dat", "x");
    // The link names itself, so following it can never reach a file; the search has to count it as
    // no match rather than as an error.
    fs::create_symlink("loop", dir / "loop");
    fs::create_directory(dir / "locked");
    WriteFile(dir / "locked/a.dat", "x");
    // Execute without read lets a path through the folder be followed but not its names be listed.
    // The reverse, set on "blind" below, gives the names but makes examining a file fail.
    fs::permissions(dir / "locked", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directory(dir / "blind");
    WriteFile(dir / "blind/a.dat", "x");
    fs::permissions(dir / "blind", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    for (const Case& c : cases) {
        // Root passes over permission bits, so without DropPrivileges the two cases that expect
        // 255 could not fail when the tests run as root.
        const RunResult run = RunQuarrin({c.pattern, "out.qar"}, dir, DropPrivileges);
        EXPECT_EQ(c.status, run.exitStatus) << c.title;
        EXPECT_EQ(c.output, run.output) << c.title;
        // Unfinished in either case: the provisional header alone.
        EXPECT_EQ((Bytes{0x00, 0x01, 0x00, 0x01}), ReadFile(dir / "out.qar")) << c.title;
    }
    // Without these rights an ordinary user could neither list "locked" nor delete the file in
    // "blind", and the temporary folder could not be emptied.
    fs::permissions(dir / "locked", fs::perms::owner_all);
    fs::permissions(dir / "blind", fs::perms::owner_all);
}

TEST(QuarrinCli, SeveralFilesInSortedOrderWithEmptyAndTwelveCharacterNames) {
    TempDir dir;
    WriteFile(dir / "b.dat", "second");
    WriteFile(dir / "a.dat", "");
    // Eight characters, a dot and three more make twelve, the longest name accepted. The 300 equal
    // bytes would compress well, but with no threshold given they are stored as they are.
    WriteFile(dir / "TWELVECH.DAT", Bytes(300, 0xAB));
    WriteFile(dir / "c.txt", "not matched");
    const RunResult run = RunQuarrin({"*.DAT", "out.qar"}, dir);
    EXPECT_EQ(0, run.exitStatus);
    EXPECT_EQ("Archiving the file: TWELVECH.DAT\n", run.output);
    // Matching is case-sensitive: "*.DAT" above found only the upper-case name and "*dat" finds
    // only the lower-case ones. b.dat was written before a.dat, so their order in the output comes
    // from sorting.
    const RunResult lower = RunQuarrin({"*dat", "low.qar", "-0"}, dir);
    EXPECT_EQ(0, lower.exitStatus);
    EXPECT_EQ("Archiving the file: a.dat\nArchiving the file: b.dat\n", lower.output);
    EXPECT_EQ(ExpectedArchive({{"a.dat", 0, {}}, {"b.dat", 0, ToBytes("second")}}), ReadFile(dir / "low.qar"));
    EXPECT_EQ(ExpectedArchive({{"TWELVECH.DAT", 0, Bytes(300, 0xAB)}}), ReadFile(dir / "out.qar"));
}

TEST(QuarrinCli, ArchiveAndAdrTxtAreMatchedLikeAnyFile) {
    TempDir dir;
    WriteFile(dir / "a.txt", "a");
    const RunResult run = RunQuarrin({"*.txt", "all.txt"}, dir);
    EXPECT_EQ(0, run.exitStatus);
    // Only a.txt was put in the folder, so the program has created both adr.txt and its own
    // archive by the time it searches.
    EXPECT_EQ("Archiving the file: a.txt\nArchiving the file: adr.txt\nArchiving the file: all.txt\n", run.output);
}

TEST(QuarrinCli, ArchiveThatCannotBeCreated) {
    TempDir dir;
    WriteFile(dir / "a.txt", "a");
    const RunResult run = RunQuarrin({"a.txt", "missing/out.qar"}, dir);
    EXPECT_EQ(255, run.exitStatus);
    EXPECT_EQ("Couldn't create the file: missing/out.qar! Lamer...\n", run.output);
}

TEST(QuarrinCli, ArchiveIsCreatedWithoutExecuteBits) {
    TempDir dir;
    WriteFile(dir / "a.txt", "a");
    // With the umask cleared, the mode seen is the mode the program asks for; under a umask of 022
    // it would read 0644 instead.
    const RunResult run = RunQuarrin({"a.txt", "out.qar"}, dir, [] { umask(0); });
    EXPECT_EQ(0, run.exitStatus);
    struct stat status;
    ASSERT_EQ(0, stat((dir / "out.qar").c_str(), &status));
    EXPECT_EQ(0666u, status.st_mode & 0777);
}

TEST(QuarrinCli, MatchesAreReadFromTheSearchedFolder) {
    TempDir dir;
    std::filesystem::create_directory(dir / "SUB");
    WriteFile(dir / "SUB/X.DAT", "from the folder");
    // The console and the directory give the name without its folder. Opening the file by that
    // bare name would pick up this namesake, which the differing contents would reveal.
    WriteFile(dir / "X.DAT", "a namesake in the current folder");
    const RunResult run = RunQuarrin({"SUB/*.DAT", "out.qar"}, dir);
    EXPECT_EQ(0, run.exitStatus);
    EXPECT_EQ("Archiving the file: X.DAT\n", run.output);
    EXPECT_EQ(ExpectedArchive({{"X.DAT", 0, ToBytes("from the folder")}}), ReadFile(dir / "out.qar"));
}

// Each case ends the run with exit status 255 and a message naming the cause.
struct FailureCase {
    const char* title;
    std::function<void(const TempDir&)> prepare;
    std::vector<std::string> arguments;
    std::string expectedOutput;
};

TEST(QuarrinCli, FailuresEndWithStatus255AndAMessage) {
    // The name case matches "*", which also takes in adr.txt and out.qar; THIRTEEN.TXTX sorts
    // before them because upper-case letters have lower byte values, so its refusal is the only
    // output.
    const FailureCase cases[] = {
        {"full disk",
         [](const TempDir& dir) { WriteFile(dir / "a.txt", "abc"); },
         {"a.txt", "/dev/full"},
         "Couldn't write the file: /dev/full! No space left on device Lamer...\n"},
        {"name longer than twelve bytes",
         [](const TempDir& dir) { WriteFile(dir / "THIRTEEN.TXTX", "abc"); },
         {"*", "out.qar"},
         "The name of the file THIRTEEN.TXTX is longer than 12 bytes! Lamer...\n"},
        {"file of 2 GiB",
         [](const TempDir& dir) {
             WriteFile(dir / "big.bin", "");
             // 2147483648 bytes, one more than a signed 32-bit size can hold. The shift is done in
             // uintmax_t because the value does not fit a 32-bit int.
             std::filesystem::resize_file(dir / "big.bin", std::uintmax_t{1} << 31);  // sparse: no disk used
         },
         {"big.bin", "out.qar"},
         "Archiving the file: big.bin\nThe file big.bin is too large to archive (2 GiB or more)! Lamer...\n"},
    };
    for (const FailureCase& c : cases) {
        TempDir dir;
        c.prepare(dir);
        const RunResult run = RunQuarrin(c.arguments, dir);
        EXPECT_EQ(255, run.exitStatus) << c.title;
        EXPECT_EQ(c.expectedOutput, run.output) << c.title;
    }
}

TEST(QuarrinCli, TableBoundStopsAfterTwentyThousandEntries) {
    TempDir dir;
    // The bound is inclusive, so this makes 20001 files, f100000 to f120000. Numbers of equal
    // length sort in numeric order, which makes f119999 the 20000th file and the last one
    // accepted.
    for (int i = 0; i <= 20000; ++i) WriteFile(dir / NumberedName("f", 100000 + i), "");
    const RunResult run = RunQuarrin({"f*", "out.qar"}, dir);
    EXPECT_EQ(255, run.exitStatus);
    const std::string last = "Archiving the file: f119999\nToo many files: an archive holds at most 20000! Lamer...\n";
    // Guards the subtraction below: with a shorter output it would wrap around and substr would
    // throw instead of the test failing with a message.
    ASSERT_GE(run.output.size(), last.size());
    EXPECT_EQ(last, run.output.substr(run.output.size() - last.size()));
    // The run never finished: the provisional header stays.
    Bytes header = ReadFile(dir / "out.qar");
    header.resize(4);
    EXPECT_EQ((Bytes{0x00, 0x01, 0x00, 0x01}), header);
}

// A file in /sys reports a size of a page but reads much shorter: to the
// archiver it is a file that shrank after it was opened.
TEST(QuarrinCli, FileThatShrankWhileReadIsAFailure) {
    const char* shortFile = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat status;
    // Whether this file exists depends on the kernel, so the test is skipped where it is missing
    // or reports no size to fall short of.
    if (stat(shortFile, &status) != 0 || status.st_size <= 0) GTEST_SKIP() << "no such file in /sys";
    TempDir dir;
    std::filesystem::create_symlink(shortFile, dir / "short");
    const RunResult run = RunQuarrin({"short", "out.qar"}, dir);
    EXPECT_EQ(255, run.exitStatus);
    EXPECT_EQ("Archiving the file: short\nThe file short shrank while it was read! Lamer...\n",
              run.output);
}

// The data of entry `index` of a finished archive, found from its directory.
Bytes EntryData(const Bytes& archive, std::size_t index) {
    // Bytes 0 and 1 hold the count, low byte first. Only a finished archive will do: the
    // provisional header 00 01 would read as 256 entries.
    const std::size_t count = archive[0] | archive[1] << 8;
    // The directory ends the archive, 18 bytes to an entry: one entry in 32 bytes starts at 32 -
    // 18 = 14.
    const std::size_t directory = archive.size() - 18 * count;
    std::size_t start = 4;
    auto sizeOf = [&](std::size_t i) {
        const unsigned char* record = &archive[directory + 18 * i];
        // The size is in bytes 14 to 17 of the record, low byte first. The top byte is widened
        // before its shift, since from 0x80 up it would overflow an int.
        return std::size_t{record[14]} | record[15] << 8 | record[16] << 16 | std::size_t{record[17]} << 24;
    };
    // The data lie end to end after the four header bytes in directory order, so an entry starts
    // at 4 plus the sizes of those before it.
    for (std::size_t i = 0; i < index; ++i) start += sizeOf(i);
    return Bytes(archive.begin() + static_cast<long>(start), archive.begin() + static_cast<long>(start + sizeOf(index)));
}

TEST(QuarrinCompression, ThresholdOneCompressesEveryFileOfTwoBytesOrMore) {
    TempDir dir;
    WriteFile(dir / "a.dat", "");
    WriteFile(dir / "b.dat", "x");
    WriteFile(dir / "c.dat", "abc");
    const RunResult run = RunQuarrin({"*.dat", "out.qar", "-1"}, dir);
    EXPECT_EQ(0, run.exitStatus);
    EXPECT_EQ(
        "Archiving the file: a.dat\n"
        "Archiving the file: b.dat\n"
        "\n\r           3\rIn : 3 bytes\nOut: 4 bytes\nOut/In: 1.333\n"
        "Archiving compressed file: c.dat\n",
        run.output);
    // A file is compressed when it is larger than the threshold, so one byte against 1 is stored.
    // For "abc" the flag byte 0x07 has its three low bits set, one for each literal, and the
    // result is kept although it grew from 3 bytes to 4.
    EXPECT_EQ(ExpectedArchive({{"a.dat", 0, {}}, {"b.dat", 0, ToBytes("x")}, {"c.dat", 1, {0x07, 'a', 'b', 'c'}}}),
              ReadFile(dir / "out.qar"));
}

TEST(QuarrinCompression, FileAsLargeAsTheThresholdIsStored) {
    TempDir dir;
    WriteFile(dir / "c.dat", "abc");
    // Three bytes are not more than 3, so "-3" stores the file. "x3" does the same, so the leading
    // character need not be a dash, and a second dash does not lead to compression either.
    for (const char* threshold : {"-3", "x3", "--5"}) {
        const RunResult run = RunQuarrin({"c.dat", "out.qar", threshold}, dir);
        EXPECT_EQ(0, run.exitStatus);
        EXPECT_EQ("Archiving the file: c.dat\n", run.output) << threshold;
    }
    EXPECT_EQ("\n\r           3\rIn : 3 bytes\nOut: 4 bytes\nOut/In: 1.333\nArchiving compressed file: c.dat\n",
              RunQuarrin({"c.dat", "out.qar", "-2"}, dir).output);
}

TEST(QuarrinCompression, ConsoleShowsEveryProgressLineInOrder) {
    TempDir dir;
    Bytes data(3000);
    // The bytes cycle from a to g, so everything after the first seven can refer back. 7 literals
    // and 167 references are 174 items; at eight to a flag byte that is 21.75, rounded up to the
    // 22 counted below.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>('a' + i % 7);
    WriteFile(dir / "r.dat", data);
    const RunResult run = RunQuarrin({"r.dat", "out.qar", "-100"}, dir);
    EXPECT_EQ(0, run.exitStatus);
    // A period-7 text: seven literals (the first read ends the 18 of the
    // look-ahead, so the count starts at 19), then 166 references of 18
    // bytes and one of 5.  The count passes 1024 at 25 + 56 * 18 and 2048 at
    // 25 + 113 * 18.  Out: 7 literals + 167 * 2 + 22 flag bytes.
    const std::string expected = "\n\r          19\r        1033\r        2059\r"
                                 "In : 3000 bytes\nOut: 363 bytes\nOut/In: 0.121\n"
                                 "Archiving compressed file: r.dat\n";
    EXPECT_EQ(expected, run.output);
}

// A file large enough for the parallel path on any machine (with fewer than
// four processors it starts at 1 MiB), and a small one after it, which the
// serial path compresses from the ring bytes the parallel path left: both
// entries and the whole console output as the reference encoder makes them.
TEST(QuarrinCompression, LargeFileOnAllProcessorsThenASmallOneGiveTheReferenceStreams) {
    TempDir dir;
    // 1048576 + 4321 bytes, just past the 1 MiB where the parallel path starts. HeaderText returns
    // less if /usr/include holds less, and then the file may not reach that path.
    const Bytes large = HeaderText((1 << 20) + 4321);
    const Bytes small = ToBytes("#include <stdio.h>\n");
    WriteFile(dir / "1.h", large);
    WriteFile(dir / "2.h", small);
    const RunResult run = RunQuarrin({"*.h", "out.qar", "-1"}, dir);
    ASSERT_EQ(0, run.exitStatus);
    // The reference starts from a fresh tree once, then encodes both files in the archive's order
    // with no reset between them, because the second stream depends on the state the first leaves.
    reference::tree = reference::ReferenceTree{};
    Coder coder;
    const EncodeRun first = RunEncoder(reference::Encode, coder, large);
    const EncodeRun second = RunEncoder(reference::Encode, coder, small);
    const Bytes archive = ReadFile(dir / "out.qar");
    EXPECT_EQ(first.stream, EntryData(archive, 0));
    EXPECT_EQ(second.stream, EntryData(archive, 1));
    EXPECT_EQ("\n\r" + first.console + "Archiving compressed file: 1.h\n\n\r" + second.console +
                  "Archiving compressed file: 2.h\n",
              run.output);
}

TEST(QuarrinCompression, RingStateCarriesOverFromOneFileToTheNext) {
    TempDir dir;
    WriteFile(dir / "1.dat", Bytes(40, ' '));
    WriteFile(dir / "2.dat", Bytes{0x62, 0x20, 0x20, 0x62, 0x61, 0x61, 0x20, 0x20, 0x20});
    ASSERT_EQ(0, RunQuarrin({"2.dat", "alone.qar", "-1"}, dir).exitStatus);
    ASSERT_EQ(0, RunQuarrin({"*.dat", "both.qar", "-1"}, dir).exitStatus);
    // Flag byte 0x0D, read from its lowest bit, gives literal, reference, literal, literal,
    // reference: 1 + 3 + 1 + 1 + 3 = 9 bytes. After the 40 spaces only the seventh byte changes,
    // EB to DC: the closing three spaces are found at another place in the ring.
    EXPECT_EQ((Bytes{0x0D, 0x62, 0xEC, 0xF0, 0x61, 0x61, 0xEB, 0xF0}), EntryData(ReadFile(dir / "alone.qar"), 0));
    EXPECT_EQ((Bytes{0x0D, 0x62, 0xEC, 0xF0, 0x61, 0x61, 0xDC, 0xF0}), EntryData(ReadFile(dir / "both.qar"), 1));
}

TEST(QuarrinCompression, FileThatCannotBeOpenedEndsTheRun) {
    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    WriteFile(dir / "secret.dat", "abc");
    std::filesystem::permissions(dir / "secret.dat", std::filesystem::perms::none);
    // "-1" sends the three bytes to the compressor and "-0" has them stored, so the failure to
    // open is met on both paths.
    for (const char* threshold : {"-1", "-0"}) {
        const RunResult run = RunQuarrin({"secret.dat", "out.qar", threshold}, dir, DropPrivileges);
        EXPECT_EQ(255, run.exitStatus);
        // Each path has already written its opening output when the open fails: the compressor its
        // line break, the storing path its full line. Errno 13 is EACCES on Linux.
        const std::string opened = std::string(threshold) == "-1" ? "\n\r" : "Archiving the file: secret.dat\n";
        EXPECT_EQ(opened + "Could not open the file secret.dat! Errno is : 13 Lamer...\n", run.output);
    }
}

}  // namespace
