#include "lzss.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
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
constexpr std::size_t INPUT_BLOCK_SIZE = 64 * 1024;
constexpr int WORD_BYTES = 8;
constexpr int BITS_PER_BYTE = 8;
constexpr int LAST_KEY_BYTE = MAX_MATCH - 1;

// One byte of `infile`, or EOF at its end or when inputLimit is spent.
int ReadInputByte() {
    if (inputLimit == 0) return EOF;
    const int c = std::getc(infile);
    if (c != EOF) --inputLimit;
    return c;
}

// Encode's input, read from `infile` a block at a time (at most inputLimit
// bytes in all) instead of one getc per byte.
struct InputBlock {
    unsigned char bytes[INPUT_BLOCK_SIZE];
    std::size_t next = 0;
    std::size_t end = 0;
};
InputBlock encodeInput;

bool RefillInput(InputBlock& in) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(INPUT_BLOCK_SIZE, inputLimit));
    in.next = 0;
    in.end = wanted == 0 ? 0 : std::fread(in.bytes, 1, wanted, infile);
    inputLimit -= in.end;
    return in.end != 0;
}

inline int NextInputByte(InputBlock& in) {
    if (in.next == in.end && !RefillInput(in)) return EOF;
    return in.bytes[in.next++];
}

inline std::uint64_t ByteSwap(std::uint64_t word) {
#if defined(__GNUC__)
    return __builtin_bswap64(word);
#else
    word = (word & 0x00000000FFFFFFFFull) << 32 | word >> 32;
    word = (word & 0x0000FFFF0000FFFFull) << 16 | (word >> 16 & 0x0000FFFF0000FFFFull);
    return (word & 0x00FF00FF00FF00FFull) << 8 | (word >> 8 & 0x00FF00FF00FF00FFull);
#endif
}

// Eight bytes as one number that orders as the bytes do, the first byte most
// significant: two such words differ first where the bytes first differ.
inline std::uint64_t LoadBigEndian(const unsigned char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = ByteSwap(word);
    return word;
}

// How many leading bytes two different big-endian words share.
inline int CommonLeadingBytes(std::uint64_t a, std::uint64_t b) { return std::countl_zero(a ^ b) / BITS_PER_BYTE; }

// `whenTrue` if `condition`, else `whenFalse`, without a branch (which
// would be mispredicted about half the time here); compilers turn the plain
// conditional into a branch, so x86-64 gets a conditional move by hand.
template <typename T>
inline T SelectWithoutBranch(bool condition, T whenTrue, T whenFalse) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
#if defined(__x86_64__) && defined(__GNUC__)
    asm("test %[condition], %[condition]\n\tcmovne %[whenTrue], %[result]"
        : [result] "+r"(whenFalse)
        : [whenTrue] "r"(whenTrue), [condition] "r"(static_cast<unsigned>(condition))
        : "cc");
    return whenFalse;
#else
    const T mask = static_cast<T>(-static_cast<T>(condition));
    return static_cast<T>(whenFalse ^ ((whenFalse ^ whenTrue) & mask));
#endif
}

// A key's bytes 1..17 in the form the descent compares: bytes 1..8 and 9..16
// as big-endian words, byte 17 alone in the top byte of a third word (byte 0
// is the tree's, shared by all).
struct KeyWords {
    std::uint64_t head;
    std::uint64_t middle;
    std::uint64_t last;
};

constexpr int LAST_BYTE_SHIFT = 64 - BITS_PER_BYTE;

inline std::uint64_t LoadHead(const MatchTree& tree, std::size_t position) {
    return LoadBigEndian(&tree.text_buf[position + 1]);
}

inline KeyWords LoadKey(const MatchTree& tree, std::size_t position) {
    const unsigned char* key = &tree.text_buf[position];
    return {LoadBigEndian(key + 1), LoadBigEndian(key + 1 + WORD_BYTES),
            std::uint64_t{key[LAST_KEY_BYTE]} << LAST_BYTE_SHIFT};
}

// The first pair of words in which a key and a node differ.  They order as
// the key and the node do, and the key shares `before` bytes with the node
// ahead of them.
struct Difference {
    std::uint64_t key;
    std::uint64_t node;
    int before;
    bool KeyIsGreater() const { return key > node; }
    int MatchLength() const { return before + CommonLeadingBytes(key, node); }
};

// Compares `key` with the node at p, whose head word is loaded already.
// Returns false when all MAX_MATCH bytes agree.  Most keys differ in the
// head, so the other words are only loaded when needed.
inline bool FindDifference(const MatchTree& tree, const KeyWords& key, std::size_t p, std::uint64_t nodeHead,
                           Difference& difference) {
    if (key.head != nodeHead) [[likely]] {
        difference = {key.head, nodeHead, 1};
        return true;
    }
    const std::uint64_t nodeMiddle = LoadBigEndian(&tree.text_buf[p + 1 + WORD_BYTES]);
    if (key.middle != nodeMiddle) {
        difference = {key.middle, nodeMiddle, 1 + WORD_BYTES};
        return true;
    }
    const std::uint64_t nodeLast = std::uint64_t{tree.text_buf[p + LAST_KEY_BYTE]} << LAST_BYTE_SHIFT;
    difference = {key.last, nodeLast, LAST_KEY_BYTE};
    return key.last != nodeLast;
}

