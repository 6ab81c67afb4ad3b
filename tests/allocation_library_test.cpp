// The library's calls that start threads, with each allocation failing in
// turn: a compression on 1, 2 and 8 threads, large enough that the split in
// time runs, and a writer that adds a buffer, a file and many files
// compressed ahead on workers, then finishes.  Each call gives the right
// result or QUARRIN_ERROR_NO_MEMORY; a writer that fails stays failed and
// leaves its archive unfinished.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "allocation_loops.h"
#include "quarrin.h"
#include "test_support.h"
#include "work_ahead.h"

namespace {

// Past the size from which two threads split the input in time (eight
// split it from a quarter of it).
const Bytes& LargeInput() {
    static const Bytes input = [] {
        Bytes words = WordsText((1 << 20) + 4321, 7);
        const Bytes random = RandomBytes(64 * 1024, 3);
        words.insert(words.begin() + 300 * 1024, random.begin(), random.end());
        return words;
    }();
    return input;
}

// On 1, 2 and 8 threads, each a test of its own, so that they run side by
// side.
class AllocationFailureCompressing : public testing::TestWithParam<unsigned> {};

TEST_P(AllocationFailureCompressing, CompressGivesTheStreamAndCarryOrNoMemory) {
    const Bytes& input = LargeInput();
    const unsigned threads = GetParam();
    Bytes expected(quarrin_compress_bound(input.size()));
    quarrin_ring expectedRing{};
    std::memset(expectedRing.bytes, 0x5A, sizeof expectedRing.bytes);
    const quarrin_ring startRing = expectedRing;
    size_t expectedSize = 0;
    quarrin_compress_params params{};
    params.threads = threads;
    params.ring = &expectedRing;
    ASSERT_EQ(QUARRIN_OK, quarrin_compress(input.data(), input.size(), expected.data(), expected.size(),
                                           &expectedSize, &params));
    expected.resize(expectedSize);
    ForEachAllocationFailure("quarrin_compress", [&](AllocationPoint& point) {
        Bytes stream(quarrin_compress_bound(input.size()));
        quarrin_ring ring = startRing;
        quarrin_compress_params failing = params;
        failing.ring = &ring;
        size_t size = 0;
        quarrin_status status = QUARRIN_OK;
        point.Run([&] {
            status = quarrin_compress(input.data(), input.size(), stream.data(), stream.size(), &size, &failing);
        });
        if (status == QUARRIN_ERROR_NO_MEMORY) return;
        ASSERT_EQ(QUARRIN_OK, status);
        stream.resize(size);
        EXPECT_TRUE(stream == expected);
        EXPECT_EQ(0, std::memcmp(ring.bytes, expectedRing.bytes, sizeof ring.bytes));
    });
}

INSTANTIATE_TEST_SUITE_P(Threads, AllocationFailureCompressing, testing::Values(1u, 2u, 8u));

// The pool that the writer's files ahead and unquarrin's entries run on:
// made, or memory runs out (std::bad_alloc) with no thread left running;
// and every job's turn comes, with its result or with what its work threw.
TEST(AllocationFailurePool, ThePoolStartsOrThrowsAndAJobsBadAllocComesAtItsTurn) {
    constexpr size_t JOBS = 40;
    enum Outcome { NOT_TAKEN, DONE, THREW };
    ForEachAllocationFailure("the pool", [&](AllocationPoint& point) {
        std::vector<std::vector<size_t>> results(JOBS);
        std::vector<Outcome> outcomes(JOBS, NOT_TAKEN);
        bool made = false;
        point.Run([&] {
            try {
                quarrin::WorkAhead pool(0, JOBS, 3, {.jobsAhead = 6, .claimJobs = 2}, [&](size_t job) {
                    results[job].assign(100 + job, job);
                    return results[job].size();
                });
                made = true;
                for (size_t job = 0; job < JOBS; ++job) {
                    try {
                        pool.TakeTurn(job);
                        outcomes[job] = DONE;
                    } catch (const std::bad_alloc&) {
                        outcomes[job] = THREW;
                    }
                }
            } catch (const std::bad_alloc&) {
            }
        });
        for (size_t job = 0; job < JOBS; ++job) {
            ASSERT_EQ(made, outcomes[job] != NOT_TAKEN) << "job " << job;
            if (outcomes[job] == DONE) {
                EXPECT_EQ(std::vector<size_t>(100 + job, job), results[job]) << "job " << job;
            }
        }
    });
}

// The files a writer adds: stored and compressed, a few larger ones among
// many small, named in order.
struct WriterFixture {
    TempDir dir;
    std::vector<std::string> names, paths;
    Bytes buffer = WordsText(40000, 12);

