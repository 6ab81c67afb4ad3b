// The hidden temporary names that pending files are written under
// (pending_file.h), on every system: one table for the process, which an
// interrupt clears before the process stops.
//
// A slot is claimed, named and released by the thread that owns its pending
// file; RemoveLiveTemporaries may run at any moment, in a signal handler or
// on another thread, and reads only a slot that is live.
#ifndef QUARRIN_UNQUARRIN_TEMPORARY_NAMES_H
#define QUARRIN_UNQUARRIN_TEMPORARY_NAMES_H

#include <string>

// Claims a free slot for a name in a folder that is reached from `base` by
// `prefix` and the name (ExtractionFolder's descriptor and prefix): the
// slot, or -1 when every one is taken.
int ClaimTemporary(int base, const std::string& prefix);

// Gives the claimed slot a fresh hidden name that no entry is expected to
// have, made from `processNumber`, and marks it live before anything is
// created under it, so that no moment is left in which an interrupt would
// leave the file behind.  Returns its path (the prefix and the name).
const char* NameTemporary(int slot, long processNumber);

// The path of the slot's current name.
const char* TemporaryPath(int slot);

void ReleaseTemporary(int slot);

// Calls `remove` with the base and the path of every live slot: safe in a
// signal handler where `remove` is.
void RemoveLiveTemporaries(void (*remove)(int base, const char* path));

#endif  // QUARRIN_UNQUARRIN_TEMPORARY_NAMES_H
