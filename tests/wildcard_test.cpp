// The wildcard matcher of the systems without fnmatch, against fnmatch
// itself where there is one (PatternMatches), on random patterns of the
// bytes that mean something in one and names of those bytes; the rules one
// by one are in entry_selection_test.cpp.
#include "unquarrin/wildcard.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "unquarrin/entry_selection.h"

namespace {

TEST(Wildcard, MatchesAsTheSystemsMatcherOnEveryShortPattern) {
    constexpr char PATTERN_BYTES[] = "ab-]![^\\*?:=.";
    constexpr char NAME_BYTES[] = "ab-][!^\\*:=.z";
    constexpr int PATTERNS = 200000;
    constexpr std::size_t LONGEST_PATTERN = 9;
    constexpr std::size_t LONGEST_NAME = 4;
    std::mt19937 random(30);
    const auto text = [&random](const char* bytes, std::size_t count, std::size_t longest) {
        std::string made(std::uniform_int_distribution<std::size_t>(0, longest)(random), ' ');
        for (char& c : made) c = bytes[std::uniform_int_distribution<std::size_t>(0, count - 1)(random)];
        return made;
    };
    const char* const CLASS_PIECES[] = {"[:alpha:]", "[:digit:]", "[:punct:]", "[:nosuch:]", "[=a=]", "[.b.]"};
    for (int i = 0; i < PATTERNS; ++i) {
        std::string pattern = text(PATTERN_BYTES, sizeof PATTERN_BYTES - 1, LONGEST_PATTERN);
        if (i % 4 == 0)
            pattern.insert(std::uniform_int_distribution<std::size_t>(0, pattern.size())(random),
                           CLASS_PIECES[static_cast<std::size_t>(i / 4) % std::size(CLASS_PIECES)]);
        const std::string name = text(NAME_BYTES, sizeof NAME_BYTES - 1, LONGEST_NAME);
        EXPECT_EQ(PatternMatches(pattern, name), pattern == name || WildcardMatches(pattern, name))
            << pattern << " " << name;
    }
}

}  // namespace
