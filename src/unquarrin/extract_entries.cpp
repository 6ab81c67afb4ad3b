#include "unquarrin/extract_entries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "unquarrin/entry_output.h"

namespace {

// Attempts at a fresh temporary name before giving up: only leftovers of
// earlier runs that had this process's id can be in the way.
constexpr int TEMPORARY_NAME_ATTEMPTS = 100;
// What mkdir(1) gives a new folder, less the umask.
constexpr mode_t NEW_FOLDER_MODE = 0777;

// The temporary being written, for RemoveTemporaryAndStop: a run that is
// interrupted leaves no partial file behind either.  Plain storage that the
// handler can read at any moment: the name is complete before the flag is set.
volatile std::sig_atomic_t temporaryActive = 0;
int temporaryFolder = -1;
char temporaryPath[64];

void RemoveTemporaryAndStop(int signalNumber) {
    if (temporaryActive) unlinkat(temporaryFolder, temporaryPath, 0);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void TrackTemporary(int folder, const std::string& name) {
    std::snprintf(temporaryPath, sizeof temporaryPath, "%s", name.c_str());
    temporaryFolder = folder;
    temporaryActive = 1;
}

// A file created exclusively in the extraction folder under a hidden name
// that no entry is expected to have; O_EXCL never follows a link.  On
// success the file is tracked for RemoveTemporaryAndStop until the caller
// clears temporaryActive.
int CreateTemporary(int folder, std::string* temporaryName) {
    static unsigned serial = 0;
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
        *temporaryName = ".unquarrin-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
        // Tracked before it exists, so that no moment is left in which an
        // interrupt would leave it behind.
        TrackTemporary(folder, *temporaryName);
        const int fd = openat(folder, temporaryName->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        temporaryActive = 0;
        if (errno != EEXIST) return fd;
    }
    return -1;
}

// Moves the finished temporary to `name`.  Without `overwrite` the move must
// not replace anything that appeared meanwhile: renameat2 with
// RENAME_NOREPLACE, or where the file system lacks it a hard link, both of
// which fail on an existing name.  A rename replaces a link itself, never its
// target.
bool PlaceTemporary(int folder, const std::string& temporaryName, const std::string& name, bool overwrite) {
    if (overwrite) return renameat(folder, temporaryName.c_str(), folder, name.c_str()) == 0;
    if (renameat2(folder, temporaryName.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (linkat(folder, temporaryName.c_str(), folder, name.c_str(), 0) != 0) return false;
    unlinkat(folder, temporaryName.c_str(), 0);
    return true;
}

constexpr const char* EXISTS_REASON = "already exists, not overwritten (-f replaces it)";

// Extracts one entry into the open folder; false when it was not extracted.
// Every failure removes the temporary, so no half-written file is left.
bool ExtractEntry(std::FILE* archive, const ArchiveEntry& entry, int folder, const UnpackOptions& options,
                  std::FILE* out, std::FILE* errors) {
    if (ArchiveProblem problem = CheckEntryName(entry)) {
        ReportError(errors, entry.name, problem.reason);
        return false;
    }
    struct stat existing;
    // A link counts as an existing file, wherever it points or whether it
    // points anywhere: it is skipped, or with -f replaced by the rename.
    if (!options.overwrite && fstatat(folder, entry.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        ReportError(errors, entry.name, EXISTS_REASON);
        return false;
    }
    std::string temporaryName;
    const int fd = CreateTemporary(folder, &temporaryName);
    if (fd < 0) {
        ReportError(errors, entry.name,
                    "cannot create a temporary file in " + options.folder + ": " + std::strerror(errno));
        return false;
    }
    std::FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        temporaryActive = 0;
        const int error = errno;
        close(fd);
        unlinkat(folder, temporaryName.c_str(), 0);
        ReportError(errors, entry.name, std::string("cannot write: ") + std::strerror(error));
        return false;
    }
    std::uint64_t extracted = 0;
    const ArchiveProblem problem = Expand(archive, entry, stream, &extracted, options);
    std::string failure;
    if (problem) failure = problem.reason;
    // Data that stdio has not written yet can still fail at the flush or the
    // close, so every one of them is checked.
    if (failure.empty() && (std::ferror(stream) || std::fflush(stream) != 0))
        failure = std::string("cannot write: ") + std::strerror(errno);
    if (std::fclose(stream) != 0 && failure.empty()) failure = std::string("cannot write: ") + std::strerror(errno);
    if (failure.empty() && !PlaceTemporary(folder, temporaryName, entry.name, options.overwrite))
        failure = errno == EEXIST ? std::string(EXISTS_REASON)
                                  : std::string("cannot rename into place: ") + std::strerror(errno);
    if (!failure.empty()) unlinkat(folder, temporaryName.c_str(), 0);
    temporaryActive = 0;
    if (!failure.empty()) {
        ReportError(errors, entry.name, failure);
        return false;
    }
    if (!options.quiet)
        std::fprintf(out, "%s: extracted, %s\n", Printable(entry.name).c_str(),
                     CountOf(extracted, "byte", "bytes").c_str());
    return true;
}

// Creates `path` and every folder missing above it, as mkdir -p does; false,
// with the problem reported, when one cannot be created or a part of the
// path exists and is not a folder (a link to a folder counts as one).
bool CreateFolders(const std::string& path, std::FILE* errors) {
    for (std::size_t end = 0; end != std::string::npos;) {
        end = path.find('/', path.find_first_not_of('/', end));
        const std::string folder = path.substr(0, end);
        if (mkdir(folder.c_str(), NEW_FOLDER_MODE) == 0) continue;
        const int error = errno;
        struct stat status;
        if (error == EEXIST && stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) continue;
        ReportError(errors, folder,
                    error == EEXIST ? std::string("exists and is not a folder")
                                    : std::string("cannot create the folder: ") + std::strerror(error));
        return false;
    }
    return true;
}

}  // namespace

int ExtractEntries(std::FILE* archive, const std::vector<ArchiveEntry>& entries, const UnpackOptions& options,
                   std::FILE* out, std::FILE* errors) {
    if (!CreateFolders(options.folder, errors)) return UNQUARRIN_FAILED;
    // O_PATH: the *at calls need no read permission on the folder, so a
    // write-only drop folder works.
    const int folder = open(options.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        ReportError(errors, options.folder, std::string("cannot open the folder: ") + std::strerror(errno));
        return UNQUARRIN_FAILED;
    }
    int status = UNQUARRIN_DONE;
    for (const ArchiveEntry& entry : entries)
        if (!ExtractEntry(archive, entry, folder, options, out, errors)) status = UNQUARRIN_FAILED;
    close(folder);
    return status;
}

void RemoveTemporaryOnInterrupt() {
    for (const int signalNumber : {SIGHUP, SIGINT, SIGTERM}) {
        struct sigaction action {};
        sigaction(signalNumber, nullptr, &action);
        if (action.sa_handler == SIG_IGN) continue;  // started immune (nohup): stay so
        action.sa_handler = RemoveTemporaryAndStop;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(signalNumber, &action, nullptr);
    }
}

