// Files put in place whole: an extracted file is written where no one can
// see it and given its name only once it is complete.
//
// Where the file system allows it the file has no name at all while it is
// written (open(2) with O_TMPFILE in the target folder) and linkat(2) names
// it: nothing half-written is ever seen, and a run stopped by any signal,
// SIGKILL included, leaves nothing behind.  Elsewhere it is written under a
// hidden temporary name in the folder and renamed; those names are kept in a
// table that SIGHUP, SIGINT and SIGTERM clear before the process stops.
//
// Placing never follows a symbolic link and never replaces an existing name
// unless asked to, and then it replaces the name itself (a link, not its
// target), by a rename.  New files get mode 0666 less the umask.
#ifndef QUARRIN_UNQUARRIN_PENDING_FILE_H
#define QUARRIN_UNQUARRIN_PENDING_FILE_H

#include <cstddef>
#include <string>

// The most files that can be pending at once.
inline constexpr std::size_t MAX_PENDING_FILES = 1000;

// A file being written in a folder, until it is placed or dropped.  Dropping
// it (or its destruction) leaves nothing of it in the folder.
class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile() { Drop(); }
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;

    // Creates the file in the folder open as `folder` (which must outlive
    // it): 0, or the errno of the failure.  `named` asks for a temporary name
    // even where an unnamed file could be had.
    int Create(int folder, bool named);

    // Writes all `size` bytes: 0, or the errno of the failure.
    int Write(const unsigned char* bytes, std::size_t size);

    // Done writing: a named temporary is closed, so a failure that the
    // system reports only then is known before the file is placed.  0, or
    // the errno.
    int Complete();

    // Gives the complete file the name `name` in its folder.  Without
    // `replace` an existing name (a link included) is left alone and EEXIST
    // comes back; with it the name itself is replaced.  0, or the errno; on
    // a failure the file is still pending.
    int Place(const std::string& name, bool replace);

    void Drop();

    bool IsOpen() const { return descriptor_ >= 0 || slot_ >= 0; }

private:
    // Links the unnamed file as `name`.
    int LinkAs(const char* name) const;

    int folder_ = -1;
    int descriptor_ = -1;
    int slot_ = -1;  // the temporary name's place in the table cleared on a signal; -1: none
};

// Makes SIGHUP, SIGINT and SIGTERM remove every pending temporary name
// before the process stops (signals the process was started ignoring stay
// ignored).  For the executable, once, at its start.
void RemoveTemporariesOnInterrupt();

#endif  // QUARRIN_UNQUARRIN_PENDING_FILE_H
