// Helpers for the tests: scratch folders, whole-file I/O, and running a built
// executable as a child process.
#ifndef QUARRIN_TEST_SUPPORT_H
#define QUARRIN_TEST_SUPPORT_H

#include <cstdio>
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

struct RunResult {
    int exitStatus;      // exit code, or 128 + signal number when killed
    std::string output;  // standard output
    std::string errors;  // standard error
    long peakMemoryKib;  // the program's peak resident set size (sampled every millisecond while it runs)
};

// Runs `argv` (argv[0] is the executable's path) in `workingDir`, with
// standard input closed.  `inChild`, when given, runs in the child just
// before exec (to set limits or drop privileges).  A child that cannot
// start the program makes this throw, naming the step and the error.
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

// `bytes` as a read-only stream (fmemopen); `bytes` must outlive it.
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
#endif  // QUARRIN_TEST_SUPPORT_H
