// Decoding through the public API: at once into a buffer, and in pieces
// with the output to a callback or into the caller's buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quarrin.h"
#include "test_support.h"

namespace {

// Literals, references to them that overlap what they write, references to
// the ring's spaces and to positions never written, across many groups.
Bytes MixedStream() {
    // Each part added here has to end on a whole group of eight items. The byte after it is read
    // as a flag byte, so a part that ended inside a group would shift the meaning of all that
    // follows. These eight literals are one such group.
    Bytes stream = LiteralStream(ToBytes("abcdefgh"));
    stream.push_back(0x00);
    // The flag byte 0x00 makes all eight items references. They keep reading 4078 to 4085, which
    // stay as first written because the whole stream is far shorter than one turn of the ring.
    for (int i = 0; i < 8; ++i) stream.insert(stream.end(), {0xEE, 0xF5});  // 4078, 8 bytes: "abcdefgh"
    const Bytes spaces = SpacesStream(3);
    stream.insert(stream.end(), spaces.begin(), spaces.end());
    const Bytes text = LiteralStream(ToBytes("sixteen letters."));  // two whole groups
    stream.insert(stream.end(), text.begin(), text.end());
    // 0x05 is 101 in binary, lowest bit first: the literal 'z', a reference to 4078 of 18 bytes,
    // the literal 'y'. The five unused flag bits have no items, as the stream ends there.
    stream.insert(stream.end(), {0x05, 'z', 0xEE, 0xFF, 'y'});  // a group of three items ends the stream
    return stream;
}

// A stream, and the status and bytes its decoding gives.
struct StreamCase {
    const char* title;
    Bytes stream;
    quarrin_status status;
    // For a stream that is cut, these are the bytes decoded before the cut, not an empty string.
    std::string bytes;
};

struct Decoded {
    quarrin_status status;
    std::string bytes;
};

Decoded DecompressAll(const Bytes& stream) {
    // Eight MiB must hold the output of any stream given here. The size that comes back is the
    // size needed, so for a longer output the resize below would pad with NULs instead of cutting.
    std::string out(8 << 20, '\0');
    std::size_t size = 0;
    const quarrin_status status = quarrin_decompress(stream.data(), stream.size(), out.data(), out.size(), &size);
    out.resize(size);
    return {status, out};
}

TEST(ApiDecode, OneShotGivesTheStreamsBytes) {
    // Worked positions: 0xF0, 0xFF is position 0xFF0 = 4080, length 18, so 16 zeros up to 4095 and
    // then two spaces from 0 and 1. In the "x x " case 'x' goes to 4078, and the reference to 4077
    // of 3 bytes reads a space, that 'x', and the space it has itself just put at 4079.
    const StreamCase cases[] = {
        {"empty", {}, QUARRIN_OK, ""},
        {"literals", {0x07, 'a', 'b', 'c'}, QUARRIN_OK, "abc"},
        {"a reference over what it writes", {0x05, 'a', 0xEE, 0xFF, 'a'}, QUARRIN_OK, std::string(20, 'a')},
        {"positions never written are zeros", {0x00, 0xF0, 0xFF}, QUARRIN_OK, std::string(16, '\0') + "  "},
        {"the ring's spaces", {0x00, 0xDC, 0xFF}, QUARRIN_OK, std::string(18, ' ')},
        {"the ring's first spaces", {0x00, 0x00, 0x0F}, QUARRIN_OK, std::string(18, ' ')},
        {"the spaces end at 4077, the writing starts at 4078", {0x01, 'x', 0xED, 0xF0}, QUARRIN_OK, "x x "},
        {"a flag byte alone", {0xFF}, QUARRIN_ERROR_STREAM_CUT, ""},
        {"half a reference", {0x00, 0xDC}, QUARRIN_ERROR_STREAM_CUT, ""},
        {"cut after a literal", {0x01, 'a', 0xEE}, QUARRIN_ERROR_STREAM_CUT, "a"},
    };
    for (const StreamCase& c : cases) {
        const Decoded decoded = DecompressAll(c.stream);
        EXPECT_EQ(c.status, decoded.status) << c.title;
        EXPECT_EQ(c.bytes, decoded.bytes) << c.title;
    }
    // 700000 literals go round the 4096-byte ring some 170 times, which the short cases never do
    // even once.
    const Bytes random = RandomBytes(700000, 7);
    const Decoded large = DecompressAll(LiteralStream(random));
    EXPECT_EQ(QUARRIN_OK, large.status);
    EXPECT_EQ(std::string(random.begin(), random.end()), large.bytes);
}

// A decoder written from quarrin.h's description of the stream and of the
// ring every stream starts from, and nothing else.
std::string DecodeAsTheHeaderSays(const Bytes& stream) {
    constexpr std::size_t RING_SIZE = 4096;
    constexpr std::size_t FIRST_WRITE = 4078;  // spaces before it, zeros from it
    unsigned char ring[RING_SIZE];
    std::fill(ring, ring + FIRST_WRITE, ' ');
    std::fill(ring + FIRST_WRITE, ring + RING_SIZE, 0);
    std::size_t write = FIRST_WRITE;
    std::string out;
    // The output and the ring get each byte together, and the write position moves at once. A
    // reference may therefore read bytes it has written itself: after 'a' at 4078, a reference to
    // 4078 of 18 bytes finds one more 'a' at each step.
    const auto put = [&](unsigned char byte) {
        out += static_cast<char>(byte);
        ring[write] = byte;
        write = (write + 1) % RING_SIZE;
    };
    std::size_t at = 0;
    while (at < stream.size()) {
        const unsigned flags = stream[at++];
        // The stream may end after any item, so the end is tested before each one and the flag
        // bits left over are ignored.
        for (int item = 0; item < 8 && at < stream.size(); ++item) {
            // The shift binds tighter than the &, so this is bit `item` of the flags, lowest
            // first; a set bit is a literal, a clear one a reference.
            if ((flags >> item & 1) != 0) {
                put(stream[at++]);
                continue;
            }
            // Leaving here also keeps the reads of stream[at + 1] below within the stream. No
            // error is told; the caller sees only the shorter output.
            if (at + 1 == stream.size()) return out;  // half a reference
            // The first byte gives the low eight bits and the high half of the second gives the
            // top four: 0xDC, 0xFF is 0xDC | 0xF00 = 4060. The low half of the second plus 3 is
            // the length, so 3 to 18.
            const std::size_t position = stream[at] | (stream[at + 1] & 0xF0) << 4;
            const std::size_t length = (stream[at + 1] & 0x0F) + 3;
            at += 2;
            // One byte at a time, since a block copy would miss bytes the reference itself writes.
            // The modulo carries a reference that starts near 4095 on to position 0.
            for (std::size_t k = 0; k < length; ++k) put(ring[(position + k) % RING_SIZE]);
        }
    }
    return out;
}

// What the library writes, a decoder made from the header alone reads back:
// entries that start with spaces, or hold runs of them early on, refer to
// the ring's spaces, and a carry changes the stream but not what it gives.
TEST(ApiDecode, ADecoderWrittenFromTheHeaderReadsTheLibrarysStreams) {
    const Bytes words = WordsText(20000, 11);
    Bytes spacesFirst(40, ' ');
    spacesFirst.insert(spacesFirst.end(), words.begin(), words.begin() + 3000);
    Bytes runsOfSpaces;
    // The runs are 0 to 6 spaces long, so some are too short for a reference, which needs 3 bytes,
    // and others are long enough.
    for (std::size_t i = 0; i < 300; ++i) {
        runsOfSpaces.push_back('x');
        runsOfSpaces.insert(runsOfSpaces.end(), i % 7, ' ');
        runsOfSpaces.insert(runsOfSpaces.end(), {'y', 'z'});
    }
    // One ring serves the whole loop, so each input after the first is compressed with what the
    // one before it left. Both decoders start afresh for each stream and must still give the input
    // back.
    quarrin_ring carry{};
    quarrin_compress_params params{1, &carry, nullptr, nullptr};
    for (const Bytes& input : {Bytes(18, ' '), spacesFirst, runsOfSpaces, words, RandomBytes(5000, 2)}) {
        Bytes stream(quarrin_compress_bound(input.size()));
        std::size_t size = 0;
        ASSERT_EQ(QUARRIN_OK,
                  quarrin_compress(input.data(), input.size(), stream.data(), stream.size(), &size, &params));
        stream.resize(size);
        const std::string expected(input.begin(), input.end());
        EXPECT_EQ(expected, DecodeAsTheHeaderSays(stream)) << input.size();
        EXPECT_EQ(expected, DecompressAll(stream).bytes) << input.size();
    }
}

TEST(ApiDecode, OneShotIntoABufferTooSmallGivesTheSizeNeededAndWhatFits) {
    const Bytes stream = MixedStream();
    ASSERT_EQ(QUARRIN_OK, DecompressAll(stream).status);
    const std::string whole = DecompressAll(stream).bytes;
    std::string copies;
    // Eight literals and eight references of 8 bytes make 72 bytes, nine copies.
    for (int i = 0; i < 9; ++i) copies += "abcdefgh";
    // The last reference reads the ring where the first 18 bytes went.
    EXPECT_EQ(copies + std::string(3 * 144, ' ') + "sixteen letters.z" + copies.substr(0, 18) + "y", whole);
    // The whole is 540 bytes. A capacity of 10 ends two bytes into the first reference, and 539
    // leaves out just the final 'y'.
    for (const std::size_t capacity : {std::size_t{0}, std::size_t{1}, std::size_t{10}, whole.size() - 1}) {
        std::string out(capacity + 16, '#');
        std::size_t size = 0;
        EXPECT_EQ(QUARRIN_ERROR_BUFFER_TOO_SMALL,
                  quarrin_decompress(stream.data(), stream.size(), out.data(), capacity, &size))
            << capacity;
        // The size is that of the whole output, so the decoding has to go on counting after the
        // buffer is full.
        EXPECT_EQ(whole.size(), size) << capacity;
        EXPECT_EQ(whole.substr(0, capacity), out.substr(0, capacity)) << capacity;
        EXPECT_EQ(std::string(16, '#'), out.substr(capacity)) << "written past the capacity " << capacity;
    }
    std::size_t size = 0;
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_decompress(nullptr, 3, nullptr, 0, &size));
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_decompress(stream.data(), stream.size(), nullptr, 0, nullptr));
}

