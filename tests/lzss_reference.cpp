#include "lzss_reference.h"

#include <cstring>

using namespace quarrin;

namespace reference {

ReferenceTree tree;

namespace {

constexpr int FIRST_ROOT = NIL_NODE + 1;  // rson[FIRST_ROOT + c] is the root for first byte c
constexpr int GROUP_BUFFER_SIZE = 1 + 8 * 2;

}  // namespace

void InitTree() {
    for (int root = FIRST_ROOT; root < FIRST_ROOT + 256; ++root) tree.rson[root] = NIL_NODE;
    for (int node = 0; node < RING_SIZE; ++node) tree.dad[node] = NIL_NODE;
}

void InsertNode(int r) {
    const unsigned char* key = &tree.text_buf[r];
    int cmp = 1;
    int p = FIRST_ROOT + key[0];
    tree.rson[r] = tree.lson[r] = NIL_NODE;
    tree.match_length = 0;
    for (;;) {
        if (cmp >= 0) {
            if (tree.rson[p] != NIL_NODE) {
                p = tree.rson[p];
            } else {
                tree.rson[p] = r;
                tree.dad[r] = p;
                return;
            }
        } else {
            if (tree.lson[p] != NIL_NODE) {
                p = tree.lson[p];
            } else {
                tree.lson[p] = r;
                tree.dad[r] = p;
                return;
            }
        }
        int i;
        for (i = 1; i < MAX_MATCH; ++i)
            if ((cmp = key[i] - tree.text_buf[p + i]) != 0) break;
        if (i > tree.match_length) {
            tree.match_position = p;
            if ((tree.match_length = i) >= MAX_MATCH) break;
        }
    }
    tree.dad[r] = tree.dad[p];
    tree.lson[r] = tree.lson[p];
    tree.rson[r] = tree.rson[p];
    tree.dad[tree.lson[p]] = r;
    tree.dad[tree.rson[p]] = r;
    if (tree.rson[tree.dad[p]] == p)
        tree.rson[tree.dad[p]] = r;
    else
        tree.lson[tree.dad[p]] = r;
    tree.dad[p] = NIL_NODE;
}

void DeleteNode(int p) {
    int q;
    if (tree.dad[p] == NIL_NODE) return;
    if (tree.rson[p] == NIL_NODE) {
        q = tree.lson[p];
    } else if (tree.lson[p] == NIL_NODE) {
        q = tree.rson[p];
    } else {
        q = tree.lson[p];
        if (tree.rson[q] != NIL_NODE) {
            do q = tree.rson[q];
            while (tree.rson[q] != NIL_NODE);
            tree.rson[tree.dad[q]] = tree.lson[q];
            tree.dad[tree.lson[q]] = tree.dad[q];
            tree.lson[q] = tree.lson[p];
            tree.dad[tree.lson[p]] = q;
        }
        tree.rson[q] = tree.rson[p];
        tree.dad[tree.rson[p]] = q;
    }
    tree.dad[q] = tree.dad[p];
    if (tree.rson[tree.dad[p]] == p)
        tree.rson[tree.dad[p]] = q;
    else
        tree.lson[tree.dad[p]] = q;
    tree.dad[p] = NIL_NODE;
}

void Encode(Coder& coder) {
    unsigned char group[GROUP_BUFFER_SIZE];
    InitTree();
    group[0] = 0;
    int groupSize = 1;
    unsigned char flagBit = 1;
    int s = 0;
    int r = RING_START;
    std::memset(tree.text_buf, ' ', RING_START);
    int len;
    int c;
    for (len = 0; len < MAX_MATCH && (c = ReadInputByte(coder)) != EOF; ++len)
        tree.text_buf[r + len] = static_cast<unsigned char>(c);
    if ((coder.bytesRead = static_cast<std::uint32_t>(len)) == 0) return;
    for (int i = 1; i <= MAX_MATCH; ++i) InsertNode(r - i);
    InsertNode(r);
    do {
        if (tree.match_length > len) tree.match_length = len;
        if (tree.match_length <= MATCH_THRESHOLD) {
            tree.match_length = 1;
            group[0] |= flagBit;
            group[groupSize++] = tree.text_buf[r];
        } else {
            group[groupSize++] = static_cast<unsigned char>(tree.match_position);
            group[groupSize++] = static_cast<unsigned char>(((tree.match_position >> 4) & 0xF0) |
                                                                  (tree.match_length - (MATCH_THRESHOLD + 1)));
        }
        if ((flagBit = static_cast<unsigned char>(flagBit << 1)) == 0) {
            for (int i = 0; i < groupSize; ++i) WriteStreamByte(coder, group[i]);
            coder.bytesWritten += static_cast<std::uint32_t>(groupSize);
            group[0] = 0;
            groupSize = flagBit = 1;
        }
        const int last_match_length = tree.match_length;
        int i;
        for (i = 0; i < last_match_length && (c = ReadInputByte(coder)) != EOF; ++i) {
            DeleteNode(s);
            tree.text_buf[s] = static_cast<unsigned char>(c);
            if (s < MAX_MATCH - 1) tree.text_buf[s + RING_SIZE] = static_cast<unsigned char>(c);
            s = (s + 1) & RING_MASK;
            r = (r + 1) & RING_MASK;
            InsertNode(r);
        }
        if ((coder.bytesRead += static_cast<std::uint32_t>(i)) > coder.nextProgressAt) {
            if (coder.progress) coder.progress(coder.bytesRead);
            coder.nextProgressAt += 1024;
        }
        while (i++ < last_match_length) {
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
    unsigned char* const text_buf = coder.tree.text_buf;
    std::memset(text_buf, ' ', RING_START);
    int r = RING_START;
    unsigned int flags = 0;  // flag byte below, a count of the group's items left above it
    bool groupHasItem = false;
    for (;;) {
        flags >>= 1;
        if ((flags & 0x100) == 0) {
            const int c = ReadInputByte(coder);
            if (c == EOF) return true;
            flags = static_cast<unsigned int>(c) | 0xFF00;
            groupHasItem = false;
        }
        if (flags & 1) {
            const int c = ReadInputByte(coder);
            if (c == EOF) return groupHasItem;
            WriteStreamByte(coder, static_cast<unsigned char>(c));
            text_buf[r] = static_cast<unsigned char>(c);
            r = (r + 1) & RING_MASK;
        } else {
            int i = ReadInputByte(coder);
            if (i == EOF) return groupHasItem;
            int j = ReadInputByte(coder);
            if (j == EOF) return false;
            i |= (j & 0xF0) << 4;
            j = (j & 0x0F) + MATCH_THRESHOLD;
            for (int k = 0; k <= j; ++k) {
                const unsigned char c = text_buf[(i + k) & RING_MASK];
                WriteStreamByte(coder, static_cast<unsigned char>(c));
                text_buf[r] = c;
                r = (r + 1) & RING_MASK;
            }
        }
        groupHasItem = true;
    }
}

}  // namespace reference
