#include "unquarrin/pending_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "file_io.h"
#include "unquarrin/pending_file_posix_shared.h"
#include "unquarrin/temporary_names.h"

namespace {

// Attempts at a fresh temporary name for a replacement, as for a named
// temporary.
constexpr int TEMPORARY_NAME_ATTEMPTS = 100;
constexpr std::size_t PROC_PATH_SIZE = 32;

// Set once a file system has refused O_TMPFILE: the rest of the run goes
// straight to temporary names.
std::atomic<bool> unnamedRefused{false};

// An unnamed file is named through /proc/self/fd; without /proc (a bare
// chroot) linking the descriptor itself needs a privilege few runs have, so
// the run writes under temporary names instead.
bool CanNameUnnamedFiles() {
    static const bool procMounted = access("/proc/self/fd", F_OK) == 0;
    return procMounted;
}

// Links the unnamed file open as `descriptor` as `name` in `folder`.
int LinkAs(int descriptor, const ExtractionFolder& folder, const char* name) {
    char path[PROC_PATH_SIZE];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor);
    return quarrin::RetryInterrupted(
               [&] { return linkat(AT_FDCWD, path, folder.descriptor(), name, AT_SYMLINK_FOLLOW); }) == 0
               ? 0
               : errno;
}

}  // namespace

int ExtractionFolder::Open(const std::string& path) {
    // O_PATH: the *at calls need no read permission on the folder, so a
    // write-only drop folder works, and every name is reached from it.
    descriptor_ = quarrin::RetryInterrupted([&] { return open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
    prefix_.clear();
    return descriptor_ >= 0 ? 0 : errno;
}

int PendingFile::Create(const ExtractionFolder& folder, bool named) {
    Drop();
    folder_ = &folder;
    if (!named && !unnamedRefused.load() && CanNameUnnamedFiles()) {
        descriptor_ = quarrin::RetryInterrupted(
            [&] { return openat(folder.descriptor(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, NEW_FILE_MODE); });
        if (descriptor_ >= 0) return 0;
        // The file system (or the kernel, which then takes the flag for
        // O_DIRECTORY) does not know unnamed files.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
        unnamedRefused.store(true);
    }
    return CreateNamedTemporary(folder, &descriptor_, &slot_);
}

int PendingFile::Place(const std::string& name, bool replace) {
    if (slot_ >= 0) {
        // Without `replace` nothing that appeared meanwhile may be replaced:
        // RENAME_NOREPLACE, or where the file system lacks it a hard link,
        // both of which fail on an existing name.
        int error = 0;
        if (replace)
            error = MoveNamedTemporary(*folder_, slot_, name, true);
        else if (quarrin::RetryInterrupted([&] {
                     return renameat2(folder_->descriptor(), TemporaryPath(slot_), folder_->descriptor(),
                                      name.c_str(), RENAME_NOREPLACE);
                 }) != 0)
            error = errno == EINVAL || errno == ENOSYS ? MoveNamedTemporary(*folder_, slot_, name, false) : errno;
        if (error != 0) return error;
        ReleaseTemporary(slot_);
        slot_ = -1;
        return 0;
    }
    // linkat never replaces a name; to replace one, the file is linked under
    // a temporary name first and that is renamed over it.
    int error = LinkAs(descriptor_, *folder_, name.c_str());
    if (error == EEXIST && replace) {
        const int slot = ClaimTemporary(folder_->descriptor(), folder_->prefix());
        if (slot < 0) return ENFILE;
        for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS && error == EEXIST; ++attempt)
            error = LinkAs(descriptor_, *folder_, NameTemporary(slot, ProcessNumber()));
        if (error == 0 && (error = MoveNamedTemporary(*folder_, slot, name, true)) != 0)
            unlinkat(folder_->descriptor(), TemporaryPath(slot), 0);
        ReleaseTemporary(slot);
    }
    if (error != 0) return error;
    // Every byte went out with write(2) before the link: nothing is left
    // for the close to report.
    close(descriptor_);
    descriptor_ = -1;
    return 0;
}
