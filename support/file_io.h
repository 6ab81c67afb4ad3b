// Reading and writing through a descriptor: read(2) and write(2) move less
// than asked for at will (and never more than about 2 GiB at once on Linux)
// and may be interrupted by a signal, so each is called until the bytes are
// through.  These loops and RetryInterrupted are the only code that retries
// on EINTR.
#ifndef QUARRIN_SUPPORT_FILE_IO_H
#define QUARRIN_SUPPORT_FILE_IO_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace quarrin {

// Makes the system call `call` again for as long as a signal interrupts it
// (EINTR) before it has done anything, and returns what it returned last:
// for the calls that report a failure as -1 or a null pointer with errno set
// (open, stat, link, rename, mkdir, opendir, readdir, ...).  errno is 0
// before each attempt, so that readdir's end (null, errno untouched) stays
// an end.  Never for close(2), which Linux has done even when interrupted.
template <typename Call>
auto RetryInterrupted(Call call) {
    for (;;) {
        errno = 0;
        const auto result = call();
        bool failed;
        if constexpr (std::is_pointer_v<decltype(result)>)
            failed = result == nullptr;
        else
            failed = result == -1;
        if (!failed || errno != EINTR) return result;
    }
}

// read(2) until `count` bytes are in `buffer` or the file ends; returns how
// many were read.  A read that fails (not by EINTR) stops it with its errno
// in *error, which is left alone otherwise.
std::size_t ReadUpTo(int descriptor, unsigned char* buffer, std::size_t count, int* error);

// pread(2) from `offset` until `count` bytes are in `buffer` or the file
// ends; returns how many were read, with *error as for ReadUpTo.  Safe to
// call from several threads on one descriptor.
std::size_t ReadUpToAt(int descriptor, std::uint64_t offset, unsigned char* buffer, std::size_t count, int* error);

// write(2) until all `count` bytes are out: 0, or the errno of the write that
// failed (a disk that is full, an I/O error).
int WriteAll(int descriptor, const void* data, std::size_t count);

}  // namespace quarrin

#endif  // QUARRIN_SUPPORT_FILE_IO_H
