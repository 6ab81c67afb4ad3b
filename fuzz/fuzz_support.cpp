#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lzss/lzss.h"

using namespace quarrin;

namespace {

std::unique_ptr<Coder> runCoder = std::make_unique<Coder>();

}  // namespace

void StartRun() { runCoder = std::make_unique<Coder>(); }

std::vector<std::uint8_t> EncodeMemory(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> stream(MaxStreamSize(size));
    PrepareCoderForBytes(*runCoder, data, size, stream.data(), stream.size());
    Encode(*runCoder, {});
    runCoder->outputBlock = nullptr;
    // The bound is part of the contract: no stream is ever longer.
    if (static_cast<std::size_t>(runCoder->outputSize) > stream.size()) std::abort();
    stream.resize(static_cast<std::size_t>(runCoder->outputSize));
    return stream;
}

std::vector<std::uint8_t> DecodeMemory(const std::uint8_t* data, std::size_t size, std::size_t capacity,
                                       std::int64_t* decodedCount, bool* endsOnItem) {
    // Exactly `capacity` bytes on the heap, so that AddressSanitizer sees any
    // store past them.
    auto* block = static_cast<unsigned char*>(std::malloc(capacity == 0 ? 1 : capacity));
    // A fresh ring, as the extractor expands every entry, so that a stream
    // that read ring bytes before writing them shows up as a difference.
    const auto coder = std::make_unique<Coder>();
    PrepareCoderForBytes(*coder, data, size, block, capacity);
    *endsOnItem = Decode(*coder);
    *decodedCount = coder->outputSize;
    const std::size_t kept = std::min<std::size_t>(capacity, static_cast<std::size_t>(coder->outputSize));
    std::vector<std::uint8_t> decoded(block, block + kept);
    std::free(block);
    return decoded;
}
