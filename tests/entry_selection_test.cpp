// Entry patterns on names that the end-to-end tests cannot put in an archive
// through Quarrin: separators, leading dots, backslashes.
#include "unquarrin/entry_selection.h"

#include <gtest/gtest.h>

#include "unquarrin/wildcard.h"

namespace {

TEST(EntrySelection, PatternsMatchAsFnmatchWithNoFlagsAndPlainNamesMatchThemselves) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"A.TXT", "A.TXT", true},
        {"A.TXT", "a.txt", false},        // case-sensitive
        {"*.txt", "notes.txt", true},
        {"*.txt", "notes.txt.bak", false},
        {"*", "", true},
        {"?", "ab", false},
        {"a?c", "abc", true},
        {"[ab]1", "b1", true},
        {"[!ab]1", "b1", false},
        {"[a-c]*", "cat", true},
        {"*", "a/b", true},               // "/" is like any other character
        {"a*b", "a/x/b", true},
        {"*", ".hidden", true},           // and so is a leading "."
        {"x[1]", "x1", true},             // brackets are a set ...
        {"x[1]", "x[1]", true},           // ... yet the name itself still matches
        {"a\\*", "a*", true},             // a backslash quotes ...
        {"a\\*", "ab", false},
        {"a\\b", "a\\b", true},           // ... yet the name itself still matches
        {"[", "[", true},                 // an unclosed bracket only matches itself
        {"[", "a", false},
        {"*?", "", false},
        {"[^ab]1", "c1", true},
        {"[]]", "]", true},               // a "]" first is a byte of the set
        {"[!]]", "]", false},
        {"[a-]", "-", true},              // a "-" last is a byte too
        {"[%--]", ",", true},             // a range up to "-"
        {"[[:digit:]x]", "7", true},
        {"[[:alpha:]]", "7", false},
        {"[[:nosuch:]a]", "a", false},    // an unknown class matches nothing
        {"[[:a-z]", "[", true},           // not a class: its "[" is a byte of the set
        {"[[=a=]]", "a", true},
        {"[[.a.]]", "a", true},
        {"[[.ab.]]", "a", false},
        {"[ab", "a", false},              // no end: "[" is a byte of the name
        {"*[ab", "a[ab", true},
        {"[\\]]", "]", true},
        {"*\\", "a\\", false},          // a "\" at the end matches nothing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.matches, PatternMatches(c.pattern, c.name)) << c.pattern << " " << c.name;
        // The matcher of the systems without fnmatch keeps the same rules.
        EXPECT_EQ(c.matches, c.pattern == std::string(c.name) || WildcardMatches(c.pattern, c.name))
            << c.pattern << " " << c.name;
    }
}

std::vector<UnpackEntry> Entries(const std::vector<std::string>& names) {
    std::vector<UnpackEntry> entries;
    for (const std::string& name : names) entries.push_back({name, false, 0, 0, 0});
    return entries;
}

std::vector<std::string> Names(const std::vector<UnpackEntry>& entries) {
    std::vector<std::string> names;
    for (const UnpackEntry& entry : entries) names.push_back(entry.name);
    return names;
}

TEST(EntrySelection, ExcludesApplyAfterThePatternsAndOnlyPatternsCanMatchNothing) {
    const std::vector<UnpackEntry> entries = Entries({"b.txt", "a.txt", "c.dat"});
    struct Case {
        EntrySelection selection;
        std::vector<std::string> selected;   // in archive order, whatever the patterns' order
        std::vector<std::string> unmatched;
    };
    const Case cases[] = {
        {{{}, {}}, {"b.txt", "a.txt", "c.dat"}, {}},
        {{{"c.dat", "*.txt"}, {}}, {"b.txt", "a.txt", "c.dat"}, {}},
        {{{"a.txt", "a.txt"}, {}}, {"a.txt"}, {}},             // selected once
        {{{}, {"*.txt"}}, {"c.dat"}, {}},
        {{{"*.txt"}, {"b*"}}, {"a.txt"}, {}},
        {{{"*.txt"}, {"*"}}, {}, {}},                          // matched, then all left out
        {{{}, {"*.zip"}}, {"b.txt", "a.txt", "c.dat"}, {}},    // an exclude that matches nothing
        {{{"z*", "a.txt", "*.zip"}, {}}, {"a.txt"}, {"z*", "*.zip"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.selected, Names(SelectEntries(c.selection, entries)));
        EXPECT_EQ(c.unmatched, PatternsMatchingNothing(c.selection, entries));
    }
    EXPECT_EQ(std::vector<std::string>{"*"}, PatternsMatchingNothing({{"*"}, {}}, {}));
}

}  // namespace
