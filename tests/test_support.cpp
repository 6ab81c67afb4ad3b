#include "test_support.h"

#include "archive/archive_format.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

using namespace quarrin;

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes WordsText(std::size_t size, unsigned seed) {
    static const char* const words[] = {"int ", "return ", "struct ", "(void)", ";\n", "  ", "const ", "char* ",
                                        "#include ", "<stdio.h>\n", "x", "y", "0", "1", "{\n", "}\n"};
    std::mt19937 random(seed);
    Bytes bytes;
    while (bytes.size() < size) {
        const char* word = words[random() % std::size(words)];
        bytes.insert(bytes.end(), word, word + std::strlen(word));
    }
    bytes.resize(size);
    return bytes;
}

Bytes RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
    return bytes;
}

std::string NumberedName(const std::string& prefix, int number) {
    // Built by appending: g++ 12 misreads `"literal" + std::to_string(...)`
    // inlined in a loop as overlapping copies (-Wrestrict).
    std::string name = prefix;
    name += std::to_string(number);
    return name;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quarrin-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Make every folder writable again so that tests which removed the
    // write bit can still be cleaned up.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const Bytes& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteFile(const std::string& path, const std::string& contents) { WriteFile(path, ToBytes(contents)); }

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

namespace {

// In the child between fork and exec: the write end of the pipe on which it
// reports why it could not start the program.
int childFailureFd = -1;

// How often a running child's peak memory is read.
constexpr int PEAK_SAMPLE_MS = 1;

// The peak resident memory of process `pid` so far (VmHWM), or 0.
long PeakMemoryKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

}  // namespace

void FailInChild(const std::string& what) {
    const std::string message = what + ": " + std::strerror(errno);
    if (write(childFailureFd, message.data(), message.size()) < 0) {
        // Nothing is left to report through; the parent still sees status 127.
    }
    _exit(127);
}

namespace {

// Forks a child that enters `workingDir`, runs `inChild` when given, then
// `run`, with standard output and error on pipes; collects them and its
// status.  `run` closes childFailureFd once the program proper starts.
RunResult RunChild(const std::function<void()>& run, const std::string& workingDir,
                   const std::function<void()>& inChild) {
    int outPipe[2], errPipe[2], failurePipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0 || pipe2(failurePipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        childFailureFd = failurePipe[1];
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        close(outPipe[0]);
        close(errPipe[0]);
        close(outPipe[1]);
        close(errPipe[1]);
        close(failurePipe[0]);
        close(STDIN_FILENO);
        if (chdir(workingDir.c_str()) != 0) FailInChild("cannot enter " + workingDir);
        if (inChild) inChild();
        run();
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    close(failurePipe[1]);
    RunResult result{0, "", "", 0};
    std::string childFailure;
    pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {failurePipe[0], POLLIN, 0}};
    std::string* sinks[3] = {&result.output, &result.errors, &childFailure};
    int openStreams = 3;
    long sampledPeakKib = 0;
    while (openStreams > 0) {
        // Once the program runs (the failure pipe closed at exec), its peak
        // is sampled: the one wait4 reports also counts the copy of this
        // process that the child was until exec.
        const bool running = fds[2].fd < 0 && childFailure.empty();
        if (running) sampledPeakKib = std::max(sampledPeakKib, PeakMemoryKib(child));
        if (poll(fds, 3, running ? PEAK_SAMPLE_MS : -1) < 0) continue;
        for (int i = 0; i < 3; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --openStreams;
            }
        }
    }
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    if (!childFailure.empty()) throw std::runtime_error("the child process failed: " + childFailure);
    result.peakMemoryKib = sampledPeakKib > 0 ? sampledPeakKib : usage.ru_maxrss;
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace

RunResult RunProcess(const std::vector<std::string>& argv, const std::string& workingDir,
                     const std::function<void()>& inChild) {
    // The program is opened here, while the tests still have their own
    // privileges, and run through this descriptor: a child that drops its
    // privileges may no longer be able to reach the build folder by its path.
    const int program = open(argv[0].c_str(), O_RDONLY | O_CLOEXEC);
    if (program < 0) throw std::runtime_error("cannot open " + argv[0] + ": " + std::strerror(errno));
    // The tools run on the shared library of the build folder, which the
    // loader finds the same way: the library's folder is opened here, left
    // open across the exec, and named to the loader by the descriptor's path.
    const int libraryFolder = open(QUARRIN_LIBRARY_DIR, O_PATH | O_DIRECTORY);
    if (libraryFolder < 0) {
        close(program);
        throw std::runtime_error(std::string("cannot open ") + QUARRIN_LIBRARY_DIR + ": " + std::strerror(errno));
    }
    std::string libraryPath = "LD_LIBRARY_PATH=/proc/self/fd/" + std::to_string(libraryFolder);
    std::vector<char*> environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::strncmp(*variable, "LD_LIBRARY_PATH=", 16) != 0) environment.push_back(*variable);
    environment.push_back(libraryPath.data());
    environment.push_back(nullptr);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const auto exec = [&] {
        fexecve(program, args.data(), environment.data());
        FailInChild("cannot run " + argv[0]);
    };
    RunResult result;
    try {
        result = RunChild(exec, workingDir, inChild);
    } catch (...) {
        close(program);
        close(libraryFolder);
        throw;
    }
    close(program);
    close(libraryFolder);
    return result;
}

RunResult RunInChild(const std::function<int()>& body, const std::string& workingDir,
                     const std::function<void()>& inChild) {
    return RunChild(
        [&] {
            close(childFailureFd);
            const int status = body();
            std::fflush(stdout);
            std::fflush(stderr);
            _exit(status);
        },
        workingDir, inChild);
}

void DropPrivileges() {
    if (geteuid() != 0) return;
    if (setgid(65534) != 0 || setuid(65534) != 0) FailInChild("cannot drop privileges");
}

std::function<void()> LimitFileSize(unsigned long bytes) {
    return [bytes] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {bytes, bytes};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) FailInChild("cannot limit the file size");
    };
}

