// Helpers for the tests: scratch folders, whole-file I/O, and running a built
// executable as a child process.  What needs the system has a POSIX side and
// a Windows side (test_support_posix.cpp, test_support_windows.cpp); paths
// are UTF-8 on both.
#ifndef QUARRIN_TEST_SUPPORT_H
#define QUARRIN_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

Bytes ToBytes(const std::string& text);
// `prefix` followed by `number` in decimal: the names of numbered test files.
std::string NumberedName(const std::string& prefix, int number);

// `size` bytes from a fixed-seed generator, all 256 values equally likely.
Bytes RandomBytes(std::size_t size, unsigned seed);

// `size` bytes of text-like input that the coder finds matches in: words of
// C drawn from a small list with the seed.
Bytes WordsText(std::size_t size, unsigned seed);

// A fresh folder under the system's temporary directory, removed with all
// its contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteFile(const std::string& path, const Bytes& contents);
void WriteFile(const std::string& path, const std::string& contents);
Bytes ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// The UTF-8 `path` for std::filesystem and the file streams (which would
// read a std::string in the ANSI code page on Windows).
std::filesystem::path PathFromUtf8(const std::string& path);

// What the tests do only on POSIX systems: fork a child without exec
// (RunInChild), give a program's child settings before it runs (RunProcess's
// `inChild`), make a FIFO.  Empty where the tests can; otherwise the reason,
// for GTEST_SKIP.
std::string PosixHarnessMissing();
// Ends the running test as skipped where PosixHarnessMissing() gives a reason.
#define SKIP_WITHOUT_POSIX_HARNESS()                                                                  \
    do {                                                                                              \
        if (const std::string missing = PosixHarnessMissing(); !missing.empty()) GTEST_SKIP() << missing; \
    } while (false)

struct RunResult {
    int exitStatus;      // exit code, or 128 + signal number when killed
    std::string output;  // standard output
    std::string errors;  // standard error
    long peakMemoryKib;  // the program's peak resident set size (on POSIX sampled every millisecond while it
                         // runs; on Windows its peak working set)
};

// Runs `argv` (argv[0] is the executable's path) in `workingDir`, with
// standard input closed.  `inChild`, when given, runs in the child just
// before exec (to set limits or drop privileges; POSIX only).  A child that
// cannot start the program makes this throw, naming the step and the error.
RunResult RunProcess(const std::vector<std::string>& argv, const std::string& workingDir,
                     const std::function<void()>& inChild = {});

// Runs `body` in a child process forked from this one (no exec), in
// `workingDir` with standard input closed, as RunProcess runs a program:
// what it returns is the child's exit status.  For settings that only a
// process of the tests' own can be given.
RunResult RunInChild(const std::function<int()>& body, const std::string& workingDir,
                     const std::function<void()>& inChild = {});

// For RunProcess's `inChild`: ends the child with `what` and strerror(errno)
// as the reason RunProcess throws.
[[noreturn]] void FailInChild(const std::string& what);

// For RunProcess's `inChild`: when the tests run as root, runs the child as
// an unprivileged user, so that permission bits are obeyed.
void DropPrivileges();

// For RunProcess's child: files may grow to `bytes` at most, and a write
// beyond fails with EFBIG (SIGXFSZ is ignored, and stays so across exec), as
// on a file system that fills up.  Mounting a small one needs privileges.
std::function<void()> LimitFileSize(unsigned long bytes);

// For RunProcess's `inChild`: the child runs on the first processor it may
// use, and on no other.
void PinToOneProcessor();
// The same with `count` of the processors it may use (all when fewer),
// from the one at `first` on (0 for the first), as `taskset` would pin it.
void PinToProcessors(int count, int first = 0);

// The two ends of a new pipe: [0] to read, [1] to write.
void MakePipe(int ends[2]);

// `path` opened as a descriptor (binary on Windows, as the library wants
// one) for reading, or for reading and writing, that programs started do not
// inherit; -1 when it cannot be opened.
int OpenForReading(const std::string& path);
int OpenForUpdate(const std::string& path);

// For each descriptor of this process that is open on the file `path`:
// whether a program it starts would inherit it.
std::vector<bool> InheritanceOfDescriptorsOn(const std::string& path);

// A FIFO made at `path`, with SIGPIPE ignored while the value lives, so that
// a writer whose reader has gone meets EPIPE.  POSIX only.
class ScopedFifo {
public:
    explicit ScopedFifo(const std::string& path);
    ~ScopedFifo();
    ScopedFifo(const ScopedFifo&) = delete;
    ScopedFifo& operator=(const ScopedFifo&) = delete;

private:
    void (*previousHandler_)(int);
};

// A stream for writing that keeps what is written to it, as a program's
// output captured in this process.
class CapturedStream {
public:
    CapturedStream();
    ~CapturedStream();
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;
    std::FILE* stream() const { return stream_; }
    // Closes the stream and gives every byte written to it.
    std::string Finish();

private:
    std::FILE* stream_;
    char* buffer_ = nullptr;  // POSIX's open_memstream writes here
    std::size_t size_ = 0;
};

// `bytes` as a read-only stream; `bytes` must outlive it.
std::FILE* OpenBytes(const Bytes& bytes);

// `bytes` with the ones at `offset` replaced by `replacement`.
Bytes Patched(Bytes bytes, std::size_t offset, const Bytes& replacement);



// What an archive with these entries must hold byte for byte, written out by
// hand from the layout so that it checks the writer rather than repeats it.
struct ExpectedEntry {
    std::string name;
    unsigned char flags;
    Bytes data;  // the bytes in the data area
};
Bytes ExpectedArchive(const std::vector<ExpectedEntry>& entries);

// A compressed stream of `groups` groups, each a flag byte and eight
// references to 18 of the ring's spaces: 144 spaces from every 17 bytes,
// for an entry that is large to expand and quick to build.
Bytes SpacesStream(std::size_t groups);

// A compressed stream of `bytes` as literals alone: a flag byte 0xFF before
// every eight.
Bytes LiteralStream(const Bytes& bytes);
#endif  // QUARRIN_TEST_SUPPORT_H