// The child the key goes to, and its head word: the right ones when the key
// is greater, else the left ones.  On x86-64 the comparison feeds two
// conditional moves directly, the shortest path from one level to the next.
inline void StepDown(const Difference& difference, std::size_t left, std::size_t right, std::uint64_t leftHead,
                     std::uint64_t rightHead, std::size_t& child, std::uint64_t& childHead) {
#if defined(__x86_64__) && defined(__GNUC__)
    child = left;
    childHead = leftHead;
    asm("cmp %[node], %[key]\n\tcmova %[right], %[child]\n\tcmova %[rightHead], %[childHead]"
        : [child] "+r"(child), [childHead] "+r"(childHead)
        : [key] "r"(difference.key), [node] "r"(difference.node), [right] "r"(right), [rightHead] "r"(rightHead)
        : "cc");
#else
    const bool greater = difference.KeyIsGreater();
    child = greater ? right : left;
    childHead = greater ? rightHead : leftHead;
#endif
}

// The left or the right link of `parent` (a node or a root slot), picked
// without a branch: which one it is depends on the data.
inline std::uint16_t& ChildLink(MatchTree& tree, std::size_t parent, bool right) {
    const auto leftLink = reinterpret_cast<std::uintptr_t>(&tree.lson[parent]);
    const auto rightLink = reinterpret_cast<std::uintptr_t>(&tree.rson[parent]);
    return *reinterpret_cast<std::uint16_t*>(SelectWithoutBranch(right, rightLink, leftLink));
}

// r takes the place of p, whose key equals its own, and p leaves the tree.
void ReplaceNode(MatchTree& tree, std::size_t p, std::size_t r) {
    tree.dad[r] = tree.dad[p];
    tree.lson[r] = tree.lson[p];
    tree.rson[r] = tree.rson[p];
    tree.dad[tree.lson[p]] = static_cast<std::uint16_t>(r);
    tree.dad[tree.rson[p]] = static_cast<std::uint16_t>(r);
    const std::size_t parent = tree.dad[p];
    // The root slot only ever uses rson, so when rson does not hold p it is
    // a node's lson that does.
    ChildLink(tree, parent, tree.rson[parent] == p) = static_cast<std::uint16_t>(r);
    tree.dad[p] = NIL_NODE;
}

// Beyond this depth a tree has grown into a chain, where every step goes
// the same way: there a plain branching descent, which the processor
// predicts and runs ahead on, beats the conditional moves.
constexpr int CHAIN_DEPTH = 32;

// The longest match met on the way down: strictly longer only, so of equally
// long matches the one nearest the root (met first) is kept.
struct BestMatch {
    int length = 0;
    std::size_t position = 0;
    void Offer(int i, std::size_t p) {
        const bool longer = i > length;
        length = SelectWithoutBranch(longer, i, length);
        position = SelectWithoutBranch(longer, p, position);
    }
};

// InsertNode's descent.  With REPORT_MATCH false it only places r (and
// replaces an equal key), for insertions whose match the encoder never reads.
// Inlined into Encode's loop, as is DeleteNode's body: the calls cost more
// than the shallow trees' work.
template <bool REPORT_MATCH>
[[gnu::always_inline]] inline void InsertPosition(MatchTree& tree, std::size_t r) {
    const KeyWords key = LoadKey(tree, r);
    tree.lson[r] = tree.rson[r] = NIL_NODE;
    BestMatch best;
    std::size_t p = FIRST_ROOT + tree.text_buf[r];
    std::size_t next = tree.rson[p];  // the first step from a root always goes right
    Difference difference{1, 0, 0};   // as if greater, for the root
    std::uint64_t nextHead = LoadHead(tree, next);
    int depth = 0;
    for (; next != NIL_NODE && depth < CHAIN_DEPTH; ++depth) {
        p = next;
        const std::uint64_t nodeHead = nextHead;
        // Both children and their head words are fetched before this level's
        // comparison is done: the next level does not wait for the loads.
        const std::size_t left = tree.lson[p];
        const std::size_t right = tree.rson[p];
        const std::uint64_t leftHead = LoadHead(tree, left);
        const std::uint64_t rightHead = LoadHead(tree, right);
        const bool differs = FindDifference(tree, key, p, nodeHead, difference);
        if constexpr (REPORT_MATCH) best.Offer(differs ? difference.MatchLength() : MAX_MATCH, p);
        if (!differs) break;
        StepDown(difference, left, right, leftHead, rightHead, next, nextHead);
    }
    for (; next != NIL_NODE; next = (difference.KeyIsGreater() ? tree.rson : tree.lson)[p]) {
        p = next;
        const bool differs = FindDifference(tree, key, p, LoadHead(tree, p), difference);
        if constexpr (REPORT_MATCH) best.Offer(differs ? difference.MatchLength() : MAX_MATCH, p);
        if (!differs) break;
    }
    if (next != NIL_NODE) {
        // A full-length match: r takes p's place, so no tree holds two equal keys.
        ReplaceNode(tree, p, r);
        tree.match_position = static_cast<int>(p);
        tree.match_length = MAX_MATCH;
        return;
    }
    ChildLink(tree, p, difference.KeyIsGreater()) = static_cast<std::uint16_t>(r);
    tree.dad[r] = static_cast<std::uint16_t>(p);
    if constexpr (REPORT_MATCH) {
        tree.match_position = static_cast<int>(best.position);
        tree.match_length = best.length;
    }
}