std::FILE* OpenBytes(const Bytes& bytes) {
    static unsigned char none;  // fmemopen wants a buffer even for no bytes
    return fmemopen(bytes.empty() ? &none : const_cast<unsigned char*>(bytes.data()), bytes.size(), "rb");
}

Bytes Patched(Bytes bytes, std::size_t offset, const Bytes& replacement) {
    std::copy(replacement.begin(), replacement.end(), bytes.begin() + static_cast<long>(offset));
    return bytes;
}

Bytes ExpectedArchive(const std::vector<ExpectedEntry>& entries) {
    Bytes archive = {static_cast<unsigned char>(entries.size()), static_cast<unsigned char>(entries.size() >> 8), 0x00,
                     0x01};
    for (const ExpectedEntry& entry : entries) archive.insert(archive.end(), entry.data.begin(), entry.data.end());
    for (const ExpectedEntry& entry : entries) {
        Bytes record(18, 0);
        std::copy(entry.name.begin(), entry.name.end(), record.begin());
        record[13] = entry.flags;
        const std::size_t size = entry.data.size();
        for (int i = 0; i < 4; ++i) record[14 + i] = static_cast<unsigned char>(size >> (8 * i));
        archive.insert(archive.end(), record.begin(), record.end());
    }
    return archive;
}

Bytes SpacesStream(std::size_t groups) {
    // Each reference copies the 18 bytes at ring position 0xFDC, the last
    // spaces before the first write position: spaces again once the output
    // has come round to them.
    const Bytes group = {0x00, 0xDC, 0xFF, 0xDC, 0xFF, 0xDC, 0xFF, 0xDC, 0xFF,
                         0xDC, 0xFF, 0xDC, 0xFF, 0xDC, 0xFF, 0xDC, 0xFF};
    Bytes stream;
    stream.reserve(groups * group.size());
    for (std::size_t i = 0; i < groups; ++i) stream.insert(stream.end(), group.begin(), group.end());
    return stream;
}
