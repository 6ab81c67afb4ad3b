/*
 * Compresses and expands LZSS streams, in groups of up to eight items behind a flag byte. Encode
 * slides a ring over the input and keeps its positions in binary search trees, one for each first
 * byte. InsertNode does two jobs in one descent: it adds a position and leaves the longest match
 * found in tree.matchPosition and tree.matchLength, which Encode then codes. DeleteNode takes a
 * position out before its byte is overwritten. Decode needs no trees and replays the items on the
 * coder's ring. Encode works on the one shared tree, so two compressions must not overlap.
 */
#include "lzss_reference.h"

#include <cstdio>
#include <cstring>

using namespace quarrin;

namespace reference {

ReferenceTree tree;

namespace {

constexpr int FIRST_ROOT = NIL_NODE + 1;  // rightChild[FIRST_ROOT + c] is the root for first byte c
// The largest group is a flag byte and eight two-byte pairs, 17 bytes.
constexpr int GROUP_BUFFER_SIZE = 1 + 8 * 2;
// A file's input is read this much at a time.
constexpr std::size_t BYTE_INPUT_BLOCK = 64 * 1024;

// One byte of the coder's input, or EOF at its end: a file's bytes come
// through the coder's input block.
int ReadInputByte(Coder& coder) {
    // A negative descriptor means input from memory, where inputLimit counts the bytes left.
    if (coder.inputDescriptor < 0) {
        if (coder.inputLimit == 0) return EOF;
        --coder.inputLimit;
        return *coder.inputBytes++;
    }
    if (coder.inputNext == coder.inputEnd) {
        if (coder.inputBlock.size() < BYTE_INPUT_BLOCK) coder.inputBlock.resize(BYTE_INPUT_BLOCK);
        coder.inputNext = 0;
        coder.inputEnd = ReadInput(coder, coder.inputBlock.data(), coder.inputBlock.size());
        if (coder.inputEnd == 0) return EOF;
    }
    return coder.inputBlock[coder.inputNext++];
}

}  // namespace

// Child links of ring nodes are left stale, since InsertNode sets them. A NIL_NODE parent marks a
// position as not in a tree.
void InitTree() {
    for (int root = FIRST_ROOT; root < FIRST_ROOT + 256; ++root) tree.rightChild[root] = NIL_NODE;
    for (int node = 0; node < RING_SIZE; ++node) tree.parent[node] = NIL_NODE;
}

void InsertNode(int r) {
    const unsigned char* key = &tree.ring[r];
    // A root has only a right child, so the descent must begin as if the key were greater.
    int cmp = 1;
    int p = FIRST_ROOT + key[0];
    tree.rightChild[r] = tree.leftChild[r] = NIL_NODE;
    tree.matchLength = 0;
    for (;;) {
        if (cmp >= 0) {
            if (tree.rightChild[p] != NIL_NODE) {
                p = tree.rightChild[p];
            } else {
                tree.rightChild[p] = r;
                tree.parent[r] = p;
                return;
            }
        } else {
            if (tree.leftChild[p] != NIL_NODE) {
                p = tree.leftChild[p];
            } else {
                tree.leftChild[p] = r;
                tree.parent[r] = p;
                return;
            }
        }
        int i;
        // Byte 0 is equal already, because the tree was chosen by it.
        for (i = 1; i < MAX_MATCH; ++i)
            if ((cmp = key[i] - tree.ring[p + i]) != 0) break;
        // Being strict, this keeps the first of equally long matches met on the way down.
        if (i > tree.matchLength) {
            tree.matchPosition = p;
            if ((tree.matchLength = i) >= MAX_MATCH) break;
        }
    }
    // All MAX_MATCH bytes agree, so r takes over p's place and links. No two nodes hold equal
    // keys, and the newer position stays in the ring longer.
    tree.parent[r] = tree.parent[p];
    tree.leftChild[r] = tree.leftChild[p];
    tree.rightChild[r] = tree.rightChild[p];
    tree.parent[tree.leftChild[p]] = r;
    tree.parent[tree.rightChild[p]] = r;
    // The right link is tested first: a parent that is a root always matches here, and leftChild
    // has no entries for roots.
    if (tree.rightChild[tree.parent[p]] == p)
        tree.rightChild[tree.parent[p]] = r;
    else
        tree.leftChild[tree.parent[p]] = r;
    tree.parent[p] = NIL_NODE;
}

void DeleteNode(int p) {
    int q;
    // Encode deletes positions that were never inserted or were replaced by an equal key; those
    // end here.
    if (tree.parent[p] == NIL_NODE) return;
    if (tree.rightChild[p] == NIL_NODE) {
        q = tree.leftChild[p];
    } else if (tree.leftChild[p] == NIL_NODE) {
        q = tree.rightChild[p];
    } else {
        // With two children, the replacement is the largest node of the left subtree, which keeps
        // the order. If the left child has no right child, it is that node and keeps its own left
        // subtree.
        q = tree.leftChild[p];
        if (tree.rightChild[q] != NIL_NODE) {
            do q = tree.rightChild[q];
            while (tree.rightChild[q] != NIL_NODE);
            tree.rightChild[tree.parent[q]] = tree.leftChild[q];
            tree.parent[tree.leftChild[q]] = tree.parent[q];
            tree.leftChild[q] = tree.leftChild[p];
            tree.parent[tree.leftChild[p]] = q;
        }
        tree.rightChild[q] = tree.rightChild[p];
        tree.parent[tree.rightChild[p]] = q;
    }
    tree.parent[q] = tree.parent[p];
    if (tree.rightChild[tree.parent[p]] == p)
        tree.rightChild[tree.parent[p]] = q;
    else
        tree.leftChild[tree.parent[p]] = q;
    tree.parent[p] = NIL_NODE;
}

void Encode(Coder& coder) {
    unsigned char group[GROUP_BUFFER_SIZE];
    InitTree();
    group[0] = 0;
    int groupSize = 1;
    unsigned char flagBit = 1;
    int s = 0;
    int r = RING_START;
    std::memset(tree.ring, ' ', RING_START);
    int len;
    int c;
    for (len = 0; len < MAX_MATCH && (c = ReadInputByte(coder)) != EOF; ++len)
        tree.ring[r + len] = static_cast<unsigned char>(c);
    if ((coder.bytesRead = static_cast<std::uint32_t>(len)) == 0) return;
    // These strings start in the spaces before the input, so leading spaces can match at once.
    // InsertNode(r) comes last because the match it leaves is the one coded first.
    for (int i = 1; i <= MAX_MATCH; ++i) InsertNode(r - i);
    InsertNode(r);
    do {
        // Near the end of input, a key runs on into old ring bytes, which must not count as
        // matched.
        if (tree.matchLength > len) tree.matchLength = len;
        if (tree.matchLength <= MATCH_THRESHOLD) {
            tree.matchLength = 1;
            group[0] |= flagBit;
            group[groupSize++] = tree.ring[r];
        } else {
            group[groupSize++] = static_cast<unsigned char>(tree.matchPosition);
            // Position 0x5A3 with length MATCH_THRESHOLD + 4 gives the bytes 0xA3 and 0x53: the
            // high nibble holds position bits 8 to 11, the low one the length less MATCH_THRESHOLD
            // + 1.
            group[groupSize++] = static_cast<unsigned char>(((tree.matchPosition >> 4) & 0xF0) |
                                                                  (tree.matchLength - (MATCH_THRESHOLD + 1)));
        }
        // After the eighth item, 0x80 shifted left is cut to 0, which marks the group as full.
        if ((flagBit = static_cast<unsigned char>(flagBit << 1)) == 0) {
            for (int i = 0; i < groupSize; ++i) WriteStreamByte(coder, group[i]);
            coder.bytesWritten += static_cast<std::uint32_t>(groupSize);
            group[0] = 0;
            groupSize = flagBit = 1;
        }
        // Saved because each InsertNode below overwrites tree.matchLength.
        const int lastItemLength = tree.matchLength;
        int i;
        for (i = 0; i < lastItemLength && (c = ReadInputByte(coder)) != EOF; ++i) {
            DeleteNode(s);
            tree.ring[s] = static_cast<unsigned char>(c);
            // The ring's first bytes are repeated past its end, so InsertNode can compare a key
            // without wrapping.
            if (s < MAX_MATCH - 1) tree.ring[s + RING_SIZE] = static_cast<unsigned char>(c);
            s = (s + 1) & RING_MASK;
            r = (r + 1) & RING_MASK;
            InsertNode(r);
        }
        if ((coder.bytesRead += static_cast<std::uint32_t>(i)) > coder.nextProgressAt) {
            if (coder.progress) coder.progress(coder.bytesRead);
            coder.nextProgressAt += 1024;
        }
        // Input ran out within the item: the remaining steps still slide the window, but len
        // shrinks. For a 5-byte item with 2 bytes read, three steps run here.
        while (i++ < lastItemLength) {
            DeleteNode(s);
            s = (s + 1) & RING_MASK;
            r = (r + 1) & RING_MASK;
            if (--len) InsertNode(r);
        }
    } while (len > 0);
    if (groupSize > 1) {
        for (int i = 0; i < groupSize; ++i) WriteStreamByte(coder, group[i]);
        coder.bytesWritten += static_cast<std::uint32_t>(groupSize);
    }
}

bool Decode(Coder& coder) {
    unsigned char* const ring = coder.forest.ring;
    std::memset(ring, ' ', RING_START);
    int r = RING_START;
    unsigned int flags = 0;  // flag byte below, a count of the group's items left above it
    bool groupHasItem = false;
    for (;;) {
        flags >>= 1;
        if ((flags & 0x100) == 0) {
            const int c = ReadInputByte(coder);
            if (c == EOF) return true;
            // The high byte counts items: bit 8 stays set through seven shifts and is clear at the
            // eighth, which fetches the next flag byte.
            flags = static_cast<unsigned int>(c) | 0xFF00;
            groupHasItem = false;
        }
        if (flags & 1) {
            const int c = ReadInputByte(coder);
            // Input may end between items, but a flag byte with no item after it, or half a pair,
            // makes the result false.
            if (c == EOF) return groupHasItem;
            WriteStreamByte(coder, static_cast<unsigned char>(c));
            ring[r] = static_cast<unsigned char>(c);
            r = (r + 1) & RING_MASK;
        } else {
            int i = ReadInputByte(coder);
            if (i == EOF) return groupHasItem;
            int j = ReadInputByte(coder);
            if (j == EOF) return false;
            i |= (j & 0xF0) << 4;
            j = (j & 0x0F) + MATCH_THRESHOLD;
            // Runs j + 1 times, MATCH_THRESHOLD + 1 at least. Going byte by byte matters where
            // source and target overlap: a pair pointing at r - 1 repeats the last byte.
            for (int k = 0; k <= j; ++k) {
                const unsigned char c = ring[(i + k) & RING_MASK];
                WriteStreamByte(coder, static_cast<unsigned char>(c));
                ring[r] = c;
                r = (r + 1) & RING_MASK;
            }
        }
        groupHasItem = true;
    }
}

}  // namespace reference
