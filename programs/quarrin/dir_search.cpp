#include "quarrin/dir_search.h"

#include <algorithm>

#include "quarrin.h"

namespace {

// The matches of `pattern` that the library takes, in its order, or none
// when the search failed.
std::vector<SearchMatch> ChooseMatches(const char* pattern, SearchFailure* failure) {
    std::vector<ListedFile> found;
    *failure = ListMatchingFiles(pattern, &found);
    if (failure->error != 0) return {};
    std::vector<quarrin_found_file> reports;
    reports.reserve(found.size());
    for (const ListedFile& file : found)
        reports.push_back({file.match.name.data(), file.match.name.size(), file.regular ? 1 : 0, file.hidden ? 1 : 0});
    std::vector<std::size_t> order(found.size());
    std::size_t taken = 0, duplicate = 0;  // a folder holds no name twice
    quarrin_choose_files(reports.data(), reports.size(), order.data(), &taken, &duplicate);
    std::vector<SearchMatch> matches;
    matches.reserve(taken);
    for (std::size_t i = 0; i < taken; ++i) matches.push_back(std::move(found[order[i]].match));
    return matches;
}

}  // namespace

int FindFirst(const char* pattern, SearchRecord* fi) {
    fi->remaining = ChooseMatches(pattern, &fi->failure);
    std::reverse(fi->remaining.begin(), fi->remaining.end());
    return FindNext(fi);
}

int FindNext(SearchRecord* fi) {
    if (fi->remaining.empty()) return 1;
    fi->current = std::move(fi->remaining.back());
    fi->remaining.pop_back();
    return 0;
}

std::vector<SearchMatch> MatchesFromHere(const SearchRecord& fi) {
    std::vector<SearchMatch> matches = {fi.current};
    matches.insert(matches.end(), fi.remaining.rbegin(), fi.remaining.rend());
    return matches;
}
