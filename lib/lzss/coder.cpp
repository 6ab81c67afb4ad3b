#include "lzss/coder.h"

#include <algorithm>
#include <cstring>

#include "file_io.h"

namespace quarrin {

namespace {

constexpr int MIRRORED = MAX_MATCH - 1;  // ring positions 0..16 repeat after the ring
constexpr int LOOK_AHEAD_CARRY = RING_SIZE - RING_START;

}  // namespace

RingCarry CarryAfter(const RingCarry& before, const unsigned char* input, std::size_t size) {
    RingCarry after = before;
    // Look-ahead position RING_START + j holds the last byte k < size with
    // k = j modulo the ring; mirror position q the last k >= MAX_MATCH with
    // RING_START + k = q modulo the ring (bytes read before the ring wraps
    // are never mirrored).
    for (int j = 0; j < LOOK_AHEAD_CARRY; ++j) {
        if (static_cast<std::size_t>(j) >= size) break;
        const std::size_t k = j + (size - 1 - j) / RING_SIZE * RING_SIZE;
        after.bytes[static_cast<std::size_t>(j)] = input[k];
    }
    for (int q = 0; q < MIRRORED; ++q) {
        const std::size_t first = static_cast<std::size_t>(q + LOOK_AHEAD_CARRY);  // the first k that lands on q
        if (first >= size) break;
        const std::size_t k = first + (size - 1 - first) / RING_SIZE * RING_SIZE;
        after.bytes[static_cast<std::size_t>(LOOK_AHEAD_CARRY + q)] = input[k];
    }
    return after;
}

void PrepareCoder(Coder& coder, int input, std::uint64_t limit, unsigned char* block, std::size_t blockSize) {
    coder.inputDescriptor = input;
    coder.inputBytes = nullptr;
    coder.inputLimit = limit;
    coder.inputError = 0;
    coder.inputNext = coder.inputEnd = 0;
    coder.outputBlock = block;
    coder.outputBlockSize = blockSize;
    coder.outputSize = 0;
    coder.bytesRead = coder.bytesWritten = coder.nextProgressAt = 0;
}

void PrepareCoderForBytes(Coder& coder, const unsigned char* input, std::size_t size, unsigned char* block,
                          std::size_t blockSize) {
    PrepareCoder(coder, -1, size, block, blockSize);
    coder.inputBytes = input;
}

RingCarry TakeCarry(const Coder& coder) {
    RingCarry carry;
    std::memcpy(carry.bytes.data(), coder.forest.ring + RING_START, RingCarry::SIZE);
    return carry;
}

void LoadCarry(Coder& coder, const RingCarry& carry) {
    std::memcpy(coder.forest.ring + RING_START, carry.bytes.data(), RingCarry::SIZE);
}

void WriteStreamByte(Coder& coder, unsigned char byte) {
    if (coder.outputBlock != nullptr) {
        if (static_cast<std::uint64_t>(coder.outputSize) < coder.outputBlockSize)
            coder.outputBlock[coder.outputSize] = byte;
    }
    ++coder.outputSize;
}

std::size_t ReadInput(Coder& coder, unsigned char* buffer, std::size_t size) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, coder.inputLimit));
    if (wanted == 0) return 0;
    std::size_t got;
    if (coder.inputDescriptor >= 0) {
        got = ReadUpTo(coder.inputDescriptor, buffer, wanted, &coder.inputError);
    } else {
        std::memcpy(buffer, coder.inputBytes, wanted);
        coder.inputBytes += wanted;
        got = wanted;
    }
    coder.inputLimit -= got;
    return got;
}

// One copy into the block while the group fits, otherwise through
// WriteStreamByte, which counts the bytes that do not fit.
void GroupCoder::PutGroup() {
    if (coder.outputBlock != nullptr && static_cast<std::uint64_t>(coder.outputSize) + groupSize <= coder.outputBlockSize) {
        std::memcpy(coder.outputBlock + coder.outputSize, group, static_cast<std::size_t>(groupSize));
        coder.outputSize += groupSize;
    } else {
        for (int i = 0; i < groupSize; ++i) WriteStreamByte(coder, group[i]);
    }
    coder.bytesWritten += static_cast<std::uint32_t>(groupSize);
    group[0] = 0;
    groupSize = 1;
    flagBit = 1;
}

void GroupCoder::Finish() {
    if (groupSize > 1) PutGroup();
}

}  // namespace quarrin
