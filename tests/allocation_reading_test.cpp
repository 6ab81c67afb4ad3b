// The library's reading calls with each allocation failing in turn: the
// decoder at once and in pieces, and the reader opened from each source,
// testing and extracting every entry.  Each call gives the right result or
// QUARRIN_ERROR_NO_MEMORY, and the handle goes on as its header says.  None
// starts a thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "allocation_loops.h"
#include "quarrin.h"
#include "test_support.h"

namespace {

// Collects output into room reserved before the window: nothing it does
// allocates while allocations are counted.
struct Collected {
    explicit Collected(std::size_t capacity) { bytes.reserve(capacity); }
    Bytes bytes;
};

int Collect(void* user, const void* bytes, size_t size) {
    auto* collected = static_cast<Collected*>(user);
    if (collected->bytes.size() + size > collected->bytes.capacity()) return 1;  // would allocate: a fault of the test
    const auto* first = static_cast<const unsigned char*>(bytes);
    collected->bytes.insert(collected->bytes.end(), first, first + size);
    return 0;
}

Bytes Compressed(const Bytes& input) {
    quarrin_compress_params params{};
    params.threads = 1;
    Bytes stream(quarrin_compress_bound(input.size()));
    size_t size = 0;
    EXPECT_EQ(QUARRIN_OK, quarrin_compress(input.data(), input.size(), stream.data(), stream.size(), &size, &params));
    stream.resize(size);
    return stream;
}

// More than one piece of the decoder's output, of text it finds matches
// in, and its stream.  Made before any window: what it allocates is not the
// calls'.
struct DecodingSample {
    Bytes original = WordsText(600 * 1024 + 77, 31);
    Bytes stream = Compressed(original);
};

const DecodingSample& Sample() {
    static const DecodingSample sample;
    return sample;
}

TEST(AllocationFailureDecoding, DecompressGivesTheBytesOrNoMemory) {
    const DecodingSample& sample = Sample();
    ForEachAllocationFailure("quarrin_decompress", [&](AllocationPoint& point) {
        Bytes output(sample.original.size());
        size_t size = 0;
        quarrin_status status = QUARRIN_OK;
        point.Run([&] { status = quarrin_decompress(sample.stream.data(), sample.stream.size(), output.data(), output.size(), &size); });
        if (status == QUARRIN_ERROR_NO_MEMORY) return;
        ASSERT_EQ(QUARRIN_OK, status);
        ASSERT_EQ(sample.original.size(), size);
        EXPECT_TRUE(output == sample.original);
    });
}

// The stream in pieces of `piece` bytes through feed and finish; the
// decoder, when it is made, decodes the whole stream once reset afterwards.
TEST(AllocationFailureDecoding, TheDecoderFedInPiecesGivesTheBytesOrNoMemoryAndDecodesAgainAfterAReset) {
    const DecodingSample& sample = Sample();
    for (const size_t piece : {size_t{1000}, size_t{300 * 1024}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        ForEachAllocationFailure("quarrin_decoder_feed", [&](AllocationPoint& point) {
            Collected collected(sample.original.size());
            quarrin_decoder* decoder = nullptr;
            quarrin_status status = QUARRIN_OK;
            point.Run([&] {
                decoder = quarrin_decoder_new();
                if (decoder == nullptr) return;
                for (size_t at = 0; at < sample.stream.size() && status == QUARRIN_OK; at += piece)
                    status = quarrin_decoder_feed(decoder, sample.stream.data() + at, std::min(piece, sample.stream.size() - at),
                                                  Collect, &collected);
                if (status == QUARRIN_OK) status = quarrin_decoder_finish(decoder, Collect, &collected);
            });
            if (decoder == nullptr) return;
            const std::unique_ptr<quarrin_decoder, decltype(&quarrin_decoder_free)> owned(decoder, quarrin_decoder_free);
            if (status == QUARRIN_OK) {
                EXPECT_TRUE(collected.bytes == sample.original);
            } else {
                ASSERT_EQ(QUARRIN_ERROR_NO_MEMORY, status);
            }
            quarrin_decoder_reset(decoder);
            Collected again(sample.original.size());
            ASSERT_EQ(QUARRIN_OK, quarrin_decoder_feed(decoder, sample.stream.data(), sample.stream.size(), Collect, &again));
            ASSERT_EQ(QUARRIN_OK, quarrin_decoder_finish(decoder, Collect, &again));
            EXPECT_TRUE(again.bytes == sample.original);
        });
    }
}

// The buffer form with little room at a time: what does not fit is held
// for the next call.  A call that runs out of memory may be called again
// with the input and room it left: the output goes on where it stopped.
TEST(AllocationFailureDecoding, TheDecoderIntoLittleRoomGoesOnWhereItStoppedAfterNoMemory) {
    const DecodingSample& sample = Sample();
    ForEachAllocationFailure("quarrin_decoder_decode", [&](AllocationPoint& point) {
        Bytes output(sample.original.size() + 1);
        quarrin_decoder* decoder = nullptr;
        const void* input = sample.stream.data();
        size_t inputLeft = sample.stream.size();
        size_t written = 0;
        int done = 0;
        std::vector<quarrin_status> failures;
        failures.reserve(4);
        point.Run([&] {
            decoder = quarrin_decoder_new();
            if (decoder == nullptr) return;
            // Output past the original's length is a fault: the last call has room to spare.
            while (done == 0 && failures.size() < 4 && written <= sample.original.size()) {
                size_t room = std::min<size_t>(64 * 1024, output.size() - written);
                const quarrin_status status =
                    quarrin_decoder_decode(decoder, &input, &inputLeft, 1, output.data() + written, &room, &done);
                written += room;  // none after a failure
                if (status != QUARRIN_OK) failures.push_back(status);
            }
        });
        if (decoder == nullptr) return;
        quarrin_decoder_free(decoder);
        for (const quarrin_status status : failures) ASSERT_EQ(QUARRIN_ERROR_NO_MEMORY, status);
        if (failures.size() == 4) return;  // the mode failed every call after the Nth
        ASSERT_EQ(1, done);
        ASSERT_EQ(sample.original.size(), written);
        EXPECT_TRUE(std::equal(sample.original.begin(), sample.original.end(), output.begin()));
    });
}

// An archive of stored, empty and compressed entries, one of them long
// enough to be decoded in several pieces.
struct ArchiveFixture {
    std::vector<std::pair<std::string, Bytes>> entries;
    Bytes archive;
};

int WriteToBytes(void* user, uint64_t offset, const void* data, size_t size) {
    auto* archive = static_cast<Bytes*>(user);
    if (archive->size() < offset + size) archive->resize(offset + size);
    std::memcpy(archive->data() + offset, data, size);
    return 0;
}

const ArchiveFixture& Fixture() {
    static const ArchiveFixture fixture = [] {
        ArchiveFixture made;
        made.entries = {{"STORED.TXT", ToBytes("stored as it is")},
                        {"EMPTY", {}},
                        {"WORDS.TXT", Sample().original},
                        {"SHORT.TXT", WordsText(3000, 4)}};
        quarrin_writer* writer = quarrin_writer_new();
        EXPECT_EQ(QUARRIN_OK, quarrin_writer_set_threshold(writer, 100));
        EXPECT_EQ(QUARRIN_OK, quarrin_writer_set_threads(writer, 1));
        EXPECT_EQ(QUARRIN_OK, quarrin_writer_create_callback(writer, WriteToBytes, &made.archive));
        for (const auto& [name, bytes] : made.entries)
            EXPECT_EQ(QUARRIN_OK, quarrin_writer_add_buffer(writer, name.data(), name.size(), bytes.data(), bytes.size()));
        EXPECT_EQ(QUARRIN_OK, quarrin_writer_finish(writer));
        quarrin_writer_free(writer);
        return made;
    }();
    return fixture;
}

int ReadFromBytes(void* user, uint64_t offset, void* buffer, size_t size, size_t* got) {
    const auto* archive = static_cast<const Bytes*>(user);
    *got = offset >= archive->size() ? 0 : std::min<size_t>(size, archive->size() - offset);
    if (*got > 0) std::memcpy(buffer, archive->data() + offset, *got);
    return 0;
}

enum class Source { PATH, DESCRIPTOR, MEMORY, CALLBACK };

// What one run of the reader did: each call's status, and what the entries
// gave.
struct ReaderRun {
    quarrin_status opened = QUARRIN_OK;
    std::vector<quarrin_status> tested, extracted, buffered;
    std::vector<uint64_t> testedSizes;
    std::vector<Collected> collected;
    std::vector<Bytes> buffers;
};

TEST(AllocationFailureReading, TheReaderFromEachSourceTestsAndExtractsOrSaysNoMemoryAndStaysUsable) {
    const ArchiveFixture& fixture = Fixture();
    TempDir dir;
    const std::string path = dir / "FIXTURE.QAR";
    WriteFile(path, fixture.archive);
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    const size_t count = fixture.entries.size();
    for (const Source source : {Source::PATH, Source::DESCRIPTOR, Source::MEMORY, Source::CALLBACK}) {
        SCOPED_TRACE("source " + std::to_string(static_cast<int>(source)));
        const auto open = [&](quarrin_reader* reader) {
            switch (source) {
                case Source::PATH: return quarrin_reader_open_path(reader, path.c_str());
                case Source::DESCRIPTOR: return quarrin_reader_open_fd(reader, descriptor);
                case Source::MEMORY:
                    return quarrin_reader_open_memory(reader, fixture.archive.data(), fixture.archive.size());
                case Source::CALLBACK:
                    return quarrin_reader_open_callback(reader, ReadFromBytes, const_cast<Bytes*>(&fixture.archive),
                                                        fixture.archive.size());
            }
            return QUARRIN_ERROR_INVALID_ARGUMENT;
        };
        ForEachAllocationFailure("the reader", [&](AllocationPoint& point) {
            ReaderRun run;
            run.tested.assign(count, QUARRIN_OK);
            run.extracted = run.buffered = run.tested;
            run.testedSizes.assign(count, 0);
            run.collected.reserve(count);
            for (const auto& entry : fixture.entries) {
                run.collected.emplace_back(entry.second.size());
                run.buffers.emplace_back(entry.second.size());
            }
            quarrin_reader* reader = nullptr;
            point.Run([&] {
                reader = quarrin_reader_new();
                if (reader == nullptr) return;
                run.opened = open(reader);
                if (run.opened != QUARRIN_OK) return;
                for (size_t i = 0; i < count; ++i) {
                    run.tested[i] = quarrin_reader_extract(reader, i, nullptr, nullptr, nullptr, nullptr,
                                                           &run.testedSizes[i], nullptr);
                    run.extracted[i] = quarrin_reader_extract(reader, i, Collect, &run.collected[i], nullptr, nullptr,
                                                              nullptr, nullptr);
                    uint64_t size = 0;
                    run.buffered[i] = quarrin_reader_extract_to_buffer(reader, i, run.buffers[i].data(),
                                                                       run.buffers[i].size(), &size, nullptr);
                }
            });
            if (reader == nullptr) return;
            const std::unique_ptr<quarrin_reader, decltype(&quarrin_reader_free)> owned(reader, quarrin_reader_free);
            quarrin_failure failure;
            if (run.opened != QUARRIN_OK) {
                // Open on no archive, and open again once memory is there.
                ASSERT_EQ(QUARRIN_ERROR_NO_MEMORY, run.opened);
                quarrin_reader_failure(reader, &failure);
                EXPECT_EQ(QUARRIN_ERROR_NO_MEMORY, failure.status);
                EXPECT_EQ(0u, quarrin_reader_count(reader));
                quarrin_entry entry;
                EXPECT_EQ(QUARRIN_ERROR_BAD_STATE, quarrin_reader_entry(reader, 0, &entry));
                ASSERT_EQ(QUARRIN_OK, open(reader));
            }
            ASSERT_EQ(count, quarrin_reader_count(reader));
            const bool entriesRan = run.opened == QUARRIN_OK;
            for (size_t i = 0; i < count; ++i) {
                SCOPED_TRACE(fixture.entries[i].first);
                const Bytes& expected = fixture.entries[i].second;
                for (const quarrin_status status : {run.tested[i], run.extracted[i], run.buffered[i]}) {
                    if (status != QUARRIN_OK) {
                        ASSERT_EQ(QUARRIN_ERROR_NO_MEMORY, status);
                    }
                }
                if (entriesRan && run.tested[i] == QUARRIN_OK) {
                    EXPECT_EQ(expected.size(), run.testedSizes[i]);
                }
                if (entriesRan && run.extracted[i] == QUARRIN_OK) {
                    EXPECT_TRUE(run.collected[i].bytes == expected);
                }
                if (entriesRan && run.buffered[i] == QUARRIN_OK) {
                    EXPECT_TRUE(run.buffers[i] == expected);
                }
                // The reader stays open on the archive: the entry again, in full.
                Collected again(expected.size());
                ASSERT_EQ(QUARRIN_OK, quarrin_reader_extract(reader, i, Collect, &again, nullptr, nullptr, nullptr, &failure));
                EXPECT_TRUE(again.bytes == expected);
            }
        });
    }
    close(descriptor);
}

// A reader open on one archive that opens another by a path of its own
// (long enough that keeping it allocates): when memory runs out, the
// failure names that path or none, never the archive open before.
TEST(AllocationFailureReading, AnOpeningThatRunsOutOfMemoryNamesNoOtherArchive) {
    TempDir dir;
    const std::string before = dir / "BEFORE.QAR";
    const std::string next = dir / "THE-NEXT-ARCHIVE-WITH-A-LONG-NAME.QAR";
    WriteFile(before, Fixture().archive);
    WriteFile(next, Fixture().archive);
    ForEachAllocationFailure("an opening by path", [&](AllocationPoint& point) {
        const std::unique_ptr<quarrin_reader, decltype(&quarrin_reader_free)> reader(quarrin_reader_new(),
                                                                                     quarrin_reader_free);
        ASSERT_EQ(QUARRIN_OK, quarrin_reader_open_path(reader.get(), before.c_str()));
        quarrin_status status = QUARRIN_OK;
        point.Run([&] { status = quarrin_reader_open_path(reader.get(), next.c_str()); });
        if (status == QUARRIN_OK) return;
        ASSERT_EQ(QUARRIN_ERROR_NO_MEMORY, status);
        quarrin_failure failure;
        quarrin_reader_failure(reader.get(), &failure);
        EXPECT_EQ(QUARRIN_ERROR_NO_MEMORY, failure.status);
        if (failure.file != nullptr) {
            EXPECT_EQ(next, failure.file);
        }
    });
}

}  // namespace