// What a decoder's callback was given, piece by piece.
struct Collected {
    std::string bytes;
    std::size_t largestPiece = 0;
    std::size_t stopAfter = SIZE_MAX;  // pieces taken before it asks to stop
    std::size_t pieces = 0;
};

int Collect(void* user, const void* bytes, std::size_t size) {
    auto* collected = static_cast<Collected*>(user);
    // The test comes before anything is stored, so a refused piece is neither kept nor counted;
    // with stopAfter at 0 the very first is refused.
    if (collected->pieces == collected->stopAfter) return 1;
    ++collected->pieces;
    collected->bytes.append(static_cast<const char*>(bytes), size);
    collected->largestPiece = std::max(collected->largestPiece, size);
    return 0;
}

struct DecoderDeleter {
    void operator()(quarrin_decoder* decoder) const { quarrin_decoder_free(decoder); }
};
using Decoder = std::unique_ptr<quarrin_decoder, DecoderDeleter>;

TEST(ApiDecode, FedInPiecesOfEverySizeTheOutputIsTheSame) {
    const Bytes stream = MixedStream();
    const std::string whole = DecompressAll(stream).bytes;
    const Decoder decoder(quarrin_decoder_new());
    ASSERT_NE(nullptr, decoder);
    // With pieces of one byte, every reference is split between two feeds, so the decoder has to
    // keep half a reference and its place in the group. The last size feeds the stream whole. One
    // decoder serves all sizes, which also tests that a reset clears everything.
    for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
        quarrin_decoder_reset(decoder.get());
        Collected collected;
        for (std::size_t at = 0; at < stream.size(); at += piece)
            ASSERT_EQ(QUARRIN_OK, quarrin_decoder_feed(decoder.get(), stream.data() + at,
                                                       std::min(piece, stream.size() - at), Collect, &collected));
        // Output may be held back until the finish, so the bytes are compared only after it.
        ASSERT_EQ(QUARRIN_OK, quarrin_decoder_finish(decoder.get(), Collect, &collected));
        EXPECT_EQ(whole, collected.bytes) << piece;
    }
}

