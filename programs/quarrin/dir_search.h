// Directory search with wildcards: the files that a pattern such as
// "data/*.txt" names.
//
// The last path component is the wildcard, `*` and `?`; the part before it
// names the folder searched, or the current directory when there is none.
// On POSIX the folder ends at the last "/" and the wildcard matches as
// fnmatch(3) matches, case-sensitive.  On Windows "/", "\" and a drive's
// ":" end the folder, and the wildcard matches the long names without
// regard to case, as Windows's file systems compare names.  Which of the
// files that match are taken, and their order, is the library's rule
// (quarrin_choose_files): regular files, following symbolic links, while
// directories, devices, FIFOs, sockets, dangling links and hidden files (a
// leading ".", and on Windows the hidden and system attributes) never are;
// in byte-wise sorted order of the names' UTF-8, so a folder always yields
// the same sequence.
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

// Why a search could not be made: the folder that could not be read, or
// the file that matched and could not be examined, with the errno.  A folder
// that does not exist is no failure: nothing in it matches.
struct SearchFailure {
    std::string path;
    int error = 0;  // 0: the search was made
};

// The search state that FindFirst fills and FindNext advances.
struct SearchRecord {
    SearchMatch current;
    std::vector<SearchMatch> remaining;  // in reverse order: the next match is at the back
    SearchFailure failure;
};

// Starts a search on `pattern`.  Returns 0 and fills `fi->current` when a file
// matches; non-zero when none does, or when the search failed, with
// `fi->failure` saying why.
int FindFirst(const char* pattern, SearchRecord* fi);

// Moves to the next match: 0 when there is one, non-zero at the end.
int FindNext(SearchRecord* fi);

// The current match and all that FindNext will yield after it, in order.
std::vector<SearchMatch> MatchesFromHere(const SearchRecord& fi);

// The platform's side (dir_search_posix.cpp, dir_search_windows.cpp).

// A file whose name matches, as the platform reports it.
struct ListedFile {
    SearchMatch match;  // the size counts only for a regular file
    bool regular;       // what a symbolic link names, followed
    bool hidden;        // the platform's own mark, beside the name's
};

// The files of the folder that `pattern` names whose names match its
// wildcard, in the order the folder lists them, into *found; none when the
// folder does not exist.  A folder that cannot be read, or a matching file
// that cannot be examined (but for a link to nothing, which is no regular
// file), is a failure: the list is then incomplete.
SearchFailure ListMatchingFiles(const char* pattern, std::vector<ListedFile>* found);

#endif  // QUARRIN_QUARRIN_DIR_SEARCH_H
