// Runs an encoder over bytes in memory, the way EncodeFile runs Encode over a
// file, and keeps what it wrote and what it printed.
#ifndef QUARRIN_ENCODE_HARNESS_H
#define QUARRIN_ENCODE_HARNESS_H

#include <string>

#include "lzss/coder.h"
#include "test_support.h"

struct EncodeRun {
    Bytes stream;         // the bytes passed to pchar
    std::string console;  // standard output during the call
};

// Resets the coder's statistics, points its input at `input` and its sink at
// a block just large enough for the stream, and calls `encoder` (Encode, or
// the reference encoder) with its console kept.  The ring state is left to
// carry over as in a run.
EncodeRun RunEncoder(void (*encoder)(quarrin::Coder&), quarrin::Coder& coder, const Bytes& input);

// The stream that Encode makes of `input` on a new coder, as for a file
// compressed first in a run.
Bytes EncodeToStream(const Bytes& input);

#endif  // QUARRIN_ENCODE_HARNESS_H
