// The folder search as Windows has it: the wildcard matches long names
// without regard to case, beyond ASCII too, and never a short 8.3 name; the
// hidden and system attributes hide a file as a leading dot does; "\" ends
// the folder as "/" does.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quarrin/dir_search.h"
#include "search_matches.h"
#include "test_support.h"

namespace {

void SetAttributes(const std::string& path, DWORD attributes) {
    ASSERT_TRUE(SetFileAttributesW(PathFromUtf8(path).c_str(), attributes)) << path;
}

// A folder with ordinary files, a long name, and what must not match.
class DirSearchWindows : public testing::Test {
protected:
    void SetUp() override {
        WriteFile(dir / "b.txt", "bb");
        WriteFile(dir / "A.TXT", "aaaa");
        WriteFile(dir / "ab.txt", "x");
        WriteFile(dir / "Z.DAT", "z");
        WriteFile(dir / "longername.txt", "long");
        WriteFile(dir / ".dotted.txt", "d");
        WriteFile(dir / "\xC3\xA9t\xC3\xA9.txt", "e");  // été: a byte above 0x7F sorts after ASCII
        WriteFile(dir / "hidden.txt", "h");
        SetAttributes(dir / "hidden.txt", FILE_ATTRIBUTE_HIDDEN);
        WriteFile(dir / "system.txt", "s");
        SetAttributes(dir / "system.txt", FILE_ATTRIBUTE_SYSTEM);
        std::filesystem::create_directory(PathFromUtf8(dir / "folder.txt"));
    }
    TempDir dir;
};

TEST_F(DirSearchWindows, WildcardsMatchLongNamesWithoutRegardToCase) {
    struct Case {
        const char* wildcard;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"*", {"A.TXT", "Z.DAT", "ab.txt", "b.txt", "longername.txt", "\xC3\xA9t\xC3\xA9.txt"}},
        {"*.txt", {"A.TXT", "ab.txt", "b.txt", "longername.txt", "\xC3\xA9t\xC3\xA9.txt"}},
        {"?.TXT", {"A.TXT", "b.txt"}},
        {"a*", {"A.TXT", "ab.txt"}},
        {"z.dat", {"Z.DAT"}},
        {"\xC3\x89T\xC3\x89.TXT", {"\xC3\xA9t\xC3\xA9.txt"}},  // ÉTÉ.TXT
        {"LONGER~1.TXT", {}},                                  // the short name of longername.txt
        {"LONGER~1.*", {}},
        {"*.none", {}},
        {"folder.txt", {}},
        {"hidden.txt", {}},
        {"system.txt", {}},
        {".dotted.txt", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.names, MatchedNames(dir / c.wildcard)) << c.wildcard;
}

TEST_F(DirSearchWindows, EitherSlashEndsTheFolderAndThePathKeepsIt) {
    for (const std::string separator : {"/", "\\"}) {
        SearchRecord fi;
        ASSERT_EQ(0, FindFirst((dir.path() + separator + "z*").c_str(), &fi)) << separator;
        EXPECT_EQ("Z.DAT", fi.current.name);
        EXPECT_EQ(dir.path() + separator + "Z.DAT", fi.current.path);
        EXPECT_EQ(1u, fi.current.size);
        EXPECT_NE(0, FindNext(&fi));
    }
}

}  // namespace