TEST(ApiDecode, FedOutputComesInPiecesOfAtMost256KiB) {
    const Bytes random = RandomBytes(1500000, 11);
    const Bytes stream = LiteralStream(random);
    const Decoder decoder(quarrin_decoder_new());
    Collected collected;
    ASSERT_EQ(QUARRIN_OK, quarrin_decoder_feed(decoder.get(), stream.data(), stream.size(), Collect, &collected));
    ASSERT_EQ(QUARRIN_OK, quarrin_decoder_finish(decoder.get(), Collect, &collected));
    EXPECT_EQ(std::string(random.begin(), random.end()), collected.bytes);
    EXPECT_LE(collected.largestPiece, std::size_t{256 * 1024});
    // 1500000 bytes in pieces of at most 262144 need at least six.
    EXPECT_GT(collected.pieces, 5u);
}

TEST(ApiDecode, FedStreamThatIsCutOrACallbackThatStops) {
    const Decoder decoder(quarrin_decoder_new());
    const Bytes cut = {0x01, 'a', 0xEE};
    Collected collected;
    // The feed succeeds although the stream ends in half a reference, because the next feed could
    // bring the rest. Only the finish knows that nothing more comes.
    ASSERT_EQ(QUARRIN_OK, quarrin_decoder_feed(decoder.get(), cut.data(), cut.size(), Collect, &collected));
    EXPECT_EQ(QUARRIN_ERROR_STREAM_CUT, quarrin_decoder_finish(decoder.get(), Collect, &collected));
    EXPECT_EQ("a", collected.bytes);  // what came before the cut

    // One MiB of output cannot fit in a single piece of 256 KiB, so the callback is asked a second
    // time within this feed and refuses.
    const Bytes stream = LiteralStream(RandomBytes(1 << 20, 3));
    quarrin_decoder_reset(decoder.get());
    Collected stopping;
    stopping.stopAfter = 1;
    EXPECT_EQ(QUARRIN_ERROR_CALLBACK,
              quarrin_decoder_feed(decoder.get(), stream.data(), stream.size(), Collect, &stopping));
    // The stop stays with the decoder: later feeds and the finish return it again until a reset.
    EXPECT_EQ(QUARRIN_ERROR_CALLBACK, quarrin_decoder_feed(decoder.get(), stream.data(), 1, Collect, &stopping));
    EXPECT_EQ(QUARRIN_ERROR_CALLBACK, quarrin_decoder_finish(decoder.get(), Collect, &stopping));
    EXPECT_EQ(1u, stopping.pieces);

    // A callback that stops at the last piece, which only the finish passes on.
    quarrin_decoder_reset(decoder.get());
    Collected atFinish;
    atFinish.stopAfter = 0;
    // The first two bytes are a flag byte and the literal 'a', a stream that is whole. The feed
    // returns OK since that one byte waits for the finish.
    ASSERT_EQ(QUARRIN_OK, quarrin_decoder_feed(decoder.get(), cut.data(), 2, Collect, &atFinish));
    EXPECT_EQ(QUARRIN_ERROR_CALLBACK, quarrin_decoder_finish(decoder.get(), Collect, &atFinish));

    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_decoder_feed(nullptr, cut.data(), 1, Collect, nullptr));
    // The decoder still holds the callback's stop from above, yet the missing callback is what
    // gets reported: arguments are checked before the state.
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_decoder_feed(decoder.get(), cut.data(), 1, nullptr, nullptr));
}

