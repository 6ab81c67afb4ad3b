// unquarrin's work on one archive: its directory read, the entries selected,
// and the mode run over them (list_entries, test_entries, print_entries,
// extract_entries).  Results go to `out`, problems to `errors` as
// "unquarrin: ARCHIVE, NAME or PATTERN: reason".  Nothing here exits or
// touches the standard streams itself, so the list and test logic can run
// in-process on any bytes at all.
#ifndef QUARRIN_UNQUARRIN_UNPACK_H
#define QUARRIN_UNQUARRIN_UNPACK_H

#include <cstddef>
#include <cstdio>

#include "quarrin.h"
#include "unquarrin/unpack_options.h"

// Runs `options.mode` on the archive that `reader` was just opened on,
// called `archiveName` in messages; `opened` is what the opening returned,
// and a failure there is reported (with TEST, and the verdict "damaged")
// before anything else is done.  Returns the exit status.  Only the
// entries that `options.selection` selects are worked on; each pattern that
// matches no entry is reported first, and makes the status UNQUARRIN_FAILED.
//  LIST:    one line per entry (name, method, bytes in the archive, bytes when
//           extracted, their ratio), then a total line.
//  TEST:    checks the structure, decodes every compressed entry to its end
//           and checks every name; one line per sound entry, then a verdict.
//  PRINT:   writes each entry's bytes to `out`, one after the other; a
//           damaged entry's bytes up to the damage have gone out too.  Stops
//           at the first entry after which `out` has its error flag set.
//  EXTRACT: creates the folder and its missing parents when need be, writes
//           each entry into it as a pending file (pending_file.h) and puts
//           it in place when complete; refuses names that would leave the
//           folder; never overwrites or writes through an existing file or
//           link unless `overwrite`, and then replaces it, never its target.
// With `options.quiet`, TEST and EXTRACT print no line for a sound entry.
int UnpackArchive(quarrin_reader* reader, quarrin_status opened, const char* archiveName, const UnpackOptions& options, std::FILE* out,
                  std::FILE* errors);

// LIST, TEST or PRINT on an archive held in memory, with the results of
// UnpackArchive, one entry at a time on the calling thread; EXTRACT, which
// would write files, is refused with UNQUARRIN_USAGE.  This is the entry
// point for fuzzing.
int InspectArchiveBytes(UnpackMode mode, const unsigned char* data, std::size_t size, std::FILE* out,
                        std::FILE* errors);

#endif  // QUARRIN_UNQUARRIN_UNPACK_H
