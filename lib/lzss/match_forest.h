// The ring buffer and its match trees: a 4096-byte ring of the bytes last
// seen and a forest of 256 binary search trees over it, one per first byte,
// whose nodes are ring positions and whose keys are the MAX_MATCH bytes that
// start there.  Inserting a position finds, on the way down, the longest
// string already in its tree that agrees with it.
//
// EmptyForest, InsertIntoForest and DeleteFromForest are the routines; the encoders run
// the same routines in the inlined form of namespace match_forest below: keys
// compared eight bytes at a time, and the way down picked with conditional
// moves.
#ifndef QUARRIN_LZSS_MATCH_FOREST_H
#define QUARRIN_LZSS_MATCH_FOREST_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quarrin {

inline constexpr int RING_SIZE = 4096;
inline constexpr int MAX_MATCH = 18;
inline constexpr int MATCH_THRESHOLD = 2;  // matches this short or shorter go out as literals
inline constexpr int NIL_NODE = RING_SIZE;
inline constexpr int RING_MASK = RING_SIZE - 1;
inline constexpr int RING_START = RING_SIZE - MAX_MATCH;  // 4078: the first write position
inline constexpr int KEY_HASH_BITS = 12;

// The ring and its forest of 256 trees.  A node is a ring position; its key
// is the MAX_MATCH bytes that start there.  Element NIL_NODE of leftChild,
// rightChild and parent is a scratch slot that stores through absent links
// land in; rightChild[NIL_NODE + 1 + c] is the root of the tree for first
// byte c.  Links are 16-bit, so the whole structure stays in the first-level
// cache.
struct MatchForest {
    // Positions RING_SIZE.. mirror 0..16, so every key is one run of memory.
    unsigned char ring[RING_SIZE + MAX_MATCH - 1];
    // leftChild is as long as rightChild so that relinking may form the
    // address of a root slot's leftChild without branching; a root's
    // leftChild is never read.
    std::uint16_t leftChild[RING_SIZE + 1 + 256];
    std::uint16_t rightChild[RING_SIZE + 1 + 256];
    std::uint16_t parent[RING_SIZE + 1];
    // For each hash of a key, the position last inserted with such a key:
    // where the tree most likely holds a key equal to a new one (only a hint,
    // checked before it is used).
    std::uint16_t recentKey[1 << KEY_HASH_BITS];
    int matchPosition;  // result of the last InsertIntoForest
    int matchLength;    // 0..MAX_MATCH
};

// Empties all 256 trees (the child links are left alone: insertion sets them).
void EmptyForest(MatchForest& forest);
// Inserts ring position r, whose MAX_MATCH bytes are in place, and leaves the
// longest match met on the way down in matchPosition / matchLength.  A
// full-length match takes the old node's place, and the old node leaves.
void InsertIntoForest(MatchForest& forest, int r);
// Removes position p from its tree; does nothing when p is in no tree.
void DeleteFromForest(MatchForest& forest, int p);

