// unquarrin -l: one line per entry (name, method, bytes in the archive,
// bytes when extracted, their ratio), then a total line.
#ifndef QUARRIN_UNQUARRIN_LIST_ENTRIES_H
#define QUARRIN_UNQUARRIN_LIST_ENTRIES_H

#include <cstdio>
#include <vector>

#include "quarrin.h"
#include "unquarrin/unpack_entry.h"
#include "unquarrin/unpack_options.h"

// Lists `entries` of the archive open in `reader` on `out`; a compressed
// entry is decoded to find its length, and one that is damaged is reported
// on `errors`, listed as damaged and makes the status UNQUARRIN_FAILED.
int ListEntries(quarrin_reader* reader, const std::vector<UnpackEntry>& entries, const UnpackOptions& options,
                std::FILE* out, std::FILE* errors);

#endif  // QUARRIN_UNQUARRIN_LIST_ENTRIES_H
