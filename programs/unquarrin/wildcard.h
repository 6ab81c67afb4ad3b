// Wildcard patterns matched as fnmatch(3) with no flags matches them in the
// C locale, byte by byte, for the systems that have no fnmatch
// (entry_selection_windows.cpp):
//   *        any run of bytes, "/" and a leading "." like any other
//   ?        any one byte
//   [...]    one byte of the set: single bytes, ranges by byte value (a-z),
//            classes ([:alpha:] and the other eleven of <cctype>), [=c=] and
//            [.c.] for the byte c; [!...] or [^...] one byte outside it; a
//            "]" first stands for itself; a "[" with no end is a "[" itself
//   \c       the byte c itself (a "\" that ends the pattern matches nothing)
// A class with an unknown name makes the whole pattern match nothing.
#ifndef QUARRIN_UNQUARRIN_WILDCARD_H
#define QUARRIN_UNQUARRIN_WILDCARD_H

#include <string_view>

bool WildcardMatches(std::string_view pattern, std::string_view name);

#endif  // QUARRIN_UNQUARRIN_WILDCARD_H
