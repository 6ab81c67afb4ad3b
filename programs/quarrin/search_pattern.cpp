#include "quarrin/search_pattern.h"

namespace {

constexpr char16_t ANY_RUN = u'*';
constexpr char16_t ANY_CHARACTER = u'?';

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The units of the character that starts at `at`: 2 for a surrogate pair, else 1.
std::size_t CharacterLength(std::u16string_view text, std::size_t at) {
    return IsHighSurrogate(text[at]) && at + 1 < text.size() && IsLowSurrogate(text[at + 1]) ? 2 : 1;
}

}  // namespace

void SplitSearchPattern(std::string_view pattern, std::string_view separators, std::string* folder,
                        std::string* wildcard) {
    const std::size_t last = pattern.find_last_of(separators);
    const std::size_t wildcardStart = last == std::string_view::npos ? 0 : last + 1;
    *folder = pattern.substr(0, wildcardStart);
    *wildcard = pattern.substr(wildcardStart);
}

bool MatchesWildcard(std::u16string_view wildcard, std::u16string_view name, SameCharacterFn sameCharacter) {
    std::size_t w = 0, n = 0;
    // After the last `*` seen: where the wildcard goes on, and where in the
    // name the run it matches ends.  A mismatch later lengthens that run by
    // one character and tries again; an earlier `*` need never take more,
    // since the later one can.
    std::size_t afterStar = std::u16string_view::npos, runEnd = 0;
    while (n < name.size()) {
        if (w < wildcard.size() && wildcard[w] == ANY_RUN) {
            afterStar = ++w;
            runEnd = n;
            continue;
        }
        if (w < wildcard.size()) {
            const std::size_t nameLength = CharacterLength(name, n);
            if (wildcard[w] == ANY_CHARACTER) {
                ++w;
                n += nameLength;
                continue;
            }
            const std::size_t length = CharacterLength(wildcard, w);
            if (length == nameLength && (wildcard.substr(w, length) == name.substr(n, length) ||
                                         (length == 1 && sameCharacter(wildcard[w], name[n])))) {
                w += length;
                n += length;
                continue;
            }
        }
        if (afterStar == std::u16string_view::npos) return false;
        w = afterStar;
        runEnd += CharacterLength(name, runEnd);
        n = runEnd;
    }
    while (w < wildcard.size() && wildcard[w] == ANY_RUN) ++w;
    return w == wildcard.size();
}
