#include "unquarrin/wildcard.h"

#include <cctype>

namespace {

struct CharacterClass {
    const char* name;
    bool (*has)(unsigned char);
};
constexpr CharacterClass CLASSES[] = {
    {"alnum", [](unsigned char c) { return std::isalnum(c) != 0; }},
    {"alpha", [](unsigned char c) { return std::isalpha(c) != 0; }},
    {"blank", [](unsigned char c) { return std::isblank(c) != 0; }},
    {"cntrl", [](unsigned char c) { return std::iscntrl(c) != 0; }},
    {"digit", [](unsigned char c) { return std::isdigit(c) != 0; }},
    {"graph", [](unsigned char c) { return std::isgraph(c) != 0; }},
    {"lower", [](unsigned char c) { return std::islower(c) != 0; }},
    {"print", [](unsigned char c) { return std::isprint(c) != 0; }},
    {"punct", [](unsigned char c) { return std::ispunct(c) != 0; }},
    {"space", [](unsigned char c) { return std::isspace(c) != 0; }},
    {"upper", [](unsigned char c) { return std::isupper(c) != 0; }},
    {"xdigit", [](unsigned char c) { return std::isxdigit(c) != 0; }},
};

// The pattern read as a C string: a NUL past its end.
class PatternText {
public:
    explicit PatternText(std::string_view text) : text_(text) {}
    char operator[](std::size_t at) const { return at < text_.size() ? text_[at] : '\0'; }
    std::size_t size() const { return text_.size(); }
    std::string_view substr(std::size_t at, std::size_t count) const { return text_.substr(at, count); }

private:
    std::string_view text_;
};

// What a bracket expression decided about one byte.
enum class Bracket {
    MATCHES,    // the byte is in the set, or outside a set that is inverted
    MISSES,     // the byte is not, or the expression is malformed
    NOT_A_SET,  // no "]" ends it: the "[" stands for itself
};

// A class name is made of the letters a to y, as fnmatch reads one.
bool InClassName(char c) { return c >= 'a' && c < 'z'; }

// Where the rest of a set that has matched, from `at`, ends.
struct SetEnd {
    Bracket found;     // MATCHES, with `next` past the "]"; NOT_A_SET without one; MISSES when malformed
    std::size_t next;
};
SetEnd SkipRestOfSet(const PatternText& pattern, std::size_t at) {
    for (;;) {
        const char c = pattern[at++];
        if (c == '\0') return {Bracket::NOT_A_SET, 0};
        if (c == ']') return {Bracket::MATCHES, at};
        if (c == '\\') {
            if (pattern[at] == '\0') return {Bracket::MISSES, 0};
            ++at;
        } else if (c == '[' && pattern[at] == ':') {
            std::size_t name = at + 1;
            while (InClassName(pattern[name])) ++name;
            if (pattern[name] == ':' && pattern[name + 1] == ']') at = name + 2;
        } else if (c == '[' && pattern[at] == '=') {
            if (pattern[at + 1] == '\0' || pattern[at + 2] != '=' || pattern[at + 3] != ']') return {Bracket::MISSES, 0};
            at += 4;
        } else if (c == '[' && pattern[at] == '.') {
            std::size_t close = at + 1;
            while (pattern[close] != '\0' && !(pattern[close] == '.' && pattern[close + 1] == ']')) ++close;
            if (pattern[close] == '\0') return {Bracket::MISSES, 0};
            at = close + 2;
        }
    }
}

// The bracket expression whose "[" is at `open`, for `byte`; *end is set
// past its "]" when it matches.
Bracket MatchBracket(const PatternText& pattern, std::size_t open, unsigned char byte, std::size_t* end) {
    std::size_t at = open + 1;
    const bool inverted = pattern[at] == '!' || pattern[at] == '^';
    if (inverted) ++at;
    const auto matched = [&](std::size_t rest) {
        if (inverted) return Bracket::MISSES;
        const SetEnd setEnd = SkipRestOfSet(pattern, rest);
        *end = setEnd.next;
        return setEnd.found;
    };
    char c = pattern[at++];
    for (;;) {
        bool single = true;      // c is one byte of the set, or the first of a range
        bool collating = false;  // c came as [.c.]
        if (c == '\\') {
            if (pattern[at] == '\0') return Bracket::MISSES;
            c = pattern[at++];
        } else if (c == '[' && pattern[at] == ':') {
            std::size_t close = at + 1;
            while (InClassName(pattern[close])) ++close;
            if (pattern[close] == ':' && pattern[close + 1] == ']') {
                const std::string_view name = pattern.substr(at + 1, close - at - 1);
                const CharacterClass* found = nullptr;
                for (const CharacterClass& characterClass : CLASSES)
                    if (name == characterClass.name) found = &characterClass;
                if (found == nullptr) return Bracket::MISSES;
                if (found->has(byte)) return matched(close + 2);
                at = close + 2;
                c = pattern[at++];
                single = false;
            }
        } else if (c == '[' && pattern[at] == '=' && pattern[at + 1] != '\0' && pattern[at + 2] == '=' &&
                   pattern[at + 3] == ']') {
            if (static_cast<unsigned char>(pattern[at + 1]) == byte) return matched(at + 4);
            at += 4;
            c = pattern[at++];
            single = false;
        } else if (c == '[' && pattern[at] == '.') {
            std::size_t close = at + 1;
            while (pattern[close] != '\0' && !(pattern[close] == '.' && pattern[close + 1] == ']')) ++close;
            if (pattern[close] == '\0' || close != at + 2) return Bracket::MISSES;
            c = pattern[at + 1];
            at = close + 2;
            collating = true;
        } else if (c == '\0') {
            return Bracket::NOT_A_SET;
        }
        if (single) {
            // A "-" that does not end the set makes a range (even one that
            // does, after a collating symbol, as fnmatch has it).
            const bool startsRange =
                pattern[at] == '-' && pattern[at + 1] != '\0' && (collating || pattern[at + 1] != ']');
            if (!startsRange && static_cast<unsigned char>(c) == byte) return matched(at);
            const auto low = static_cast<unsigned char>(c);
            c = pattern[at++];
            if (c == '-' && pattern[at] != ']') {
                char last = pattern[at++];
                if (last == '\\') {
                    last = pattern[at++];
                } else if (last == '[' && pattern[at] == '.') {
                    // A collating symbol ends the range: the byte it names.
                    const std::size_t symbol = at + 1;
                    if (pattern[symbol] == '\0' || pattern[symbol + 1] != '.' || pattern[symbol + 2] != ']')
                        return Bracket::MISSES;
                    last = pattern[symbol];
                    at = symbol + 3;
                }
                if (last == '\0') return Bracket::MISSES;
                if (low <= byte && byte <= static_cast<unsigned char>(last)) return matched(at);
                c = pattern[at++];
            }
        }
        if (c == ']') break;
    }
    return inverted ? (*end = at, Bracket::MATCHES) : Bracket::MISSES;
}

bool MatchFrom(const PatternText& pattern, std::size_t p, std::string_view name, std::size_t n) {
    while (p < pattern.size()) {
        const char c = pattern[p];
        if (c == '*') {
            while (pattern[p] == '*') ++p;
            if (p == pattern.size()) return true;
            for (std::size_t from = n; from <= name.size(); ++from)
                if (MatchFrom(pattern, p, name, from)) return true;
            return false;
        }
        if (n >= name.size()) return false;
        if (c == '?') {
            ++p;
            ++n;
            continue;
        }
        if (c == '[') {
            std::size_t end = 0;
            const Bracket bracket = MatchBracket(pattern, p, static_cast<unsigned char>(name[n]), &end);
            if (bracket == Bracket::MISSES) return false;
            if (bracket == Bracket::MATCHES) {
                p = end;
                ++n;
                continue;
            }
        }
        char literal = c;
        if (c == '\\') {
            // A "\" that ends the pattern matches nothing.
            if (p + 1 == pattern.size()) return false;
            literal = pattern[++p];
        }
        if (name[n] != literal) return false;
        ++p;
        ++n;
    }
    return n == name.size();
}

}  // namespace

bool WildcardMatches(std::string_view pattern, std::string_view name) {
    return MatchFrom(PatternText(pattern), 0, name, 0);
}
