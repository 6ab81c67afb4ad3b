// Encode, serial and split in time, against the literal reference
// encoder: the same stream, the same running count and statistics, and the
// same ring bytes left for the next compression, over a few hundred generated inputs
// compressed one after the other in one process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "encode_harness.h"
#include "lzss/encode_test_options.h"
#include "lzss/lzss.h"
#include "lzss/time_split_encoder.h"
#include "lzss_reference.h"
#include "sample_inputs.h"

using namespace quarrin;

namespace {

constexpr std::size_t SAMPLE_SIZE = 64 * 1024;  // the benchmark's kinds of data, small
constexpr std::size_t WORST_CASE_SAMPLE_SIZE = 16 * 1024;  // slow for the reference: keep it short
constexpr std::size_t TINY_LIMIT = 40;  // past MAX_MATCH, so look-ahead and end of input meet in all ways
// The steps of the last chunk that store a ring byte end MAX_MATCH - 1
// positions before the input does, and the byte count after an item looks
// MAX_MATCH past it.
constexpr std::size_t BLOCK_EDGE_PAST_KEYS = 2 * MAX_MATCH;

std::string FirstDifference(const std::string& what, const std::string& encoded, const std::string& expected) {
    const auto at = std::mismatch(encoded.begin(), encoded.end(), expected.begin(), expected.end());
    return what + " differs at byte " + std::to_string(at.first - encoded.begin()) + " (encoded encoder " +
           std::to_string(encoded.size()) + " bytes, reference " + std::to_string(expected.size()) + ")";
}

// Compresses `input` with both encoders, each on its own carried ring state
// (the reference keeps its own ring; `coder` is Encode's).
testing::AssertionResult BothEncodersAgree(Coder& coder, Coder& referenceCoder, const Bytes& input,
                                           const EncodeTestOptions& forced) {
    const EncodeRun encoded = RunEncoder(EncodeWith(forced), coder, input);
    const EncodeRun expected = RunEncoder(reference::Encode, referenceCoder, input);
    if (encoded.stream != expected.stream)
        return testing::AssertionFailure() << FirstDifference("stream", std::string(encoded.stream.begin(), encoded.stream.end()),
                                                              std::string(expected.stream.begin(), expected.stream.end()));
    if (encoded.console != expected.console)
        return testing::AssertionFailure() << FirstDifference("console text from the counts", encoded.console,
                                                              expected.console);
    // The ring bytes are what the next compression starts from.
    if (std::memcmp(coder.forest.ring, reference::tree.ring, sizeof coder.forest.ring) != 0)
        return testing::AssertionFailure() << "ring bytes left for the next compression differ";
    return testing::AssertionSuccess();
}

Bytes FromAlphabet(const std::string& alphabet, std::size_t size, std::mt19937& random) {
    Bytes bytes(size);
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(alphabet[random() % alphabet.size()]);
    return bytes;
}

// Every length up to TINY_LIMIT in a few patterns: one letter, spaces (the
// ring's initial contents), two letters alternating, three symbols at random.
std::vector<Bytes> TinyInputs() {
    std::mt19937 random(1);
    std::vector<Bytes> inputs;
    for (std::size_t n = 0; n <= TINY_LIMIT; ++n) {
        inputs.push_back(Bytes(n, 'a'));
        inputs.push_back(Bytes(n, ' '));
        Bytes alternating(n);
        for (std::size_t i = 0; i < n; ++i) alternating[i] = i % 2 ? 'b' : 'a';
        inputs.push_back(alternating);
        inputs.push_back(FromAlphabet("ab ", n, random));
        inputs.push_back(RandomBytes(n, static_cast<unsigned>(n)));
    }
    return inputs;
}

// Runs of random bytes (often spaces and zeros) of random lengths.
std::vector<Bytes> RunInputs() {
    std::mt19937 random(2);
    const unsigned char favourites[] = {' ', 0, 'a'};
    std::vector<Bytes> inputs;
    for (int k = 0; k < 30; ++k) {
        const std::size_t size = 500 + random() % 8000;
        Bytes bytes;
        while (bytes.size() < size) {
            const auto value = random() % 2 ? favourites[random() % 3] : static_cast<unsigned char>(random());
            bytes.insert(bytes.end(), 1 + random() % 300, value);
        }
        bytes.resize(size);
        inputs.push_back(bytes);
    }
    return inputs;
}

// Random text over 2, 3, 4 and 16 symbols: many equally long matches, so
// the tie-breaks decide the references.
std::vector<Bytes> SmallAlphabetInputs() {
    std::mt19937 random(3);
    std::vector<Bytes> inputs;
    for (const std::string alphabet : {"ab", "xy ", "ACGT", "0123456789abcdef"})
        for (std::size_t size : {100u, 2000u, 9000u}) inputs.push_back(FromAlphabet(alphabet, size, random));
    return inputs;
}

std::vector<Bytes> RandomInputs() {
    std::vector<Bytes> inputs;
    for (std::size_t size : {1u, 17u, 18u, 19u, 1000u, 20000u})
        inputs.push_back(RandomBytes(size, static_cast<unsigned>(size)));
    return inputs;
}

// A reference reaches back 4078 positions: blocks repeated with periods
// around that, and lengths around the ring's size.
std::vector<Bytes> ReachInputs() {
    std::vector<Bytes> inputs;
    for (int period = RING_START - 2; period <= RING_START + 2; ++period) {
        const Bytes block = RandomBytes(static_cast<std::size_t>(period), static_cast<unsigned>(period));
        Bytes bytes;
        for (int copy = 0; copy < 3; ++copy) bytes.insert(bytes.end(), block.begin(), block.end());
        bytes.insert(bytes.end(), block.begin(), block.begin() + MAX_MATCH + 2);
        inputs.push_back(bytes);
    }
    const Bytes text = HeaderText(2 * RING_SIZE);
    for (int size : {RING_START - 1, RING_START, RING_START + 1, RING_SIZE - 1, RING_SIZE, RING_SIZE + 1,
                     RING_SIZE + MAX_MATCH - 1, RING_SIZE + MAX_MATCH})
        inputs.push_back(Bytes(text.begin(), text.begin() + size));
    return inputs;
}

// The benchmark's kinds of data in small versions, with short inputs between
// them that start from the look-ahead and mirror bytes the large ones leave.
std::vector<Bytes> BenchmarkKindInputs() {
    const Bytes between[] = {ToBytes("ab"), Bytes(5, ' '), RandomBytes(MAX_MATCH - 1, 9), {}, ToBytes("abcabcabc")};
    const Bytes kinds[] = {HeaderText(SAMPLE_SIZE), ExecutableBytes(SAMPLE_SIZE), RandomBytes(SAMPLE_SIZE, 4),
                           Bytes(SAMPLE_SIZE, 0), TreeWorstCase(WORST_CASE_SAMPLE_SIZE)};
    std::vector<Bytes> inputs;
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
        inputs.push_back(kinds[k]);
        inputs.push_back(between[k]);
    }
    return inputs;
}

