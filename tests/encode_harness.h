// Runs an encoder over bytes in memory, the way EncodeFile runs Encode over a
// file, and keeps what it wrote and the console text Quarrin shows for it.
#ifndef QUARRIN_ENCODE_HARNESS_H
#define QUARRIN_ENCODE_HARNESS_H

#include <functional>
#include <string>

#include "lzss/encode_test_options.h"
#include "lzss/lzss.h"
#include "test_support.h"

struct EncodeRun {
    Bytes stream;  // the bytes passed to WriteStreamByte
    // The running count and the statistics as Quarrin prints them: a
    // "%12ld\r" line per count, then "In : ", "Out: " and "Out/In: " unless
    // the input was empty.
    std::string console;
};

// An encoder as RunEncoder calls it.
using Encoder = std::function<void(quarrin::Coder&)>;

// Encode with the choices `forced` makes (none: as for a caller).
Encoder EncodeWith(const quarrin::EncodeTestOptions& forced = {});

// Quarrin's console text for a compression: the lines of the running
// `counts`, then the statistics lines unless the input was empty.
std::string ConsoleText(const std::vector<std::uint64_t>& counts, const quarrin::EncodeStatistics& statistics);

// Resets the coder's statistics, points its input at `input` and its sink at
// a block just large enough for the stream, and calls `encoder` (Encode, or
// the reference encoder) with its running count kept.  The ring state is
// left to carry over as in a run.
EncodeRun RunEncoder(const Encoder& encoder, quarrin::Coder& coder, const Bytes& input);

// The stream that Encode makes of `input` on a new coder, as for a file
// compressed first in a run.
Bytes EncodeToStream(const Bytes& input);

#endif  // QUARRIN_ENCODE_HARNESS_H