// A finish called again returns what the first returned and passes
// nothing more on; a feed after it is out of turn until a reset.
TEST(ApiDecode, AFinishCalledAgainReturnsTheSame) {
    const StreamCase cases[] = {
        {"a whole stream", {0x07, 'a', 'b', 'c'}, QUARRIN_OK, "abc"},
        {"a stream cut inside a reference", {0x01, 'a', 0xEE}, QUARRIN_ERROR_STREAM_CUT, "a"},
    };
    const Decoder decoder(quarrin_decoder_new());
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.title);
        quarrin_decoder_reset(decoder.get());
        Collected collected;
        ASSERT_EQ(QUARRIN_OK, quarrin_decoder_feed(decoder.get(), c.stream.data(), c.stream.size(), Collect, &collected));
        EXPECT_EQ(c.status, quarrin_decoder_finish(decoder.get(), Collect, &collected));
        EXPECT_EQ(c.status, quarrin_decoder_finish(decoder.get(), Collect, &collected));
        // Compared after both finishes, so a piece passed on twice would show, as "abcabc".
        EXPECT_EQ(c.bytes, collected.bytes);
        EXPECT_EQ(QUARRIN_ERROR_BAD_STATE, quarrin_decoder_feed(decoder.get(), c.stream.data(), 1, Collect, &collected));
        EXPECT_EQ(c.bytes, collected.bytes);
    }
}

