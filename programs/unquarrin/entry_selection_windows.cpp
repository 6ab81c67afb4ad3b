#include "unquarrin/entry_selection.h"

#include "unquarrin/wildcard.h"

// No fnmatch here: wildcard.h matches as it does.
bool PatternMatches(const std::string& pattern, const std::string& name) {
    return pattern == name || WildcardMatches(pattern, name);
}
