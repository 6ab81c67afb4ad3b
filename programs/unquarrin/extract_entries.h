// Extraction: each entry written into the target folder as a pending file
// (pending_file.h) and put in place when complete, so that no half-written
// file is ever seen under an entry's name.
#ifndef QUARRIN_UNQUARRIN_EXTRACT_ENTRIES_H
#define QUARRIN_UNQUARRIN_EXTRACT_ENTRIES_H

#include <cstdio>
#include <vector>

#include "quarrin.h"
#include "unquarrin/unpack_entry.h"
#include "unquarrin/unpack_options.h"

// Creates `options.folder` and its missing parents when need be and
// extracts `entries` into it; refuses names that would leave the folder;
// never overwrites or writes through an existing file or link unless
// `options.overwrite`, and then replaces it, never its target.  A line per
// extracted entry on `out` unless `options.quiet`; problems on `errors`.
int ExtractEntries(quarrin_reader* reader, const std::vector<UnpackEntry>& entries, const UnpackOptions& options,
                   std::FILE* out, std::FILE* errors);

#endif  // QUARRIN_UNQUARRIN_EXTRACT_ENTRIES_H
