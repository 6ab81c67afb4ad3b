/*
 * Runs an encoder from memory to memory and builds the console text from what the coder reports.
 * RunEncoder prepares the coder, collects the running counts through a callback, then cuts the
 * coder's ties to its own locals before returning. The collected counts and the coder's statistics
 * then go through ConsoleText.
 */
#include "encode_harness.h"

#include <cstdio>
#include <memory>

using namespace quarrin;

Encoder EncodeWith(const EncodeTestOptions& forced) {
    // The options are captured by copy, since the default argument is a temporary that is gone
    // before the encoder runs.
    return [forced](Coder& coder) { Encode(coder, {}, &forced); };
}

namespace {

// One printf-style line.
template <typename... Values>
std::string Line(const char* format, Values... values) {
    char line[64];
    std::snprintf(line, sizeof line, format, values...);
    return line;
}

}  // namespace

std::string ConsoleText(const std::vector<std::uint64_t>& counts, const EncodeStatistics& statistics) {
    std::string text;
    for (const std::uint64_t count : counts) text += Line("%12ld\r", static_cast<long>(count));
    // Leaving here for an empty input also keeps the ratio below from dividing by zero.
    if (statistics.inputLength == 0) return text;
    text += Line("In : %ld bytes\n", static_cast<long>(statistics.inputLength));
    text += Line("Out: %ld bytes\n", static_cast<long>(statistics.streamLength));
    text += Line("Out/In: %.3f\n",
                       static_cast<double>(statistics.streamLength) / static_cast<double>(statistics.inputLength));
    return text;
}

EncodeRun RunEncoder(const Encoder& encoder, Coder& coder, const Bytes& input) {
    // One byte more than the bound, so an encoder that overshoots shows in
    // the stream's length instead of being cut off at the block.
    Bytes block(MaxStreamSize(input.size()) + 1);
    PrepareCoderForBytes(coder, input.data(), input.size(), block.data(), block.size());
    std::vector<std::uint64_t> counts;
    coder.progress = [&counts](std::uint64_t bytesRead) { counts.push_back(bytesRead); };
    encoder(coder);
    // The callback refers to the local counts and the block is about to be moved out, so neither
    // may stay in a coder that outlives this call.
    coder.progress = nullptr;
    coder.outputBlock = nullptr;
    block.resize(static_cast<std::size_t>(coder.outputSize));
    return {std::move(block), ConsoleText(counts, StatisticsOf(coder))};
}

Bytes EncodeToStream(const Bytes& input) {
    const auto coder = std::make_unique<Coder>();
    return RunEncoder(EncodeWith(), *coder, input).stream;
}