namespace match_forest {

inline constexpr int FIRST_ROOT = NIL_NODE + 1;  // rightChild[FIRST_ROOT + c] is the root for first byte c
inline constexpr int WORD_BYTES = 8;
inline constexpr int BITS_PER_BYTE = 8;
inline constexpr int LAST_KEY_BYTE = MAX_MATCH - 1;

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

inline std::uint64_t LoadHead(const MatchForest& forest, std::size_t position) {
    return LoadBigEndian(&forest.ring[position + 1]);
}

inline KeyWords LoadKey(const MatchForest& forest, std::size_t position) {
    const unsigned char* key = &forest.ring[position];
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
inline bool FindDifference(const MatchForest& forest, const KeyWords& key, std::size_t p, std::uint64_t nodeHead,
                           Difference& difference) {
    if (key.head != nodeHead) [[likely]] {
        difference = {key.head, nodeHead, 1};
        return true;
    }
    const std::uint64_t nodeMiddle = LoadBigEndian(&forest.ring[p + 1 + WORD_BYTES]);
    if (key.middle != nodeMiddle) {
        difference = {key.middle, nodeMiddle, 1 + WORD_BYTES};
        return true;
    }
    const std::uint64_t nodeLast = std::uint64_t{forest.ring[p + LAST_KEY_BYTE]} << LAST_BYTE_SHIFT;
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
inline std::uint16_t& ChildLink(MatchForest& forest, std::size_t parent, bool right) {
    const auto leftLink = reinterpret_cast<std::uintptr_t>(&forest.leftChild[parent]);
    const auto rightLink = reinterpret_cast<std::uintptr_t>(&forest.rightChild[parent]);
    return *reinterpret_cast<std::uint16_t*>(SelectWithoutBranch(right, rightLink, leftLink));
}

// r takes the place of p, whose key equals its own, and p leaves the tree.
inline void ReplaceNode(MatchForest& forest, std::size_t p, std::size_t r) {
    forest.parent[r] = forest.parent[p];
    forest.leftChild[r] = forest.leftChild[p];
    forest.rightChild[r] = forest.rightChild[p];
    forest.parent[forest.leftChild[p]] = static_cast<std::uint16_t>(r);
    forest.parent[forest.rightChild[p]] = static_cast<std::uint16_t>(r);
    const std::size_t parent = forest.parent[p];
    // The root slot only ever uses rightChild, so when rightChild does not
    // hold p it is a node's leftChild that does.
    ChildLink(forest, parent, forest.rightChild[parent] == p) = static_cast<std::uint16_t>(r);
    forest.parent[p] = NIL_NODE;
}

// The slot of recentKey for a key (its bytes 1..17 and first byte `first`).
inline std::size_t KeyHashSlot(const KeyWords& key, unsigned char first) {
    constexpr std::uint64_t MIX_HEAD = 0x9E3779B97F4A7C15ull, MIX_ALL = 0xC2B2AE3D27D4EB4Full;
    const std::uint64_t hash = (key.head * MIX_HEAD ^ (key.middle + key.last + first)) * MIX_ALL;
    return static_cast<std::size_t>(hash >> (64 - KEY_HASH_BITS));
}

// Whether position q is in a tree and has the key `key` with first byte
// `first`.  One branch on all the comparisons together, whose loads run
// side by side.
inline bool HoldsKey(const MatchForest& forest, std::size_t q, const KeyWords& key, unsigned char first) {
    const KeyWords node = LoadKey(forest, q);
    return (forest.parent[q] != NIL_NODE) & (forest.ring[q] == first) & (node.head == key.head) &
           (node.middle == key.middle) & (node.last == key.last);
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

// InsertIntoForest: inserts r and leaves the longest match met in matchPosition /
// matchLength.  With REPORT_MATCH false it only places r (and replaces an
// equal key), for insertions whose match the encoder never reads.  Returns
// about how many nodes it visited, the measure of its cost (which no caller
// reads: the count stays because the descent compiles faster with it, see
// docs/performance.md).  Always inlined, as is RemoveNode: the calls cost
// more than a shallow tree's work.
template <bool REPORT_MATCH>
[[gnu::always_inline]] inline int InsertPosition(MatchForest& forest, std::size_t r) {
    const KeyWords key = LoadKey(forest, r);
    // More than a third of the insertions in text meet an equal key, at the
    // end of the deepest descents.  Keys in a tree are unique, so when the
    // hint holds the key, the descent would end at it with every node above
    // matching less: r can take its place at once.
    const unsigned char first = forest.ring[r];
    const std::size_t slot = KeyHashSlot(key, first);
    const std::size_t hinted = forest.recentKey[slot];
    forest.recentKey[slot] = static_cast<std::uint16_t>(r);
    if (HoldsKey(forest, hinted, key, first)) {
        ReplaceNode(forest, hinted, r);
        forest.matchPosition = static_cast<int>(hinted);
        forest.matchLength = MAX_MATCH;
        return 1;
    }
    forest.leftChild[r] = forest.rightChild[r] = NIL_NODE;
    BestMatch best;
    std::size_t p = FIRST_ROOT + first;
    std::size_t next = forest.rightChild[p];  // the first step from a root always goes right
    Difference difference{1, 0, 0};   // as if greater, for the root
    std::uint64_t nextHead = LoadHead(forest, next);
    int depth = 0;
    for (; next != NIL_NODE && depth < CHAIN_DEPTH; ++depth) {
        p = next;
        const std::uint64_t nodeHead = nextHead;
        // Both children and their head words are fetched before this level's
        // comparison is done: the next level does not wait for the loads.
        const std::size_t left = forest.leftChild[p];
        const std::size_t right = forest.rightChild[p];
        const std::uint64_t leftHead = LoadHead(forest, left);
        const std::uint64_t rightHead = LoadHead(forest, right);
        const bool differs = FindDifference(forest, key, p, nodeHead, difference);
        if constexpr (REPORT_MATCH) best.Offer(differs ? difference.MatchLength() : MAX_MATCH, p);
        if (!differs) break;
        StepDown(difference, left, right, leftHead, rightHead, next, nextHead);
    }
    for (; next != NIL_NODE; next = (difference.KeyIsGreater() ? forest.rightChild : forest.leftChild)[p]) {
        p = next;
        ++depth;
        const bool differs = FindDifference(forest, key, p, LoadHead(forest, p), difference);
        if constexpr (REPORT_MATCH) best.Offer(differs ? difference.MatchLength() : MAX_MATCH, p);
        if (!differs) break;
    }
    if (next != NIL_NODE) {
        // A full-length match: r takes p's place, so no tree holds two equal keys.
        ReplaceNode(forest, p, r);
        forest.matchPosition = static_cast<int>(p);
        forest.matchLength = MAX_MATCH;
        return depth;
    }
    ChildLink(forest, p, difference.KeyIsGreater()) = static_cast<std::uint16_t>(r);
    forest.parent[r] = static_cast<std::uint16_t>(p);
    if constexpr (REPORT_MATCH) {
        forest.matchPosition = static_cast<int>(best.position);
        forest.matchLength = best.length;
    }
    return depth;
}

// DeleteFromForest: removes p from its tree; does nothing when p is in no tree.
[[gnu::always_inline]] inline void RemoveNode(MatchForest& forest, int p) {
    const int parent = forest.parent[p];
    if (parent == NIL_NODE) return;
    const int left = forest.leftChild[p];
    const int right = forest.rightChild[p];
    int q;
    if (left == NIL_NODE || right == NIL_NODE) {
        // At most one child: it (or NIL_NODE) replaces p, without a branch.
        q = left + right - NIL_NODE;
    } else {
        // Both children: the in-order predecessor replaces p.
        q = left;
        if (forest.rightChild[q] != NIL_NODE) {
            do q = forest.rightChild[q];
            while (forest.rightChild[q] != NIL_NODE);
            forest.rightChild[forest.parent[q]] = forest.leftChild[q];
            forest.parent[forest.leftChild[q]] = forest.parent[q];
            forest.leftChild[q] = static_cast<std::uint16_t>(left);
            forest.parent[left] = static_cast<std::uint16_t>(q);
        }
        forest.rightChild[q] = static_cast<std::uint16_t>(right);
        forest.parent[right] = static_cast<std::uint16_t>(q);
    }
    forest.parent[q] = static_cast<std::uint16_t>(parent);
    // As in ReplaceNode: a root slot holds p in rightChild.
    ChildLink(forest, static_cast<std::size_t>(parent), forest.rightChild[parent] == p) = static_cast<std::uint16_t>(q);
    forest.parent[p] = NIL_NODE;
}

}  // namespace match_forest

}  // namespace quarrin

#endif  // QUARRIN_LZSS_MATCH_FOREST_H
