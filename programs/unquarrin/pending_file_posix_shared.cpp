/*
 * Gives a pending file its life under a temporary name, from creation to placing or removal.
 * CreateNamedTemporary claims a slot in the process-wide table and opens a file under that slot's
 * name; Complete closes it, MoveNamedTemporary gives it its final name, and Drop undoes whatever
 * is left. The slot stays claimed until the file is placed or dropped, because the signal handler
 * installed here finds files to remove only through that table.
 */
#include "unquarrin/pending_file_posix_shared.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include "file_io.h"
#include "file_system.h"
#include "unquarrin/temporary_names.h"

namespace {

// Attempts at a fresh temporary name before giving up: only leftovers of
// earlier runs that had this process's number can be in the way.
constexpr int TEMPORARY_NAME_ATTEMPTS = 100;
// What mkdir(1) gives a new folder, less the umask.
constexpr mode_t NEW_FOLDER_MODE = 0777;

// The signal is blocked while its own handler runs, so the raise takes effect on return, and with
// the default action restored the process ends by that signal, as its parent expects to see.
void RemoveTemporariesAndStop(int signalNumber) {
    RemoveLiveTemporaries([](int base, const char* path) { unlinkat(base, path, 0); });
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

}  // namespace

// AT_FDCWD, which Open stores for a folder reached by its path, is negative and so is not closed.
ExtractionFolder::~ExtractionFolder() {
    if (descriptor_ >= 0) close(descriptor_);
}

EntryProblem ExtractionFolder::Refusal(const std::string&) const { return {}; }

// A link counts as itself, so a dangling one still holds the name.
bool ExtractionFolder::Holds(const std::string& name) const {
    struct stat existing;
    const std::string path = prefix_ + name;
    return quarrin::RetryInterrupted(
               [&] { return fstatat(descriptor_, path.c_str(), &existing, AT_SYMLINK_NOFOLLOW); }) == 0;
}

void ExtractionFolder::Remove(const std::string& name) const { unlinkat(descriptor_, (prefix_ + name).c_str(), 0); }

const char* FolderSeparators() { return "/"; }

std::size_t FolderRootSize(const std::string&) { return 0; }

int CreateFolder(const std::string& path) {
    return quarrin::RetryInterrupted([&] { return mkdir(path.c_str(), NEW_FOLDER_MODE); }) == 0 ? 0 : errno;
}

// A full slot table counts too, since CreateNamedTemporary reports it as ENFILE.
bool MayComeFromOtherFiles(int error) {
    return error == ENOSPC || error == EDQUOT || error == EMFILE || error == ENFILE || error == ENOMEM;
}

// Half the soft limit, leaving the rest for other descriptors: 1024 gives 512, and 1 gives 0,
// raised to 1 so that work can go on.
std::size_t PendingFilesToHoldOpen() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    return std::max<std::size_t>(1, static_cast<std::size_t>(limit.rlim_cur / 2));
}

long ProcessNumber() {
    static const long processNumber = static_cast<long>(getpid());
    return processNumber;
}

int CreateNamedTemporary(const ExtractionFolder& folder, int* descriptor, int* slot) {
    const int claimed = ClaimTemporary(folder.descriptor(), folder.prefix());
    if (claimed < 0) return ENFILE;
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
        // O_EXCL never follows a link.
        const int opened = quarrin::RetryInterrupted([&] {
            return openat(folder.descriptor(), NameTemporary(claimed, ProcessNumber()),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, NEW_FILE_MODE);
        });
        if (opened >= 0) {
            *descriptor = opened;
            *slot = claimed;
            return 0;
        }
        // Only a taken name is worth another try, as NameTemporary then draws the next serial
        // number.
        if (errno != EEXIST) break;
    }
    // Saved before any later call can change errno; after 100 taken names it is EEXIST.
    const int error = errno;
    ReleaseTemporary(claimed);
    return error;
}

int MoveNamedTemporary(const ExtractionFolder& folder, int slot, const std::string& name, bool replace) {
    const int base = folder.descriptor();
    const char* temporary = TemporaryPath(slot);
    const std::string path = folder.prefix() + name;
    if (replace) {
        const int renamed = quarrin::RetryInterrupted([&] { return renameat(base, temporary, base, path.c_str()); });
        return renamed == 0 ? 0 : errno;
    }
    if (quarrin::RetryInterrupted([&] { return linkat(base, temporary, base, path.c_str(), 0); }) != 0) return errno;
    if (quarrin::RetryInterrupted([&] { return unlinkat(base, temporary, 0); }) == 0) return 0;
    // The temporary name would stay beside the entry's: the entry's name,
    // which this link made, goes again, and the failure is the entry's
    // (Drop tries the temporary once more).
    const int error = errno;
    quarrin::RetryInterrupted([&] { return unlinkat(base, path.c_str(), 0); });
    return error;
}

// Without a slot the descriptor stays open and 0 is returned. With one, the descriptor is
// forgotten even when closing fails, so that Drop cannot close it twice.
int PendingFile::Complete() {
    if (slot_ < 0) return 0;
    const int error = quarrin::CloseFile(descriptor_);
    descriptor_ = -1;
    return error;
}

void PendingFile::Drop() {
    if (descriptor_ >= 0) close(descriptor_);
    descriptor_ = -1;
    if (slot_ >= 0) {
        // Removed before the release, after which another claim may overwrite the path.
        quarrin::RetryInterrupted([&] { return unlinkat(folder_->descriptor(), TemporaryPath(slot_), 0); });
        ReleaseTemporary(slot_);
        slot_ = -1;
    }
}

void RemoveTemporariesOnInterrupt() {
    for (const int signalNumber : {SIGHUP, SIGINT, SIGTERM}) {
        struct sigaction action {};
        sigaction(signalNumber, nullptr, &action);
        if (action.sa_handler == SIG_IGN) continue;  // started immune (nohup): stay so
        action.sa_handler = RemoveTemporariesAndStop;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(signalNumber, &action, nullptr);
    }
}
