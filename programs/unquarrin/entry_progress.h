// How far the expansion of a large entry has got, on a terminal.
//
// Decoding or copying an entry of many megabytes takes a while; on a
// terminal a line "LABEL: NN%" shows the share of the entry's archive bytes
// read so far, rewritten in place with a carriage return each time the
// figure changes and blanked when the entry is done, so that whatever is
// printed next starts on a clean line.
#ifndef QUARRIN_UNQUARRIN_ENTRY_PROGRESS_H
#define QUARRIN_UNQUARRIN_ENTRY_PROGRESS_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "quarrin.h"
#include "unquarrin/unpack_entry.h"

// Entries with fewer bytes in the archive than this show no progress.
inline constexpr std::uint64_t PROGRESS_MINIMUM_SIZE = 16 * 1024 * 1024;

// The reader's extraction of `entry` to `write` (null: only counted), with
// the progress line of `label` on `terminal` while the entry's bytes are read.  The caller decides whether the entry
// shows progress at all (ShowsProgress in entry_output.h): `terminal` is not
// null and the entry has PROGRESS_MINIMUM_SIZE bytes or more in the archive.
// The bytes passed to `write` and the problem returned are those of the
// extraction itself.  Every figure from 0% to the share read is shown once, in order,
// so the line's bytes depend only on how far the entry was read.
EntryProblem ExtractEntryShowingProgress(quarrin_reader* reader, const UnpackEntry& entry, quarrin_write_fn write,
                                         void* user, std::uint64_t* extractedSize, std::FILE* terminal,
                                         const std::string& label);

#endif  // QUARRIN_UNQUARRIN_ENTRY_PROGRESS_H
