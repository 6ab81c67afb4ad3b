// The parts of a search pattern such as "data/*.txt", and the wildcard
// matched as Windows matches one.  Portable, so that the rules of the
// Windows search are tested on every platform.
#ifndef QUARRIN_QUARRIN_SEARCH_PATTERN_H
#define QUARRIN_QUARRIN_SEARCH_PATTERN_H

#include <string>
#include <string_view>

// Splits `pattern` after its last character that is one of `separators`
// into the folder searched, that character included (so that "/x" searches
// "/"; empty: the current folder), and the wildcard after it.
void SplitSearchPattern(std::string_view pattern, std::string_view separators, std::string* folder,
                        std::string* wildcard);

// Whether two UTF-16 units are the same character for a wildcard (on
// Windows, the same but for case, as its file systems compare names).
using SameCharacterFn = bool (*)(char16_t, char16_t);

// Whether the whole of `name` matches `wildcard`: `*` matches any run of
// characters, none included, `?` exactly one character (a surrogate pair is
// one), and every other character itself, or one that `sameCharacter`
// deems the same.  No other character is special: "[" and "\" are
// characters like any other.
bool MatchesWildcard(std::u16string_view wildcard, std::u16string_view name, SameCharacterFn sameCharacter);

#endif  // QUARRIN_QUARRIN_SEARCH_PATTERN_H
