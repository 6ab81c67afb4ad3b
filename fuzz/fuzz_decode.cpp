// The decoder on arbitrary streams: it must stop at the end of its input,
// never store past its block, and never expand more than a stream can hold.
#include <cstdlib>

#include "fuzz_support.h"
#include "lzss/lzss.h"

namespace {

// The most a stream of n bytes can expand to: each reference (two bytes)
// gives at most MAX_MATCH bytes.
std::size_t MaxExpansion(std::size_t n) { return n / 2 * MAX_MATCH + n % 2; }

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
    return 0;
}
