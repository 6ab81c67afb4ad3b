// Reading and writing through a descriptor: read(2) and write(2) move less
// than asked for at will (and never more than about 2 GiB at once on Linux)
// and may be interrupted by a signal, so each is called until the bytes are
// through.  These loops are the only ones that retry on EINTR.
#ifndef QUARRIN_SUPPORT_FILE_IO_H
#define QUARRIN_SUPPORT_FILE_IO_H

#include <cstddef>
#include <cstdint>

namespace quarrin {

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
