// The Windows side of the tests' helpers: scratch folders in the user's
// temporary folder, programs started by CreateProcessW with their output on
// pipes.  What only a POSIX child can be given (a fork without exec, limits,
// another user, one processor) is refused: the tests that need it skip
// through SKIP_WITHOUT_POSIX_HARNESS first.
#include "test_support.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <psapi.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

namespace {

// Both the reason that PosixHarnessMissing returns (the POSIX side returns an empty string there)
// and the text of the exception from RefuseWithoutPosixHarness.
const char POSIX_HARNESS_MISSING[] =
    "Windows has no fork without exec, no FIFO and no limit or other user for a child, which this test needs";

// u8string() gives char8_t, which std::string does not accept directly, so the UTF-8 bytes are
// copied over one by one.
std::string Utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::wstring WideFromUtf8(const std::string& text) { return PathFromUtf8(text).wstring(); }

// The C runtime (msvcrt) numbers its descriptors below this.
constexpr int CRT_DESCRIPTOR_LIMIT = 2048;

// Being [[noreturn]], this lets the refusing functions that have a return type, such as RunInChild
// and LimitFileSize, end without a return statement.
[[noreturn]] void RefuseWithoutPosixHarness() { throw std::logic_error(POSIX_HARNESS_MISSING); }

// `argument` quoted for the command line as the C runtime's parser splits it:
// backslashes are literal except before a quote, where they are doubled.
std::wstring QuotedArgument(const std::wstring& argument) {
    // The quotes are put on every argument, needed or not, so that one with spaces stays whole and
    // an empty one still arrives, as "".
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // A run of backslashes is written only once the character after it is known. Before a
        // quote, n of them become 2n + 1, the last one escaping the quote: \" comes out as \\\".
        // Before anything else they stay as they are: a\b is unchanged.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    quoted += L'"';
    return quoted;
}

// Everything until the other end of `pipe` closes; closes `pipe`.
std::string ReadToEnd(HANDLE pipe) {
    // The loop ends when ReadFile fails, as it does once every write end is closed. A write end
    // still open in this process would keep it waiting forever.
    std::string text;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(pipe);
    return text;
}

[[noreturn]] void FailWithLastError(const std::string& what) {
    throw std::runtime_error(what + ": Windows error " + std::to_string(GetLastError()));
}

// A stream for reading and writing on a new file of the user's temporary
// folder, which goes when the stream is closed ("D"): the C runtime has no
// stream on memory.
std::FILE* OpenTemporaryStream() {
    const std::wstring folder = std::filesystem::temp_directory_path().wstring();
    wchar_t name[MAX_PATH];
    // With 0 as its number GetTempFileNameW picks an unused name and creates the file, which
    // reserves the name until _wfopen opens it.
    if (GetTempFileNameW(folder.c_str(), L"qar", 0, name) == 0) FailWithLastError("GetTempFileNameW");
    // The "b" keeps line ends untranslated, so the bytes read back are the bytes written.
    std::FILE* stream = _wfopen(name, L"w+bD");
    if (stream == nullptr)
        throw std::runtime_error(std::string("cannot open a temporary file: ") + std::strerror(errno));
    return stream;
}

}  // namespace

TempDir::TempDir() {
    const std::filesystem::path temporary = std::filesystem::temp_directory_path();
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = temporary / ("quarrin-test-" + std::to_string(random()));
        // create_directory returns false when the folder already exists, so a name in use leads to
        // another attempt and never to a shared folder. Other errors throw at once.
        if (std::filesystem::create_directory(candidate)) {
            path_ = Utf8FromPath(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot make a folder in " + Utf8FromPath(temporary));
}

std::string PosixHarnessMissing() { return POSIX_HARNESS_MISSING; }

RunResult RunProcess(const std::vector<std::string>& argv, const std::string& workingDir,
                     const std::function<void()>& inChild) {
    // Refused before any pipe or process exists, so there is nothing to release.
    if (inChild) RefuseWithoutPosixHarness();
    std::wstring commandLine;
    for (const std::string& argument : argv) {
        // A quoted argument is at least two quotes long, so the line is empty only before the
        // first one.
        if (!commandLine.empty()) commandLine += L' ';
        commandLine += QuotedArgument(WideFromUtf8(argument));
    }
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(&outRead, &outWrite, &inheritable, 0)) FailWithLastError("CreatePipe");
    if (!CreatePipe(&errRead, &errWrite, &inheritable, 0)) {
        CloseHandle(outRead);
        CloseHandle(outWrite);
        FailWithLastError("CreatePipe");
    }
    // The pipes were created with both ends inheritable, but the child needs only the write ends;
    // the read ends stay with this process.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    // No standard input, as the POSIX side closes it.
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process = {};
    const std::wstring program = WideFromUtf8(argv[0]);
    const std::wstring folder = WideFromUtf8(workingDir);
    // CreateProcessW may write into the command line, hence the modifiable buffer. The program is
    // named separately, so it is not searched for by the first word of that line.
    const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        folder.c_str(), &startup, &process);
    // Read before the handles are closed, since a later call may overwrite the last error.
    const DWORD startError = GetLastError();
    // The child has its own copies by now. Unless these are closed, ReadToEnd would never see the
    // end of either pipe.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (!started) {
        CloseHandle(outRead);
        CloseHandle(errRead);
        throw std::runtime_error("the child process failed: cannot run " + argv[0] + " in " + workingDir +
                                 ": Windows error " + std::to_string(startError));
    }
    CloseHandle(process.hThread);
    RunResult result{0, "", "", 0};
    // Both pipes are drained at once: if they were read one after the other, a child that filled
    // the second would block while this process waited on the first.
    std::thread errors([&] { result.errors = ReadToEnd(errRead); });
    result.output = ReadToEnd(outRead);
    errors.join();
    // A child can close its streams before it exits, so the end of the output does not yet mean
    // that there is an exit code.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    PROCESS_MEMORY_COUNTERS memory = {};
    // The process handle must still be open here. The size is in bytes and is reported in KiB; if
    // the query fails the peak stays 0.
    if (GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory))
        result.peakMemoryKib = static_cast<long>(memory.PeakWorkingSetSize / 1024);
    CloseHandle(process.hProcess);
    // Codes above the range of int come out negative: 0xC0000005 becomes -1073741819.
    result.exitStatus = static_cast<int>(exitCode);
    return result;
}

