// One compression's or expansion's state, as a value: the ring and its
// trees, the input, the output sink, the statistics and where the running
// count goes.
// Every routine of the coder takes the Coder it works on, so several can run
// at once, one per thread.  Also the parts that the serial encoder and the
// split in time share: reading the input a block at a time, assembling items
// into groups, and the running count.
#ifndef QUARRIN_LZSS_CODER_H
#define QUARRIN_LZSS_CODER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "lzss/match_forest.h"

namespace quarrin {

// The ring bytes that one compression hands to the next: the MAX_MATCH
// look-ahead positions from RING_START and the mirror bytes after the ring.
// A compression refills only positions 0 to RING_START - 1 with spaces, so
// these take part in its tie-breaks: a run's streams are only reproducible
// when each compression starts from the carry that the one before it left.
struct RingCarry {
    static constexpr int SIZE = RING_SIZE + MAX_MATCH - 1 - RING_START;
    std::array<unsigned char, SIZE> bytes{};  // a run's first compression starts from zeros
    bool operator==(const RingCarry&) const = default;
};

// The carry that compressing `size` bytes of `input` leaves, starting from
// `before`.  The encoder stores input byte k at ring position RING_START + k
// (modulo the ring, mirrored below MAX_MATCH - 1 once it has wrapped), whatever
// it matches, so the carry follows from the bytes alone, without compressing.
RingCarry CarryAfter(const RingCarry& before, const unsigned char* input, std::size_t size);

// Where an encoder reports its running count: the input bytes read so far,
// each time another 1024 have been.  Called on the thread that called the
// encoder, in order; empty: no report.
using ProgressReport = std::function<void(std::uint64_t bytesRead)>;

// What a compression gives besides its stream: the input's length and the
// stream's, as the encoder counted them (both 0 for an empty input).
struct EncodeStatistics {
    std::uint32_t inputLength = 0;
    std::uint32_t streamLength = 0;
};

// Aligned to a cache line, so that coders side by side on several threads
// never share one.
struct alignas(64) Coder {
    MatchForest forest;

    // Input: read to its end, but never more than inputLimit bytes (counted
    // down), from the file open as `inputDescriptor`, or from `inputBytes`
    // when that is -1.
    int inputDescriptor = -1;
    const unsigned char* inputBytes = nullptr;
    std::uint64_t inputLimit = 0;
    // The error number of the read of `inputDescriptor` that failed (a short
    // count and EINTR are made up for), or 0.
    int inputError = 0;

    // Output sink.  WriteStreamByte counts every byte in outputSize and
    // stores it in outputBlock while there is room (outputSize <
    // outputBlockSize); with no outputBlock the bytes are only counted.  So
    // a caller can tell an overflow from outputSize > outputBlockSize, and
    // nothing is ever stored past the block.
    unsigned char* outputBlock = nullptr;
    std::size_t outputBlockSize = 0;
    std::int64_t outputSize = 0;

    // Encoder statistics, reset for each compression.
    std::uint32_t bytesRead = 0;       // input bytes read
    std::uint32_t bytesWritten = 0;    // stream bytes written
    std::uint32_t nextProgressAt = 0;  // the running count is reported once bytesRead passes this

    ProgressReport progress;

    // The encoders read their input into this block a block at a time; it
    // starts with the bytes from inputNext to inputEnd.
    std::vector<unsigned char> inputBlock;
    std::size_t inputNext = 0;
    std::size_t inputEnd = 0;
};

// Sets up one compression or expansion: the file open as `input` read for
// at most `limit` bytes, output into the `blockSize` bytes at `block` (null:
// only counted), and every counter at zero.
void PrepareCoder(Coder& coder, int input, std::uint64_t limit, unsigned char* block, std::size_t blockSize);
// The same with the `size` bytes at `input` as the input.
void PrepareCoderForBytes(Coder& coder, const unsigned char* input, std::size_t size, unsigned char* block,
                          std::size_t blockSize);

// The carry in the coder's ring, and a carry put into it.
RingCarry TakeCarry(const Coder& coder);
void LoadCarry(Coder& coder, const RingCarry& carry);

// Passes one byte to the coder's output sink, by the rules above.
void WriteStreamByte(Coder& coder, unsigned char byte);

// The longest stream that n bytes of input can give: one flag byte per
// eight literals.
inline std::uint64_t MaxStreamSize(std::uint64_t n) { return n + (n + 7) / 8; }

// Reads up to `size` bytes of input into `buffer`, never more than
// inputLimit in all.  Returns how many; fewer only at the end of input or on
// a read error (whose errno inputError then holds).
std::size_t ReadInput(Coder& coder, unsigned char* buffer, std::size_t size);

// The length of the item that starts at the look-ahead, given the match
// found there and the `lookAheadLeft` bytes of look-ahead left: the match
// cut to them, or 1 (a literal) when that leaves MATCH_THRESHOLD or less.
inline int ItemLength(int matchLength, int lookAheadLeft) {
    // At the end of input the keys run past the data; never reach beyond it.
    if (matchLength > lookAheadLeft) matchLength = lookAheadLeft;
    return matchLength <= MATCH_THRESHOLD ? 1 : matchLength;
}

// The group being assembled: a flag byte and up to eight items, passed to
// the coder's sink (and counted in bytesWritten) as soon as it is full.
struct GroupCoder {
    static constexpr int GROUP_BUFFER_SIZE = 1 + 8 * 2;
    Coder& coder;
    unsigned char group[GROUP_BUFFER_SIZE] = {0};  // the flag byte, then the items
    int groupSize = 1;
    unsigned char flagBit = 1;  // the next item's bit in the flag byte

    explicit GroupCoder(Coder& owner) : coder(owner) {}

    // Appends the item that starts at the look-ahead: a reference for a
    // match of matchLength at matchPosition, cut first to the
    // `lookAheadLeft` bytes of look-ahead, or the `literal` when that leaves
    // MATCH_THRESHOLD or less.  Returns the item's length (1 for a literal).
    int PutItem(int matchPosition, int matchLength, int lookAheadLeft, unsigned char literal) {
        matchLength = ItemLength(matchLength, lookAheadLeft);
        if (matchLength == 1) {
            group[0] |= flagBit;
            group[groupSize++] = literal;
        } else {
            group[groupSize++] = static_cast<unsigned char>(matchPosition);
            group[groupSize++] =
                static_cast<unsigned char>(((matchPosition >> 4) & 0xF0) | (matchLength - (MATCH_THRESHOLD + 1)));
        }
        flagBit = static_cast<unsigned char>(flagBit << 1);
        if (flagBit == 0) PutGroup();
        return matchLength;
    }

    // After the last item: passes a partly filled group on.
    void Finish();

private:
    void PutGroup();
};

// After an item: reports the running count when bytesRead has passed
// nextProgressAt (which then moves on by 1024).
inline void ReportProgress(Coder& coder) {
    constexpr std::uint32_t PROGRESS_STEP = 1024;
    if (coder.bytesRead > coder.nextProgressAt) {
        if (coder.progress) coder.progress(coder.bytesRead);
        coder.nextProgressAt += PROGRESS_STEP;
    }
}

// The statistics of the compression the coder has just done.
inline EncodeStatistics StatisticsOf(const Coder& coder) { return {coder.bytesRead, coder.bytesWritten}; }

}  // namespace quarrin

#endif  // QUARRIN_LZSS_CODER_H
