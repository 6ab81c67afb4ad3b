// Directory search with wildcards: the files that a pattern such as
// "data/*.txt" names.
//
// The last path component is the wildcard (`*` and `?`, case-sensitive, as
// fnmatch(3) matches them); the part before it names the folder searched, or
// the current directory when there is none.  Which of the files that match
// are taken, and their order, is the library's rule (quarrin_choose_files):
// regular files, following symbolic links, while directories, devices,
// FIFOs, sockets, dangling links and hidden names (a leading ".") never are;
// in byte-wise sorted name order, so a folder always yields the same
// sequence.
#ifndef QUARRIN_QUARRIN_DIR_SEARCH_H
#define QUARRIN_QUARRIN_DIR_SEARCH_H

#include <cstdint>
#include <string>
#include <vector>

struct SearchMatch {
    std::string name;  // bare name, as recorded in the archive
    std::string path;  // where to open it: the folder part joined with the name
    std::uint64_t size;
};

// The search state that FindFirst fills and FindNext advances.
struct SearchRecord {
    SearchMatch current;
    std::vector<SearchMatch> remaining;  // in reverse order: the next match is at the back
};

// Starts a search on `pattern`.  Returns 0 and fills `fi->current` when a file
// matches; non-zero when none does or the folder cannot be read.
int FindFirst(const char* pattern, SearchRecord* fi);

// Moves to the next match: 0 when there is one, non-zero at the end.
int FindNext(SearchRecord* fi);

// The current match and all that FindNext will yield after it, in order.
std::vector<SearchMatch> MatchesFromHere(const SearchRecord& fi);

#endif  // QUARRIN_QUARRIN_DIR_SEARCH_H
