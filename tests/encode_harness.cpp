#include "encode_harness.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "lzss.h"

EncodeRun RunEncoder(void (*encoder)(), const Bytes& input) {
    // One byte more than the bound, so an encoder that overshoots shows in
    // the stream's length instead of being cut off at the block.
    Bytes block(MaxStreamSize(input.size()) + 1);
    PrepareCoder(OpenBytes(input), UINT64_MAX, block.data(), block.size());
    testing::internal::CaptureStdout();
    encoder();
    EncodeRun run{{}, testing::internal::GetCapturedStdout()};
    std::fclose(infile);
    putMem = nullptr;
    block.resize(static_cast<std::size_t>(encodeSize));
    run.stream = std::move(block);
    return run;
}
