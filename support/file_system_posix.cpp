#include "file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_io.h"

namespace quarrin {

namespace {

// A single read(2) or write(2) moves at most this much on Linux; asking for
// no more keeps every system's count within ssize_t.
constexpr std::size_t MOST_AT_ONCE = 0x7ffff000;

std::size_t AtOnce(std::size_t count) { return count < MOST_AT_ONCE ? count : MOST_AT_ONCE; }

off_t SeekTo(int descriptor, off_t offset, int whence) {
    return RetryInterrupted([&] { return lseek(descriptor, offset, whence); });
}

FileFacts FactsOf(const struct stat& status) {
    FileFacts facts;
    facts.regular = S_ISREG(status.st_mode);
    facts.directory = S_ISDIR(status.st_mode);
    facts.size = static_cast<std::uint64_t>(status.st_size);
    facts.identified = true;
    facts.volume = static_cast<std::uint64_t>(status.st_dev);
    facts.index = static_cast<std::uint64_t>(status.st_ino);
    return facts;
}

}  // namespace

int OpenForReading(const char* path, int* descriptor) {
    const int opened = RetryInterrupted([&] { return open(path, O_RDONLY | O_CLOEXEC); });
    if (opened < 0) return errno;
    *descriptor = opened;
    return 0;
}

int CreateForWriting(const char* path, int* descriptor) {
    const int created = RetryInterrupted([&] { return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); });
    if (created < 0) return errno;
    *descriptor = created;
    return 0;
}

int DescribeOpenFile(int descriptor, FileFacts* facts) {
    struct stat status;
    if (RetryInterrupted([&] { return fstat(descriptor, &status); }) != 0) return errno;
    *facts = FactsOf(status);
    return 0;
}

int DescribeFile(const char* path, FileFacts* facts) {
    struct stat status;
    if (RetryInterrupted([&] { return stat(path, &status); }) != 0) return errno;
    *facts = FactsOf(status);
    return 0;
}

// An interrupted close has closed the descriptor all the same (Linux, and
// the other systems this side serves): it must not be made again, when the
// number may already belong to a file another thread has opened, and it
// reports no failure of the file's.
int CloseFile(int descriptor) { return close(descriptor) == 0 || errno == EINTR ? 0 : errno; }

int SeekToStart(int descriptor) { return SeekTo(descriptor, 0, SEEK_SET) == 0 ? 0 : errno; }

int LengthBySeeking(int descriptor, std::uint64_t* length) {
    const off_t here = SeekTo(descriptor, 0, SEEK_CUR);
    const off_t end = here < 0 ? here : SeekTo(descriptor, 0, SEEK_END);
    if (end < 0 || SeekTo(descriptor, here, SEEK_SET) < 0) return errno;
    *length = static_cast<std::uint64_t>(end);
    return 0;
}

std::int64_t ReadSome(int descriptor, void* buffer, std::size_t count) {
    return read(descriptor, buffer, AtOnce(count));
}

std::int64_t ReadSomeAt(int descriptor, std::uint64_t offset, void* buffer, std::size_t count) {
    return pread(descriptor, buffer, AtOnce(count), static_cast<off_t>(offset));
}

std::int64_t WriteSome(int descriptor, const void* data, std::size_t count) {
    return write(descriptor, data, AtOnce(count));
}

int SetFileLength(int descriptor, std::uint64_t length) {
    return RetryInterrupted([&] { return ftruncate(descriptor, static_cast<off_t>(length)); }) == 0 ? 0 : errno;
}

int DuplicateDescriptor(int descriptor, int* second) {
    const int duplicate = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) return errno;
    *second = duplicate;
    return 0;
}

}  // namespace quarrin
