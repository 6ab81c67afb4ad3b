// What the two POSIX sides of the pending files, Linux's
// (pending_file_linux.cpp) and any other system's (pending_file_posix.cpp),
// share: the folder reached through a descriptor, the files written under a
// hidden temporary name, and the removal of those names on SIGHUP, SIGINT
// and SIGTERM.  Each side opens the folder, creates the file and places it.
#ifndef QUARRIN_UNQUARRIN_PENDING_FILE_POSIX_SHARED_H
#define QUARRIN_UNQUARRIN_PENDING_FILE_POSIX_SHARED_H

#include <sys/types.h>

#include <string>

#include "unquarrin/pending_file.h"

// Less the umask: a data file has no execute bits.
inline constexpr mode_t NEW_FILE_MODE = 0666;

// This process's number, for the temporary names.
long ProcessNumber();

// Creates a file under a fresh hidden temporary name (temporary_names.h) in
// `folder`, open for writing: 0 with *descriptor and *slot set, or the
// errno of the failure with neither.
int CreateNamedTemporary(const ExtractionFolder& folder, int* descriptor, int* slot);

// Moves the complete file under the temporary name of `slot` to `name` in
// `folder`.  With `replace` by renameat(2), which replaces the name itself
// (a link, never its target); without it by a hard link, which fails on any
// existing name, and the temporary name's removal.  0, or the errno; the
// slot stays claimed either way.
int MoveNamedTemporary(const ExtractionFolder& folder, int slot, const std::string& name, bool replace);

#endif  // QUARRIN_UNQUARRIN_PENDING_FILE_POSIX_SHARED_H
