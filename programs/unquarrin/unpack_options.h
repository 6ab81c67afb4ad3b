// What unquarrin is asked to do: its exit statuses, its four modes and the
// options they share.
#ifndef QUARRIN_UNQUARRIN_UNPACK_OPTIONS_H
#define QUARRIN_UNQUARRIN_UNPACK_OPTIONS_H

#include <cstdio>
#include <string>

#include "unquarrin/entry_selection.h"
#include "unquarrin/name_conversion.h"

// Exit statuses.
inline constexpr int UNQUARRIN_DONE = 0;    // everything asked for was done
inline constexpr int UNQUARRIN_FAILED = 1;  // the archive is damaged, an entry was not done, a pattern
                                            // matched nothing, or the output was lost
inline constexpr int UNQUARRIN_USAGE = 2;   // the command line is wrong

enum class UnpackMode { LIST, TEST, PRINT, EXTRACT };

// Settings that the command line never gives.  `workers` > 0 runs that many
// workers whatever the processors; `oneAtATime` does every entry at its turn,
// on the calling thread; `namedTemporaries` extracts as on a file system
// without O_TMPFILE.
struct UnpackTestSettings {
    int workers = 0;
    bool oneAtATime = false;
    bool namedTemporaries = false;
};

struct UnpackOptions {
    UnpackMode mode = UnpackMode::EXTRACT;
    std::string folder = ".";         // where extracted files go; created with its missing parents
    bool overwrite = false;           // -f: replace files that already exist
    bool quiet = false;               // -q: no line for an entry tested or extracted well
    EntrySelection selection;         // the entries to work on
    std::FILE* progress = nullptr;    // a terminal for the progress of large entries; null: none
    const NameConverter* names = nullptr;  // -O: the code page names are converted from; null: bytes
    UnpackTestSettings testSettings;  // set by tests, and by in-process runs over memory
};

#endif  // QUARRIN_UNQUARRIN_UNPACK_OPTIONS_H
