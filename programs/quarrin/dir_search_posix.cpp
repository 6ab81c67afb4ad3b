#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cerrno>

#include "file_io.h"
#include "quarrin/dir_search.h"
#include "quarrin/search_pattern.h"

namespace {

// A link to nothing, or to a link that leads back to itself: it names no
// file, and never matches.
bool NamesNoFile(int error) { return error == ENOENT || error == ELOOP; }

}  // namespace

// POSIX marks no file hidden but by its name, which the library reads itself.
SearchFailure ListMatchingFiles(const char* pattern, std::vector<ListedFile>* found) {
    std::string folder, wildcard;
    SplitSearchPattern(pattern, "/", &folder, &wildcard);
    const std::string opened = folder.empty() ? "." : folder;
    DIR* directory = quarrin::RetryInterrupted([&] { return opendir(opened.c_str()); });
    if (directory == nullptr) {
        if (errno == ENOENT || errno == ENOTDIR) return {};
        return {opened, errno};
    }
    SearchFailure failure;
    for (;;) {
        const dirent* entry = quarrin::RetryInterrupted([&] { return readdir(directory); });
        if (entry == nullptr) {
            if (errno != 0) failure = {opened, errno};
            break;
        }
        const std::string name = entry->d_name;
        if (fnmatch(wildcard.c_str(), name.c_str(), 0) != 0) continue;
        // Relative to the open folder: no walk down its path for every name.
        struct stat status;
        bool regular = false;
        if (quarrin::RetryInterrupted([&] { return fstatat(dirfd(directory), entry->d_name, &status, 0); }) == 0) {
            regular = S_ISREG(status.st_mode);
        } else if (!NamesNoFile(errno)) {
            failure = {folder + name, errno};
            break;
        }
        const std::uint64_t size = regular ? static_cast<std::uint64_t>(status.st_size) : 0;
        found->push_back({{name, folder + name, size}, regular, false});
    }
    closedir(directory);
    return failure;
}
