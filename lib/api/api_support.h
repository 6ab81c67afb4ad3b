// What every part of the public API shares: the hand-over of a failure
// (common/failure.h) as a quarrin_failure, and the guard that keeps
// exceptions from crossing into the caller's C.
#ifndef QUARRIN_API_API_SUPPORT_H
#define QUARRIN_API_API_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <system_error>

#include "quarrin.h"
#include "common/failure.h"

namespace quarrin {

// Copies `failure` into *out (when not null), its message cut to fit;
// out->file points at failure.file(), so *out is valid while `failure` is.
void ExportFailure(const Failure& failure, quarrin_failure* out);

// The status of an exception that escaped a call's body: the library
// throws only for memory (std::bad_alloc and what containers throw for
// sizes they cannot hold) and for threads the system refuses
// (std::system_error).
inline quarrin_status StatusOfException(std::exception_ptr exception) noexcept {
    try {
        std::rethrow_exception(exception);
    } catch (const std::system_error&) {
        return QUARRIN_ERROR_THREAD;
    } catch (...) {
        return QUARRIN_ERROR_NO_MEMORY;
    }
}

// Runs `body` (which returns a quarrin_status) and turns anything it
// throws into a status: nothing is thrown across the public API.
template <typename Body>
quarrin_status CallSafely(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return StatusOfException(std::current_exception());
    }
}

}  // namespace quarrin

#endif  // QUARRIN_API_API_SUPPORT_H