    WriterFixture() {
        for (int i = 0; i < 14; ++i) {
            names.push_back(NumberedName("F", 10 + i) + ".TXT");
            paths.push_back(dir / names.back());
            WriteFile(paths.back(), WordsText(i % 5 == 4 ? 30000 + 1000 * i : 50 + 700 * i, 40 + i));
        }
    }
};

// What one writer's run did, call by call, and the events it gave.
struct WriterRun {
    bool made = false;
    std::vector<quarrin_status> statuses;
    quarrin_failure failure{};
    size_t events = 0;
};

void CountEvent(void* user, const quarrin_event*) { ++static_cast<WriterRun*>(user)->events; }

// A writer on `threads` that adds a stored and a compressed buffer, a file,
// then the other files by add_files with three files ahead, and finishes,
// into `archive`.
WriterRun WriteArchive(const WriterFixture& fixture, unsigned threads, const std::string& archive, AllocationPoint& point) {
    WriterRun run;
    std::vector<quarrin_file> files;
    for (size_t i = 1; i < fixture.names.size(); ++i)
        files.push_back({fixture.names[i].c_str(), fixture.paths[i].c_str(), QUARRIN_SIZE_UNKNOWN});
    run.statuses.reserve(16);
    point.Run([&] {
        quarrin_writer* writer = quarrin_writer_new();
        if (writer == nullptr) return;
        run.made = true;
        run.statuses.push_back(quarrin_writer_set_threshold(writer, 100));
        run.statuses.push_back(quarrin_writer_set_threads(writer, threads));
        run.statuses.push_back(quarrin_writer_set_workers_ahead(writer, 3));
        run.statuses.push_back(quarrin_writer_set_events(writer, CountEvent, &run));
        run.statuses.push_back(quarrin_writer_create_path(writer, archive.c_str()));
        run.statuses.push_back(quarrin_writer_add_buffer(writer, "STORED", 6, "stored", 6));
        run.statuses.push_back(quarrin_writer_add_buffer(writer, "BUFFER.TXT", 10, fixture.buffer.data(), fixture.buffer.size()));
        run.statuses.push_back(quarrin_writer_add_file(writer, fixture.names[0].data(), fixture.names[0].size(),
                                                       fixture.paths[0].c_str()));
        run.statuses.push_back(quarrin_writer_add_files(writer, files.data(), files.size()));
        run.statuses.push_back(quarrin_writer_finish(writer));
        quarrin_writer_failure(writer, &run.failure);
        quarrin_writer_free(writer);
    });
    return run;
}

// Whether the reader takes `path` as a finished archive.
bool OpensAsFinished(const std::string& path) {
    quarrin_reader* reader = quarrin_reader_new();
    const quarrin_status status = quarrin_reader_open_path(reader, path.c_str());
    quarrin_reader_free(reader);
    return status == QUARRIN_OK;
}

TEST(AllocationFailureWriting, TheWriterFinishesTheArchiveOrFailsWithNoMemoryAndLeavesItUnfinished) {
    const WriterFixture fixture;
    for (const unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const std::string expectedPath = fixture.dir / "EXPECTED.QAR";
        AllocationPoint nothingFails(0, AllocationFailureMode::ONLY_THE_NTH);
        const WriterRun written = WriteArchive(fixture, threads, expectedPath, nothingFails);
        for (const quarrin_status status : written.statuses) ASSERT_EQ(QUARRIN_OK, status);
        const Bytes expected = ReadFile(expectedPath);
        const std::string path = fixture.dir / "FAILING.QAR";
        ForEachAllocationFailure("the writer", [&](AllocationPoint& point) {
            std::remove(path.c_str());
            const WriterRun run = WriteArchive(fixture, threads, path, point);
            if (!run.made) return;
            // Every call succeeds, or the first to fail runs out of memory and
            // every one after it says so too.
            size_t failed = 0;
            while (failed < run.statuses.size() && run.statuses[failed] == QUARRIN_OK) ++failed;
            if (failed == run.statuses.size()) {
                EXPECT_TRUE(ReadFile(path) == expected);
                EXPECT_EQ(written.events, run.events);
                return;
            }
            for (size_t call = failed; call < run.statuses.size(); ++call)
                ASSERT_EQ(QUARRIN_ERROR_NO_MEMORY, run.statuses[call]) << "call " << call;
            EXPECT_EQ(QUARRIN_ERROR_NO_MEMORY, run.failure.status);
            EXPECT_FALSE(FileExists(path) && OpensAsFinished(path)) << "a failed writer finished its archive";
        });
    }
}

}  // namespace
