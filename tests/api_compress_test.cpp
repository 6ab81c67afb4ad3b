// quarrin_compress through the shared library: exact streams, the ring
// carried from one compression to the next, a buffer that is too small, the
// running count on the calling thread, and every bad argument.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "quarrin.h"
#include "test_support.h"

namespace {

// Compresses `input` into a buffer of the bound; the stream.
Bytes Compress(const Bytes& input, quarrin_compress_params* params) {
    Bytes stream(quarrin_compress_bound(input.size()));
    size_t size = 0;
    EXPECT_EQ(QUARRIN_OK, quarrin_compress(input.data(), input.size(), stream.data(), stream.size(), &size, params));
    stream.resize(size);
    return stream;
}

const Bytes CARRY_SENSITIVE = {0x62, 0x20, 0x20, 0x62, 0x61, 0x61, 0x20, 0x20, 0x20};

TEST(ApiCompress, GivesTheExactStreams) {
    EXPECT_EQ((Bytes{0x07, 'a', 'b', 'c'}), Compress(ToBytes("abc"), nullptr));
    EXPECT_EQ(Bytes{}, Compress({}, nullptr));
    EXPECT_EQ((Bytes{0x05, 'a', 0xEE, 0xFF, 'a'}), Compress(Bytes(20, 'a'), nullptr));
    // Spaces at the start refer to the ring's spaces.
    EXPECT_EQ((Bytes{0x00, 0xDC, 0xFF}), Compress(Bytes(18, ' '), nullptr));
    EXPECT_EQ(0u, quarrin_compress_bound(0));
    EXPECT_EQ(9u + 2, quarrin_compress_bound(9));
}

// Several compressions in a row give the streams of one Quarrin archive
// only with the ring carried from each to the next.
TEST(ApiCompress, TheRingCarriedInAndOutChangesTheNextStream) {
    quarrin_ring ring{};
    quarrin_compress_params params{1, &ring, nullptr, nullptr};
    Compress(Bytes(40, ' '), &params);
    EXPECT_EQ((Bytes{0x0D, 0x62, 0xEC, 0xF0, 0x61, 0x61, 0xDC, 0xF0}), Compress(CARRY_SENSITIVE, &params));
    // A ring of zeros, as for an archive's first entry.
    EXPECT_EQ((Bytes{0x0D, 0x62, 0xEC, 0xF0, 0x61, 0x61, 0xEB, 0xF0}), Compress(CARRY_SENSITIVE, nullptr));
}

TEST(ApiCompress, ABufferTooSmallIsFilledNoFurtherAndLeavesTheRingAsSuccess) {
    const Bytes input = ToBytes("abcdefghij");  // a stream of 12 bytes
    quarrin_ring fitted{}, cut{};
    quarrin_compress_params fittedParams{1, &fitted, nullptr, nullptr};
    const Bytes whole = Compress(input, &fittedParams);
    for (size_t capacity : {size_t{0}, size_t{1}, whole.size() - 1}) {
        Bytes buffer(capacity + 4, 0xA5);  // four guard bytes past the capacity
        size_t size = 0;
        quarrin_compress_params params{1, &cut, nullptr, nullptr};
        cut = quarrin_ring{};
        EXPECT_EQ(QUARRIN_ERROR_BUFFER_TOO_SMALL,
                  quarrin_compress(input.data(), input.size(), capacity == 0 ? nullptr : buffer.data(), capacity,
                                   &size, &params))
            << capacity;
        EXPECT_EQ(whole.size(), size) << capacity;
        EXPECT_EQ(0, std::memcmp(whole.data(), buffer.data(), capacity)) << capacity;
        EXPECT_EQ(Bytes(4, 0xA5), Bytes(buffer.begin() + static_cast<long>(capacity), buffer.end())) << capacity;
        EXPECT_EQ(0, std::memcmp(fitted.bytes, cut.bytes, sizeof cut.bytes)) << capacity;
    }
}

TEST(ApiCompress, BadArgumentsGiveTheirStatusAndTouchNothing) {
    Bytes out(8, 0xA5);
    size_t size = 77;
    const char* text = "abc";
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_compress(text, 3, out.data(), out.size(), nullptr, nullptr));
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_compress(nullptr, 3, out.data(), out.size(), &size, nullptr));
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_compress(text, 3, nullptr, 8, &size, nullptr));
    EXPECT_EQ(77u, size);
    EXPECT_EQ(Bytes(8, 0xA5), out);
    // Nothing to compress needs no buffers at all.
    EXPECT_EQ(QUARRIN_OK, quarrin_compress(nullptr, 0, nullptr, 0, &size, nullptr));
    EXPECT_EQ(0u, size);
}

