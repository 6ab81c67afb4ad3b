#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive_reader.h"
#include "lzss.h"

void SilenceConsole() {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

std::vector<std::uint8_t> EncodeMemory(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> stream(MaxStreamSize(size));
    PrepareCoder(OpenMemoryStream(data, size), size, stream.data(), stream.size());
    Encode();
    std::fclose(infile);
    putMem = nullptr;
    // The bound is part of the contract: no stream is ever longer.
    if (static_cast<std::size_t>(encodeSize) > stream.size()) std::abort();
    stream.resize(static_cast<std::size_t>(encodeSize));
    return stream;
}

std::vector<std::uint8_t> DecodeMemory(const std::uint8_t* data, std::size_t size, std::size_t capacity,
                                       std::int64_t* decodedCount, bool* endsOnItem) {
    // Exactly `capacity` bytes on the heap, so that AddressSanitizer sees any
    // store past them.
    auto* block = static_cast<unsigned char*>(std::malloc(capacity == 0 ? 1 : capacity));
    // A fresh ring, as the extractor expands every entry, so that a stream
    // that read ring bytes before writing them shows up as a difference.  The
    // encoder's ring is put back afterwards: it carries into the next Encode.
    unsigned char carried[sizeof sharedTree.text_buf];
    std::memcpy(carried, sharedTree.text_buf, sizeof carried);
    std::memset(sharedTree.text_buf, 0, sizeof sharedTree.text_buf);
    PrepareCoder(OpenMemoryStream(data, size), size, block, capacity);
    *endsOnItem = Decode();
    std::fclose(infile);
    putMem = nullptr;
    std::memcpy(sharedTree.text_buf, carried, sizeof carried);
    *decodedCount = encodeSize;
    const std::size_t kept = std::min<std::size_t>(capacity, static_cast<std::size_t>(encodeSize));
    std::vector<std::uint8_t> decoded(block, block + kept);
    std::free(block);
    return decoded;
}
