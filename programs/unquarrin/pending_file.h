// Files put in place whole: an extracted file is written where no one can
// see it and given its name only once it is complete.
//
// On Linux, where the file system allows it, the file has no name at all
// while it is written (open(2) with O_TMPFILE in the target folder) and
// linkat(2) names it: nothing half-written is ever seen, and a run stopped
// by any signal, SIGKILL included, leaves nothing behind.  Elsewhere it is
// written under a hidden temporary name in the folder and moved to its own
// name once complete (on Windows flushed first, and moved write-through);
// those names are kept in a table (temporary_names.h) that an interrupt
// clears before the process stops: SIGHUP, SIGINT and SIGTERM, and on
// Windows Ctrl-C, Ctrl-Break and the closing of the console.
//
// Placing never follows a symbolic link and never replaces an existing name
// unless asked to, and then it replaces the name itself (a link, not its
// target).  On POSIX new files get mode 0666 less the umask.
//
// One side per system: pending_file_linux.cpp, pending_file_posix.cpp
// (any POSIX system; the two share pending_file_posix_shared.h) and
// pending_file_windows.cpp.
#ifndef QUARRIN_UNQUARRIN_PENDING_FILE_H
#define QUARRIN_UNQUARRIN_PENDING_FILE_H

#include <cstddef>
#include <string>

#include "unquarrin/unpack_entry.h"

// The most files that can be pending at once.
inline constexpr std::size_t MAX_PENDING_FILES = 1000;

// The folder that entries are extracted into, open until it is destroyed.
// POSIX reaches it through a descriptor, so that it stays the same folder
// whatever happens to its path meanwhile (a folder that may be written but
// not read, which a descriptor cannot always be opened on, by its path);
// Windows by its path.
class ExtractionFolder {
public:
    ExtractionFolder() = default;
    ~ExtractionFolder();
    ExtractionFolder(const ExtractionFolder&) = delete;
    ExtractionFolder& operator=(const ExtractionFolder&) = delete;

    // Opens the existing folder `path`: 0, or the errno of the failure.
    int Open(const std::string& path);

    // Why this system would not create the file `name` in the folder
    // ("refused: " and why), or no problem.  Names that every system
    // refuses are EntryNameRefusal's (name_conversion.h).
    EntryProblem Refusal(const std::string& name) const;

    // Whether `name` exists in the folder; a link counts, wherever it points
    // or whether it points anywhere.
    bool Holds(const std::string& name) const;

    // Removes the file `name` from the folder (a link itself, not its target).
    void Remove(const std::string& name) const;

    // What the platform's side reaches a name in the folder by: the path
    // `prefix() + name`, relative to the folder open as `descriptor()` on
    // POSIX, to the current folder where there is no descriptor (-1, or
    // AT_FDCWD).
    int descriptor() const { return descriptor_; }
    const std::string& prefix() const { return prefix_; }

private:
    int descriptor_ = -1;
    std::string prefix_;
};

// The characters that separate the folders of a path on this system.
const char* FolderSeparators();

// How much of `path` names its root, which is never to be created: a
// drive or a share on Windows ("C:\", "\\server\share\"); 0 elsewhere.
std::size_t FolderRootSize(const std::string& path);

// Creates the folder `path`, whose parent exists, as mkdir(1) does (mode
// 0777 less the umask): 0, or the errno (EEXIST when the name is taken,
// by a folder or anything else).
int CreateFolder(const std::string& path);

// Whether `error`, met while writing a pending file, may come from other
// files written at the same moment (a disk or quota that fills up,
// descriptors or memory that run out) rather than from the file itself.
bool MayComeFromOtherFiles(int error);

// How many pending files the process may hold open at once and still have
// descriptors for everything else: half of what it may open.
std::size_t PendingFilesToHoldOpen();

// A file being written in a folder, until it is placed or dropped.  Dropping
// it (or its destruction) leaves nothing of it in the folder.
class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile() { Drop(); }
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;

    // Creates the file in `folder` (which must outlive it): 0, or the errno
    // of the failure.  `named` asks for a temporary name even where an
    // unnamed file could be had.
    int Create(const ExtractionFolder& folder, bool named);

    // Writes all `size` bytes: 0, or the errno of the failure.
    int Write(const unsigned char* bytes, std::size_t size);

    // Done writing: a named temporary is closed (on Windows flushed to the
    // disk first), so a failure that the system reports only then is known
    // before the file is placed.  0, or the errno.
    int Complete();

    // Gives the complete file the name `name` in its folder.  Without
    // `replace` an existing name (a link included) is left alone and EEXIST
    // comes back; with it the name itself is replaced.  0, or the errno; on
    // a failure the file is still pending.
    int Place(const std::string& name, bool replace);

    void Drop();

    bool IsOpen() const { return descriptor_ >= 0 || slot_ >= 0; }

private:
    const ExtractionFolder* folder_ = nullptr;
    int descriptor_ = -1;  // the file while it is written: the C runtime's descriptor on Windows
    int slot_ = -1;        // its temporary name's slot (temporary_names.h); -1: none
};

// Makes an interrupt remove every pending temporary name before the process
// stops: SIGHUP, SIGINT and SIGTERM (those the process was started ignoring
// stay ignored), or on Windows the console's Ctrl-C, Ctrl-Break and closing.
// For the executable, once, at its start.
void RemoveTemporariesOnInterrupt();

#endif  // QUARRIN_UNQUARRIN_PENDING_FILE_H
