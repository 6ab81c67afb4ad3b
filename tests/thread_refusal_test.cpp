// Threads the system refuses to start, through the library: a compression on
// several threads and a writer that works ahead end with
// QUARRIN_ERROR_THREAD and the system's errno, never with a crash or a hang,
// and the writer stays failed with its archive unfinished.  Each case runs
// in a child of the tests as an unprivileged user allowed no process beyond
// itself, so that every thread it would start is refused (EAGAIN).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "quarrin.h"
#include "test_support.h"

namespace {

// The status and the errno that a call gave, printed by the child.
std::string Outcome(quarrin_status status, int errorNumber) {
    return std::to_string(status) + " " + std::to_string(errorNumber);
}

// Runs `body` where no thread can start; its output is the child's outcome.
RunResult RunWithoutThreads(const std::function<std::string()>& body, const std::string& workingDir) {
    return RunInChild(
        [&] {
            std::fputs(body().c_str(), stdout);
            std::fflush(stdout);
            return 0;
        },
        workingDir,
        [] {
            DropPrivileges();
            const rlimit limit = {1, 1};
            if (setrlimit(RLIMIT_NPROC, &limit) != 0) FailInChild("cannot limit the processes");
        });
}

int WriteToBytes(void* user, uint64_t offset, const void* data, size_t size) {
    auto* bytes = static_cast<Bytes*>(user);
    if (bytes->size() < offset + size) bytes->resize(offset + size);
    std::memcpy(bytes->data() + offset, data, size);
    return 0;
}

// After a writer's failure: its details, every later call the same status,
// and the archive as the failure left it.
std::string WriterOutcome(quarrin_writer* writer, quarrin_status status, const Bytes& archive) {
    quarrin_failure failure;
    quarrin_writer_failure(writer, &failure);
    const bool stays = quarrin_writer_add_buffer(writer, "more", 4, "m", 1) == status &&
                       quarrin_writer_finish(writer) == status && failure.status == status;
    const bool unfinished = archive.size() >= 4 && archive[0] == 0x00 && archive[1] == 0x01;
    quarrin_writer_free(writer);
    return Outcome(status, failure.error_number) + (stays ? "" : " (not kept)") + (unfinished ? "" : " (finished)");
}

TEST(ThreadRefusal, ThreadsThatCannotStartAreAThreadFailure) {
    SKIP_WITHOUT_POSIX_HARNESS();
    TempDir dir;
    // The unprivileged child reads the files.
    std::filesystem::permissions(PathFromUtf8(dir.path()), std::filesystem::perms::owner_all |
                                                              std::filesystem::perms::group_exec |
                                                              std::filesystem::perms::others_exec);
    // Large enough that a compression on several threads splits it in time.
    const Bytes text = WordsText(8 << 20, 4);
    WriteFile(dir / "a.txt", text);
    WriteFile(dir / "b.txt", WordsText(5000, 5));
    const std::string a = dir / "a.txt";
    const std::string b = dir / "b.txt";
    struct Case {
        const char* title;
        std::function<std::string()> body;
        std::string outcome;
    };
    const Case cases[] = {
        {"quarrin_compress on 4 threads",
         [&] {
             Bytes stream(quarrin_compress_bound(text.size()));
             size_t size = 0;
             const quarrin_compress_params params = {4, nullptr, nullptr, nullptr};
             return std::to_string(quarrin_compress(text.data(), text.size(), stream.data(), stream.size(), &size, &params));
         },
         std::to_string(QUARRIN_ERROR_THREAD)},
        {"a writer compressing a buffer on 4 threads",
         [&] {
             Bytes archive;
             quarrin_writer* writer = quarrin_writer_new();
             quarrin_writer_set_threshold(writer, 100);
             quarrin_writer_set_threads(writer, 4);
             quarrin_writer_create_callback(writer, WriteToBytes, &archive);
             return WriterOutcome(writer, quarrin_writer_add_buffer(writer, "a.txt", 5, text.data(), text.size()),
                                  archive);
         },
         Outcome(QUARRIN_ERROR_THREAD, EAGAIN)},
        {"a writer compressing files ahead on 2 workers",
         [&] {
             Bytes archive;
             quarrin_writer* writer = quarrin_writer_new();
             quarrin_writer_set_threshold(writer, 100);
             quarrin_writer_set_threads(writer, 1);
             quarrin_writer_set_workers_ahead(writer, 2);
             quarrin_writer_create_callback(writer, WriteToBytes, &archive);
             const quarrin_file files[] = {{"b.txt", b.c_str(), QUARRIN_SIZE_UNKNOWN},
                                           {"a.txt", a.c_str(), QUARRIN_SIZE_UNKNOWN}};
             return WriterOutcome(writer, quarrin_writer_add_files(writer, files, 2), archive);
         },
         Outcome(QUARRIN_ERROR_THREAD, EAGAIN)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const RunResult run = RunWithoutThreads(c.body, dir.path());
        EXPECT_EQ(0, run.exitStatus) << run.errors;
        EXPECT_EQ(c.outcome, run.output);
    }
}

}  // namespace
