// The names a folder search yields, for the tests of both systems' sides.
#ifndef QUARRIN_TESTS_SEARCH_MATCHES_H
#define QUARRIN_TESTS_SEARCH_MATCHES_H

#include <string>
#include <vector>

#include "quarrin/dir_search.h"

// Every name FindFirst and FindNext yield for `pattern`, in their order.
inline std::vector<std::string> MatchedNames(const std::string& pattern) {
    std::vector<std::string> names;
    SearchRecord fi;
    for (int rc = FindFirst(pattern.c_str(), &fi); rc == 0; rc = FindNext(&fi)) names.push_back(fi.current.name);
    return names;
}

#endif  // QUARRIN_TESTS_SEARCH_MATCHES_H