RunResult RunInChild(const std::function<int()>&, const std::string&, const std::function<void()>&) {
    RefuseWithoutPosixHarness();
}

void FailInChild(const std::string&) { RefuseWithoutPosixHarness(); }

void DropPrivileges() { RefuseWithoutPosixHarness(); }

std::function<void()> LimitFileSize(unsigned long) { RefuseWithoutPosixHarness(); }

void PinToOneProcessor() { RefuseWithoutPosixHarness(); }

void PinToProcessors(int, int) { RefuseWithoutPosixHarness(); }

void MakePipe(int ends[2]) {
    // Binary mode passes line ends through unchanged, and neither end is inherited by child
    // processes.
    if (_pipe(ends, 65536, _O_BINARY | _O_NOINHERIT) != 0)
        throw std::runtime_error(std::string("_pipe failed: ") + std::strerror(errno));
}

// Returns -1 with errno set when the file cannot be opened; unlike MakePipe, it does not throw.
int OpenForReading(const std::string& path) {
    return _wopen(WideFromUtf8(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int OpenForUpdate(const std::string& path) {
    return _wopen(WideFromUtf8(path).c_str(), _O_RDWR | _O_BINARY | _O_NOINHERIT);
}

// Gives one element for each open descriptor on the file, in ascending order of descriptor: true
// when a child would inherit its handle.
std::vector<bool> InheritanceOfDescriptorsOn(const std::string& path) {
    // A file is the same file when its volume and its index on the volume are.
    const HANDLE named = CreateFileW(WideFromUtf8(path).c_str(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) FailWithLastError("cannot open " + path);
    BY_HANDLE_FILE_INFORMATION file;
    const BOOL known = GetFileInformationByHandle(named, &file);
    CloseHandle(named);
    if (!known) FailWithLastError("GetFileInformationByHandle " + path);
    std::vector<bool> inherited;
    for (int descriptor = 0; descriptor < CRT_DESCRIPTOR_LIMIT; ++descriptor) {
        const intptr_t osHandle = _get_osfhandle(descriptor);
        // -1 marks a descriptor that is not open, -2 a standard stream with no output attached.
        if (osHandle == -1 || osHandle == -2) continue;
        const HANDLE handle = reinterpret_cast<HANDLE>(osHandle);
        BY_HANDLE_FILE_INFORMATION open;
        // The type is checked first, which passes over consoles and pipes before their file
        // information is asked for.
        if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &open) ||
            open.dwVolumeSerialNumber != file.dwVolumeSerialNumber || open.nFileIndexHigh != file.nFileIndexHigh ||
            open.nFileIndexLow != file.nFileIndexLow)
            continue;
        DWORD flags = 0;
        if (!GetHandleInformation(handle, &flags)) FailWithLastError("GetHandleInformation");
        inherited.push_back((flags & HANDLE_FLAG_INHERIT) != 0);
    }
    return inherited;
}

// As the constructor throws, no ScopedFifo ever exists here and the destructor has no handler to
// restore.
ScopedFifo::ScopedFifo(const std::string&) : previousHandler_(nullptr) { RefuseWithoutPosixHarness(); }

ScopedFifo::~ScopedFifo() = default;

CapturedStream::CapturedStream() : stream_(OpenTemporaryStream()) {}

CapturedStream::~CapturedStream() {
    // Null after Finish, which has then closed the stream already; closing it also deletes the
    // temporary file.
    if (stream_ != nullptr) std::fclose(stream_);
}

std::string CapturedStream::Finish() {
    std::string written;
    // Besides going back to the start, this is the repositioning that C requires between writing
    // to a stream and reading from it.
    std::rewind(stream_);
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stream_)) > 0;) written.append(buffer, got);
    std::fclose(stream_);
    // Keeps the destructor from closing the stream again. Finish can be called only once, as it
    // needs the stream open.
    stream_ = nullptr;
    return written;
}

std::FILE* OpenBytes(const Bytes& bytes) {
    std::FILE* stream = OpenTemporaryStream();
    // The flush brings out write errors that buffering would hide until later. Empty input passes,
    // since 0 bytes written equals its size, and gives a stream at its end.
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size() || std::fflush(stream) != 0) {
        std::fclose(stream);
        throw std::runtime_error("cannot write a temporary file");
    }
    std::rewind(stream);
    return stream;
}
