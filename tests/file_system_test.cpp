// The file layer's calls that finish an archive: a file made longer with
// zeros or cut short, and a second descriptor on it that outlives the first.
#include <gtest/gtest.h>

#include <string>

#include "file_io.h"
#include "file_system.h"
#include "test_support.h"

namespace {

// A descriptor on a new file at `path` that holds `text`, its offset at the
// end; -1 when it cannot be made.
int CreatedWith(const std::string& path, const std::string& text) {
    int descriptor = -1;
    if (quarrin::CreateForWriting(path.c_str(), &descriptor) != 0) return -1;
    if (quarrin::WriteAll(descriptor, text.data(), text.size()) == 0) return descriptor;
    quarrin::CloseFile(descriptor);
    return -1;
}

TEST(FileSystem, SetFileLengthAddsZerosOrCutsAndLeavesTheOffsetAlone) {
    TempDir dir;
    const std::string path = dir / "file";
    const int descriptor = CreatedWith(path, "abc");
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(0, quarrin::SetFileLength(descriptor, 8));
    ASSERT_EQ(0, quarrin::WriteAll(descriptor, "de", 2));
    EXPECT_EQ((Bytes{'a', 'b', 'c', 'd', 'e', 0, 0, 0}), ReadFile(path));
    ASSERT_EQ(0, quarrin::SetFileLength(descriptor, 4));
    EXPECT_EQ((Bytes{'a', 'b', 'c', 'd'}), ReadFile(path));
    EXPECT_EQ(0, quarrin::CloseFile(descriptor));
}

TEST(FileSystem, ADuplicateSharesTheOffsetIsNotInheritedAndOutlivesTheFirst) {
    TempDir dir;
    const std::string path = dir / "file";
    const int first = CreatedWith(path, "ab");
    ASSERT_GE(first, 0);
    int second = -1;
    ASSERT_EQ(0, quarrin::DuplicateDescriptor(first, &second));
    EXPECT_EQ((std::vector<bool>{false, false}), InheritanceOfDescriptorsOn(path));
    EXPECT_EQ(0, quarrin::CloseFile(first));
    ASSERT_EQ(0, quarrin::WriteAll(second, "c", 1));
    ASSERT_EQ(0, quarrin::SeekToStart(second));
    ASSERT_EQ(0, quarrin::WriteAll(second, "X", 1));
    EXPECT_EQ(0, quarrin::CloseFile(second));
    EXPECT_EQ((Bytes{'X', 'b', 'c'}), ReadFile(path));
}

}  // namespace
