// The encoder on several threads, for large inputs.
//
// Three facts make it exact.  The series of insertions and deletions, and
// the ring contents each of them sees, follow from the input alone, not from
// the parse: every byte deletes the oldest position and inserts the newest.
// The 256 trees never touch each other: a position lives in the tree of its
// first byte, and every relinking stays inside that tree.  And the parse reads
// only the match found where an item starts.  So each worker keeps its own
// ring and trees, runs the whole series over a block of input but inserts
// only the positions whose first byte it owns (the deletions of the others
// then find no node and do nothing), and records the match of each of its
// insertions; then one pass reads the matches where items start and emits
// the items, the groups and the running count in order,
// exactly as the serial encoder does.  That pass runs on the calling thread
// while the workers go on with the next block.
#ifndef QUARRIN_LZSS_PARALLEL_ENCODER_H
#define QUARRIN_LZSS_PARALLEL_ENCODER_H

#include <cstddef>

#include "lzss/coder.h"

namespace quarrin {

// Compresses the coder's input as Encode does, with `workers` threads, in
// blocks of `blockSize` input positions: the same stream through pchar, the
// same running count and the same carry left in the coder's ring for the
// next compression.  `first` holds the first `firstSize` bytes of the input,
// read already; the rest is still to be read.  Memory beyond the workers'
// trees is a few times the block size, whatever the input's length.  A thread
// that cannot be started throws std::system_error, after those started have
// been let go and joined.
void EncodeInParallel(Coder& coder, const unsigned char* first, std::size_t firstSize, int workers, std::size_t blockSize);

// How many workers are worth running on input like `sample`: the
// `processors` given, but no more than the sample has distinct byte values (each
// tree is one worker's), and 1 (the serial path) when one tree would hold
// most of the work.
int ChooseWorkerCount(const unsigned char* sample, std::size_t size, int processors);

}  // namespace quarrin

#endif  // QUARRIN_LZSS_PARALLEL_ENCODER_H
