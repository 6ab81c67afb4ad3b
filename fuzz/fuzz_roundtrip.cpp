// The round trip: any input, encoded and decoded, gives the input back; and
// so it does again after other inputs were compressed in the same process,
// whose ring bytes carry over into the next compression's tie-breaks.
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "lzss/lzss.h"

using namespace quarrin;

namespace {

void CheckRoundTrip(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> stream = EncodeMemory(data, size);
    std::int64_t decodedCount = 0;
    bool endsOnItem = false;
    const std::vector<std::uint8_t> decoded =
        DecodeMemory(stream.data(), stream.size(), size, &decodedCount, &endsOnItem);
    if (!endsOnItem || static_cast<std::size_t>(decodedCount) != size) std::abort();
    if (size != 0 && std::memcmp(decoded.data(), data, size) != 0) std::abort();
}

}  // namespace

// The first byte splits the rest: an earlier input, then the one checked.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        CheckRoundTrip(data, 0);
        return 0;
    }
    const std::size_t rest = size - 1;
    const std::size_t earlier = rest == 0 ? 0 : data[0] % (rest + 1);
    const std::uint8_t* checked = data + 1 + earlier;
    const std::size_t checkedSize = rest - earlier;

    StartRun();
    CheckRoundTrip(checked, checkedSize);
    CheckRoundTrip(data + 1, earlier);     // leaves its ring bytes behind ...
    CheckRoundTrip(checked, checkedSize);  // ... for the same input once more
    return 0;
}
