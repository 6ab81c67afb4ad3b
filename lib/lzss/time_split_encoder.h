// The encoder on several threads, split in time: for one large input whose
// work no split by first byte spreads well (one tree, the space in text or
// the zero byte in code, holds much of it).
//
// The input is cut into chunks.  A worker replays each chunk's steps on the
// trees, starting from empty trees some warm-up before the chunk, and records
// the matches where an item may start (following the parses from each of the
// first MAX_MATCH positions, which soon become one): a guess, since the
// encoder's trees at the chunk's start hold what came before the warm-up too.
// The guess is verified tree by tree: as soon as a tree is final at the end
// of one chunk (its exact state known there), it is compared, node by node,
// with the worker's tree at the next chunk's start.  A tree that differs is
// repaired on any worker: replayed from the exact state, its matches recorded
// again, until it equals the worker's tree at one of the states the worker
// kept along the chunk (from there on the same operations follow, so the
// worker's records and final tree are exact for it), or to the chunk's end; a
// repair records every match of its trees, since the items it changes may
// move the parse off those the worker followed (where an item then starts at
// a step left unrecorded, the emitter replays that step's tree from the
// worker's nearest state).  So the repairs of different trees and chunks
// overlap, and a tree waits only for itself.  Nor does it wait for its own
// repair in the chunk before: most repairs meet the worker's tree, which
// makes the worker's state at that chunk's end exact, so the tree is verified
// (and repaired) from that state at once, as a guess.  The guess holds once
// the chunk before is final for the tree and its repair met the worker's
// tree; when the repair ran to the end instead, the tree is verified again
// from the repaired state.
//
// A tree whose repairs ran to the chunk's end without meeting the worker's
// tree in a few chunks in a row, and which carries a fair share of the
// work, becomes a lane from the next chunk on: one job at a time replays it
// exactly, chunk after chunk, from the exact state its last repair left, and
// the workers no longer simulate it in the chunks handed out after that (nor
// know its matches: those chunks record every match).  A lane's tree is
// exact by construction, since every state it passes through follows from
// the verified one by the encoder's own steps.
//
// With many workers, a tree estimated to hold a large share of the work (the
// zero byte in code) has a token pass instead (tree_tokens.h): one job at a
// time follows the tree exactly from the input's start, chunk after chunk,
// without descents, on the keys of each piece of a chunk that jobs on any
// worker rank as soon as the chunk is read, and rebuilds the tree's state
// at each chunk's start, from which the chunk runs that tree at once on any
// worker.  So the heavy tree's chunks run side by side instead of in a chain
// of repairs.  A rebuilt start is a guess like the others: it is compared
// with the exact state once the chunk before is final, and the chunk runs
// again from the exact state when it differs.  A pass that falls behind the
// exact trees starts again from them.
//
// Every tree of every chunk is thus verified or replayed from a verified
// state, so the output never depends on how well the trees converge; that
// only decides the speed.  The trees whose last repair ran to a chunk's end,
// and those that hold much of the work, warm up longer.  The calling
// thread verifies and hands out work, a thread of its own emits the items of
// the chunks whose trees are all final, in order, the workers simulate,
// repair, run the lanes and the token passes, and one more thread does all
// but simulate, since the rest is on the way to the next emission.
#ifndef QUARRIN_LZSS_TIME_SPLIT_ENCODER_H
#define QUARRIN_LZSS_TIME_SPLIT_ENCODER_H

#include <cstddef>

#include "lzss/coder.h"

namespace quarrin {

// When a tree becomes a lane.
enum class LaneChoice {
    MEASURED,  // when its repairs never met the worker's tree in a few chunks in a row, and it carried a
               // fair share of the chunk
    NEVER,     // for tests and measurements: every tree repaired chunk by chunk
    ALWAYS,    // for tests: every tree that differed at a chunk's start, from the next chunk on
};

// What became of the guesses from tokens, for tests: each tree of a chunk
// that ran from a start rebuilt from tokens is confirmed or rejected when
// the chunk before is final for it.
struct TimeSplitCounts {
    std::size_t tokenStartsConfirmed = 0;
    std::size_t tokenStartsRejected = 0;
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
    std::size_t chunkSize = 0;      // input positions per chunk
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
    TimeSplitCounts* counts = nullptr;  // for tests only: where to count the guesses from tokens
};

// Compresses the coder's input as Encode does, split in time as `split`
// says: the same stream through pchar, the same running count and the same
// carry left in the coder's ring.  `first` holds the first `firstSize` bytes
// of the input, read already.  Memory beyond a few trees is about three
// bytes per position of the chunks in flight (two to four more than the
// workers) and a state of the trees every meetingSteps of them, and a tree
// per lane.  A thread that cannot be started throws
// std::system_error, after those started have been joined.
void EncodeSplitInTime(Coder& coder, const unsigned char* first, std::size_t firstSize, const TimeSplit& split);

}  // namespace quarrin

#endif  // QUARRIN_LZSS_TIME_SPLIT_ENCODER_H
