// Which entries of an archive a command line selects.
//
// The patterns select entries by name (all entries when there is none), and
// the excludes then leave some of those out.  A pattern matches a name as
// fnmatch(3) with no flags matches it: `*`, `?` and `[...]`, case-sensitive,
// with "/" and a leading "." like any other character.  A pattern also
// matches a name equal to it, so a plain name always selects its entry, even
// one holding brackets or a backslash.
#ifndef QUARRIN_UNQUARRIN_ENTRY_SELECTION_H
#define QUARRIN_UNQUARRIN_ENTRY_SELECTION_H

#include <string>
#include <vector>

#include "quarrin.h"
#include "unquarrin/unpack_entry.h"

struct EntrySelection {
    std::vector<std::string> patterns;  // none: every entry
    std::vector<std::string> excludes;  // -x: entries left out of those selected
};

// Whether `pattern` matches the entry name `name`.
bool PatternMatches(const std::string& pattern, const std::string& name);

// The entries that `selection` selects, in archive order.
std::vector<UnpackEntry> SelectEntries(const EntrySelection& selection, const std::vector<UnpackEntry>& entries);

// The patterns that match no entry at all, in the order given.  Excludes are
// never among them: one that matches nothing has left out nothing, as asked.
std::vector<std::string> PatternsMatchingNothing(const EntrySelection& selection,
                                                 const std::vector<UnpackEntry>& entries);

#endif  // QUARRIN_UNQUARRIN_ENTRY_SELECTION_H
