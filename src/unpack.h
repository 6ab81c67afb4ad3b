// unquarrin: lists, tests and extracts Quarrin archives.
//
//   unquarrin -l ARCHIVE                        list the entries
//   unquarrin -t ARCHIVE                        test the archive and every entry
//   unquarrin [-f] [-d DIR] ARCHIVE [NAME...]   extract every entry, or the named ones
//   unquarrin -h                                print the usage
//
// Results go to `out`, problems to `errors` as "unquarrin: ARCHIVE or NAME:
// reason".  Nothing here exits or touches the standard streams itself, so the
// list and test logic can run in-process on any bytes at all.
#ifndef QUARRIN_UNPACK_H
#define QUARRIN_UNPACK_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// Exit statuses.
inline constexpr int UNQUARRIN_DONE = 0;    // everything asked for was done
inline constexpr int UNQUARRIN_FAILED = 1;  // the archive is damaged, or an entry was not extracted
inline constexpr int UNQUARRIN_USAGE = 2;   // the command line is wrong

enum class UnpackMode { LIST, TEST, EXTRACT };

struct UnpackOptions {
    UnpackMode mode = UnpackMode::EXTRACT;
    std::string folder = ".";         // where extracted files go; it must exist
    bool overwrite = false;           // -f: replace files that already exist
    std::vector<std::string> names;   // the entries to extract; none means all
};

// Runs `options.mode` on the archive open in `archive` (a seekable stream),
// called `archiveName` in messages; returns the exit status.
//  LIST:    one line per entry (name, method, bytes in the archive, bytes when
//           extracted, their ratio), then a total line.
//  TEST:    checks the structure, decodes every compressed entry to its end
//           and checks every name; one line per sound entry, then a verdict.
//  EXTRACT: writes each entry into the folder under a temporary name created
//           there and renames it when complete; refuses names that would leave
//           the folder; never overwrites or writes through an existing file or
//           link unless `overwrite`, and then replaces it, never its target.
int UnpackArchive(std::FILE* archive, const char* archiveName, const UnpackOptions& options, std::FILE* out,
                  std::FILE* errors);

// LIST or TEST on an archive held in memory, with the results of
// UnpackArchive; EXTRACT, which would write files, is refused with
// UNQUARRIN_USAGE.  This is the entry point for fuzzing.
int InspectArchiveBytes(UnpackMode mode, const unsigned char* data, std::size_t size, std::FILE* out,
                        std::FILE* errors);

// Makes SIGHUP, SIGINT and SIGTERM remove the temporary file that an
// extraction is writing before the process stops (signals the process was
// started ignoring stay ignored).  For the executable, once, at its start.
void RemoveTemporaryOnInterrupt();

// The whole command line; the `main` of the unquarrin executable forwards
// to this with stdout and stderr.
int UnquarrinMain(int argc, char** argv, std::FILE* out, std::FILE* errors);

#endif  // QUARRIN_UNPACK_H
