// UTF-8 to UTF-16 and back, as Windows's wide calls take paths and hand
// names over: well-formed text goes through unchanged both ways, and what is
// not well-formed becomes U+FFFD rather than some other character, and is
// told from well-formed text.
#include "utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Tables of paired UTF-8 and UTF-16 text drive both tests. Well-formed rows are converted in both
// directions, while malformed rows run one way only, since U+FFFD cannot be turned back into the
// input it replaced. The well-formedness check is tried on the UTF-8 inputs alone.
struct Utf16Case {
    const char* what;
    std::string utf8;
    std::u16string utf16;
};

TEST(Utf16, WellFormedTextGoesBothWaysUnchanged) {
    // Rows sit on the edges of each encoded length. U+1F600 needs two units: less 0x10000 it is
    // 0xF600, whose upper and lower ten bits give D83D and DE00.
    const Utf16Case cases[] = {
        {"empty", "", u""},
        {"ASCII", "READ.ME", u"READ.ME"},
        {"two bytes", "\xc3\xbc", u"\u00fc"},
        {"three bytes", "\xe2\x94\x82", u"\u2502"},
        {"the last before the surrogates", "\xed\x9f\xbf", u"\ud7ff"},
        {"four bytes, a surrogate pair", "\xf0\x9f\x98\x80", u"\U0001F600"},
        {"the last code point", "\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
        {"mixed", "a\xc3\xbc\xf0\x9f\x98\x80z", u"a\u00fc\U0001F600z"},
    };
    for (const Utf16Case& c : cases) {
        EXPECT_EQ(quarrin::Utf16FromUtf8(c.utf8), c.utf16) << c.what;
        EXPECT_EQ(quarrin::Utf8FromUtf16(c.utf16), c.utf8) << c.what;
        EXPECT_TRUE(quarrin::IsWellFormedUtf8(c.utf8)) << c.what;
    }
    // Finding U+FFFD in converted text therefore does not prove that the input was malformed.
    EXPECT_TRUE(quarrin::IsWellFormedUtf8("\xef\xbf\xbd")) << "U+FFFD itself";
}

TEST(Utf16, WhatIsNotWellFormedBecomesTheReplacementCharacter) {
    // Each rejected byte yields its own U+FFFD, so the cut-off E2 94 gives two, while the z after
    // a lone C3 survives.
    const Utf16Case fromUtf8[] = {
        {"a continuation byte alone", "a\x80z", u"a\ufffdz"},
        {"a byte that starts nothing", "\xff", u"\ufffd"},
        {"a sequence cut off at the end", "a\xe2\x94", u"a\ufffd\ufffd"},
        {"a sequence cut off by ASCII", "\xc3z", u"\ufffdz"},
        {"overlong", "\xc0\xaf", u"\ufffd\ufffd"},
        {"a surrogate written as UTF-8", "\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},
        {"past the last code point", "\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
    };
    for (const Utf16Case& c : fromUtf8) {
        EXPECT_EQ(quarrin::Utf16FromUtf8(c.utf8), c.utf16) << c.what;
        EXPECT_FALSE(quarrin::IsWellFormedUtf8(c.utf8)) << c.what;
    }

    const Utf16Case fromUtf16[] = {
        {"a high surrogate alone", "a\xef\xbf\xbdz", u"a\xd800z"},
        {"a low surrogate alone", "\xef\xbf\xbd", u"\xdc00"},
        {"a high surrogate at the end", "a\xef\xbf\xbd", u"a\xdbff"},
        {"two high surrogates", "\xef\xbf\xbd\xf0\x9f\x98\x80", u"\xd83d\xd83d\xde00"},
        {"a high surrogate before a unit past the low ones", "\xef\xbf\xbd\xee\x80\x80", u"\xd800\ue000"},
    };
    for (const Utf16Case& c : fromUtf16) EXPECT_EQ(quarrin::Utf8FromUtf16(c.utf16), c.utf8) << c.what;
}

}  // namespace
