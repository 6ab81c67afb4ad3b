/*
 * Matches names through fnmatch, after an equality test that lets `a[1]` match itself.
 */
#include "unquarrin/entry_selection.h"

#include <fnmatch.h>

bool PatternMatches(const std::string& pattern, const std::string& name) {
    return pattern == name || fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}
