// The encoder on several threads, split in time: for one large input whose
// work no split by first byte spreads well (one tree, the space in text or
// the zero byte in code, holds much of it).
//
// The input is cut into chunks.  A worker replays each chunk's steps on all
// 256 trees, starting from empty trees some warm-up before the chunk, and
// records the match of every insertion in the chunk: a guess, since the
// encoder's trees at the chunk's start hold what came before the warm-up
// too.  The guess is verified when the chunk before is final, which gives the
// exact trees at the chunk's start: each tree is compared with the worker's,
// node by node.  A tree that differs is replayed from the exact state, its
// matches recorded again, until it equals the worker's tree at one of the
// states the worker kept along the chunk (from there on the same operations
// follow, so the worker's records and final tree are exact for it), or to
// the chunk's end.  Every chunk is verified and every difference repaired,
// so the output never depends on how well the trees converge; that only
// decides the speed.  The trees that differed at the start of the last
// chunk verified warm up longer in the chunks handed out next: the heaviest
// trees are also the slowest to converge, and their repairs are on the
// calling thread's path.  The calling thread verifies and repairs the chunks
// in order, a thread of its own emits their items behind it, and the workers
// simulate the chunks ahead of it.
#ifndef QUARRIN_LZSS_TIME_SPLIT_ENCODER_H
#define QUARRIN_LZSS_TIME_SPLIT_ENCODER_H

#include <cstddef>

#include "lzss/coder.h"

struct TimeSplit {
    int workers = 1;                // threads that simulate chunks
    std::size_t chunkSize = 0;      // input positions per chunk
    std::size_t warmUp = 0;         // steps a worker replays before its chunk
    std::size_t longWarmUp = 0;     // the same, at least warmUp, for the trees that differed at the
                                    // start of the chunk verified last
    std::size_t meetingSteps = 0;   // steps between the states a worker keeps for repairs to meet
    bool repairsStopUnchecked = false;  // for tests only: a broken repair, which stops at the first state
                                        // kept whether the trees agree there or not
};

// Compresses the coder's input as Encode does, split in time as `split`
// says: the same stream through pchar, the same console output and the same
// carry left in the coder's ring.  `first` holds the first `firstSize` bytes
// of the input, read already.  Memory beyond a few trees is about three
// bytes per position of the chunks in flight (two to four more than the workers).
// Ends the run when the threads cannot be started.
void EncodeSplitInTime(Coder& coder, const unsigned char* first, std::size_t firstSize, const TimeSplit& split);

#endif  // QUARRIN_LZSS_TIME_SPLIT_ENCODER_H
