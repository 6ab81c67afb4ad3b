// unquarrin -t: every entry decoded to its end and its name checked, a line
// per sound entry, then the archive's verdict.
#ifndef QUARRIN_UNQUARRIN_TEST_ENTRIES_H
#define QUARRIN_UNQUARRIN_TEST_ENTRIES_H

#include <cstdio>
#include <vector>

#include "quarrin.h"
#include "unquarrin/unpack_entry.h"
#include "unquarrin/unpack_options.h"

// Tests `entries`: each problem goes to `errors`, each sound entry gets a
// line on `out` unless `options.quiet`, and "ARCHIVE: sound, N entries" or
// "ARCHIVE: damaged, K of N entries failed" ends the output.
int TestEntries(quarrin_reader* reader, const char* archiveName, const std::vector<UnpackEntry>& entries,
                const UnpackOptions& options, std::FILE* out, std::FILE* errors);

#endif  // QUARRIN_UNQUARRIN_TEST_ENTRIES_H
