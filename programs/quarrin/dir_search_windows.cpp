#include <windows.h>

#include <cerrno>

#include "file_system.h"
#include "quarrin/dir_search.h"
#include "quarrin/search_pattern.h"
#include "utf16.h"
#include "windows_paths.h"

namespace {

// Where a pattern's folder ends: either slash, or the colon of a drive
// ("C:*.txt" searches drive C's current folder).
constexpr const char* FOLDER_ENDS = "/\\:";

// The same character but for case, by the system's table of upper cases
// that its file systems compare names by.
bool SameButForCase(char16_t a, char16_t b) {
    const auto* first = reinterpret_cast<const wchar_t*>(&a);
    const auto* second = reinterpret_cast<const wchar_t*>(&b);
    return CompareStringOrdinal(first, 1, second, 1, TRUE) == CSTR_EQUAL;
}

std::uint64_t SizeOf(const WIN32_FIND_DATAW& data) {
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

// The listing asks for every name and matches the long ones itself, so that
// a short 8.3 name never matches.
SearchFailure ListMatchingFiles(const char* pattern, std::vector<ListedFile>* found) {
    std::string folder, wildcard;
    SplitSearchPattern(pattern, FOLDER_ENDS, &folder, &wildcard);
    const std::u16string wideWildcard = quarrin::Utf16FromUtf8(wildcard);
    std::wstring everything = quarrin::WidePath(folder.empty() ? "." : folder);
    if (everything.empty() || everything.back() != L'\\') everything += L'\\';
    everything += L'*';
    const std::string opened = folder.empty() ? "." : folder;
    WIN32_FIND_DATAW data;
    const HANDLE search = FindFirstFileExW(everything.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                           FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        // A folder that does not exist, or a file where it should be, holds
        // nothing that matches.
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_DIRECTORY) return {};
        return {opened, quarrin::ErrnoFromWindowsError(code)};
    }
    SearchFailure failure;
    do {
        const std::u16string_view wideName(reinterpret_cast<const char16_t*>(data.cFileName));
        if (!MatchesWildcard(wideWildcard, wideName, SameButForCase)) continue;
        ListedFile file;
        file.match.name = quarrin::Utf8FromUtf16(wideName);
        file.match.path = folder + file.match.name;
        // DOS's search for ordinary files left out the hidden and the
        // system ones.
        file.hidden = (data.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            // A link counts as what it names; one to nothing is no regular file.
            quarrin::FileFacts facts;
            const int error = quarrin::DescribeFile(file.match.path.c_str(), &facts);
            if (error != 0 && error != ENOENT) {
                failure = {file.match.path, error};
                break;
            }
            file.regular = error == 0 && facts.regular;
            file.match.size = file.regular ? facts.size : 0;
        } else {
            file.regular = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
            file.match.size = file.regular ? SizeOf(data) : 0;
        }
        found->push_back(std::move(file));
    } while (FindNextFileW(search, &data));
    // The listing ends at its last name, or where the folder could no
    // longer be read.
    if (failure.error == 0 && GetLastError() != ERROR_NO_MORE_FILES) failure = {opened, quarrin::LastErrorAsErrno()};
    FindClose(search);
    return failure;
}
