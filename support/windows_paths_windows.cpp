/*
 * Turns UTF-8 paths into resolved, prefixed wide paths, and folds Windows error codes into the
 * smaller set of errno values, either from a given code or from the calling thread's last error.
 */
#include "windows_paths.h"

#include <windows.h>

#include <cerrno>

#include "utf16.h"

namespace quarrin {

std::wstring WidePath(std::string_view path) {
    const std::u16string utf16 = Utf16FromUtf8(path);
    // wchar_t is 16 bits on Windows, so the UTF-16 units carry over one for one.
    const std::wstring wide(reinterpret_cast<const wchar_t*>(utf16.data()), utf16.size());
    if (wide.empty()) return wide;
    // The full path, as Windows resolves it for the ordinary calls ('/' as
    // a backslash, "." and ".." taken out, against the current folder).
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD needed = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        // A path that can't be resolved goes back without the prefix, which turns off Windows's
        // own resolving and so suits only full paths.
        if (needed == 0) return wide;
        // On success the count leaves out the terminating null; when the buffer is too small it
        // includes it. A result of 300 for 260 characters thus means resize to 300 and retry,
        // which then gives 299.
        if (needed < full.size()) {
            full.resize(needed);
            break;
        }
        full.resize(needed);
    }
    // A device ("\\.\CON") or a path that is already in the long form is
    // used as it is.
    if (full.rfind(LR"(\\?\)", 0) == 0 || full.rfind(LR"(\\.\)", 0) == 0) return full;
    // Tested after the two device forms, which also begin with two backslashes. \\server\share\a
    // becomes \\?\UNC\server\share\a.
    if (full.rfind(LR"(\\)", 0) == 0) return LR"(\\?\UNC\)" + full.substr(2);
    return LR"(\\?\)" + full;
}

int ErrnoFromWindowsError(unsigned long code) {
    switch (code) {
        case ERROR_SUCCESS: return 0;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return ENOENT;
        case ERROR_ACCESS_DENIED:
        // A file in use by another process reads as EACCES too, so callers can't tell it from
        // missing rights.
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT: return EACCES;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_INVALID_HANDLE: return EBADF;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_DISK_FULL: return ENOSPC;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_PARAMETER: return EINVAL;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA: return EPIPE;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_NEGATIVE_SEEK:
        case ERROR_SEEK_ON_DEVICE: return ESPIPE;
        default: return EIO;
    }
}

// Call it straight after the failing call, since a later Windows call may overwrite the thread's
// last error.
int LastErrorAsErrno() { return ErrnoFromWindowsError(GetLastError()); }

}  // namespace quarrin
