// An archive's entry as unquarrin works on it, and what can go wrong with
// one, in words.
//
// The library gives each entry's raw name bytes; the tool shows, matches and
// creates the name it converted from them (the same bytes without -O).
#ifndef QUARRIN_UNQUARRIN_UNPACK_ENTRY_H
#define QUARRIN_UNQUARRIN_UNPACK_ENTRY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quarrin.h"

struct UnpackEntry {
    std::string name;            // shown, matched and created: rawName, or converted from it with -O
    bool compressed;             // an LZSS stream, or stored
    std::uint32_t size;          // bytes in the archive
    std::uint64_t dataOffset;    // where those bytes start in the archive
    std::uint64_t recordOffset;  // where the entry's directory record starts
    std::size_t index = 0;       // the entry's place in the directory, as the reader numbers it
    std::string rawName = {};    // the record's name bytes
    // Set when the name was to be converted from a code page and is not in
    // it: why, in words.  `name` then keeps the raw bytes.
    std::string unconvertedName = {};
};

// A problem found with an entry: its reason in words, as unquarrin prints it
// after the entry's name; none when empty.
struct EntryProblem {
    std::string reason;
    explicit operator bool() const { return !reason.empty(); }
};

// The entries of the archive open in `reader`, in directory order.
std::vector<UnpackEntry> ReadEntries(const quarrin_reader* reader);

// The problem that `failure` describes: its message, or the text of its
// status where the message is empty; none for QUARRIN_OK.
EntryProblem ProblemOf(const quarrin_failure& failure);

// The problem of opening an archive in `reader`, which returned `opened`:
// the reader's failure, or the text of `opened` where the reader kept none
// (memory ran out before it could).
EntryProblem ProblemOfOpening(const quarrin_reader* reader, quarrin_status opened);

#endif  // QUARRIN_UNQUARRIN_UNPACK_ENTRY_H
