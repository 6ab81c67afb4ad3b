// Entries worked on ahead of their turn, side by side on worker threads.
//
// Expanding one entry depends on nothing but its own bytes, so workers take
// the selected entries in archive order and each does the work of its mode
// on an expander of its own (decoding to count, into memory for -p, into a
// pending file for extraction: unnamed where the system allows it, else
// under a temporary name), while the calling thread takes the
// entries' turns in archive order and does everything a user sees at the
// turn: results, messages, -p's bytes, and each decision that depends on the
// folder as earlier entries left it.  So a run shows the same bytes on any
// number of processors.  (Extraction may put a file in place ahead of its
// turn where no earlier entry can touch its name: extract_entries.h.)  Work
// ahead is bounded by a number of entries per worker and, for what is held
// in memory, by bytes; an entry that shows progress on a terminal is left to
// its turn, so that its line is drawn while it is read.
#ifndef QUARRIN_UNQUARRIN_ENTRIES_AHEAD_H
#define QUARRIN_UNQUARRIN_ENTRIES_AHEAD_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "unquarrin/pending_file.h"
#include "unquarrin/unpack_entry.h"
#include "unquarrin/unpack_options.h"

// What the work on one entry found, ahead of its turn or at it.
struct EntryOutcome {
    EntryProblem problem;             // a refused name or damage
    bool nameRefused = false;         // the problem is the name's
    std::uint64_t extractedSize = 0;
    std::vector<unsigned char> bytes; // -p ahead: the entry's bytes, for its turn
    PendingFile file;                 // extraction: the file written, not yet in place
    std::string failure;              // extraction: what the system refused, in words
    int failureError = 0;             // its errno
    bool exists = false;              // extraction ahead: the name was found taken
    bool placed = false;              // extraction ahead: the file is in place already
    bool leftToTurn = false;          // nothing done ahead: the work is for the turn
    bool preparedAhead = false;
};

// How the turn of an entry ended.
enum class TurnEnd {
    NEXT,        // on to the next entry
    REDO_ALONE,  // what was found ahead may differ from a run one at a time (a disk that filled up while
                 // others wrote): do the entry again at its turn, with nothing ahead of it
    STOP,        // the run ends here
};

struct EntryWork {
    // The entry's work: on a worker ahead of its turn (atTurn false, and it
    // may set leftToTurn to give up), or at its turn on the calling thread.
    std::function<void(const UnpackEntry&, EntryOutcome&, bool atTurn)> prepare;
    // At each entry's turn, in archive order, on the calling thread.
    std::function<TurnEnd(const UnpackEntry&, EntryOutcome&)> finish;
    // On the calling thread, for each outcome done ahead that a redo drops
    // before its turn: takes back what it did in the folder.
    std::function<void(const UnpackEntry&, EntryOutcome&)> undo = [](const UnpackEntry&, EntryOutcome&) {};
};

// Runs `work` over `entries`, with workers ahead when the process may run on
// more than one processor, there is more than one entry and the options'
// test settings allow them.  The work reads the entries through one reader
// of the library, which several threads may do at once.
void RunInArchiveOrder(const std::vector<UnpackEntry>& entries, const UnpackOptions& options,
                       const EntryWork& work);

#endif  // QUARRIN_UNQUARRIN_ENTRIES_AHEAD_H
