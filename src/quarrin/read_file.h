// Reading a whole file through a descriptor: read(2) returns less than asked
// for at will (and never more than about 2 GiB on Linux), so it is called
// until the bytes are in.
#ifndef QUARRIN_QUARRIN_READ_FILE_H
#define QUARRIN_QUARRIN_READ_FILE_H

#include <cstddef>

// read(2) until `count` bytes are in `buffer` or the file ends; returns how
// many were read.  A read that fails (not by EINTR) stops it with its errno
// in *error, which is left alone otherwise.
std::size_t ReadUpTo(int descriptor, unsigned char* buffer, std::size_t count, int* error);

#endif  // QUARRIN_QUARRIN_READ_FILE_H