// DeleteNode's body.
[[gnu::always_inline]] inline void RemoveNode(MatchTree& tree, int p) {
    const int parent = tree.dad[p];
    if (parent == NIL_NODE) return;
    const int left = tree.lson[p];
    const int right = tree.rson[p];
    int q;
    if (left == NIL_NODE || right == NIL_NODE) {
        // At most one child: it (or NIL_NODE) replaces p, without a branch.
        q = left + right - NIL_NODE;
    } else {
        // Both children: the in-order predecessor replaces p.
        q = left;
        if (tree.rson[q] != NIL_NODE) {
            do q = tree.rson[q];
            while (tree.rson[q] != NIL_NODE);
            tree.rson[tree.dad[q]] = tree.lson[q];
            tree.dad[tree.lson[q]] = tree.dad[q];
            tree.lson[q] = static_cast<std::uint16_t>(left);
            tree.dad[left] = static_cast<std::uint16_t>(q);
        }
        tree.rson[q] = static_cast<std::uint16_t>(right);
        tree.dad[right] = static_cast<std::uint16_t>(q);
    }
    tree.dad[q] = static_cast<std::uint16_t>(parent);
    // As in ReplaceNode: a root slot holds p in rson.
    ChildLink(tree, static_cast<std::size_t>(parent), tree.rson[parent] == p) = static_cast<std::uint16_t>(q);
    tree.dad[p] = NIL_NODE;
}

// Encode's step for each byte read: the oldest string leaves its tree and
// the byte takes its place in the ring (and in the mirror), one position on.
inline void SlideIn(MatchTree& tree, int& s, int& r, int c) {
    RemoveNode(tree, s);
    tree.text_buf[s] = static_cast<unsigned char>(c);
    if (s < MAX_MATCH - 1) tree.text_buf[s + RING_SIZE] = static_cast<unsigned char>(c);
    s = (s + 1) & RING_MASK;
    r = (r + 1) & RING_MASK;
}

// Passes a finished group to the sink: one copy while it fits in the block,
// otherwise through pchar, which counts the bytes that do not fit.
void PutGroup(const unsigned char* group, int count) {
    if (putMem != nullptr && static_cast<std::uint64_t>(encodeSize) + count <= putMemSize) {
        std::memcpy(putMem + encodeSize, group, static_cast<std::size_t>(count));
        encodeSize += count;
    } else {
        for (int i = 0; i < count; ++i) pchar(group[i], outfile);
    }
    codesize += static_cast<std::uint32_t>(count);
}

}  // namespace

void InitTree(MatchTree& tree) {
    for (int root = FIRST_ROOT; root < FIRST_ROOT + 256; ++root) tree.rson[root] = NIL_NODE;
    for (int node = 0; node < RING_SIZE; ++node) tree.dad[node] = NIL_NODE;
}

void InsertNode(MatchTree& tree, int r) { InsertPosition<true>(tree, r); }

void DeleteNode(MatchTree& tree, int p) { RemoveNode(tree, p); }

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
    InputBlock& input = encodeInput;
    input.next = input.end = 0;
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
    while (len < MAX_MATCH && (c = NextInputByte(input)) != EOF) tree.text_buf[r + len++] = static_cast<unsigned char>(c);
    textsize = static_cast<std::uint32_t>(len);
    if (len == 0) return;
    // The strings that start in the spaces are never an item's start.
    for (int i = 1; i <= MAX_MATCH; ++i) InsertPosition<false>(tree, r - i);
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
            PutGroup(code_buf, code_buf_ptr);
            code_buf[0] = 0;
            code_buf_ptr = 1;
            mask = 1;
        }
        const int last_match_length = tree.match_length;
        // Only the last insertion of the item, where the next item starts, has
        // its match read.
        const int item_end = last_match_length - 1;
        int i = 0;
        for (; i < item_end && (c = NextInputByte(input)) != EOF; ++i) {
            SlideIn(tree, s, r, c);
            InsertPosition<false>(tree, r);
        }
        if (i == item_end && (c = NextInputByte(input)) != EOF) {
            SlideIn(tree, s, r, c);
            InsertNode(tree, r);
            ++i;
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
            if (--len == 0) continue;
            if (i == item_end)
                InsertNode(tree, r);
            else
                InsertPosition<false>(tree, r);
        }
    } while (len > 0);
    if (code_buf_ptr > 1) PutGroup(code_buf, code_buf_ptr);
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
