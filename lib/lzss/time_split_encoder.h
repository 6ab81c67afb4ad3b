// The encoder on several threads, split in time: one large input is cut
// into chunks that workers simulate side by side, each from a warm-up before
// it, on trees that are a guess.  Every tree of every chunk is then verified
// against its exact state at the chunk's start, or replayed from it (a
// repair, a lane, a run from a start that a token pass rebuilt), and a
// chunk's items are emitted, in order, only once all its trees are final:
// the output is the serial encoder's, byte for byte, on any number of
// workers; how well the guesses hold decides only the speed.
// docs/design.md describes how the work is shared, with a picture, and the
// states each tree of a chunk goes through (split_schedule.h keeps them).
#ifndef QUARRIN_LZSS_TIME_SPLIT_ENCODER_H
#define QUARRIN_LZSS_TIME_SPLIT_ENCODER_H

#include <cstddef>
#include <cstdint>

#include "lzss/coder.h"

namespace quarrin {

// When a tree becomes a lane.
enum class LaneChoice {
    MEASURED,  // when its repairs never met the worker's tree in a few chunks in a row, and it carried a
               // fair share of the chunk
    NEVER,     // for tests and measurements: every tree repaired chunk by chunk
    ALWAYS,    // for tests: every tree that differed at a chunk's start, from the next chunk on
};

// What the split in time did, for tests: what became of the guesses from
// tokens (each tree of a chunk that ran from a start rebuilt from tokens is
// confirmed or rejected when the chunk before is final for it), and how
// large its chunks were.
struct TimeSplitCounts {
    std::size_t tokenStartsConfirmed = 0;
    std::size_t tokenStartsRejected = 0;
    // The chunks' sizes: the smallest and the largest read but the last.
    std::size_t smallestChunk = 0;
    std::size_t largestChunk = 0;
};

// Which trees have a token pass, whose rebuilt starts let the trees' chunks
// run side by side.
enum class TokenChoice {
    MEASURED,    // with many workers, from the first chunk, the trees estimated from the first block to hold a
                 // large share of the work (unless the input is of one byte value, whose trees agree at once)
    NEVER,       // for tests and measurements: none
    FOR_LANES,   // for tests: the trees chosen for lanes, instead of the lanes
    EVERY_TREE,  // for tests: every tree of a byte value in the first block, from the first chunk
};

struct TimeSplit {
    int workers = 1;                // threads that simulate chunks, repair and run lanes
    std::size_t chunkSize = 0;      // input positions per chunk (the least, when chunks grow)
    // Chunks that grow, from chunkSize up to largestChunk (0: they do not),
    // each as far as memoryBudget bytes allow once the stream emitted so far
    // and the most that the input not yet emitted can add to it are counted
    // (tuning.h); `inputSize` is the whole input's length.
    std::size_t largestChunk = 0;
    std::uint64_t memoryBudget = 0;
    std::uint64_t inputSize = 0;
    std::size_t warmUp = 0;         // steps a worker replays before its chunk
    std::size_t longWarmUp = 0;     // the same, at least warmUp, for the trees that converge slowly
    std::size_t meetingSteps = 0;   // steps between the states a worker keeps for repairs to meet
    LaneChoice lanes = LaneChoice::MEASURED;
    TokenChoice tokens = TokenChoice::MEASURED;
    bool repairsStopUnchecked = false;  // for tests only: a broken repair, which stops at the first state
                                        // kept whether the trees agree there or not
    bool lanesStartEmpty = false;       // for tests only: a broken lane, which starts from an empty tree
                                        // instead of the exact one
    bool tokensBroken = false;          // for tests only: a broken token pass (tree_tokens.h)
    bool tokenStartsAwaited = false;    // for tests only: every chunk of a token pass but its first runs from the
                                        // start rebuilt for it, even where the exact one comes first
    TimeSplitCounts* counts = nullptr;  // for tests only: where to count the guesses from tokens and the chunks
};

// Compresses the coder's input as Encode does, split in time as `split`
// says: the same stream through WriteStreamByte, the same running count and
// the same carry left in the coder's ring.  `first` holds the first `firstSize` bytes
// of the input, read already.  Memory beyond a few trees is about three
// bytes per position of the chunks in flight (two to four more than the
// workers) and a state of the trees every meetingSteps of them, and a tree
// per lane; chunks that grow keep all of it within memoryBudget.  A thread that cannot be started throws
// std::system_error, after those started have been joined.
void EncodeSplitInTime(Coder& coder, const unsigned char* first, std::size_t firstSize, const TimeSplit& split);

}  // namespace quarrin

#endif  // QUARRIN_LZSS_TIME_SPLIT_ENCODER_H
