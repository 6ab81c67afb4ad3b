#include "file_io.h"

#include <cerrno>

#include "file_system.h"

namespace quarrin {

namespace {

// Calls `transfer(done)` for the bytes from `done` on until `count` are
// through, a transfer of none ends early (the end of a file), or one fails
// with an errno other than EINTR, which goes to *error.  Returns the bytes
// through.
template <typename Transfer>
std::size_t TransferAll(std::size_t count, int* error, Transfer transfer) {
    std::size_t done = 0;
    while (done < count) {
        const std::int64_t n = transfer(done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) *error = errno;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace

std::size_t ReadUpTo(int descriptor, unsigned char* buffer, std::size_t count, int* error) {
    return TransferAll(count, error,
                       [&](std::size_t done) { return ReadSome(descriptor, buffer + done, count - done); });
}

std::size_t ReadUpToAt(int descriptor, std::uint64_t offset, unsigned char* buffer, std::size_t count, int* error) {
    return TransferAll(count, error, [&](std::size_t done) {
        return ReadSomeAt(descriptor, offset + done, buffer + done, count - done);
    });
}

int WriteAll(int descriptor, const void* data, std::size_t count) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    int error = 0;
    const std::size_t done =
        TransferAll(count, &error, [&](std::size_t from) { return WriteSome(descriptor, bytes + from, count - from); });
    // write(2) returns 0 only for a count of 0; never loop on it.
    return done == count ? 0 : (error != 0 ? error : EIO);
}

}  // namespace quarrin
