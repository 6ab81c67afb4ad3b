#include "lzss.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fatal.h"

MatchTree sharedTree;

std::FILE* infile;
std::uint64_t inputLimit;

unsigned char* putMem;
std::size_t putMemSize;
std::int64_t encodeSize;
std::FILE* outfile;

std::uint32_t textsize;
std::uint32_t codesize;
std::uint32_t printcount;

namespace {

constexpr int FIRST_ROOT = NIL_NODE + 1;  // rson[FIRST_ROOT + c] is the root for first byte c
constexpr int GROUP_BUFFER_SIZE = 1 + 8 * 2;

// One byte of `infile`, or EOF at its end or when inputLimit is spent.
int ReadInputByte() {
    if (inputLimit == 0) return EOF;
    const int c = std::getc(infile);
    if (c != EOF) --inputLimit;
    return c;
}

}  // namespace

void InitTree(MatchTree& tree) {
    for (int root = FIRST_ROOT; root < FIRST_ROOT + 256; ++root) tree.rson[root] = NIL_NODE;
    for (int node = 0; node < RING_SIZE; ++node) tree.dad[node] = NIL_NODE;
}

void InsertNode(MatchTree& tree, int r) {
    const unsigned char* key = &tree.text_buf[r];
    int cmp = 1;  // the first step from a root always goes right
    int p = FIRST_ROOT + key[0];
    tree.rson[r] = tree.lson[r] = NIL_NODE;
    tree.match_length = 0;
    for (;;) {
        int* child = cmp >= 0 ? &tree.rson[p] : &tree.lson[p];
        if (*child == NIL_NODE) {
            *child = r;
            tree.dad[r] = p;
            return;
        }
        p = *child;
        int i = 1;
        for (; i < MAX_MATCH; ++i) {
            cmp = key[i] - tree.text_buf[p + i];
            if (cmp != 0) break;
        }
        // Strictly longer only: of equally long matches, the one nearest the
        // root (met first) is kept.
        if (i > tree.match_length) {
            tree.match_position = p;
            tree.match_length = i;
            if (i >= MAX_MATCH) break;
        }
    }
    // A full-length match: r takes p's place, so no tree holds two equal keys.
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

void DeleteNode(MatchTree& tree, int p) {
    if (tree.dad[p] == NIL_NODE) return;
    int q;
    if (tree.rson[p] == NIL_NODE) {
        q = tree.lson[p];
    } else if (tree.lson[p] == NIL_NODE) {
        q = tree.rson[p];
    } else {
        // Both children: the in-order predecessor replaces p.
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

int pchar(int ch, std::FILE* stream) {
    if (putMem != nullptr) {
        if (static_cast<std::uint64_t>(encodeSize) < putMemSize) putMem[encodeSize] = static_cast<unsigned char>(ch);
    } else if (stream != nullptr) {
        std::putc(ch, stream);
    }
    ++encodeSize;
    return 1;
}

void Encode() {
    MatchTree& tree = sharedTree;
    unsigned char code_buf[GROUP_BUFFER_SIZE];
    InitTree(tree);
    code_buf[0] = 0;
    int code_buf_ptr = 1;
    unsigned char mask = 1;
    int s = 0;
    int r = RING_START;
    // Only the spaces are refilled: look-ahead and mirror bytes keep what the
    // previous compression of this run left there.
    std::memset(tree.text_buf, ' ', RING_START);
    int len = 0;
    int c;
    while (len < MAX_MATCH && (c = ReadInputByte()) != EOF) tree.text_buf[r + len++] = static_cast<unsigned char>(c);
    textsize = static_cast<std::uint32_t>(len);
    if (len == 0) return;
    for (int i = 1; i <= MAX_MATCH; ++i) InsertNode(tree, r - i);
    InsertNode(tree, r);
    do {
        // At the end of input the keys run past the data; never reach beyond it.
        if (tree.match_length > len) tree.match_length = len;
        if (tree.match_length <= MATCH_THRESHOLD) {
            tree.match_length = 1;
            code_buf[0] |= mask;
            code_buf[code_buf_ptr++] = tree.text_buf[r];
        } else {
            code_buf[code_buf_ptr++] = static_cast<unsigned char>(tree.match_position);
            code_buf[code_buf_ptr++] = static_cast<unsigned char>(((tree.match_position >> 4) & 0xF0) |
                                                                  (tree.match_length - (MATCH_THRESHOLD + 1)));
        }
        mask = static_cast<unsigned char>(mask << 1);
        if (mask == 0) {
            for (int i = 0; i < code_buf_ptr; ++i) pchar(code_buf[i], outfile);
            codesize += static_cast<std::uint32_t>(code_buf_ptr);
            code_buf[0] = 0;
            code_buf_ptr = 1;
            mask = 1;
        }
        const int last_match_length = tree.match_length;
        int i = 0;
        for (; i < last_match_length && (c = ReadInputByte()) != EOF; ++i) {
            DeleteNode(tree, s);
            tree.text_buf[s] = static_cast<unsigned char>(c);
            if (s < MAX_MATCH - 1) tree.text_buf[s + RING_SIZE] = static_cast<unsigned char>(c);
            s = (s + 1) & RING_MASK;
            r = (r + 1) & RING_MASK;
            InsertNode(tree, r);
        }
        textsize += static_cast<std::uint32_t>(i);
        if (textsize > printcount) {
            std::printf("%12ld\r", static_cast<long>(textsize));
            printcount += 1024;
        }
        // End of input: slide the window over what is left of the look-ahead.
        for (; i < last_match_length; ++i) {
            DeleteNode(tree, s);
            s = (s + 1) & RING_MASK;
            r = (r + 1) & RING_MASK;
            if (--len != 0) InsertNode(tree, r);
        }
    } while (len > 0);
    if (code_buf_ptr > 1) {
        for (int i = 0; i < code_buf_ptr; ++i) pchar(code_buf[i], outfile);
        codesize += static_cast<std::uint32_t>(code_buf_ptr);
    }
    std::printf("In : %ld bytes\n", static_cast<long>(textsize));
    std::printf("Out: %ld bytes\n", static_cast<long>(codesize));
    std::printf("Out/In: %.3f\n", static_cast<double>(codesize) / textsize);
}

bool Decode() {
    MatchTree& tree = sharedTree;
    std::memset(tree.text_buf, ' ', RING_START);
    int r = RING_START;
    unsigned int flags = 0;  // flag byte below, a count of the group's items left above it
    bool groupHasItem = false;
    for (;;) {
        flags >>= 1;
        if ((flags & 0x100) == 0) {
            const int c = ReadInputByte();
            if (c == EOF) return true;
            flags = static_cast<unsigned int>(c) | 0xFF00;
            groupHasItem = false;
        }
        if (flags & 1) {
            const int c = ReadInputByte();
            if (c == EOF) return groupHasItem;
            pchar(c, outfile);
            tree.text_buf[r] = static_cast<unsigned char>(c);
            r = (r + 1) & RING_MASK;
        } else {
            int i = ReadInputByte();
            if (i == EOF) return groupHasItem;
            int j = ReadInputByte();
            if (j == EOF) return false;
            i |= (j & 0xF0) << 4;
            j = (j & 0x0F) + MATCH_THRESHOLD;
            for (int k = 0; k <= j; ++k) {
                const unsigned char c = tree.text_buf[(i + k) & RING_MASK];
                pchar(c, outfile);
                tree.text_buf[r] = c;
                r = (r + 1) & RING_MASK;
            }
        }
        groupHasItem = true;
    }
}

unsigned char* EncodeFile(const char* path, int* size) {
    std::printf("\n\r");
    textsize = codesize = printcount = 0;
    encodeSize = 0;
    infile = std::fopen(path, "rb");
    if (infile == nullptr) FailOpen(path, errno);
    struct stat status;
    if (fstat(fileno(infile), &status) != 0) FailRead(path, errno);
    // The length as opened is what gets compressed, so a file that grows
    // meanwhile cannot push the stream past its block.
    const auto length = static_cast<std::uint64_t>(status.st_size);
    if (length > UINT32_MAX) FailRun("The file %s is too large to compress (4 GiB or more)! Lamer...\n", path);
    // A stream of n bytes is at most n + ceil(n / 8) bytes.
    putMemSize = length + (length + 7) / 8;
    putMem = static_cast<unsigned char*>(std::malloc(putMemSize == 0 ? 1 : putMemSize));
    if (putMem == nullptr) FailAllocation();
    *size = 0;
    inputLimit = length;
    Encode();
    if (std::ferror(infile)) FailRead(path, errno);
    if (encodeSize > INT32_MAX)
        FailRun("The compressed file %s is too large to record (2 GiB or more)! Lamer...\n", path);
    *size = static_cast<int>(encodeSize);
    std::fclose(infile);
    unsigned char* block = putMem;
    putMem = nullptr;  // the caller owns the block now
    return block;
}