struct InputFamily {
    const char* name;
    std::vector<Bytes> (*make)();
};

// How Encode runs: serially as for small files, or split in time with a
// given number of workers, or alternating between the two from one input to
// the next (so that each hands its ring bytes to the other).  With the
// warm-up as measured, it reaches back to the input's start; forced, the
// warm-ups are far too short for the trees to converge, so that
// most chunks' trees are repaired (from guesses that hold and that fail),
// and the meeting points are close, so that repairs end at them and inside
// the chunks; with lanes forced on, every tree that differed runs as a lane
// from the next chunk on (or with token passes for lanes, chunk by chunk from
// the starts its token pass rebuilds), forced off none does; with token
// passes for every tree, every chunk but the first runs from rebuilt starts.
struct EncoderSetup {
    const char* name;
    int workers;  // 0: the serial path
    bool alternating;
    std::optional<std::size_t> warmUp = std::nullopt;  // as measured
    std::size_t meetingSteps = 0;
    std::optional<bool> lanes = std::nullopt;  // as measured
    std::optional<TokenChoice> tokens = std::nullopt;  // as measured
};

// The split in time cuts each input into about this many chunks,
// so that their edges fall next to the look-ahead at the start, inside items
// and next to the end of input.
constexpr std::size_t BLOCKS_PER_INPUT = 6;

