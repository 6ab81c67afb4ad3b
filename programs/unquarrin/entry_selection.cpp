/*
 * Filters entries by name against two pattern lists and finds the patterns that hit nothing; both
 * functions only read their arguments and leave the matching to PatternMatches.
 */
#include "unquarrin/entry_selection.h"

#include <algorithm>

namespace {

bool AnyMatches(const std::vector<std::string>& patterns, const std::string& name) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&name](const std::string& pattern) { return PatternMatches(pattern, name); });
}

}  // namespace

std::vector<UnpackEntry> SelectEntries(const EntrySelection& selection, const std::vector<UnpackEntry>& entries) {
    std::vector<UnpackEntry> selected;
    for (const UnpackEntry& entry : entries) {
        // AnyMatches is false for an empty list, so without the empty() test no patterns would
        // select nothing.
        const bool wanted = selection.patterns.empty() || AnyMatches(selection.patterns, entry.name);
        // An exclude beats a pattern: with pattern `*.txt` and exclude `a*`, `b.txt` is kept and
        // `a.txt` is not.
        if (wanted && !AnyMatches(selection.excludes, entry.name)) selected.push_back(entry);
    }
    return selected;
}

std::vector<std::string> PatternsMatchingNothing(const EntrySelection& selection,
                                                 const std::vector<UnpackEntry>& entries) {
    std::vector<std::string> unmatched;
    for (const std::string& pattern : selection.patterns) {
        // Excludes are not consulted, so a pattern whose matches were all excluded still counts as
        // matching.
        const bool matches = std::any_of(entries.begin(), entries.end(), [&pattern](const UnpackEntry& entry) {
            return PatternMatches(pattern, entry.name);
        });
        if (!matches) unmatched.push_back(pattern);
    }
    return unmatched;
}
