// The pending files' contract on this system's side (pending_file.h): a
// file is seen under its name only once placed, never replaces a name
// unless asked, and leaves nothing behind when it is dropped or fails.
#include "unquarrin/pending_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The iterator leaves out only "." and "..", so a hidden file left behind is listed too. A set
// makes comparisons independent of the order in which the folder is read.
std::set<std::string> NamesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A pending file in `folder` holding `text`, complete.
void Write(PendingFile& file, const ExtractionFolder& folder, bool named, const std::string& text) {
    // A failed ASSERT returns from this helper alone, not from the test that called it, which then
    // goes on with the file as far as it got.
    ASSERT_EQ(0, file.Create(folder, named));
    ASSERT_EQ(0, file.Write(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    ASSERT_EQ(0, file.Complete());
}

TEST(PendingFile, IsSeenOnlyOncePlacedAndReplacesANameOnlyWhenAsked) {
    for (const bool named : {false, true}) {
        TempDir dir;
        ExtractionFolder folder;
        ASSERT_EQ(0, folder.Open(dir.path()));
        WriteFile(dir / "OLD", "old");

        PendingFile fresh;
        Write(fresh, folder, named, "fresh");
        // Until it is placed it has no name, or a hidden one.
        for (const std::string& name : NamesIn(dir.path())) EXPECT_TRUE(name == "OLD" || name[0] == '.') << name;
        ASSERT_EQ(0, fresh.Place("NEW", false)) << named;
        EXPECT_EQ(ToBytes("fresh"), ReadFile(dir / "NEW")) << named;
        EXPECT_FALSE(fresh.IsOpen());

        PendingFile kept;
        Write(kept, folder, named, "not placed");
        // A refused placement must keep the written data: the same object is placed over OLD below
        // without being written again.
        EXPECT_EQ(EEXIST, kept.Place("OLD", false)) << named;
        EXPECT_TRUE(kept.IsOpen()) << named;  // still pending, for another try
        ASSERT_EQ(0, kept.Place("OLD", true)) << named;
        EXPECT_EQ(ToBytes("not placed"), ReadFile(dir / "OLD")) << named;

        // The exact set also shows that no hidden file outlives its placement, whichever way it
        // was created.
        EXPECT_EQ((std::set<std::string>{"NEW", "OLD"}), NamesIn(dir.path())) << named;
        EXPECT_TRUE(folder.Holds("NEW"));
        folder.Remove("NEW");
        EXPECT_FALSE(folder.Holds("NEW"));
        EXPECT_EQ((std::set<std::string>{"OLD"}), NamesIn(dir.path())) << named;
    }
}

TEST(PendingFile, LeavesNothingWhenDroppedMovedFromOrDestroyed) {
    for (const bool named : {false, true}) {
        TempDir dir;
        ExtractionFolder folder;
        ASSERT_EQ(0, folder.Open(dir.path()));
        {
            // The inner block ends before the folder is listed, so the destructors have run by
            // then, while `folder`, declared outside, is still open for them.
            PendingFile dropped;
            Write(dropped, folder, named, "dropped");
            dropped.Drop();
            EXPECT_FALSE(dropped.IsOpen());

            PendingFile moved;
            Write(moved, folder, named, "moved");
            PendingFile taken = std::move(moved);
            // Both objects are destroyed at the end of the block, so the one moved from must have
            // given up its claim to the file.
            EXPECT_FALSE(moved.IsOpen());
            EXPECT_TRUE(taken.IsOpen());

            // Neither completed nor dropped: here the destructor alone has to clear away a
            // half-written file.
            PendingFile written;
            ASSERT_EQ(0, written.Create(folder, named));
            ASSERT_EQ(0, written.Write(reinterpret_cast<const unsigned char*>("half"), 4));
        }
        EXPECT_EQ(std::set<std::string>{}, NamesIn(dir.path())) << named;
    }
}

TEST(PendingFile, TheFolderAndItsCreationReportTheirFailures) {
    TempDir dir;
    WriteFile(dir / "file", "not a folder");
    ExtractionFolder folder;
    EXPECT_EQ(ENOENT, folder.Open(dir / "missing"));
    EXPECT_EQ(ENOTDIR, ExtractionFolder().Open(dir / "file"));
    EXPECT_EQ(0, CreateFolder(dir / "new"));
    EXPECT_TRUE(fs::is_directory(dir / "new"));
    EXPECT_EQ(EEXIST, CreateFolder(dir / "new"));
    // A plain file holding the name gives the same error as a folder would, so EEXIST alone does
    // not tell a caller that the folder is there.
    EXPECT_EQ(EEXIST, CreateFolder(dir / "file"));
    EXPECT_EQ(ENOENT, CreateFolder(dir / "missing/new"));
}

}  // namespace
