#include "quarrin/dir_search.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>

#include "quarrin.h"

namespace {

// Splits "dir/sub/pat*" into the folder to open and the wildcard.
void SplitPattern(const std::string& pattern, std::string* folder, std::string* wildcard) {
    const std::size_t slash = pattern.rfind('/');
    if (slash == std::string::npos) {
        folder->clear();
        *wildcard = pattern;
        return;
    }
    *folder = pattern.substr(0, slash + 1);  // keeps the slash, so "/x" searches "/"
    *wildcard = pattern.substr(slash + 1);
}

// The files of `folder` whose names match `wildcard`, as the platform
// reports them; the library decides which of them are taken, and in what
// order.
std::vector<SearchMatch> ListOrdinaryFiles(const std::string& folder, const std::string& wildcard) {
    std::vector<SearchMatch> found;
    std::vector<bool> regular;
    DIR* directory = opendir(folder.empty() ? "." : folder.c_str());
    if (directory == nullptr) return found;
    while (const dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (fnmatch(wildcard.c_str(), name.c_str(), 0) != 0) continue;
        // Relative to the open folder: no walk down its path for every name.
        // A file that cannot be examined (a link to nothing) is no regular one.
        struct stat status;
        const bool ordinary = fstatat(dirfd(directory), entry->d_name, &status, 0) == 0 && S_ISREG(status.st_mode);
        found.push_back({name, folder + name, ordinary ? static_cast<std::uint64_t>(status.st_size) : 0});
        regular.push_back(ordinary);
    }
    closedir(directory);
    std::vector<quarrin_found_file> reports;
    reports.reserve(found.size());
    // POSIX marks no file hidden but by its name, which the library reads itself.
    for (std::size_t i = 0; i < found.size(); ++i)
        reports.push_back({found[i].name.data(), found[i].name.size(), regular[i] ? 1 : 0, 0});
    std::vector<std::size_t> order(found.size());
    std::size_t taken = 0, duplicate = 0;  // a folder holds no name twice
    quarrin_choose_files(reports.data(), reports.size(), order.data(), &taken, &duplicate);
    std::vector<SearchMatch> matches;
    matches.reserve(taken);
    for (std::size_t i = 0; i < taken; ++i) matches.push_back(std::move(found[order[i]]));
    return matches;
}

}  // namespace

int FindFirst(const char* pattern, SearchRecord* fi) {
    std::string folder, wildcard;
    SplitPattern(pattern, &folder, &wildcard);
    fi->remaining = ListOrdinaryFiles(folder, wildcard);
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
