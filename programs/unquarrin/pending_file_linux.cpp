#include "unquarrin/pending_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "file_io.h"

namespace {

// Attempts at a fresh temporary name before giving up: only leftovers of
// earlier runs that had this process's id can be in the way.
constexpr int TEMPORARY_NAME_ATTEMPTS = 100;
constexpr std::size_t TEMPORARY_NAME_SIZE = 48;
constexpr mode_t NEW_FILE_MODE = 0666;  // less the umask: a data file has no execute bits
constexpr std::size_t PROC_PATH_SIZE = 32;

// A temporary name that may exist in a folder, for the signal handler to
// remove.  `state` orders the rest: the name and folder are written while a
// slot is CLAIMED, and only a LIVE slot is read by the handler.
enum SlotState { FREE, CLAIMED, LIVE };
struct TemporarySlot {
    std::atomic<int> state{FREE};
    int folder = -1;
    char name[TEMPORARY_NAME_SIZE] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots' states");
// One per pending file, and one for the name that replaces an existing file.
TemporarySlot temporaries[MAX_PENDING_FILES + 1];
std::atomic<unsigned> temporarySerial{0};

// Set once a file system has refused O_TMPFILE: the rest of the run goes
// straight to temporary names.
std::atomic<bool> unnamedRefused{false};

int ClaimSlot(int folder) {
    for (int i = 0; i < static_cast<int>(std::size(temporaries)); ++i) {
        int expected = FREE;
        if (temporaries[i].state.compare_exchange_strong(expected, CLAIMED)) {
            temporaries[i].folder = folder;
            return i;
        }
    }
    return -1;
}

// Gives the slot a fresh hidden name that no entry is expected to have and
// marks it live, before anything is created under it, so that no moment is
// left in which an interrupt would leave the file behind.
const char* NameSlot(int slot) {
    static const pid_t processId = getpid();
    TemporarySlot& temporary = temporaries[slot];
    temporary.state.store(CLAIMED);
    std::snprintf(temporary.name, sizeof temporary.name, ".unquarrin-%ld-%u", static_cast<long>(processId),
                  temporarySerial++);
    temporary.state.store(LIVE);
    return temporary.name;
}

void ReleaseSlot(int slot) { temporaries[slot].state.store(FREE); }

void RemoveTemporariesAndStop(int signalNumber) {
    for (TemporarySlot& temporary : temporaries)
        if (temporary.state.load() == LIVE) unlinkat(temporary.folder, temporary.name, 0);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// An unnamed file is named through /proc/self/fd; without /proc (a bare
// chroot) linking the descriptor itself needs a privilege few runs have, so
// the run writes under temporary names instead.
bool CanNameUnnamedFiles() {
    static const bool procMounted = access("/proc/self/fd", F_OK) == 0;
    return procMounted;
}

}  // namespace

PendingFile::PendingFile(PendingFile&& other) noexcept
    : folder_(other.folder_), descriptor_(other.descriptor_), slot_(other.slot_) {
    other.descriptor_ = other.slot_ = -1;
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    if (this != &other) {
        Drop();
        folder_ = other.folder_;
        descriptor_ = other.descriptor_;
        slot_ = other.slot_;
        other.descriptor_ = other.slot_ = -1;
    }
    return *this;
}

int PendingFile::Create(int folder, bool named) {
    Drop();
    folder_ = folder;
    if (!named && !unnamedRefused.load() && CanNameUnnamedFiles()) {
        descriptor_ = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, NEW_FILE_MODE);
        if (descriptor_ >= 0) return 0;
        // The file system (or the kernel, which then takes the flag for
        // O_DIRECTORY) does not know unnamed files.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
        unnamedRefused.store(true);
    }
    const int slot = ClaimSlot(folder);
    if (slot < 0) return ENFILE;
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
        // O_EXCL never follows a link.
        descriptor_ = openat(folder, NameSlot(slot), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, NEW_FILE_MODE);
        if (descriptor_ >= 0) {
            slot_ = slot;
            return 0;
        }
        if (errno != EEXIST) break;
    }
    const int error = errno;
    ReleaseSlot(slot);
    return error;
}

int PendingFile::Write(const unsigned char* bytes, std::size_t size) {
    return quarrin::WriteAll(descriptor_, bytes, size);
}

int PendingFile::Complete() {
    if (slot_ < 0) return 0;
    const int closed = close(descriptor_);
    descriptor_ = -1;
    return closed == 0 ? 0 : errno;
}

int PendingFile::LinkAs(const char* name) const {
    char path[PROC_PATH_SIZE];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor_);
    return linkat(AT_FDCWD, path, folder_, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

int PendingFile::Place(const std::string& name, bool replace) {
    if (slot_ >= 0) {
        // A rename replaces a link itself, never its target.  Without
        // `replace` nothing that appeared meanwhile may be replaced:
        // RENAME_NOREPLACE, or where the file system lacks it a hard link,
        // both of which fail on an existing name.
        const char* temporary = temporaries[slot_].name;
        if (replace) {
            if (renameat(folder_, temporary, folder_, name.c_str()) != 0) return errno;
        } else if (renameat2(folder_, temporary, folder_, name.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno != EINVAL && errno != ENOSYS) return errno;
            if (linkat(folder_, temporary, folder_, name.c_str(), 0) != 0) return errno;
            unlinkat(folder_, temporary, 0);
        }
        ReleaseSlot(slot_);
        slot_ = -1;
        return 0;
    }
    // linkat never replaces a name; to replace one, the file is linked under
    // a temporary name first and that is renamed over it.
    int error = LinkAs(name.c_str());
    if (error == EEXIST && replace) {
        const int slot = ClaimSlot(folder_);
        if (slot < 0) return ENFILE;
        const char* temporary = nullptr;
        for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS && error == EEXIST; ++attempt)
            error = LinkAs(temporary = NameSlot(slot));
        if (error == 0 && renameat(folder_, temporary, folder_, name.c_str()) != 0) {
            error = errno;
            unlinkat(folder_, temporary, 0);
        }
        ReleaseSlot(slot);
    }
    if (error != 0) return error;
    // Every byte went out with write(2) before the link: nothing is left
    // for the close to report.
    close(descriptor_);
    descriptor_ = -1;
    return 0;
}

void PendingFile::Drop() {
    if (descriptor_ >= 0) close(descriptor_);
    descriptor_ = -1;
    if (slot_ >= 0) {
        unlinkat(folder_, temporaries[slot_].name, 0);
        ReleaseSlot(slot_);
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
