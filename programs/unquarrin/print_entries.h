// unquarrin -p: the entries' bytes to standard output, one after the other.
#ifndef QUARRIN_UNQUARRIN_PRINT_ENTRIES_H
#define QUARRIN_UNQUARRIN_PRINT_ENTRIES_H

#include <cstdio>
#include <vector>

#include "quarrin.h"
#include "unquarrin/unpack_entry.h"
#include "unquarrin/unpack_options.h"

// Writes each entry's bytes to `out`; a damaged entry's bytes up to the
// damage have gone out too, and it is reported on `errors`.  Names are not
// checked: nothing is created.  Stops at the first entry after which `out`
// has its error flag set.
int PrintEntries(quarrin_reader* reader, const std::vector<UnpackEntry>& entries, const UnpackOptions& options,
                 std::FILE* out, std::FILE* errors);

#endif  // QUARRIN_UNQUARRIN_PRINT_ENTRIES_H
