// Faults from outside, end to end: the archive's file system fills part-way
// (a file-size limit stands in for a small disk).
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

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
        ASSERT_GE(run.output.size(), message.size()) << c.title;
        EXPECT_EQ(message, run.output.substr(run.output.size() - message.size())) << c.title;
    }
}

TEST(FaultInjection, ArchiveThatJustFitsIsFinished) {
    TempDir dir;
    WriteFile(dir / "a.dat", Bytes(3000, 'a'));
    WriteFile(dir / "b.dat", Bytes(2000, 'b'));
    const RunResult run = RunProcess({QUARRIN_PATH, "*.dat", "out.qar"}, dir.path(), LimitFileSize(4 + 5000 + 36));
    EXPECT_EQ(0, run.exitStatus);
    EXPECT_EQ(ExpectedArchive({{"a.dat", 0, Bytes(3000, 'a')}, {"b.dat", 0, Bytes(2000, 'b')}}),
              ReadFile(dir / "out.qar"));
}

}  // namespace
