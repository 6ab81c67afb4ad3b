// The compressing part of the public API: one compression into the caller's
// buffer, on a coder of its own.
#include <cstring>
#include <memory>

#include "api/api_support.h"
#include "lzss/coder.h"
#include "lzss/lzss.h"
#include "quarrin.h"
#include "processors.h"

// Checks the arguments, loads the optional ring into a start carry, encodes, then writes the end
// carry back over the same ring. A caller that passes one ring to successive calls thus continues
// each from where the last ended. The assertion keeps the public and internal ring sizes equal,
// which both copies rely on.
static_assert(QUARRIN_RING_CARRY_SIZE == quarrin::RingCarry::SIZE);

extern "C" {

uint64_t quarrin_compress_bound(uint64_t size) { return quarrin::MaxStreamSize(size); }

quarrin_status quarrin_compress(const void* src, size_t src_size, void* dst, size_t dst_capacity, size_t* dst_size,
                                const quarrin_compress_params* params) {
    // A null pointer is accepted with a zero size, so a null dst with capacity 0 still runs the
    // encoding and reports its size.
    if (dst_size == nullptr || (src == nullptr && src_size > 0) || (dst == nullptr && dst_capacity > 0))
        return QUARRIN_ERROR_INVALID_ARGUMENT;
    // 4294967295 bytes still pass; one more is refused.
    if (static_cast<uint64_t>(src_size) > UINT32_MAX) return QUARRIN_ERROR_INPUT_TOO_LARGE;
    return quarrin::CallSafely([&] {
        const auto coder = std::make_unique<quarrin::Coder>();
        // Without a ring from the caller, encoding starts from this default carry.
        quarrin::RingCarry start;
        if (params != nullptr && params->ring != nullptr)
            std::memcpy(start.bytes.data(), params->ring->bytes, start.bytes.size());
        quarrin::PrepareCoderForBytes(*coder, static_cast<const unsigned char*>(src), src_size,
                                      static_cast<unsigned char*>(dst), dst_capacity);
        quarrin::ProgressReport progress;
        if (params != nullptr && params->progress != nullptr)
            progress = [params](uint64_t bytesRead) { params->progress(params->progress_user, bytesRead); };
        quarrin::EncodeSettings settings;
        settings.threads = params != nullptr ? quarrin::CappedThreads(params->threads) : 0;
        const quarrin::CarriedEncode encoded = quarrin::EncodeFromCarry(*coder, start, settings, progress);
        if (params != nullptr && params->ring != nullptr)
            std::memcpy(params->ring->bytes, encoded.endCarry.bytes.data(), encoded.endCarry.bytes.size());
        *dst_size = static_cast<size_t>(coder->outputSize);
        // With capacity 10 and 12 bytes of output, *dst_size is 12 and the status is too small;
        // the ring has already been replaced.
        return *dst_size > dst_capacity ? QUARRIN_ERROR_BUFFER_TOO_SMALL : QUARRIN_OK;
    });
}

}  // extern "C"
