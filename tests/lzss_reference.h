// The LZSS encoder and decoder in their literal form, one byte at a time: one
// ReadInputByte per input byte, keys compared byte by byte, int tree arrays.  It
// exists for the tests and the benchmark only (the tools never link it): it
// is the oracle that Encode and Decode must match byte for byte, and the
// yardstick for their speed.
//
// It reads, writes and counts through the Coder it is given (its input,
// WriteStreamByte and its sink, bytesRead, bytesWritten, nextProgressAt,
// its progress) but keeps a ring and trees of its own, which carry over
// from one compression to the next exactly as a coder's ring does for
// Encode.
#ifndef QUARRIN_LZSS_REFERENCE_H
#define QUARRIN_LZSS_REFERENCE_H

#include "lzss/lzss.h"

namespace reference {

using namespace quarrin;

struct ReferenceTree {
    unsigned char ring[RING_SIZE + MAX_MATCH - 1];
    int leftChild[RING_SIZE + 1];
    int rightChild[RING_SIZE + 1 + 256];
    int parent[RING_SIZE + 1];
    int matchPosition;
    int matchLength;
};

// The reference's run-wide ring and trees (zero at program start).
extern ReferenceTree tree;

void InitTree();
void InsertNode(int r);
void DeleteNode(int p);

// Compresses the coder's input exactly as Encode promises to: the same
// stream through WriteStreamByte, the same running count and the same
// statistics.
void Encode(quarrin::Coder& coder);

// Expands the coder's input one byte at a time through WriteStreamByte, on the
// coder's ring, exactly as ::Decode promises to: the oracle of the decoder.
bool Decode(quarrin::Coder& coder);

}  // namespace reference

#endif  // QUARRIN_LZSS_REFERENCE_H
