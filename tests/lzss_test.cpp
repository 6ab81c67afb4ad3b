#include "lzss/lzss.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "encode_harness.h"
#include "lzss_reference.h"
#include "quarrin/failure_message.h"
#include "test_support.h"

using namespace quarrin;

namespace {

// The coder of the run under test, and the console text of the last EncodeBytes.
std::unique_ptr<Coder> runCoder;
std::string encodeConsole;

// Compresses `input` through Encode and the memory sink, returning the stream.
Bytes EncodeBytes(const Bytes& input) {
    EncodeRun run = RunEncoder(EncodeWith(), *runCoder, input);
    encodeConsole = run.console;
    return run.stream;
}

Bytes Repeat(unsigned char byte, std::size_t count) { return Bytes(count, byte); }

// Every test starts as the first compression of a run: the whole ring state
// zero, as at program start.
class Lzss : public testing::Test {
protected:
    void SetUp() override { runCoder = std::make_unique<Coder>(); }
};

struct StreamCase {
    const char* title;
    Bytes input;
    Bytes stream;
};

TEST_F(Lzss, EncodeGivesTheExactStream) {
    const StreamCase cases[] = {
        {"empty", {}, {}},
        {"abc", ToBytes("abc"), {0x07, 'a', 'b', 'c'}},
        {"18 spaces match the initial ring", Repeat(' ', 18), {0x00, 0xDC, 0xFF}},
        {"20 a: a reference over itself", Repeat('a', 20), {0x05, 'a', 0xEE, 0xFF, 'a'}},
        {"tie goes to the node met first",
         ToBytes("abcXabcYabcZ"),
         {0xAF, 'a', 'b', 'c', 'X', 0xEE, 0xF0, 'Y', 0xEE, 0xF0, 'Z'}},
        {"group boundary", ToBytes("abcdefghij"), {0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x03, 'i', 'j'}},
        {"aaaa", ToBytes("aaaa"), {0x01, 'a', 0xEE, 0xF0}},
        {"aaa", ToBytes("aaa"), {0x07, 'a', 'a', 'a'}},
        {"carry-over, first of a run",
         {0x62, 0x20, 0x20, 0x62, 0x61, 0x61, 0x20, 0x20, 0x20},
         {0x0D, 0x62, 0xEC, 0xF0, 0x61, 0x61, 0xEB, 0xF0}},
    };
    for (const StreamCase& c : cases) {
        runCoder = std::make_unique<Coder>();
        EXPECT_EQ(c.stream, EncodeBytes(c.input)) << c.title;
    }
}

TEST_F(Lzss, RingBytesLeftByAnEarlierCompressionChangeTheTieBreak) {
    EncodeBytes(Repeat(' ', 40));
    EXPECT_EQ((Bytes{0x0D, 0x62, 0xEC, 0xF0, 0x61, 0x61, 0xDC, 0xF0}),
              EncodeBytes({0x62, 0x20, 0x20, 0x62, 0x61, 0x61, 0x20, 0x20, 0x20}));
}

TEST_F(Lzss, ConsoleShowsProgressThenStatistics) {
    EncodeBytes(ToBytes("abc"));
    EXPECT_EQ("           3\rIn : 3 bytes\nOut: 4 bytes\nOut/In: 1.333\n", encodeConsole);
    EncodeBytes({});
    EXPECT_EQ("", encodeConsole);
}

TEST_F(Lzss, ProgressLineEachTimeAnotherKibibyteIsRead) {
    Bytes input(2100);
    std::mt19937 random(7);
    for (unsigned char& byte : input) byte = static_cast<unsigned char>(random());
    const Bytes stream = EncodeBytes(input);
    // Random bytes are literals, one byte per item after the 18 of the
    // look-ahead, so the lines show the first count past 0, 1024 and 2048.
    EXPECT_EQ("          19\r        1025\r        2049\rIn : 2100 bytes\nOut: 2363 bytes\nOut/In: 1.125\n",
              encodeConsole);
    EXPECT_EQ(2100u + (2100 + 7) / 8, stream.size());
}

// n bytes in which no three-byte string occurs twice, and no space (the
// initial ring holds spaces), so that no match of length 3 exists.
Bytes WithoutRepeatedTrigrams(std::size_t n) {
    std::vector<bool> seen(1 << 24);
    std::mt19937 random(11);
    Bytes bytes;
    while (bytes.size() < n) {
        const auto candidate = static_cast<unsigned char>(random());
        if (candidate == ' ') continue;
        if (bytes.size() >= 2) {
            const std::size_t trigram = bytes[bytes.size() - 2] << 16 | bytes[bytes.size() - 1] << 8 | candidate;
            if (seen[trigram]) continue;
            seen[trigram] = true;
        }
        bytes.push_back(candidate);
    }
    return bytes;
}

TEST_F(Lzss, IncompressibleInputGrowsByOneFlagBytePerEight) {
    for (std::size_t n : {1u, 7u, 8u, 9u, 255u, 5000u}) {
        runCoder = std::make_unique<Coder>();
        EXPECT_EQ(n + (n + 7) / 8, EncodeBytes(WithoutRepeatedTrigrams(n)).size()) << n;
    }
}

TEST_F(Lzss, InsertFindsTheLongestMatchAndAFullMatchReplacesTheOldNode) {
    MatchForest& forest = runCoder->forest;
    EmptyForest(forest);
    std::memset(forest.ring, 'q', sizeof forest.ring);
    forest.ring[100 + MAX_MATCH] = 'z';  // key at 1 differs from key at 0 in its last byte
    InsertIntoForest(forest, 100);
    EXPECT_EQ(0, forest.matchLength);
    EXPECT_EQ(NIL_NODE + 1 + 'q', forest.parent[100]);  // alone under its root

    InsertIntoForest(forest, 200);  // equal to 100 in all 18 bytes
    EXPECT_EQ(MAX_MATCH, forest.matchLength);
    EXPECT_EQ(100, forest.matchPosition);
    EXPECT_EQ(NIL_NODE, forest.parent[100]);  // the old node left the tree
    EXPECT_EQ(NIL_NODE + 1 + 'q', forest.parent[200]);

    forest.ring[300 + 1] = 'a';  // agrees with 200 in its first byte only
    InsertIntoForest(forest, 300);
    EXPECT_EQ(1, forest.matchLength);
    EXPECT_EQ(200, forest.matchPosition);
}

TEST_F(Lzss, DeletingAPositionInNoTreeChangesNothing) {
    MatchForest& forest = runCoder->forest;
    EmptyForest(forest);
    std::memset(forest.ring, 'q', sizeof forest.ring);
    InsertIntoForest(forest, 5);
    forest.ring[9 + 3] = 'a';
    InsertIntoForest(forest, 9);
    const MatchForest before = forest;
    DeleteFromForest(forest, 700);
    EXPECT_EQ(0, std::memcmp(&before, &forest, sizeof forest));
    DeleteFromForest(forest, 5);  // a real deletion: 9 takes its place under the root
    EXPECT_EQ(NIL_NODE, forest.parent[5]);
    EXPECT_EQ(9, forest.rightChild[NIL_NODE + 1 + 'q']);
}

// The carry worked out from the bytes alone is the one the encoder leaves,
// for inputs that end before, at and past each edge of the look-ahead and
// the mirror, from a carry that is not all zeros.
TEST_F(Lzss, CarryAfterAnInputIsTheOneTheEncoderLeaves) {
    RingCarry start;
    for (int i = 0; i < RingCarry::SIZE; ++i) start.bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(0x80 + i);
    for (std::size_t size : {0u, 1u, 17u, 18u, 19u, 34u, 35u, 36u, 4077u, 4078u, 4095u, 4096u, 4112u, 4113u, 4114u,
                             4131u, 8192u + 20u, 3 * 4096u + 40u}) {
        const Bytes input = RandomBytes(size, static_cast<unsigned>(size));
        LoadCarry(*runCoder, start);
        EncodeBytes(input);
        EXPECT_TRUE(CarryAfter(start, input.data(), input.size()) == TakeCarry(*runCoder)) << size << " bytes";
    }
}

// A folder opens as a stream but fails at the first read: the failure comes
// back with the cause of that read, not whatever errno the console left
// behind, and the archiver words it with that cause.
TEST_F(Lzss, EncodeFileReportsAReadErrorWithItsCause) {
    TempDir dir;
    struct stat status;
    ASSERT_EQ(0, stat(dir.path().c_str(), &status));
    if (status.st_size == 0) GTEST_SKIP() << "this file system gives folders no length to read";
    const CompressedFile result = EncodeFile(*runCoder, dir.path().c_str(), RingCarry{}, {}, {});
    EXPECT_EQ(nullptr, result.block);
    EXPECT_EQ(QUARRIN_ERROR_READ, result.failure.status());
    EXPECT_EQ(EISDIR, result.failure.errorNumber());
    const quarrin_failure failure = {QUARRIN_ERROR_READ, result.failure.errorNumber(), 0, 0, dir.path().c_str(), ""};
    EXPECT_EQ("Could not read the file " + dir.path() + "! Is a directory Lamer...\n", FailureMessage(failure, ""));
}

// A file's input comes a byte at a time (the reference encoder's way)
// through the coder's block, refilled at its end, as the same bytes come
// from memory; never more than the limit.
TEST_F(Lzss, AFileIsReadAByteAtATimeAsMemoryIs) {
    TempDir dir;
    const Bytes file = WordsText(200000, 7);
    WriteFile(dir / "input", file);
    const Bytes input(file.begin(), file.end() - 1000);
    reference::tree = {};
    const Bytes fromMemory = RunEncoder(reference::Encode, *runCoder, input).stream;
    const int descriptor = OpenForReading(dir / "input");
    ASSERT_GE(descriptor, 0);
    Bytes fromFile(MaxStreamSize(input.size()));
    reference::tree = {};
    PrepareCoder(*runCoder, descriptor, input.size(), fromFile.data(), fromFile.size());
    reference::Encode(*runCoder);
    close(descriptor);
    fromFile.resize(static_cast<std::size_t>(runCoder->outputSize));
    EXPECT_EQ(fromMemory, fromFile);
    EXPECT_EQ(input.size(), runCoder->bytesRead);
}

// A FIFO has length 0 when it is opened, however much is written into it
// afterwards: EncodeFile compresses the length as opened and no more, so a
// growing file can never push the stream past its block.
TEST_F(Lzss, EncodeFileCompressesTheLengthTheFileHadWhenOpened) {
    SKIP_WITHOUT_POSIX_HARNESS();
    TempDir dir;
    const std::string fifo = dir / "grows";
    // EncodeFile closes its end without reading: the writer then meets EPIPE.
    const ScopedFifo made(fifo);
    std::thread writer([&] {
        std::FILE* out = std::fopen(fifo.c_str(), "wb");
        const Bytes data(5000, 'g');
        std::fwrite(data.data(), 1, data.size(), out);
        std::fclose(out);
    });
    std::vector<std::uint64_t> counts;
    const CompressedFile result = EncodeFile(*runCoder, fifo.c_str(), RingCarry{}, {},
                                             [&counts](std::uint64_t bytesRead) { counts.push_back(bytesRead); });
    EXPECT_FALSE(result.failure);
    // Nothing read: no count, and the statistics of an empty input.
    EXPECT_EQ(std::vector<std::uint64_t>{}, counts);
    EXPECT_EQ(0u, result.statistics.inputLength);
    writer.join();
    EXPECT_EQ(0u, result.size);
    std::free(result.block);
}

}  // namespace
