// Files by path and by descriptor, the same on every platform.
//
// Paths are UTF-8 (on Windows they reach the wide calls as UTF-16, long
// paths included).  Descriptors are the C runtime's: binary on Windows, and
// never inherited by a program the process starts.  A call that can fail
// returns 0 or the errno of its failure, and is made again when a signal
// interrupts it (EINTR); the transfers return what read(2) and write(2)
// return, with errno set.
#ifndef QUARRIN_SUPPORT_FILE_SYSTEM_H
#define QUARRIN_SUPPORT_FILE_SYSTEM_H

#include <cstddef>
#include <cstdint>

namespace quarrin {

// What a file is.  `volume` and `index` together tell one file from another
// where `identified` (two descriptors of one file have the same pair).
struct FileFacts {
    bool regular = false;    // an ordinary file, not a folder, device or pipe
    bool directory = false;
    std::uint64_t size = 0;  // as the system reports it; only a regular file's counts
    bool identified = false;
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
};

// Opens `path` for reading into *descriptor.  A folder may open (as open(2)
// opens one), and then fails when it is read.
int OpenForReading(const char* path, int* descriptor);

// Creates `path`, or empties the file it names, for writing into
// *descriptor.  A new file may be read and written by all the umask allows,
// and is never executable.
int CreateForWriting(const char* path, int* descriptor);

// The facts of an open file, or of the file that `path` names (following
// symbolic links).
int DescribeOpenFile(int descriptor, FileFacts* facts);
int DescribeFile(const char* path, FileFacts* facts);

// Closes the descriptor; a failure may report a write that was deferred.  An
// interrupted close has closed it: that is no failure.
int CloseFile(int descriptor);

// Moves the descriptor's offset to the file's start.
int SeekToStart(int descriptor);

// Cuts the file to `length` bytes, or makes it that long with zero bytes
// after its end; the descriptor's offset stays where it is.
int SetFileLength(int descriptor, std::uint64_t length);

// A second descriptor on the same open file into *second (its offset is
// the first's, as dup(2) gives), closed apart from the first.
int DuplicateDescriptor(int descriptor, int* second);

// The length of the file by seeking to its end (a pipe cannot seek), the
// descriptor's offset put back.
int LengthBySeeking(int descriptor, std::uint64_t* length);

// One transfer, of at most `count` bytes and perhaps fewer: the bytes moved,
// 0 at the end of the file, or -1 with errno set.  ReadSomeAt reads at
// `offset` without using the descriptor's own offset for it, and may be
// called from several threads at once on one descriptor.
std::int64_t ReadSome(int descriptor, void* buffer, std::size_t count);
std::int64_t ReadSomeAt(int descriptor, std::uint64_t offset, void* buffer, std::size_t count);
std::int64_t WriteSome(int descriptor, const void* data, std::size_t count);

}  // namespace quarrin

#endif  // QUARRIN_SUPPORT_FILE_SYSTEM_H
