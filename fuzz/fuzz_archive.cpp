// The archive reader and the list and test logic on arbitrary archive bytes:
// no crash, no read or write out of bounds, and verdicts that agree.
#include <cstdio>
#include <cstdlib>

#include "unquarrin/unpack.h"

namespace {

std::FILE* discard;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    discard = std::fopen("/dev/null", "w");
    return discard == nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const int listed = InspectArchiveBytes(UnpackMode::LIST, data, size, discard, discard);
    const int tested = InspectArchiveBytes(UnpackMode::TEST, data, size, discard, discard);
    if (listed != UNQUARRIN_DONE && listed != UNQUARRIN_FAILED) std::abort();
    if (tested != UNQUARRIN_DONE && tested != UNQUARRIN_FAILED) std::abort();
    // Testing checks everything listing does, and the names besides.
    if (tested == UNQUARRIN_DONE && listed != UNQUARRIN_DONE) std::abort();
    return 0;
}
