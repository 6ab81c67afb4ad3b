// Choices that only tests and benchmarks force on Encode, the deliberately
// broken ones among them.  No caller of the library can reach them: this
// header is not part of the public one, and the library's own callers pass
// none.  They are read once per compression, never per byte.
#ifndef QUARRIN_LZSS_ENCODE_TEST_OPTIONS_H
#define QUARRIN_LZSS_ENCODE_TEST_OPTIONS_H

#include <cstddef>
#include <cstdint>
#include <optional>

#include "lzss/coder.h"
#include "lzss/lzss.h"
#include "lzss/time_split_encoder.h"

namespace quarrin {

// Left as they are, Encode chooses everything itself, as for a caller.
struct EncodeTestOptions {
    // The path: `serial` makes Encode take the serial path whatever the
    // input's size; `workers` > 0 the split in time on that many threads.
    bool serial = false;
    int workers = 0;

    // The split in time's tuning: each, when set (> 0 for the sizes),
    // replaces the one chosen for the input.  `lanes` runs every tree that
    // differed as a lane (true) or none (false); `tokens` chooses the trees
    // with a token pass, and `tokenStartsAwaited` makes their chunks wait for
    // the starts it rebuilds.
    std::size_t chunkSize = 0;
    // Chunks that grow from chunkSize up to largestChunk (when larger) as
    // memoryBudget allows (time_split_encoder.h), on any number of workers.
    std::size_t largestChunk = 0;
    std::uint64_t memoryBudget = 0;
    std::optional<std::size_t> warmUp = std::nullopt;
    std::size_t meetingSteps = 0;
    std::optional<bool> lanes = std::nullopt;
    std::optional<TokenChoice> tokens = std::nullopt;
    bool tokenStartsAwaited = false;

    // Faults, so that tests can see that the verification catches them:
    // repairs that stop unchecked, lanes that start from empty trees, token
    // passes that go wrong (time_split_encoder.h).
    bool repairsStopUnchecked = false;
    bool lanesStartEmpty = false;
    bool tokensBroken = false;

    // Where the guesses from tokens are counted, or null.
    TimeSplitCounts* counts = nullptr;
};

// Encode (lzss.h) with the choices `forced` makes (null: none, as Encode).
EncodeStatistics Encode(Coder& coder, const EncodeSettings& settings, const EncodeTestOptions* forced);

}  // namespace quarrin

#endif  // QUARRIN_LZSS_ENCODE_TEST_OPTIONS_H
