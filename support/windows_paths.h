// What the Windows sides of the seams share: paths for the wide calls, and
// Windows's error codes as errno values, so that every failure reaches the
// library's and the programs' messages as it does on POSIX.  Included only
// by the *_windows.cpp sources.
#ifndef QUARRIN_SUPPORT_WINDOWS_PATHS_H
#define QUARRIN_SUPPORT_WINDOWS_PATHS_H

#include <string>
#include <string_view>

namespace quarrin {

// The UTF-16 form of the UTF-8 `path` for the wide calls: the full path as
// Windows resolves it (against the current folder, '/' as a backslash, "." and
// ".." taken out), with the "\\?\" prefix so that it may be longer than
// MAX_PATH.  A device name that Windows resolves to "\\.\" stays so.
std::wstring WidePath(std::string_view path);

// The errno that best names the Windows error `code` (GetLastError()):
// ENOENT, EACCES, ENOSPC, ... and EIO for the rest.
int ErrnoFromWindowsError(unsigned long code);

// The errno for GetLastError().
int LastErrorAsErrno();

}  // namespace quarrin

#endif  // QUARRIN_SUPPORT_WINDOWS_PATHS_H
