#include "lzss/coder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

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

void PrepareCoder(Coder& coder, std::FILE* in, std::uint64_t limit, unsigned char* block, std::size_t blockSize) {
    coder.infile = in;
    coder.inputBytes = nullptr;
    coder.inputLimit = limit;
    coder.inputError = 0;
    coder.putMem = block;
    coder.putMemSize = blockSize;
    coder.encodeSize = 0;
    coder.textsize = coder.codesize = coder.printcount = 0;
}

void PrepareCoderForBytes(Coder& coder, const unsigned char* input, std::size_t size, unsigned char* block,
                          std::size_t blockSize) {
    PrepareCoder(coder, nullptr, size, block, blockSize);
    coder.inputBytes = input;
}

RingCarry TakeCarry(const Coder& coder) {
    RingCarry carry;
    std::memcpy(carry.bytes.data(), coder.tree.text_buf + RING_START, RingCarry::SIZE);
    return carry;
}

void LoadCarry(Coder& coder, const RingCarry& carry) {
    std::memcpy(coder.tree.text_buf + RING_START, carry.bytes.data(), RingCarry::SIZE);
}

int pchar(Coder& coder, int ch, std::FILE* stream) {
    if (coder.putMem != nullptr) {
        if (static_cast<std::uint64_t>(coder.encodeSize) < coder.putMemSize)
            coder.putMem[coder.encodeSize] = static_cast<unsigned char>(ch);
    } else if (stream != nullptr) {
        std::putc(ch, stream);
    }
    ++coder.encodeSize;
    return 1;
}

std::size_t ReadInput(Coder& coder, unsigned char* buffer, std::size_t size) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, coder.inputLimit));
    if (wanted == 0) return 0;
    std::size_t got;
    if (coder.infile != nullptr) {
        got = std::fread(buffer, 1, wanted, coder.infile);
        if (got < wanted && std::ferror(coder.infile)) coder.inputError = errno;
    } else {
        std::memcpy(buffer, coder.inputBytes, wanted);
        coder.inputBytes += wanted;
        got = wanted;
    }
    coder.inputLimit -= got;
    return got;
}

int ReadInputByte(Coder& coder) {
    if (coder.inputLimit == 0) return EOF;
    if (coder.infile == nullptr) {
        --coder.inputLimit;
        return *coder.inputBytes++;
    }
    const int c = std::getc(coder.infile);
    if (c != EOF) --coder.inputLimit;
    return c;
}

// One copy into the block while the group fits, otherwise through pchar,
// which counts the bytes that do not fit.
void GroupCoder::PutGroup() {
    if (coder.putMem != nullptr && static_cast<std::uint64_t>(coder.encodeSize) + code_buf_ptr <= coder.putMemSize) {
        std::memcpy(coder.putMem + coder.encodeSize, code_buf, static_cast<std::size_t>(code_buf_ptr));
        coder.encodeSize += code_buf_ptr;
    } else {
        for (int i = 0; i < code_buf_ptr; ++i) pchar(coder, code_buf[i], coder.outfile);
    }
    coder.codesize += static_cast<std::uint32_t>(code_buf_ptr);
    code_buf[0] = 0;
    code_buf_ptr = 1;
    mask = 1;
}

void GroupCoder::Finish() {
    if (code_buf_ptr > 1) PutGroup();
}

}  // namespace quarrin
