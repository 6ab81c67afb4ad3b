#include "file_system.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>

#include "windows_paths.h"

namespace quarrin {

namespace {

// The C runtime's transfers count in an int.
constexpr std::size_t MOST_AT_ONCE = 1u << 30;

unsigned AtOnce(std::size_t count) { return static_cast<unsigned>(count < MOST_AT_ONCE ? count : MOST_AT_ONCE); }

HANDLE HandleOf(int descriptor) { return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)); }

// A pipe or a character device cannot be sought: ESPIPE, as lseek gives on
// POSIX, where the C runtime gives EINVAL or moves nowhere.
bool IsUnseekable(int descriptor) {
    const DWORD type = GetFileType(HandleOf(descriptor));
    return type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR;
}

int OpenDescriptor(const char* path, int flags, int* descriptor) {
    const int opened = _wopen(WidePath(path).c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (opened < 0) return errno;
    *descriptor = opened;
    return 0;
}

int FactsOfHandle(HANDLE handle, FileFacts* facts) {
    *facts = FileFacts{};
    if (GetFileType(handle) != FILE_TYPE_DISK) return GetLastError() == NO_ERROR ? 0 : LastErrorAsErrno();
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information)) return LastErrorAsErrno();
    facts->directory = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts->regular = !facts->directory;
    if (facts->regular)
        facts->size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    facts->identified = true;
    facts->volume = information.dwVolumeSerialNumber;
    facts->index = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return 0;
}

}  // namespace

int OpenForReading(const char* path, int* descriptor) {
    // _wopen refuses a folder with EACCES; say what it is.
    const int error = OpenDescriptor(path, _O_RDONLY, descriptor);
    if (error == EACCES) {
        const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
    }
    return error;
}

int CreateForWriting(const char* path, int* descriptor) {
    return OpenDescriptor(path, _O_WRONLY | _O_CREAT | _O_TRUNC, descriptor);
}

int DescribeOpenFile(int descriptor, FileFacts* facts) {
    const HANDLE handle = HandleOf(descriptor);
    if (handle == INVALID_HANDLE_VALUE) return EBADF;
    return FactsOfHandle(handle, facts);
}

int DescribeFile(const char* path, FileFacts* facts) {
    // Opening with no access reads the facts of what a link names; the
    // backup flag lets a folder be opened too.
    const HANDLE handle = CreateFileW(WidePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastErrorAsErrno();
    const int error = FactsOfHandle(handle, facts);
    CloseHandle(handle);
    return error;
}

int CloseFile(int descriptor) { return _close(descriptor) == 0 ? 0 : errno; }

int SeekToStart(int descriptor) {
    if (IsUnseekable(descriptor)) return ESPIPE;
    return _lseeki64(descriptor, 0, SEEK_SET) == 0 ? 0 : errno;
}

int LengthBySeeking(int descriptor, std::uint64_t* length) {
    if (IsUnseekable(descriptor)) return ESPIPE;
    const __int64 here = _lseeki64(descriptor, 0, SEEK_CUR);
    const __int64 end = here < 0 ? here : _lseeki64(descriptor, 0, SEEK_END);
    if (end < 0 || _lseeki64(descriptor, here, SEEK_SET) < 0) return errno;
    *length = static_cast<std::uint64_t>(end);
    return 0;
}

std::int64_t ReadSome(int descriptor, void* buffer, std::size_t count) {
    return _read(descriptor, buffer, AtOnce(count));
}

// A read with its offset in an OVERLAPPED structure reads there whatever the
// handle's own offset; on a handle opened for synchronous use it also moves
// that offset, which nothing here relies on.
std::int64_t ReadSomeAt(int descriptor, std::uint64_t offset, void* buffer, std::size_t count) {
    const HANDLE handle = HandleOf(descriptor);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(handle, buffer, AtOnce(count), &got, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        errno = LastErrorAsErrno();
        return -1;
    }
    return got;
}

std::int64_t WriteSome(int descriptor, const void* data, std::size_t count) {
    return _write(descriptor, data, AtOnce(count));
}

int SetFileLength(int descriptor, std::uint64_t length) {
    return _chsize_s(descriptor, static_cast<__int64>(length));
}

// _dup's handle would be inherited by a program the process starts.
int DuplicateDescriptor(int descriptor, int* second) {
    const HANDLE process = GetCurrentProcess();
    HANDLE duplicate = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(process, HandleOf(descriptor), process, &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return LastErrorAsErrno();
    const int opened = _open_osfhandle(reinterpret_cast<intptr_t>(duplicate), _O_BINARY | _O_NOINHERIT);
    if (opened < 0) {
        const int error = errno;
        CloseHandle(duplicate);
        return error;
    }
    *second = opened;
    return 0;
}

}  // namespace quarrin
