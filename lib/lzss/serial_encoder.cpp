#include "lzss/serial_encoder.h"

#include <cstdio>
#include <cstring>

namespace quarrin {

namespace {

using match_forest::InsertPosition;
using match_forest::RemoveNode;

// The serial encoder's view of its input block: the cursor lives in
// registers rather than in the coder, where every ring store (bytes may
// alias anything) would force it back to memory.
struct InputCursor {
    Coder& coder;
    const unsigned char* next;
    const unsigned char* end;

    explicit InputCursor(Coder& owner)
        : coder(owner),
          next(owner.inputBlock.data() + owner.inputNext),
          end(owner.inputBlock.data() + owner.inputEnd) {}

    // The next input byte, or EOF.
    int NextByte() {
        if (next == end) [[unlikely]] {
            const std::size_t got = ReadInput(coder, coder.inputBlock.data(), coder.inputBlock.size());
            if (got == 0) return EOF;
            next = coder.inputBlock.data();
            end = next + got;
        }
        return *next++;
    }
};

// Encode's step for each byte read: the oldest string leaves its tree and
// the byte takes its place in the ring (and in the mirror), one position on.
inline void SlideIn(MatchForest& forest, int& oldest, int& lookAheadStart, int byte) {
    RemoveNode(forest, oldest);
    forest.ring[oldest] = static_cast<unsigned char>(byte);
    if (oldest < MAX_MATCH - 1) forest.ring[oldest + RING_SIZE] = static_cast<unsigned char>(byte);
    oldest = (oldest + 1) & RING_MASK;
    lookAheadStart = (lookAheadStart + 1) & RING_MASK;
}

}  // namespace

void EncodeSerially(Coder& coder) {
    MatchForest& forest = coder.forest;
    GroupCoder groups(coder);
    InputCursor input(coder);
    EmptyForest(forest);
    int oldest = 0;
    int lookAheadStart = RING_START;
    // Only the spaces are refilled: look-ahead and mirror bytes keep what the
    // previous compression of this run left there.
    std::memset(forest.ring, ' ', RING_START);
    int lookAheadLeft = 0;
    int byte;
    while (lookAheadLeft < MAX_MATCH && (byte = input.NextByte()) != EOF)
        forest.ring[lookAheadStart + lookAheadLeft++] = static_cast<unsigned char>(byte);
    coder.bytesRead = static_cast<std::uint32_t>(lookAheadLeft);
    if (lookAheadLeft == 0) return;
    // The strings that start in the spaces are never an item's start.
    for (int i = 1; i <= MAX_MATCH; ++i) InsertPosition<false>(forest, lookAheadStart - i);
    InsertIntoForest(forest, lookAheadStart);
    do {
        const int lastItemLength =
            groups.PutItem(forest.matchPosition, forest.matchLength, lookAheadLeft, forest.ring[lookAheadStart]);
        // Only the last insertion of the item, where the next item starts, has
        // its match read.
        const int itemEnd = lastItemLength - 1;
        int i = 0;
        for (; i < itemEnd && (byte = input.NextByte()) != EOF; ++i) {
            SlideIn(forest, oldest, lookAheadStart, byte);
            InsertPosition<false>(forest, lookAheadStart);
        }
        if (i == itemEnd && (byte = input.NextByte()) != EOF) {
            SlideIn(forest, oldest, lookAheadStart, byte);
            InsertPosition<true>(forest, lookAheadStart);
            ++i;
        }
        coder.bytesRead += static_cast<std::uint32_t>(i);
        ReportProgress(coder);
        // End of input: slide the window over what is left of the look-ahead.
        for (; i < lastItemLength; ++i) {
            DeleteFromForest(forest, oldest);
            oldest = (oldest + 1) & RING_MASK;
            lookAheadStart = (lookAheadStart + 1) & RING_MASK;
            if (--lookAheadLeft == 0) continue;
            if (i == itemEnd)
                InsertIntoForest(forest, lookAheadStart);
            else
                InsertPosition<false>(forest, lookAheadStart);
        }
    } while (lookAheadLeft > 0);
    groups.Finish();
}

}  // namespace quarrin
