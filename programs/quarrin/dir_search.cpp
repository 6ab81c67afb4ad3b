#include "quarrin/dir_search.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>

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

std::vector<SearchMatch> ListOrdinaryFiles(const std::string& folder, const std::string& wildcard) {
    std::vector<SearchMatch> matches;
    DIR* directory = opendir(folder.empty() ? "." : folder.c_str());
    if (directory == nullptr) return matches;
    while (const dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name[0] == '.' || fnmatch(wildcard.c_str(), name.c_str(), 0) != 0) continue;
        const std::string path = folder + name;
        // Relative to the open folder: no walk down its path for every name.
        struct stat status;
        if (fstatat(dirfd(directory), entry->d_name, &status, 0) != 0 || !S_ISREG(status.st_mode)) continue;
        matches.push_back({name, path, static_cast<std::uint64_t>(status.st_size)});
    }
    closedir(directory);
    std::sort(matches.begin(), matches.end(),
              [](const SearchMatch& a, const SearchMatch& b) { return a.name < b.name; });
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
