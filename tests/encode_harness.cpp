#include "encode_harness.h"

#include <memory>

#include "lzss/lzss.h"

using namespace quarrin;

EncodeRun RunEncoder(void (*encoder)(Coder&), Coder& coder, const Bytes& input) {
    // One byte more than the bound, so an encoder that overshoots shows in
    // the stream's length instead of being cut off at the block.
    Bytes block(MaxStreamSize(input.size()) + 1);
    PrepareCoderForBytes(coder, input.data(), input.size(), block.data(), block.size());
    coder.console.buffered = true;
    coder.console.text.clear();
    encoder(coder);
    coder.putMem = nullptr;
    block.resize(static_cast<std::size_t>(coder.encodeSize));
    return {std::move(block), coder.console.text};
}

Bytes EncodeToStream(const Bytes& input) {
    const auto coder = std::make_unique<Coder>();
    return RunEncoder(Encode, *coder, input).stream;
}
