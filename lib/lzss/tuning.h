// The encoder's tuning: when it takes which path, and how the split in time
// cuts its input and spends its workers.  None of these changes a byte of
// the output, only the speed and the memory held; each was chosen by paired
// benchmark runs, whose figures are in docs/performance.md ("Tuning").
#ifndef QUARRIN_LZSS_TUNING_H
#define QUARRIN_LZSS_TUNING_H

#include <cstddef>

namespace quarrin::tuning {

// How many workers the split in time calls few and many.  With few, every
// step that is not the encoder's own (warm-up, repair, ranking) is taken
// from one processor of two, so the split spends as little as it can: a
// short warm-up, and no split at all where one tree chains (MOST_WORK_SHARE).
// From many on, the processors left over by the simulations pay for what
// shortens the chain of a slow tree's repairs: the long warm-up, token
// passes for the heavy trees, and more chunks in flight for the chunks
// whose items wait to be emitted.
inline constexpr int FEW_WORKERS = 2;
inline constexpr int MANY_WORKERS = 8;

// Two shares of the work that one tree may hold, which mean different things.
//
// More than MOST_WORK_SHARE: the tree holds most of the work.  On
// FEW_WORKERS the split in time chains that tree's repairs from chunk to
// chunk, so Encode takes the serial path.
inline constexpr double MOST_WORK_SHARE = 0.5;
// More than SLOW_TREE_SHARE: a tree this heavy converges last in the split
// in time (the zero byte in code, not the space in text), so it warms up
// longer, and from MANY_WORKERS on it has a token pass.
inline constexpr double SLOW_TREE_SHARE = 0.3;

// The split in time: chunks of at most LARGEST_CHUNK positions, fewer when
// the input would give some worker no chunk of its own, never fewer than
// SMALLEST_CHUNK, against which the warm-up would weigh too much.  On
// FEW_WORKERS they may grow larger (below).
inline constexpr std::size_t LARGEST_CHUNK = 1 << 20;
inline constexpr std::size_t SMALLEST_CHUNK = 256 * 1024;
// On FEW_WORKERS chunks grow, up to FEW_WORKERS_LARGEST_CHUNK: fewer chunk
// starts pay fewer warm-ups and repairs, the most of what the split costs
// there.  A chunk read grows as far as the memory allows (MEMORY_*), with
// the stream emitted so far and the most the input not yet emitted can add
// to it (nine bits a byte) counted first, so that the chunks stay small
// while the stream may still fill the room (random bytes) and grow once it
// cannot (text).  Growth needs more than FEW_WORKERS_CHUNKS_EACH chunks a
// worker, so that the emitter and the repairs keep pace with the workers
// rather than wait for a chunk's end.
inline constexpr std::size_t FEW_WORKERS_LARGEST_CHUNK = 4 << 20;
inline constexpr int FEW_WORKERS_CHUNKS_EACH = 4;
// The memory one compression on the split in time may hold: this much a
// byte of input, plus a fixed part and a part for each worker.  Of it,
// MEMORY_BESIDE_CHUNKS goes to what is not a chunk (the trees, the lanes,
// the chunks' leads, the program around the library), and a chunk in flight
// holds about CHUNK_BYTES_PER_POSITION a position (its byte, its record,
// its share of the worker's states), beside a chunk's worth of input read
// ahead.
inline constexpr double MEMORY_PER_INPUT_BYTE = 1.2;
inline constexpr std::size_t MEMORY_FIXED = 16 << 20;
inline constexpr std::size_t MEMORY_PER_WORKER = 8 << 20;
inline constexpr std::size_t MEMORY_BESIDE_CHUNKS = 10 << 20;
inline constexpr double CHUNK_BYTES_PER_POSITION = 4.5;
// Steps a worker replays before its chunk, on FEW_WORKERS half as many:
// shorter ones leave more repairs, longer ones cost the workers more than
// the repairs they save.
inline constexpr std::size_t WARM_UP = 128 * 1024;
inline constexpr std::size_t FEW_WORKERS_WARM_UP = 64 * 1024;
// From MANY_WORKERS on, the slow trees' warm-up; with fewer, every worker's
// extra steps cost more than the repairs they save.
inline constexpr std::size_t LONG_WARM_UP = 1 << 20;
// Forced warm-ups in tests: the slow trees warm up this many times longer.
inline constexpr std::size_t FORCED_LONG_WARM_UP_FACTOR = 4;
// Steps between the worker's states that repairs may meet: finer ones end
// repairs little sooner and hold more memory.
inline constexpr std::size_t MEETING_STEPS = 32 * 1024;

// Chunks read ahead beyond one per worker, so that a worker never waits for
// the calling thread to hand it the next; from MANY_WORKERS on, two more for
// the chunks whose items wait to be emitted.  (More with two workers would
// pass the memory bound on random bytes.)
inline constexpr int SPARE_CHUNKS = 2;
inline constexpr int SPARE_CHUNKS_MANY_WORKERS = 4;

// A tree becomes a lane when its repairs ran to the chunk's end without
// meeting the worker's tree in this many chunks in a row, and it holds
// at least LANE_SHARE of the chunk's work (a lighter one is cheap to
// repair): a lane gives up the convergence that repairs often find again.
// At most one lane per WORKERS_PER_LANE workers, so that the simulations
// keep the rest.
inline constexpr std::size_t LANE_AFTER_UNMET_CHUNKS = 3;
inline constexpr double LANE_SHARE = 0.01;
inline constexpr int WORKERS_PER_LANE = 2;

// A token pass takes its chunks in pieces of RANK_PIECE steps, each ranked
// by a job of its own, for the chunk the pass is in and CHUNKS_RANKED_AHEAD
// after it: ranking takes a few times as long as the pass, so it runs on
// many workers at once, and a piece's buffers stay within the memory bound.
inline constexpr std::size_t RANK_PIECE = 32 * 1024;
inline constexpr std::size_t CHUNKS_RANKED_AHEAD = 2;

}  // namespace quarrin::tuning

#endif  // QUARRIN_LZSS_TUNING_H
