// The decoder against the literal byte-at-a-time decoder: the same bytes,
// the same count, the same verdict on a stream cut inside an item, and the
// same ring left behind, on the fuzz corpora, on streams cut at every offset,
// on references that overlap their own output at every distance, and with
// the stream fed in pieces of every size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "encode_harness.h"
#include "lzss/decoder.h"
#include "lzss/lzss.h"
#include "lzss_reference.h"
#include "test_support.h"

using namespace quarrin;

namespace {

struct Expansion {
    Bytes bytes;
    std::int64_t count = 0;
    bool complete = false;
    Bytes ring;  // the RING_SIZE ring bytes afterwards

    bool operator==(const Expansion&) const = default;
};

// Expands `stream` with `decoder` on a coder whose ring starts as `ring`
// (its positions from RING_START are what a reference before any write
// gets), into a block of `capacity` bytes.
Expansion ExpandWith(bool (*decoder)(Coder&), const Bytes& stream, const Bytes& ring, std::size_t capacity) {
    const auto coder = std::make_unique<Coder>();
    std::copy(ring.begin(), ring.end(), coder->forest.ring);
    Bytes block(capacity);
    PrepareCoderForBytes(*coder, stream.data(), stream.size(), block.data(), block.size());
    Expansion result;
    result.complete = decoder(*coder);
    result.count = coder->outputSize;
    block.resize(std::min<std::size_t>(capacity, static_cast<std::size_t>(coder->outputSize)));
    result.bytes = block;
    result.ring.assign(coder->forest.ring, coder->forest.ring + RING_SIZE);
    return result;
}

// The most a stream of n bytes can expand to.
std::size_t MaxExpansion(std::size_t n) { return n / 2 * MAX_MATCH + n % 2; }

// Both decoders agree on `stream`, from a zero ring and from one that holds
// earlier bytes, into a block large enough and into one far too small.
testing::AssertionResult BothDecodersAgree(const Bytes& stream) {
    Bytes used(RING_SIZE);
    for (std::size_t i = 0; i < used.size(); ++i) used[i] = static_cast<unsigned char>(i * 7 + 1);
    for (const Bytes& ring : {Bytes(RING_SIZE, 0), used}) {
        for (const std::size_t capacity : {MaxExpansion(stream.size()), std::size_t{7}}) {
            const Expansion fast = ExpandWith(Decode, stream, ring, capacity);
            const Expansion expected = ExpandWith(reference::Decode, stream, ring, capacity);
            if (fast.bytes != expected.bytes)
                return testing::AssertionFailure() << "the bytes differ (block of " << capacity << ")";
            if (fast.count != expected.count)
                return testing::AssertionFailure() << "count " << fast.count << ", expected " << expected.count;
            if (fast.complete != expected.complete)
                return testing::AssertionFailure() << "complete " << fast.complete << ", expected " << expected.complete;
            if (fast.ring != expected.ring) return testing::AssertionFailure() << "the ring left behind differs";
        }
    }
    return testing::AssertionSuccess();
}

std::vector<Bytes> CorpusFiles(const std::string& name) {
    std::vector<Bytes> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(FUZZ_CORPUS_DIR) + "/" + name))
        files.push_back(ReadFile(entry.path().string()));
    return files;
}

// Text with runs, repeats near and far, and bytes that match nothing.
Bytes MixedInput(std::size_t size) {
    Bytes input;
    const Bytes noise = RandomBytes(size, 7);
    for (std::size_t i = 0; input.size() < size; ++i) {
        const std::string line = "line " + std::to_string(i % 97) + ": the quick brown fox\n";
        input.insert(input.end(), line.begin(), line.end());
        if (i % 5 == 0) input.insert(input.end(), i % 40, 'z');
        if (i % 7 == 0) input.insert(input.end(), noise.begin() + static_cast<long>(i % 1000), noise.begin() + static_cast<long>(i % 1000 + 30));
    }
    input.resize(size);
    return input;
}

