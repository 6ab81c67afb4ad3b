#include "unquarrin/pending_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "unquarrin/temporary_names.h"
#include "unquarrin/windows_names.h"
#include "windows_paths.h"

using quarrin::LastErrorAsErrno;
using quarrin::WidePath;

namespace {

// Attempts at a fresh temporary name before giving up: only leftovers of
// earlier runs that had this process's number can be in the way.
constexpr int TEMPORARY_NAME_ATTEMPTS = 100;
// The C runtime's table of descriptors (msvcrt's), which every pending file
// takes one of.
constexpr std::size_t RUNTIME_DESCRIPTORS = 2048;
// How a process stopped by Ctrl-C ends on Windows.
constexpr UINT INTERRUPTED_STATUS = 0xC000013A;  // STATUS_CONTROL_C_EXIT

// Held while a temporary's slot is claimed and named and the file created,
// and by the console handler from its sweep to the end of the process: so
// the sweep reads no path that is being written, and no temporary is
// created after it and left behind.
std::mutex temporaryCreation;

bool Exists(const std::string& path) { return GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

void RemoveFile(int, const char* path) { DeleteFileW(WidePath(path).c_str()); }

// On the thread that the console starts for the event: the temporaries
// removed, then the process stopped as the console stops it.
BOOL WINAPI RemoveTemporariesAndStop(DWORD) {
    temporaryCreation.lock();
    RemoveLiveTemporaries(RemoveFile);
    TerminateProcess(GetCurrentProcess(), INTERRUPTED_STATUS);
    return TRUE;
}

}  // namespace

ExtractionFolder::~ExtractionFolder() = default;

int ExtractionFolder::Open(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return LastErrorAsErrno();
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ENOTDIR;
    // "C:" is the current folder of drive C, "C:/" its root.
    prefix_ = path;
    if (std::strchr("/\\:", path.back()) == nullptr) prefix_ += '/';
    return 0;
}

EntryProblem ExtractionFolder::Refusal(const std::string& name) const { return WindowsNameRefusal(name); }

// A link counts: GetFileAttributesW describes the link itself.
bool ExtractionFolder::Holds(const std::string& name) const { return Exists(prefix_ + name); }

void ExtractionFolder::Remove(const std::string& name) const { RemoveFile(-1, (prefix_ + name).c_str()); }

const char* FolderSeparators() { return "/\\"; }

std::size_t FolderRootSize(const std::string& path) {
    const auto separatorAt = [&path](std::size_t at) {
        return at < path.size() && std::strchr(FolderSeparators(), path[at]) != nullptr;
    };
    // Past the part of the path that starts at `from`, and its separator.
    const auto pastPart = [&path](std::size_t from) {
        const std::size_t separator = path.find_first_of(FolderSeparators(), from);
        return separator == std::string::npos ? path.size() : separator + 1;
    };
    if (separatorAt(0) && separatorAt(1)) {
        // "\\?\" and "\\.\" come before a drive or "UNC\server\share\".
        if (path.size() > 3 && (path[2] == '?' || path[2] == '.') && separatorAt(3)) {
            if (path.compare(4, 4, "UNC\\") == 0) return pastPart(pastPart(8));
            return pastPart(4);
        }
        return pastPart(pastPart(2));
    }
    if (path.size() >= 2 && path[1] == ':') return separatorAt(2) ? 3 : 2;
    return 0;
}

int CreateFolder(const std::string& path) {
    if (CreateDirectoryW(WidePath(path).c_str(), nullptr)) return 0;
    const int error = LastErrorAsErrno();
    // A drive's root is refused with another error than a name taken.
    return error != EEXIST && Exists(path) ? EEXIST : error;
}

bool MayComeFromOtherFiles(int error) {
    return error == ENOSPC || error == EMFILE || error == ENFILE || error == ENOMEM;
}

std::size_t PendingFilesToHoldOpen() { return RUNTIME_DESCRIPTORS / 2; }

int PendingFile::Create(const ExtractionFolder& folder, bool) {
    Drop();
    folder_ = &folder;
    const std::lock_guard<std::mutex> creating(temporaryCreation);
    const int slot = ClaimTemporary(-1, folder.prefix());
    if (slot < 0) return ENFILE;
    HANDLE handle = INVALID_HANDLE_VALUE;
    int error = 0;
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
        // CREATE_NEW never follows a link.  Others may delete it while it is
        // open, as the console handler does.
        handle = CreateFileW(WidePath(NameTemporary(slot, static_cast<long>(GetCurrentProcessId()))).c_str(),
                             GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) break;
        error = LastErrorAsErrno();
        if (error != EEXIST) break;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        ReleaseTemporary(slot);
        return error;
    }
    slot_ = slot;
    descriptor_ = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor_ < 0) {
        error = errno;
        CloseHandle(handle);
        Drop();
        return error;
    }
    return 0;
}

int PendingFile::Complete() {
    if (descriptor_ < 0) return 0;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor_));
    const int error = FlushFileBuffers(handle) ? 0 : LastErrorAsErrno();
    const int closed = _close(descriptor_);
    descriptor_ = -1;
    return error != 0 ? error : (closed == 0 ? 0 : errno);
}

int PendingFile::Place(const std::string& name, bool replace) {
    // MoveFileExW moves a link itself, never its target, and without
    // MOVEFILE_REPLACE_EXISTING fails on any existing name.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    const std::wstring target = WidePath(folder_->prefix() + name);
    if (!MoveFileExW(WidePath(TemporaryPath(slot_)).c_str(), target.c_str(), flags)) {
        const int error = LastErrorAsErrno();
        // A folder in the way is refused as any name that may not be
        // replaced; say what it is, as rename(2) does.
        const DWORD attributes = GetFileAttributesW(target.c_str());
        const bool folderInTheWay =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        return error == EACCES && folderInTheWay ? EISDIR : error;
    }
    ReleaseTemporary(slot_);
    slot_ = -1;
    return 0;
}

void PendingFile::Drop() {
    if (descriptor_ >= 0) _close(descriptor_);
    descriptor_ = -1;
    if (slot_ >= 0) {
        RemoveFile(-1, TemporaryPath(slot_));
        ReleaseTemporary(slot_);
        slot_ = -1;
    }
}

void RemoveTemporariesOnInterrupt() { SetConsoleCtrlHandler(RemoveTemporariesAndStop, TRUE); }
