#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include "quarrin/dir_search.h"
#include "quarrin/search_pattern.h"

// POSIX marks no file hidden but by its name, which the library reads itself.
std::vector<ListedFile> ListMatchingFiles(const char* pattern) {
    std::string folder, wildcard;
    SplitSearchPattern(pattern, "/", &folder, &wildcard);
    std::vector<ListedFile> found;
    DIR* directory = opendir(folder.empty() ? "." : folder.c_str());
    if (directory == nullptr) return found;
    while (const dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (fnmatch(wildcard.c_str(), name.c_str(), 0) != 0) continue;
        // Relative to the open folder: no walk down its path for every name.
        // A file that cannot be examined (a link to nothing) is no regular one.
        struct stat status;
        const bool regular = fstatat(dirfd(directory), entry->d_name, &status, 0) == 0 && S_ISREG(status.st_mode);
        const std::uint64_t size = regular ? static_cast<std::uint64_t>(status.st_size) : 0;
        found.push_back({{name, folder + name, size}, regular, false});
    }
    closedir(directory);
    return found;
}
