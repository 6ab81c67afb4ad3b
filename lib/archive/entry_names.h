// The rules on an archive's names that every client follows, so that the
// archiver, the extractor and the page agree byte for byte: which names a
// record holds, how a name is shown to a person, which files a search
// takes and the order the archive holds them in.
//
// The platform keeps what only it can tell (how a pattern matches, what
// kind of file a name is, whether it marks a file hidden) and hands it over
// as a quarrin_found_file; the rules here decide from that alone.
#ifndef QUARRIN_ARCHIVE_ENTRY_NAMES_H
#define QUARRIN_ARCHIVE_ENTRY_NAMES_H

#include <cstddef>
#include <span>
#include <string_view>

#include "quarrin.h"

namespace quarrin {

// Whether a directory record holds `name`: QUARRIN_OK, or
// QUARRIN_ERROR_EMPTY_NAME, _NAME_TOO_LONG (more than MAX_NAME_LENGTH bytes)
// or _NAME_WITH_NUL, in that order of precedence.
quarrin_status CheckRecordName(std::string_view name);

// `name` as it is shown: well-formed UTF-8 as it is, and each byte of a
// control character (C0, DEL, C1) or of what is not UTF-8 as \xNN.  Writes
// what fits of it into the `capacity` bytes at `shown` and returns its
// whole length, which is at most SHOWN_BYTES_PER_BYTE times the name's.
std::size_t ShowName(std::string_view name, char* shown, std::size_t capacity);
inline constexpr std::size_t SHOWN_BYTES_PER_BYTE = 4;  // "\xNN"

// Of the files a search found (quarrin_found_file: each name with what the
// platform reports of the file), those an archive takes: regular files
// hidden neither by the platform's mark nor by a name that starts with ".".
// Puts their indices into `order` (room for found.size()) in the order the
// archive holds them, by the bytes of their names as unsigned values (a
// name before any longer one it begins), equal names in the order found;
// returns how many.
std::size_t ChooseFiles(std::span<const quarrin_found_file> found, std::size_t* order);

// The index in `found` of the first file of `order` whose name equals the
// one before it, or QUARRIN_NO_ENTRY when no two are equal.
std::size_t FirstDuplicate(std::span<const quarrin_found_file> found, std::span<const std::size_t> order);

}  // namespace quarrin

#endif  // QUARRIN_ARCHIVE_ENTRY_NAMES_H
