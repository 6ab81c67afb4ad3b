// A failure with its details, as the library's layers report one and a
// handle keeps it; the public API hands it out as a quarrin_failure.
#ifndef QUARRIN_COMMON_FAILURE_H
#define QUARRIN_COMMON_FAILURE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "quarrin.h"

namespace quarrin {

// A failure with its details; `file` and `message` are copied out of it.
struct Failure {
    quarrin_status status = QUARRIN_OK;
    int errorNumber = 0;
    std::size_t entry = QUARRIN_NO_ENTRY;
    std::uint64_t offset = 0;
    std::string file;     // empty: no file applies
    std::string message;  // the failure in words; "" where the status says it all

    explicit operator bool() const { return status != QUARRIN_OK; }
};

}  // namespace quarrin

#endif  // QUARRIN_COMMON_FAILURE_H
