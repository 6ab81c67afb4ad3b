// Inputs for the encoder's differential test and benchmark, reproducible on
// any Linux machine with a compiler installed.  Each takes the size wanted;
// the benchmark asks for megabytes, the tests for a few kilobytes of the same
// kinds of data.
#ifndef QUARRIN_SAMPLE_INPUTS_H
#define QUARRIN_SAMPLE_INPUTS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "test_support.h"

// The first `size` bytes of the regular files (not symbolic links) under
// /usr/include, concatenated in byte-wise sorted path order (shorter if there
// is less).
Bytes HeaderText(std::size_t size);

// The largest ELF executable in /usr/bin, symbolic links left out (ties go
// to the first name in sorted order), or "" when there is none.
std::string LargestExecutable();
// The first `size` bytes of LargestExecutable().
Bytes ExecutableBytes(std::size_t size);

// The largest ELF shared library (a name with ".so") under /usr/lib, symbolic
// links left out (ties go to the first path in sorted order), or "" when
// there is none.
std::string LargestSharedLibrary();
// The first `size` bytes of LargestSharedLibrary().
Bytes SharedLibraryBytes(std::size_t size);

// The worst case for the match trees: 18-byte records, each a marker byte
// and then a 17-byte big-endian counter.  Every record's key is greater than
// the one before it, so the marker's tree grows into a chain as long as the
// ring holds records, and the keys that start inside the counters line up in
// chains of their own.
Bytes TreeWorstCase(std::size_t size);

// Copies the first `count` regular files under /usr/include, in byte-wise
// sorted path order, into `folder` under 8.3 names (H0000000.H, ...), as a
// folder of many small and middle-sized files.  Returns their total size.
std::uint64_t WriteHeaderFolder(const std::string& folder, std::size_t count);

#endif  // QUARRIN_SAMPLE_INPUTS_H