// Sets Encode's path for one input of `size` bytes.
void ForceSetup(EncodeTestOptions& forced, const EncoderSetup& setup, bool parallel, std::size_t size) {
    forced.workers = parallel ? setup.workers : 0;
    forced.chunkSize = std::max<std::size_t>(1, size / BLOCKS_PER_INPUT);
    forced.warmUp = setup.warmUp;
    forced.meetingSteps = setup.meetingSteps;
    forced.lanes = setup.lanes;
    forced.tokens = setup.tokens;
    // Every chunk of a token pass but its first then runs from the start it rebuilds.
    forced.tokenStartsAwaited = setup.tokens.has_value();
}

// Names the parameters in test names and failure messages (instead of their bytes).
void PrintTo(const InputFamily& family, std::ostream* out) { *out << family.name; }
void PrintTo(const EncoderSetup& setup, std::ostream* out) { *out << setup.name; }

class LzssEncoderMatchesReference : public testing::TestWithParam<std::tuple<InputFamily, EncoderSetup>> {};

// Each family is one run of the program: both ring states start at zero and
// carry over from one input to the next.
TEST_P(LzssEncoderMatchesReference, OnEveryInputOfTheFamilyInTurn) {
    const auto& [family, setup] = GetParam();
    const auto coder = std::make_unique<Coder>();
    const auto referenceCoder = std::make_unique<Coder>();
    reference::tree = reference::ReferenceTree{};
    const std::vector<Bytes> inputs = family.make();
    TimeSplitCounts counts;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const bool parallel = setup.workers > 0 && !(setup.alternating && k % 2 == 0);
        EncodeTestOptions forced;
        ForceSetup(forced, setup, parallel, inputs[k].size());
        forced.counts = &counts;
        ASSERT_TRUE(BothEncodersAgree(*coder, *referenceCoder, inputs[k], forced)) << "input " << k << " of " << inputs.size() << ", "
                                                   << inputs[k].size() << " bytes";
        // The verification would hide a token pass that is wrong.
        ASSERT_EQ(counts.tokenStartsRejected, 0u) << "input " << k << ", " << inputs[k].size() << " bytes";
    }
    // (Tiny inputs may end before any pass reaches a second chunk.)
    const bool longInputs = std::any_of(inputs.begin(), inputs.end(), [](const Bytes& input) { return input.size() > TINY_LIMIT; });
    if (setup.tokens && longInputs) {
        EXPECT_GT(counts.tokenStartsConfirmed, 0u) << "no start rebuilt from tokens was used";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, LzssEncoderMatchesReference,
    testing::Combine(testing::Values(InputFamily{"Tiny", TinyInputs}, InputFamily{"Runs", RunInputs},
                                     InputFamily{"SmallAlphabets", SmallAlphabetInputs},
                                     InputFamily{"Random", RandomInputs}, InputFamily{"Reach", ReachInputs},
                                     InputFamily{"BenchmarkKinds", BenchmarkKindInputs}),
                     testing::Values(EncoderSetup{"Serial", 0, false}, EncoderSetup{"OneWorker", 1, false},
                                     EncoderSetup{"ManyWorkers", 8, false},
                                     EncoderSetup{"AlternatingWithSerial", 3, true},
                                     EncoderSetup{"InTimeWithoutWarmUp", 3, false, 0, 100, false},
                                     EncoderSetup{"InTimeShortWarmUp", 4, false, 300, 1000},
                                     EncoderSetup{"InTimeOneWorker", 1, false, MAX_MATCH, 5000},
                                     EncoderSetup{"InTimeOneWorkerLanes", 1, false, 0, 100, true},
                                     EncoderSetup{"InTimeTwoWorkersLanes", 2, false, 0, MAX_MATCH, true},
                                     EncoderSetup{"InTimeFourWorkersNoLanes", 4, false, MAX_MATCH, 100, false},
                                     EncoderSetup{"InTimeEightWorkersLanes", 8, false, 300, 1000, true},
                                     EncoderSetup{"InTimeEightWorkersNoLanes", 8, false, 0, 1000, false},
                                     EncoderSetup{"InTimeOneWorkerTokensForLanes", 1, false, 0, 100, true,
                                                  TokenChoice::FOR_LANES},
                                     EncoderSetup{"InTimeTwoWorkersTokensForLanes", 2, false, MAX_MATCH, 1000, true,
                                                  TokenChoice::FOR_LANES},
                                     EncoderSetup{"InTimeEightWorkersTokensForLanes", 8, false, 300, MAX_MATCH, true,
                                                  TokenChoice::FOR_LANES},
                                     EncoderSetup{"InTimeOneWorkerTokensEveryTree", 1, false, 0, 100, false,
                                                  TokenChoice::EVERY_TREE},
                                     EncoderSetup{"InTimeFourWorkersTokensEveryTree", 4, false, MAX_MATCH, 1000,
                                                  std::nullopt, TokenChoice::EVERY_TREE},
                                     EncoderSetup{"InTimeAlternatingWithSerial", 2, true, RING_SIZE, 2000})),
    [](const testing::TestParamInfo<std::tuple<InputFamily, EncoderSetup>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// Split in time, chunk edges at every kind of place: a chunk of one
// position, chunks about as long as the look-ahead, and a last chunk of one
// position, of a look-ahead, or just past the bytes of the last key; with
// lanes and without.
TEST(LzssSplitInTime, MatchesTheReferenceWithChunkEdgesAnywhere) {
    const Bytes text = HeaderText(3000);
    const std::size_t chunkSizes[] = {1,
                                      MAX_MATCH - 1,
                                      MAX_MATCH,
                                      MAX_MATCH + 1,
                                      text.size() - 1,
                                      text.size() - (MAX_MATCH - 1),
                                      text.size() - MAX_MATCH,
                                      text.size() - BLOCK_EDGE_PAST_KEYS,
                                      text.size()};
    for (const bool lanes : {false, true})
        for (const std::size_t chunkSize : chunkSizes) {
            const auto coder = std::make_unique<Coder>();
            const auto referenceCoder = std::make_unique<Coder>();
            reference::tree = reference::ReferenceTree{};
            EncodeTestOptions forced;
            forced.workers = 2;
            forced.chunkSize = chunkSize;
            forced.warmUp = 0;
            forced.lanes = lanes;
            EXPECT_TRUE(BothEncodersAgree(*coder, *referenceCoder, text, forced))
                << "chunks of " << chunkSize << (lanes ? ", lanes" : "");
        }
}

// A repair that trusts the worker's trees too early, or a lane that starts
// from the wrong state, must show in the output: the tests above would
// catch a fault in the verification, the repairs or the lanes.
TEST(LzssSplitInTime, ABrokenRepairOrLaneIsCaught) {
    struct Fault {
        const char* name;
        bool repairsStopUnchecked;
        bool lanesStartEmpty;
    };
    for (const Fault fault : {Fault{"repairs stop unchecked", true, false}, Fault{"lanes start empty", false, true}}) {
        const auto coder = std::make_unique<Coder>();
        const auto referenceCoder = std::make_unique<Coder>();
        reference::tree = reference::ReferenceTree{};
        const Bytes text = HeaderText(SAMPLE_SIZE);
        EncodeTestOptions forced;
        forced.workers = 3;
        forced.chunkSize = text.size() / BLOCKS_PER_INPUT;
        forced.warmUp = 0;
        forced.meetingSteps = MAX_MATCH;
        forced.lanes = fault.lanesStartEmpty;
        forced.repairsStopUnchecked = fault.repairsStopUnchecked;
        forced.lanesStartEmpty = fault.lanesStartEmpty;
        EXPECT_FALSE(BothEncodersAgree(*coder, *referenceCoder, text, forced)) << fault.name;
    }
}

// With token passes forced and their starts awaited, chunks run from the
// starts the passes rebuild, and each such start is checked against the
// exact one: a correct pass has every start confirmed, and a broken one's
// are rejected and run again from the exact state, so that the output still
// agrees.  Passes for the trees chosen for lanes start in the middle of the
// input, from the exact trees there; passes for every tree at its start.
TEST(LzssSplitInTime, StartsRebuiltFromTokensAreCheckedAndABrokenPassIsCaught) {
    for (const TokenChoice tokens : {TokenChoice::FOR_LANES, TokenChoice::EVERY_TREE})
    for (const bool broken : {false, true}) {
        const auto coder = std::make_unique<Coder>();
        const auto referenceCoder = std::make_unique<Coder>();
        reference::tree = reference::ReferenceTree{};
        const Bytes text = HeaderText(SAMPLE_SIZE);
        TimeSplitCounts counts;
        EncodeTestOptions forced;
        forced.workers = 3;
        forced.chunkSize = text.size() / BLOCKS_PER_INPUT;
        forced.warmUp = 0;
        forced.lanes = tokens == TokenChoice::FOR_LANES;
        forced.tokens = tokens;
        forced.tokensBroken = broken;
        forced.tokenStartsAwaited = true;
        forced.counts = &counts;
        const char* name = tokens == TokenChoice::FOR_LANES ? "passes for lanes" : "passes for every tree";
        EXPECT_TRUE(BothEncodersAgree(*coder, *referenceCoder, text, forced)) << name << (broken ? ", broken" : "");
        if (broken) {
            EXPECT_GT(counts.tokenStartsRejected, 0u) << name;
        } else {
            EXPECT_GT(counts.tokenStartsConfirmed, 0u) << name;
            EXPECT_EQ(counts.tokenStartsRejected, 0u) << name;
        }
    }
}

// Chunks that grow as the memory allows: text, then random bytes, then text
// again, so that the room left by the stream first grows, then waits while
// the random bytes fill what was counted for them.  The stream is the
// reference's whatever sizes the chunks take, and they take the sizes the
// budget gives: all the smallest when it is short of the stream, otherwise
// the smallest while it leaves little room, growing as the text leaves
// more, never past the largest.  (The last text leaves room for the
// largest however far behind the emitter is and however well the headers
// compress, up to half their size.)
TEST(LzssSplitInTime, ChunksThatGrowWithTheRoomLeftGiveTheSameStream) {
    Bytes input = HeaderText(96 * 1024);
    const Bytes noise = RandomBytes(64 * 1024, 7);
    input.insert(input.end(), noise.begin(), noise.end());
    const Bytes more = HeaderText(320 * 1024);
    input.insert(input.end(), more.begin(), more.end());
    constexpr std::size_t SMALLEST = 2 * 1024, LARGEST = 8 * 1024;
    struct Budget {
        const char* name;
        bool shortOfTheStream;  // or this much beyond the most the whole input's stream may take:
        std::uint64_t beyond;
    };
    for (const int workers : {1, 2, 3})
        for (const Budget budget : {Budget{"short of the stream", true, 0}, Budget{"little room", false, 24 * 1024}}) {
            const auto coder = std::make_unique<Coder>();
            const auto referenceCoder = std::make_unique<Coder>();
            reference::tree = reference::ReferenceTree{};
            TimeSplitCounts counts;
            EncodeTestOptions forced;
            forced.workers = workers;
            forced.chunkSize = SMALLEST;
            forced.largestChunk = LARGEST;
            forced.memoryBudget = budget.shortOfTheStream ? input.size() / 10 : MaxStreamSize(input.size()) + budget.beyond;
            forced.warmUp = 300;
            forced.meetingSteps = 1000;
            forced.counts = &counts;
            const std::string name = std::string(budget.name) + ", " + std::to_string(workers) + " workers";
            EXPECT_TRUE(BothEncodersAgree(*coder, *referenceCoder, input, forced)) << name;
            EXPECT_EQ(counts.smallestChunk, SMALLEST) << name;
            EXPECT_EQ(counts.largestChunk, budget.shortOfTheStream ? SMALLEST : LARGEST) << name;
        }
}

}  // namespace
