// The decoder on arbitrary streams: it must stop at the end of its input,
// never store past its block, never expand more than a stream can hold, and
// give the same bytes however the stream is cut into pieces.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "lzss/decoder.h"
#include "lzss/lzss.h"

using namespace quarrin;

namespace {

// The most a stream of n bytes can expand to: each reference (two bytes)
// gives at most MAX_MATCH bytes.
std::size_t MaxExpansion(std::size_t n) { return n / 2 * MAX_MATCH + n % 2; }

// Pieces of 1 to MAX_PIECE bytes: cut inside items and across whole groups.
constexpr std::size_t MAX_PIECE = 2 * 17;

class Collect : public ByteSink {
public:
    bool Put(const unsigned char* piece, std::size_t size) override {
        bytes.insert(bytes.end(), piece, piece + size);
        return true;
    }
    std::vector<std::uint8_t> bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::int64_t decodedCount = 0;
    bool endsOnItem = false;
    const std::vector<std::uint8_t> full = DecodeMemory(data, size, MaxExpansion(size), &decodedCount, &endsOnItem);
    if (static_cast<std::size_t>(decodedCount) != full.size()) std::abort();

    // Into a block far too small for most streams: the count and the verdict
    // depend on the stream's structure alone, never on the block.
    std::int64_t shortCount = 0;
    bool shortEnds = false;
    const std::vector<std::uint8_t> truncated = DecodeMemory(data, size, 7, &shortCount, &shortEnds);
    if (shortCount != decodedCount || shortEnds != endsOnItem || truncated.size() > 7) std::abort();

    // Fed in pieces (their size taken from the stream), an item cut between
    // two of them is finished with the next: the same bytes and verdict.
    const std::size_t piece = size == 0 ? 1 : data[0] % MAX_PIECE + 1;
    StreamDecoder decoder;
    Collect sink;
    for (std::size_t at = 0; at < size; at += piece) decoder.Feed(data + at, std::min(piece, size - at), sink);
    if (decoder.Finish(sink) != endsOnItem || sink.bytes != full) std::abort();
    return 0;
}