// The buffer form, with the input in pieces of `piece` bytes (the last
// with `end`) and `room` bytes of output at each call.
Decoded DecodeIntoRoom(quarrin_decoder* decoder, const Bytes& stream, std::size_t piece, std::size_t room) {
    quarrin_decoder_reset(decoder);
    Decoded decoded{QUARRIN_OK, ""};
    std::string output(room, '\0');
    std::size_t at = 0;
    // The limit turns a decoder that makes no progress into a failed test instead of an endless
    // loop.
    for (int calls = 0; calls < 10000000; ++calls) {
        const std::size_t given = std::min(piece, stream.size() - at);
        const void* input = stream.data() + at;
        // Both sizes go in as what is offered and come back changed: the input size as the bytes
        // left unread, the output size as the bytes written. They must be set anew for each call.
        std::size_t inputSize = given;
        std::size_t outputSize = room;
        int done = 0;
        // Once the input is used up, `given` is 0 and this stays true, so further calls can drain
        // output that did not fit before.
        decoded.status = quarrin_decoder_decode(decoder, &input, &inputSize, at + given == stream.size(),
                                                output.data(), &outputSize, &done);
        EXPECT_LE(outputSize, room);
        decoded.bytes.append(output.data(), outputSize);
        // Unread bytes are offered again: of 10 given with 4 left, `at` moves by 6.
        at += given - inputSize;
        // The output is appended before this test, so bytes that come along with an error are
        // kept.
        if (decoded.status != QUARRIN_OK || done) return decoded;
    }
    ADD_FAILURE() << "the decoder never finished";
    return decoded;
}

TEST(ApiDecode, IntoTheCallersBufferWithTinyRoomAndPiecesOfEverySize) {
    const Bytes stream = MixedStream();
    const std::string whole = DecompressAll(stream).bytes;
    const Decoder decoder(quarrin_decoder_new());
    // Rooms of 1 and 2 are smaller than the shortest reference, so a copy has to stop partway and
    // go on in the next call.
    for (const std::size_t room : {1, 2, 3, 7, 64, 4096}) {
        for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
            const Decoded decoded = DecodeIntoRoom(decoder.get(), stream, piece, room);
            EXPECT_EQ(QUARRIN_OK, decoded.status) << room << " " << piece;
            EXPECT_EQ(whole, decoded.bytes) << room << " " << piece;
        }
    }
    const Bytes random = RandomBytes(900000, 5);
    const Decoded large = DecodeIntoRoom(decoder.get(), LiteralStream(random), 100000, 77777);
    EXPECT_EQ(QUARRIN_OK, large.status);
    EXPECT_EQ(std::string(random.begin(), random.end()), large.bytes);
}

TEST(ApiDecode, IntoTheCallersBufferACutStreamEndsWithWhatCameBefore) {
    const Decoder decoder(quarrin_decoder_new());
    for (const std::size_t room : {1, 5}) {
        // One literal, 18 copied bytes and one literal make 20; the last 0xEE is half a reference.
        // The loop ends at the first error, so a cut reported before all 20 were given would lose
        // some.
        const Decoded decoded = DecodeIntoRoom(decoder.get(), {0x05, 'a', 0xEE, 0xFF, 'a', 0xEE}, 1, room);
        EXPECT_EQ(QUARRIN_ERROR_STREAM_CUT, decoded.status) << room;
        EXPECT_EQ(std::string(20, 'a'), decoded.bytes) << room;
    }
    // Done once, and done again with nothing more to give.
    const Bytes stream = {0x07, 'a', 'b', 'c'};
    const void* input = stream.data();
    std::size_t inputSize = stream.size();
    char output[8];
    std::size_t outputSize = sizeof output;
    int done = 0;
    quarrin_decoder_reset(decoder.get());
    ASSERT_EQ(QUARRIN_OK, quarrin_decoder_decode(decoder.get(), &input, &inputSize, 1, output, &outputSize, &done));
    EXPECT_EQ(1, done);
    EXPECT_EQ("abc", std::string(output, outputSize));
    EXPECT_EQ(0u, inputSize);
    // The first call left 3 here, so the full room has to be set again; the input size stays 0.
    outputSize = sizeof output;
    ASSERT_EQ(QUARRIN_OK, quarrin_decoder_decode(decoder.get(), &input, &inputSize, 1, output, &outputSize, &done));
    EXPECT_EQ(1, done);
    EXPECT_EQ(0u, outputSize);
}

}  // namespace
