// Faults from outside, end to end: the archive's file system fills part-way
// (a file-size limit stands in for a small disk).
#include <gtest/gtest.h>

#include "fault_runs.h"
#include "test_support.h"

namespace {

// One limit and the part of the archive it cuts short: the limit is in bytes, and the threshold
// goes to Quarrin as its last argument.
struct FillCase {
    const char* title;
    unsigned long limit;
    const char* threshold;
};

TEST(FaultInjection, ArchiveOnAFileSystemThatFillsPartWay) {
    // 4 header bytes, then 3000 + 2000 bytes of data, then 36 of directory.
    const FillCase cases[] = {
        {"header", 2, "-0"},
        {"first file", 1000, "-0"},
        {"second file", 3500, "-0"},
        {"directory", 4 + 5000 + 10, "-0"},
        {"compressed entry", 30, "-1"},
    };
    for (const FillCase& c : cases) {
        TempDir dir;
        WriteFile(dir / "a.dat", Bytes(3000, 'a'));
        WriteFile(dir / "b.dat", Bytes(2000, 'b'));
        const RunResult run =
            RunProcess({QUARRIN_PATH, "*.dat", "out.qar", c.threshold}, dir.path(), LimitFileSize(c.limit));
        EXPECT_EQ(255, run.exitStatus) << c.title;
        const std::string message = "Couldn't write the file: out.qar! File too large Lamer...\n";
        // Only the end of the output is compared, as other text may come before the message. The
        // size check must stop the test first: a shorter output would wrap the unsigned
        // subtraction and make substr throw.
        ASSERT_GE(run.output.size(), message.size()) << c.title;
        EXPECT_EQ(message, run.output.substr(run.output.size() - message.size())) << c.title;
    }
}

TEST(FaultInjection, ArchiveThatJustFitsIsFinished) {
    TempDir dir;
    WriteFile(dir / "a.dat", Bytes(3000, 'a'));
    WriteFile(dir / "b.dat", Bytes(2000, 'b'));
    // The limit is 5040 bytes, exactly the finished archive's size, so a single byte more would
    // not fit.
    const RunResult run = RunProcess({QUARRIN_PATH, "*.dat", "out.qar"}, dir.path(), LimitFileSize(4 + 5000 + 36));
    EXPECT_EQ(0, run.exitStatus);
    EXPECT_EQ(ExpectedArchive({{"a.dat", 0, Bytes(3000, 'a')}, {"b.dat", 0, Bytes(2000, 'b')}}),
              ReadFile(dir / "out.qar"));
}

}  // namespace

namespace {

// Each write to the archive in turn fails, or moves one byte only.
TEST(FaultInjection, EachWriteToTheArchive) {
    SKIP_WITHOUT_FAULT_INTERPOSER();
    TempDir dir;
    WriteFile(dir / "a.dat", Bytes(3000, 'a'));
    WriteFile(dir / "b.dat", WordsText(20000, 1));
    const std::vector<std::string> argv = {QUARRIN_PATH, "*.dat", "out.qar", "-4000"};
    // Call number 0 matches no write, so this run completes and only counts the writes to out.qar,
    // which bounds the loop below.
    const FaultRun counted = RunUnderFault(argv, dir.path(), {"write", 0, "once", 0, "out.qar"});
    ASSERT_EQ(0, counted.run.exitStatus);
    // Read now, because every later run writes to the same out.qar. The archive's name does not
    // match *.dat, so it never becomes input to those runs.
    const Bytes finished = ReadFile(dir / "out.qar");
    ASSERT_GE(counted.calls, 4u);  // header, two entries, directory, final header
    for (unsigned long n = 1; n <= counted.calls; ++n) {
        const FaultRun failed = RunUnderFault(argv, dir.path(), {"write", n, "once", 0, "out.qar"});
        // Without this check, a run in which the nth write was never reached would be judged as if
        // it had failed there.
        ASSERT_TRUE(failed.fired) << n;
        EXPECT_EQ(255, failed.run.exitStatus) << failed.site;
        const std::string message = "Couldn't write the file: out.qar! Input/output error Lamer...\n";
        ASSERT_GE(failed.run.output.size(), message.size()) << failed.site;
        EXPECT_EQ(message, failed.run.output.substr(failed.run.output.size() - message.size())) << failed.site;

        // A write that moves one byte is no error: the rest must follow, giving the same output
        // and archive as the undisturbed run, even with the failed run just before it in this
        // folder.
        const FaultRun shortened = RunUnderFault(argv, dir.path(), {"write", n, "short", 0, "out.qar"});
        EXPECT_EQ(counted.run.output, shortened.run.output) << shortened.site;
        EXPECT_EQ(0, shortened.run.exitStatus) << shortened.site;
        EXPECT_EQ(finished, ReadFile(dir / "out.qar")) << shortened.site;
    }
}

}  // namespace
