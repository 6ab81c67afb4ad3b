// The rules of the Windows search that hold on any platform: where a pattern's
// folder ends, and the wildcard matched whole, a character at a time, with
// the platform's own sameness of letters.
#include "quarrin/search_pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct SplitCase {
    const char* pattern;
    const char* separators;
    const char* folder;
    const char* wildcard;
};

TEST(SearchPattern, SplitsAfterTheLastSeparator) {
    constexpr const char* POSIX = "/";
    constexpr const char* WINDOWS = "/\\:";
    const SplitCase cases[] = {
        {"*.txt", POSIX, "", "*.txt"},
        {"data/sub/*.txt", POSIX, "data/sub/", "*.txt"},
        {"/x", POSIX, "/", "x"},
        {"data/", POSIX, "data/", ""},
        {"data\\*.txt", POSIX, "", "data\\*.txt"},
        {"data\\*.txt", WINDOWS, "data\\", "*.txt"},
        {"a\\b/c?", WINDOWS, "a\\b/", "c?"},
        {"a/b\\c?", WINDOWS, "a/b\\", "c?"},
        {"C:*.txt", WINDOWS, "C:", "*.txt"},
        {"C:\\*.txt", WINDOWS, "C:\\", "*.txt"},
        {"", WINDOWS, "", ""},
    };
    for (const SplitCase& c : cases) {
        std::string folder, wildcard;
        SplitSearchPattern(c.pattern, c.separators, &folder, &wildcard);
        EXPECT_EQ(c.folder, folder) << c.pattern << " on " << c.separators;
        EXPECT_EQ(c.wildcard, wildcard) << c.pattern << " on " << c.separators;
    }
}

// Letters the same but for case in ASCII and Latin-1, as a stand-in for the
// system's table.
char16_t LatinUpper(char16_t unit) {
    if (unit >= u'a' && unit <= u'z') return unit - (u'a' - u'A');
    if (unit >= u'\u00E0' && unit <= u'\u00FE' && unit != u'\u00F7') return unit - 0x20;
    return unit;
}
bool SameButForLatinCase(char16_t a, char16_t b) { return LatinUpper(a) == LatinUpper(b); }

struct MatchCase {
    const char16_t* wildcard;
    const char16_t* name;
    bool matches;
};

TEST(SearchPattern, MatchesTheWholeNameACharacterAtATime) {
    const MatchCase cases[] = {
        {u"*.txt", u"A.TXT", true},
        {u"a.txt", u"A.Txt", true},
        {u"\u00E9t\u00E9.*", u"\u00C9T\u00C9.md", true},
        {u"?.txt", u"b.txt", true},
        {u"?.txt", u"ab.txt", false},
        {u"?.txt", u".txt", false},
        {u"*", u"", true},
        {u"?", u"", false},
        {u"", u"", true},
        {u"", u"a", false},
        {u"abc", u"ab", false},
        {u"ab", u"abc", false},
        {u"**", u"x", true},
        {u"a*b*c", u"aXXbYYc", true},
        {u"a*b", u"abab", true},
        {u"a*b", u"aba", false},
        {u"*a*a", u"aaaba", true},
        {u"*.*", u"README", false},  // no dot, no match: the wildcard is read as written
        {u"[ab]", u"a", false},      // brackets are characters like any other
        {u"[ab]", u"[AB]", true},
        {u"?", u"\U0001F600", true},  // one character, two units
        {u"??", u"\U0001F600", false},
        {u"x?y", u"x\U0001F600y", true},
        {u"*\U0001F600", u"ab\U0001F600", true},
        {u"\U0001F600", u"\U0001F601", false},
        {u"\u00F7", u"\u00D7", false},  // a sign has no case
    };
    for (const MatchCase& c : cases) {
        EXPECT_EQ(c.matches, MatchesWildcard(c.wildcard, c.name, SameButForLatinCase))
            << testing::PrintToString(std::u16string(c.wildcard)) << " on "
            << testing::PrintToString(std::u16string(c.name));
    }
}

}  // namespace