TEST(LzssDecoder, AgreesWithTheByteAtATimeDecoderOnTheFuzzCorpora) {
    for (const Bytes& stream : CorpusFiles("decode")) EXPECT_TRUE(BothDecodersAgree(stream));
    // The round-trip corpus holds inputs: their streams, and the inputs
    // themselves taken as streams.
    for (const Bytes& input : CorpusFiles("roundtrip")) {
        EXPECT_TRUE(BothDecodersAgree(EncodeToStream(input)));
        EXPECT_TRUE(BothDecodersAgree(input));
    }
}

TEST(LzssDecoder, AStreamCutAtEveryOffsetEndsWhereTheByteAtATimeOneDoes) {
    const Bytes stream = EncodeToStream(MixedInput(3000));
    for (std::size_t cut = 0; cut <= stream.size(); ++cut)
        EXPECT_TRUE(BothDecodersAgree(Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)))) << cut;
}

TEST(LzssDecoder, ReferencesAtEveryDistanceAndLengthOverlappingTheirOwnOutput) {
    // Seventeen literals, then one reference reaching `distance` back from the
    // write position (0: the write position itself, the oldest ring byte)
    // for each length, then a literal that shows what followed.
    for (int distance = 0; distance <= 40; ++distance) {
        for (int length = MAX_MATCH - 15; length <= MAX_MATCH; ++length) {
            Bytes stream = {0xFF};
            for (int i = 0; i < 8; ++i) stream.push_back(static_cast<unsigned char>('a' + i));
            stream.push_back(0xFF);
            for (int i = 0; i < 8; ++i) stream.push_back(static_cast<unsigned char>('i' + i));
            const int write = (RING_START + 17) & RING_MASK;  // after the seventeen literals
            const int position = (write - distance) & RING_MASK;
            stream.push_back(0xFD);  // a literal, then the reference, then literals
            stream.push_back('q');
            stream.push_back(static_cast<unsigned char>(position));
            stream.push_back(static_cast<unsigned char>(((position >> 4) & 0xF0) | (length - MAX_MATCH + 15)));
            stream.push_back('!');
            EXPECT_TRUE(BothDecodersAgree(stream)) << "distance " << distance << ", length " << length;
        }
    }
}

// Collects every piece it is given.
class Collect : public ByteSink {
public:
    bool Put(const unsigned char* bytes, std::size_t size) override {
        collected.insert(collected.end(), bytes, bytes + size);
        ++pieces;
        return true;
    }
    Bytes collected;
    std::size_t pieces = 0;
};

TEST(LzssDecoder, TheStreamInPiecesOfAnySizeGivesTheSameBytesAsAWhole) {
    // Over a megabyte, so that the output passes the window several times.
    const Bytes input = MixedInput(1300 * 1000);
    const Bytes stream = EncodeToStream(input);
    StreamDecoder decoder;
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{16}, std::size_t{17},
                                    std::size_t{1000}, stream.size()}) {
        decoder.Start();
        Collect sink;
        for (std::size_t at = 0; at < stream.size(); at += piece)
            ASSERT_TRUE(decoder.Feed(stream.data() + at, std::min(piece, stream.size() - at), sink));
        EXPECT_TRUE(decoder.Finish(sink)) << piece;
        EXPECT_EQ(input.size(), decoder.Expanded()) << piece;
        EXPECT_TRUE(input == sink.collected) << "pieces of " << piece;
        EXPECT_LE(input.size() / StreamDecoder::PIECE_SIZE, sink.pieces);
    }
}

TEST(LzssDecoder, ASinkThatStopsEndsTheExpansion) {
    class StopAfterOne : public ByteSink {
    public:
        bool Put(const unsigned char*, std::size_t) override { return ++calls < 2; }
        int calls = 0;
    };
    const Bytes stream = EncodeToStream(MixedInput(3 * StreamDecoder::PIECE_SIZE));
    StreamDecoder decoder;
    StopAfterOne sink;
    EXPECT_FALSE(decoder.Feed(stream.data(), stream.size(), sink));
    EXPECT_FALSE(decoder.Feed(stream.data(), stream.size(), sink));
    decoder.Finish(sink);
    EXPECT_EQ(2, sink.calls);
}

}  // namespace
