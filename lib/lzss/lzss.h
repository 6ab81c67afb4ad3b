// The LZSS coder: a 4096-byte ring, references of 3 to 18 bytes, and a forest
// of 256 binary search trees (one per first byte) that finds the longest
// earlier match of each string.
//
// Compressed stream: groups of one flag byte and up to eight items.  Bit k of
// the flag byte (bit 0 first) is 1 for a literal (one data byte) and 0 for a
// reference (two bytes b0 b1: ring position b0 | (b1 >> 4) << 8, length
// (b1 & 0x0F) + 3).  The ring starts with positions 0..4077 holding spaces and
// the write position at 4078.  There is no length field and no end marker:
// the stream ends with its last item.
//
// Each routine works on the Coder it is given (coder.h) and prints nothing;
// the ring bytes that one compression leaves to the next are in its ring,
// and can be taken out and handed on as a RingCarry.
#ifndef QUARRIN_LZSS_LZSS_H
#define QUARRIN_LZSS_LZSS_H

#include <cstddef>
#include <cstdint>

#include "common/failure.h"
#include "lzss/coder.h"
#include "quarrin.h"

namespace quarrin {

// How Encode shares its work.  `threads` is the number of processors it
// may use: 0 for every one the process may run on (Encode asks the machine
// once), 1 for the serial path; with N, every choice is the one made on a
// machine of N processors.
struct EncodeSettings {
    int threads = 0;
};

// Compresses the coder's input through WriteStreamByte into the stream format,
// reporting the running count to the coder's progress (coder.h) each time
// another 1024 bytes have been read, and returns the statistics.  Empty
// input writes nothing and reports nothing.  Large input is compressed on
// as many threads as `settings` allows (time_split_encoder.h); the stream
// and the counts are the same either way.
EncodeStatistics Encode(Coder& coder, const EncodeSettings& settings);

// What one compression of a run gives besides its stream: its statistics
// and the carry it leaves, which the next compression of the run starts from.
struct CarriedEncode {
    EncodeStatistics statistics;
    RingCarry endCarry;
};

// One compression of a run, the only way one follows another: the input the
// coder was prepared for (PrepareCoder, PrepareCoderForBytes) compressed as
// Encode does, from `start` put into the coder's ring, with `progress` as its
// running count meanwhile (cleared again however this ends), and the carry it
// leaves taken out of the ring.  A thread that cannot be started throws
// std::system_error, as from Encode.
CarriedEncode EncodeFromCarry(Coder& coder, const RingCarry& start, const EncodeSettings& settings,
                              const ProgressReport& progress);

// Expands the stream in the coder's input into its sink as WriteStreamByte
// would (into outputBlock, counting what does not fit; with no block, only
// counted), with the StreamDecoder of decoder.h, on the coder's ring: its
// positions RING_START.. as they stand are what a reference to them before
// they are written gets, and the ring is left as a byte-at-a-time expansion
// leaves it.  Returns false when the stream ends inside an item (a flag byte
// with no item after it, or half a reference); whatever came before is still
// output.
bool Decode(Coder& coder);

// A file compressed by EncodeFile: its stream (malloc'ed, the caller frees
// it), the statistics and the carry it leaves, or what stopped it:
// QUARRIN_ERROR_OPEN, _READ (it could not be examined or read), _NO_MEMORY
// (no room for its stream), _INPUT_TOO_LARGE (4 GiB or more) or
// _STREAM_TOO_LARGE (a stream of 2 GiB or more, which no record holds), with
// the errno where the system gave one; the caller names the file.  A read that fails part-way still leaves
// the statistics of what was read, reported before the failure.
struct CompressedFile {
    unsigned char* block = nullptr;  // null on a failure
    std::size_t size = 0;
    bool encoded = false;  // the encoder ran: `statistics` are its, even with a failure
    EncodeStatistics statistics;
    RingCarry endCarry;    // without a failure: what the next compression starts from
    Failure failure;
};

// Compresses the file at `path` into a new block with EncodeFromCarry, from
// the carry `start` and with `progress` as its running count.  The length of
// the file as opened is what is compressed.  A thread that cannot be started
// throws std::system_error, after every thread already started has been
// joined.
CompressedFile EncodeFile(Coder& coder, const char* path, const RingCarry& start, const EncodeSettings& settings,
                          const ProgressReport& progress);

// The same for the `size` bytes at `input`.
CompressedFile EncodeBytes(Coder& coder, const unsigned char* input, std::size_t size, const RingCarry& start,
                           const EncodeSettings& settings, const ProgressReport& progress);

// A file opened for compression: its descriptor, its length as opened and
// its identity, or what stopped it (then nothing is left open).
struct CompressionSource {
    int descriptor = -1;
    std::uint64_t length = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    Failure failure;
};
CompressionSource OpenForCompression(const char* path);

}  // namespace quarrin

#endif  // QUARRIN_LZSS_LZSS_H