struct Progress {
    std::thread::id caller = std::this_thread::get_id();
    std::vector<uint64_t> counts;
    bool elsewhere = false;  // a count came on another thread
};

void Record(void* user, uint64_t bytesRead) {
    auto* progress = static_cast<Progress*>(user);
    if (std::this_thread::get_id() != progress->caller) progress->elsewhere = true;
    progress->counts.push_back(bytesRead);
}

// The count is of the bytes read, 18 ahead of what is coded once the coder
// has its look-ahead; it comes after the item that takes it past 0, 1024,
// 2048 and on, once for each.
TEST(ApiCompress, TheRunningCountComesInStepsOfAKibibyte) {
    struct Case {
        const char* title;
        Bytes input;
        std::vector<uint64_t> counts;
    };
    const Case cases[] = {
        // Random bytes are literals: the counts are the first past 0, 1024, 2048.
        {"literals", RandomBytes(2100, 7), {19, 1025, 2049}},
        // One literal, then references of 18 bytes each: 19 + 18k.
        {"references of 18", Bytes(3000, 'a'), {19, 1027, 2053}},
        {"shorter than the look-ahead", ToBytes("abc"), {3}},
        {"a count of exactly 1024 is not past it", RandomBytes(1024, 3), {19}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        Progress progress;
        quarrin_compress_params params{1, nullptr, Record, &progress};
        Compress(c.input, &params);
        EXPECT_EQ(c.counts, progress.counts) << c.title;
    }
}

// Large enough for the parallel paths on any number of threads: the same
// stream, ring and counts on 1, 2 and 8, every count on the calling thread.
TEST(ApiCompressThreads, AnyThreadCountGivesTheSameStreamRingAndCounts) {
    const Bytes input = WordsText((3 << 20) + 777, 3);
    quarrin_ring serialRing{};
    Progress serial;
    quarrin_compress_params serialParams{1, &serialRing, Record, &serial};
    const Bytes expected = Compress(input, &serialParams);
    ASSERT_EQ(input.size() / 1024 + 1, serial.counts.size());
    for (unsigned threads : {2u, 8u, 0u}) {
        quarrin_ring ring{};
        Progress progress;
        quarrin_compress_params params{threads, &ring, Record, &progress};
        EXPECT_EQ(expected, Compress(input, &params)) << threads;
        EXPECT_EQ(0, std::memcmp(serialRing.bytes, ring.bytes, sizeof ring.bytes)) << threads;
        EXPECT_EQ(serial.counts, progress.counts) << threads;
        EXPECT_FALSE(progress.elsewhere) << threads;
    }
    // More threads than any machine has processors: as many as the library
    // starts at most, on an input just large enough to be split.
    const Bytes smaller(input.begin(), input.begin() + (300 << 10));
    quarrin_compress_params oneThread{1, nullptr, nullptr, nullptr};
    quarrin_compress_params mostThreads{UINT_MAX, nullptr, nullptr, nullptr};
    EXPECT_EQ(Compress(smaller, &oneThread), Compress(smaller, &mostThreads));
}

}  // namespace
