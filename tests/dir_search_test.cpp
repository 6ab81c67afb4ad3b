/*
 * Searches a temporary folder with wildcards and checks which names come back, in what order, and
 * with what size and path. SetUp fills a new folder for each test of the fixture. FindFirst and
 * FindNext return 0 for a match and another value when there is none.
 */
#include "quarrin/dir_search.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "search_matches.h"
#include "test_support.h"

namespace {

// A folder with ordinary files and everything that must not match.
class DirSearch : public testing::Test {
protected:
    void SetUp() override {
        WriteFile(dir / "b.txt", "bb");
        WriteFile(dir / "A.TXT", "aaaa");
        WriteFile(dir / "a.txt", "");
        WriteFile(dir / "ab.txt", "x");
        WriteFile(dir / "Z.DAT", "z");
        WriteFile(dir / ".hidden.txt", "h");
        WriteFile(dir / "\xC3\xA9.txt", "e");  // a byte above 0x7F sorts after ASCII
        std::filesystem::create_directory(dir / "folder.txt");
        std::filesystem::create_symlink("A.TXT", dir / "link.txt");
        std::filesystem::create_symlink("missing", dir / "dead.txt");
        mkfifo((dir / "pipe.txt").c_str(), 0600);
    }
    TempDir dir;
};

TEST_F(DirSearch, YieldsOrdinaryFilesInByteOrder) {
    // Bytes decide the order: capitals come before small letters, and a.txt before ab.txt because
    // the dot (0x2E) is below b (0x62).
    EXPECT_EQ((std::vector<std::string>{"A.TXT", "Z.DAT", "a.txt", "ab.txt", "b.txt", "link.txt", "\xC3\xA9.txt"}),
              MatchedNames(dir / "*"));
}

TEST_F(DirSearch, WildcardsAreCaseSensitive) {
    struct Case {
        const char* wildcard;
        std::vector<std::string> names;
    };
    // The question mark stands for one byte, so it leaves out ab.txt and also the name that starts
    // with the two bytes C3 A9. folder.txt matches nothing even when named exactly.
    const Case cases[] = {
        {"*.txt", {"a.txt", "ab.txt", "b.txt", "link.txt", "\xC3\xA9.txt"}},
        {"?.txt", {"a.txt", "b.txt"}},
        {"*.TXT", {"A.TXT"}},
        {"A.TXT", {"A.TXT"}},
        {"*.none", {}},
        {"folder.txt", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.names, MatchedNames(dir / c.wildcard)) << c.wildcard;
}

TEST_F(DirSearch, ReportsSizeAndAPathInTheSearchedFolder) {
    SearchRecord fi;
    // Only link.txt begins with l, so the FindNext below must report the end. The link leads to
    // A.TXT, whose 4 bytes are the size expected.
    ASSERT_EQ(0, FindFirst((dir / "l*").c_str(), &fi));
    EXPECT_EQ("link.txt", fi.current.name);
    EXPECT_EQ(dir / "link.txt", fi.current.path);
    EXPECT_EQ(4u, fi.current.size);  // the size of the file the link names
    EXPECT_NE(0, FindNext(&fi));
}

TEST(DirSearchFolder, MissingFolderMatchesNothing) {
    SearchRecord fi;
    EXPECT_NE(0, FindFirst("/nonexistent-quarrin-folder/*", &fi));
}

}  // namespace
