// unquarrin: lists, tests, prints and extracts Quarrin archives.
//
//   unquarrin -l ARCHIVE [PATTERN...] [-x PATTERN...]      list the entries
//   unquarrin -t ARCHIVE [PATTERN...] [-x PATTERN...]      test the archive and the entries
//   unquarrin -p ARCHIVE [PATTERN...] [-x PATTERN...]      write the entries to standard output
//   unquarrin [-f] [-d DIR] ARCHIVE [PATTERN...] [-x PATTERN...]   extract the entries
//   unquarrin -h | --help, unquarrin --version
//
// -q goes with any mode.  Results go to `out`, problems to `errors` as
// "unquarrin: ARCHIVE, NAME or PATTERN: reason".  Nothing here exits or
// touches the standard streams itself, so the list and test logic can run
// in-process on any bytes at all.
#ifndef QUARRIN_UNPACK_H
#define QUARRIN_UNPACK_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "entry_selection.h"

// Exit statuses.
inline constexpr int UNQUARRIN_DONE = 0;    // everything asked for was done
inline constexpr int UNQUARRIN_FAILED = 1;  // the archive is damaged, an entry was not done, a pattern
                                            // matched nothing, or the output was lost
inline constexpr int UNQUARRIN_USAGE = 2;   // the command line is wrong

enum class UnpackMode { LIST, TEST, PRINT, EXTRACT };

struct UnpackOptions {
    UnpackMode mode = UnpackMode::EXTRACT;
    std::string folder = ".";         // where extracted files go; created with its missing parents
    bool overwrite = false;           // -f: replace files that already exist
    bool quiet = false;               // -q: no line for an entry tested or extracted well
    EntrySelection selection;         // the entries to work on
    std::FILE* progress = nullptr;    // a terminal for the progress of large entries; null: none
};

// Runs `options.mode` on the archive open in `archive` (a seekable stream),
// called `archiveName` in messages; returns the exit status.  Only the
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
//           each entry into it under a temporary name created there and
//           renames it when complete; refuses names that would leave the
//           folder; never overwrites or writes through an existing file or
//           link unless `overwrite`, and then replaces it, never its target.
// With `options.quiet`, TEST and EXTRACT print no line for a sound entry.
int UnpackArchive(std::FILE* archive, const char* archiveName, const UnpackOptions& options, std::FILE* out,
                  std::FILE* errors);

// LIST, TEST or PRINT on an archive held in memory, with the results of
// UnpackArchive; EXTRACT, which would write files, is refused with
// UNQUARRIN_USAGE.  This is the entry point for fuzzing.
int InspectArchiveBytes(UnpackMode mode, const unsigned char* data, std::size_t size, std::FILE* out,
                        std::FILE* errors);

// Makes SIGHUP, SIGINT and SIGTERM remove the temporary file that an
// extraction is writing before the process stops (signals the process was
// started ignoring stay ignored).  For the executable, once, at its start.
void RemoveTemporaryOnInterrupt();

// The whole command line; the `main` of the unquarrin executable forwards
// to this with stdout and stderr.  Progress is shown on `errors` when it is a
// terminal and -q is not given.  Output to `out` that fails is reported as
// the loss of standard output and makes the status UNQUARRIN_FAILED.
int UnquarrinMain(int argc, char** argv, std::FILE* out, std::FILE* errors);

#endif  // QUARRIN_UNPACK_H
