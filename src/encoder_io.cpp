/*
 * Moves the encoder's bytes through shared globals: input is drawn from infile against inputLimit,
 * and full groups go to putMem or outfile until a final flush prints the totals.
 */
#include "encoder_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

std::size_t ReadInput(unsigned char* buffer, std::size_t size) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, inputLimit));
    const std::size_t got = wanted == 0 ? 0 : std::fread(buffer, 1, wanted, infile);
    // Kept at once, since later library calls may overwrite errno before the failure is reported.
    if (got < wanted && std::ferror(infile)) inputError = errno;
    inputLimit -= got;
    return got;
}

// One copy into the block while the group fits, otherwise through pchar,
// which counts the bytes that do not fit.
void GroupCoder::PutGroup() {
    if (putMem != nullptr && static_cast<std::uint64_t>(encodeSize) + code_buf_ptr <= putMemSize) {
        std::memcpy(putMem + encodeSize, code_buf, static_cast<std::size_t>(code_buf_ptr));
        encodeSize += code_buf_ptr;
    } else {
        for (int i = 0; i < code_buf_ptr; ++i) pchar(code_buf[i], outfile);
    }
    codesize += static_cast<std::uint32_t>(code_buf_ptr);
    // PutItem ORs flag bits into byte 0, so it must start at zero; items follow from index 1.
    code_buf[0] = 0;
    code_buf_ptr = 1;
    mask = 1;
}

void GroupCoder::Finish() {
    // At 1 the group holds no item, so no lone flag byte is written.
    if (code_buf_ptr > 1) PutGroup();
    std::printf("In : %ld bytes\n", static_cast<long>(textsize));
    std::printf("Out: %ld bytes\n", static_cast<long>(codesize));
    std::printf("Out/In: %.3f\n", static_cast<double>(codesize) / textsize);
}
