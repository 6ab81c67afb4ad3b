#include "encode_harness.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "lzss.h"

EncodeRun RunEncoder(void (*encoder)(), const Bytes& input) {
    infile = OpenBytes(input);
    inputLimit = UINT64_MAX;
    textsize = codesize = printcount = 0;
    // One byte more than the bound, so an encoder that overshoots shows in
    // the stream's length instead of being cut off at the block.
    Bytes block(input.size() + (input.size() + 7) / 8 + 1);
    putMem = block.data();
    putMemSize = block.size();
    encodeSize = 0;
    testing::internal::CaptureStdout();
    encoder();
    EncodeRun run{{}, testing::internal::GetCapturedStdout()};
    std::fclose(infile);
    putMem = nullptr;
    block.resize(static_cast<std::size_t>(encodeSize));
    run.stream = std::move(block);
    return run;
}
