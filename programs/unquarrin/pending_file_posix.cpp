#include "unquarrin/pending_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_io.h"
#include "unquarrin/pending_file_posix_shared.h"
#include "unquarrin/temporary_names.h"

int ExtractionFolder::Open(const std::string& path) {
    prefix_.clear();
    descriptor_ = quarrin::RetryInterrupted([&] { return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (descriptor_ >= 0) return 0;
    if (errno != EACCES) return errno;
    // A folder that may be written but not read (a drop folder) cannot be
    // opened here: its names are reached through its path instead.
    struct stat status;
    if (quarrin::RetryInterrupted([&] { return stat(path.c_str(), &status); }) != 0) return errno;
    if (!S_ISDIR(status.st_mode)) return ENOTDIR;
    descriptor_ = AT_FDCWD;
    prefix_ = path + "/";
    return 0;
}

// Every file is written under a temporary name: no unnamed files here.
int PendingFile::Create(const ExtractionFolder& folder, bool) {
    Drop();
    folder_ = &folder;
    return CreateNamedTemporary(folder, &descriptor_, &slot_);
}

int PendingFile::Place(const std::string& name, bool replace) {
    if (const int error = MoveNamedTemporary(*folder_, slot_, name, replace)) return error;
    ReleaseTemporary(slot_);
    slot_ = -1;
    return 0;
}
