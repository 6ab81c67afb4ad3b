// The POSIX side of the tests' helpers: scratch folders by mkdtemp, child
// processes by fork and exec, and what only a POSIX child can be given.
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quarrin-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

std::string PosixHarnessMissing() { return ""; }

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
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const auto exec = [&] {
        // The environment as `inChild` left it.
        std::vector<char*> environment;
        for (char** variable = environ; *variable != nullptr; ++variable)
            if (std::strncmp(*variable, "LD_LIBRARY_PATH=", 16) != 0) environment.push_back(*variable);
        environment.push_back(libraryPath.data());
        environment.push_back(nullptr);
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
        // A coverage build's program could not write its counters whole
        // under the limit, and a counter file cut short stops every later
        // program that adds to it: this one writes none (gcov says so on
        // its standard error).  Programs built without coverage ignore it.
        setenv("GCOV_PREFIX", "/dev/null", 1);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {bytes, bytes};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) FailInChild("cannot limit the file size");
    };
}

CapturedStream::CapturedStream() : stream_(open_memstream(&buffer_, &size_)) {
    if (stream_ == nullptr) throw std::runtime_error(std::string("open_memstream failed: ") + std::strerror(errno));
}

CapturedStream::~CapturedStream() {
    if (stream_ != nullptr) std::fclose(stream_);
    std::free(buffer_);
}

std::string CapturedStream::Finish() {
    std::fclose(stream_);
    stream_ = nullptr;
    return std::string(buffer_, size_);
}

std::FILE* OpenBytes(const Bytes& bytes) {
    static unsigned char none;  // fmemopen wants a buffer even for no bytes
    return fmemopen(bytes.empty() ? &none : const_cast<unsigned char*>(bytes.data()), bytes.size(), "rb");
}

void PinToOneProcessor() { PinToProcessors(1); }

void PinToProcessors(int count, int first) {
    cpu_set_t allowed, pinned;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) FailInChild("cannot read the processors allowed");
    CPU_ZERO(&pinned);
    for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE && CPU_COUNT(&pinned) < count; ++cpu)
        if (CPU_ISSET(cpu, &allowed) && seen++ >= first) CPU_SET(cpu, &pinned);
    if (sched_setaffinity(0, sizeof pinned, &pinned) != 0) FailInChild("cannot pin to the processors");
}

void MakePipe(int ends[2]) {
    if (pipe(ends) != 0) throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
}

int OpenForReading(const std::string& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }

int OpenForUpdate(const std::string& path) { return open(path.c_str(), O_RDWR | O_CLOEXEC); }

std::vector<bool> InheritanceOfDescriptorsOn(const std::string& path) {
    std::vector<bool> inherited;
    for (const auto& link : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(link.path(), error) != std::filesystem::path(path)) continue;
        const int fd = std::atoi(link.path().filename().c_str());
        inherited.push_back((fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0);
    }
    return inherited;
}

ScopedFifo::ScopedFifo(const std::string& path) {
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path + ": " + std::strerror(errno));
    previousHandler_ = std::signal(SIGPIPE, SIG_IGN);
}

ScopedFifo::~ScopedFifo() { std::signal(SIGPIPE, previousHandler_); }
