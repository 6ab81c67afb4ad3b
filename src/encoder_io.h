// Encode's input and output, shared by the serial and the parallel encoder:
// reading `infile` a block at a time within inputLimit, assembling the items
// into groups for pchar, and the progress and statistics lines.
#ifndef QUARRIN_ENCODER_IO_H
#define QUARRIN_ENCODER_IO_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "lzss.h"

// Reads up to `size` bytes of `infile` into `buffer`, never more than
// inputLimit in all (which it counts down).  Returns how many; fewer only at
// the end of input or on a read error (which ferror(infile) tells).
std::size_t ReadInput(unsigned char* buffer, std::size_t size);

// The group being assembled: a flag byte and up to eight items, passed to
// pchar (and counted in codesize) as soon as it is full.
struct GroupCoder {
    static constexpr int GROUP_BUFFER_SIZE = 1 + 8 * 2;
    unsigned char code_buf[GROUP_BUFFER_SIZE] = {0};
    int code_buf_ptr = 1;
    unsigned char mask = 1;

    // Appends the item that starts at the look-ahead: a reference for a
    // match of match_length at match_position, cut first to the `len` bytes
    // of look-ahead, or the `literal` when that leaves MATCH_THRESHOLD or
    // less.  Returns the item's length (1 for a literal).
    int PutItem(int match_position, int match_length, int len, unsigned char literal) {
        // At the end of input the keys run past the data; never reach beyond it.
        if (match_length > len) match_length = len;
        if (match_length <= MATCH_THRESHOLD) {
            match_length = 1;
            code_buf[0] |= mask;
            code_buf[code_buf_ptr++] = literal;
        } else {
            code_buf[code_buf_ptr++] = static_cast<unsigned char>(match_position);
            code_buf[code_buf_ptr++] =
                static_cast<unsigned char>(((match_position >> 4) & 0xF0) | (match_length - (MATCH_THRESHOLD + 1)));
        }
        mask = static_cast<unsigned char>(mask << 1);
        if (mask == 0) PutGroup();
        return match_length;
    }

    // After the last item: passes a partly filled group on, then prints the
    // three statistics lines.
    void Finish();

private:
    void PutGroup();
};

// After an item: prints the progress line when textsize has passed printcount
// (which then moves on by 1024).
inline void ReportProgress() {
    constexpr std::uint32_t PROGRESS_STEP = 1024;
    if (textsize > printcount) {
        std::printf("%12ld\r", static_cast<long>(textsize));
        printcount += PROGRESS_STEP;
    }
}

#endif  // QUARRIN_ENCODER_IO_H
