#include "lzss/tree_tokens.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <utility>

namespace quarrin {

namespace {

std::size_t RingPosition(std::int64_t q) { return static_cast<std::size_t>(RING_START + q) & RING_MASK; }

// The first byte of input position q of `block`: the positions before the
// input's start are the strings that start in the spaces.
unsigned char FirstByte(const Block& block, std::int64_t q) {
    return q < 0 ? ' ' : block.bytes[static_cast<std::size_t>(q - static_cast<std::int64_t>(block.first))];
}

// The key of input position q, as the tree compares it: the ring bytes from
// its ring position on, where every input byte is stored at its turn and the
// ring's array runs MAX_MATCH - 1 bytes past its end.  Past the input's end
// the ring keeps what was stored there a ring's worth before, or, so early
// in the input, what it held at the start: spaces before RING_START, the
// previous compression's bytes from there and in the bytes past the end.
void KeyOf(const Block& block, std::int64_t q, const MatchForest& initialRing, unsigned char key[MAX_MATCH]) {
    const auto first = static_cast<std::int64_t>(block.first);
    const auto inputEnd = block.lastOfInput ? first + static_cast<std::int64_t>(block.size) : INT64_MAX;
    if (q >= 0 && q + MAX_MATCH <= inputEnd) {
        std::copy_n(&block.bytes[static_cast<std::size_t>(q - first)], MAX_MATCH, key);
        return;
    }
    const std::size_t x = RingPosition(q);
    for (int o = 0; o < MAX_MATCH; ++o) {
        const std::int64_t byteAt = q + o;
        const std::int64_t stored = byteAt < inputEnd ? byteAt : byteAt - RING_SIZE;
        if (stored >= 0) {
            key[o] = block.bytes[static_cast<std::size_t>(stored - first)];
        } else {
            const std::size_t index = x + static_cast<std::size_t>(o);
            key[o] = index < RING_START ? ' ' : initialRing.ring[index];
        }
    }
}

// Bytes 1..17 of a key, to be sorted, and where the key's position is among
// those ranked.
struct SortKey {
    std::uint64_t head;
    std::uint64_t middle;
    std::uint32_t last;
    std::uint32_t index;
    bool SameKey(const SortKey& other) const {
        return head == other.head && middle == other.middle && last == other.last;
    }
    bool TailBefore(const SortKey& other) const {
        if (middle != other.middle) return middle < other.middle;
        return last < other.last;
    }
};

// Sorts keys by their bytes: by the head word with a radix sort, its digits
// from the lowest (a digit that every key shares costs no pass: in code,
// many keys are runs of zeros), then each run of equal heads by the rest.
// On the keys of a library's zero tree this took about half the time of a
// comparison sort; a few keys are sorted by comparisons alone.
void SortKeys(std::vector<SortKey>& keys) {
    constexpr int DIGIT_BITS = 11;
    constexpr std::size_t DIGIT_VALUES = std::size_t{1} << DIGIT_BITS;
    if (keys.size() < DIGIT_VALUES) {
        std::sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
            return a.head != b.head ? a.head < b.head : a.TailBefore(b);
        });
        return;
    }
    std::vector<SortKey> scratch(keys.size());
    std::vector<std::size_t> counts(DIGIT_VALUES);
    for (int shift = 0; shift < 64; shift += DIGIT_BITS) {
        std::fill(counts.begin(), counts.end(), 0);
        for (const SortKey& key : keys) ++counts[key.head >> shift & (DIGIT_VALUES - 1)];
        if (std::find(counts.begin(), counts.end(), keys.size()) != counts.end()) continue;
        std::size_t place = 0;
        for (std::size_t& count : counts) place += std::exchange(count, place);
        for (const SortKey& key : keys) scratch[counts[key.head >> shift & (DIGIT_VALUES - 1)]++] = key;
        keys.swap(scratch);
    }
    for (auto run = keys.begin(); run != keys.end();) {
        const auto runEnd = std::find_if(run, keys.end(), [&](const SortKey& key) { return key.head != run->head; });
        if (runEnd - run > 1)
            std::sort(run, runEnd, [](const SortKey& a, const SortKey& b) { return a.TailBefore(b); });
        run = runEnd;
    }
}

}  // namespace

KeyRanks RankKeys(const Block& block, int c, const MatchForest& initialRing, std::size_t from, std::size_t to) {
    const auto first = static_cast<std::int64_t>(block.first);
    const std::int64_t start = first + static_cast<std::int64_t>(from);
    const std::int64_t end = first + static_cast<std::int64_t>(to);
    KeyRanks ranks;
    ranks.from = std::max<std::int64_t>(-MAX_MATCH, start - RING_SIZE);
    assert(ranks.from >= first || first == 0);
    std::vector<SortKey> keys;
    std::size_t count = 0;
    for (std::int64_t q = ranks.from; q < end; ++q) count += FirstByte(block, q) == c;
    keys.reserve(count);
    unsigned char key[MAX_MATCH];
    for (std::int64_t q = ranks.from; q < end; ++q) {
        if (q == start) ranks.firstInPiece = keys.size();
        if (FirstByte(block, q) != c) continue;
        KeyOf(block, q, initialRing, key);
        keys.push_back({match_forest::LoadBigEndian(key + 1), match_forest::LoadBigEndian(key + 1 + match_forest::WORD_BYTES),
                        key[MAX_MATCH - 1], static_cast<std::uint32_t>(keys.size())});
    }
    ranks.ranks.resize(keys.size());
    SortKeys(keys);
    std::uint32_t rank = 0;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (k > 0 && !keys[k].SameKey(keys[k - 1])) ++rank;
        ranks.ranks[keys[k].index] = rank;
    }
    ranks.distinctKeys = keys.empty() ? 0 : rank + 1;
    return ranks;
}

void TreeTokens::RankSet::Reset(std::uint32_t size) {
    words_.assign(size / WORD_BITS + 1, 0);
    summary_.assign(words_.size() / WORD_BITS + 1, 0);
}

bool TreeTokens::RankSet::Contains(std::uint32_t rank) const {
    return (words_[rank / WORD_BITS] >> (rank % WORD_BITS) & 1) != 0;
}

void TreeTokens::RankSet::Insert(std::uint32_t rank) {
    const std::size_t w = rank / WORD_BITS;
    words_[w] |= std::uint64_t{1} << (rank % WORD_BITS);
    summary_[w / WORD_BITS] |= std::uint64_t{1} << (w % WORD_BITS);
}

void TreeTokens::RankSet::Erase(std::uint32_t rank) {
    const std::size_t w = rank / WORD_BITS;
    words_[w] &= ~(std::uint64_t{1} << (rank % WORD_BITS));
    if (words_[w] == 0) summary_[w / WORD_BITS] &= ~(std::uint64_t{1} << (w % WORD_BITS));
}

std::uint32_t TreeTokens::RankSet::Below(std::uint32_t rank) const {
    std::size_t w = rank / WORD_BITS;
    const std::uint64_t lower = words_[w] & ((std::uint64_t{1} << (rank % WORD_BITS)) - 1);
    if (lower != 0) return static_cast<std::uint32_t>(w * WORD_BITS + WORD_BITS - 1 - std::countl_zero(lower));
    // The nearest word below with a member, from the summary.
    std::size_t s = w / WORD_BITS;
    std::uint64_t words = summary_[s] & ((std::uint64_t{1} << (w % WORD_BITS)) - 1);
    while (words == 0) {
        if (s == 0) return NONE;
        words = summary_[--s];
    }
    w = s * WORD_BITS + WORD_BITS - 1 - static_cast<std::size_t>(std::countl_zero(words));
    return static_cast<std::uint32_t>(w * WORD_BITS + WORD_BITS - 1 - std::countl_zero(words_[w]));
}

std::uint32_t TreeTokens::RankSet::Above(std::uint32_t rank) const {
    std::size_t w = rank / WORD_BITS;
    const std::size_t bit = rank % WORD_BITS;
    const std::uint64_t higher = bit == WORD_BITS - 1 ? 0 : words_[w] & ~((std::uint64_t{2} << bit) - 1);
    if (higher != 0) return static_cast<std::uint32_t>(w * WORD_BITS + std::countr_zero(higher));
    std::size_t s = w / WORD_BITS;
    const std::size_t wordBit = w % WORD_BITS;
    std::uint64_t words = wordBit == WORD_BITS - 1 ? 0 : summary_[s] & ~((std::uint64_t{2} << wordBit) - 1);
    while (words == 0) {
        if (++s == summary_.size()) return NONE;
        words = summary_[s];
    }
    w = s * WORD_BITS + static_cast<std::size_t>(std::countr_zero(words));
    return static_cast<std::uint32_t>(w * WORD_BITS + std::countr_zero(words_[w]));
}

TreeTokens::TreeTokens(int c, bool breakInheritance) : tree_(c), breakInheritance_(breakInheritance) {}

void TreeTokens::StartFrom(const MatchForest& exact, std::uint64_t at) {
    std::fill(std::begin(inTree_), std::end(inTree_), false);
    clock_ = 0;
    at_ = at;
    liveKeys_ = 0;
    for (const std::size_t node : TreeNodes(exact, tree_)) {
        inTree_[node] = true;
        token_[node] = ++clock_;
        ++liveKeys_;
    }
}

void TreeTokens::TakeRanks(const Block& block, KeyRanks ranks) {
    ranks_ = std::move(ranks);
    live_.Reset(ranks_.distinctKeys);
    nodeOfRank_.assign(ranks_.distinctKeys, NIL_NODE);
    std::size_t index = 0;
    [[maybe_unused]] std::size_t ranked = 0;
    for (std::int64_t q = ranks_.from; index < ranks_.firstInPiece; ++q) {
        if (FirstByte(block, q) != tree_) continue;
        const std::size_t x = RingPosition(q);
        const std::uint32_t rank = ranks_.ranks[index++];
        if (!inTree_[x]) continue;
        rank_[x] = rank;
        live_.Insert(rank);
        nodeOfRank_[rank] = static_cast<std::uint16_t>(x);
        ++ranked;
    }
    // The ranking reaches back far enough for every key in the tree.
    assert(ranked == liveKeys_);
    nextRank_ = ranks_.firstInPiece;
}

void TreeTokens::Rebuild(MatchForest& into) const {
    // The treap of the live keys in key order, the oldest token at the root:
    // each node's left child is the last node it lifts off the right spine.
    std::vector<std::uint16_t> spine;
    live_.ForEach([&](std::uint32_t rank) {
        const std::uint16_t x = nodeOfRank_[rank];
        std::uint16_t lifted = NIL_NODE;
        while (!spine.empty() && token_[spine.back()] > token_[x]) {
            lifted = spine.back();
            spine.pop_back();
        }
        into.leftChild[x] = lifted;
        into.rightChild[x] = NIL_NODE;
        if (lifted != NIL_NODE) into.parent[lifted] = x;
        if (!spine.empty()) {
            into.rightChild[spine.back()] = x;
            into.parent[x] = spine.back();
        }
        spine.push_back(x);
    });
    const std::size_t rootSlot = match_forest::FIRST_ROOT + static_cast<std::size_t>(tree_);
    into.rightChild[rootSlot] = spine.empty() ? NIL_NODE : spine.front();
    if (!spine.empty()) into.parent[spine.front()] = static_cast<std::uint16_t>(rootSlot);
}

void TreeTokens::Insert(std::size_t r, std::uint32_t rank) {
    if (live_.Contains(rank)) {
        // An equal key: r takes its place, and its token.
        const std::size_t p = nodeOfRank_[rank];
        token_[r] = token_[p];
        inTree_[p] = false;
    } else {
        live_.Insert(rank);
        token_[r] = ++clock_;
        ++liveKeys_;
    }
    nodeOfRank_[rank] = static_cast<std::uint16_t>(r);
    rank_[r] = rank;
    inTree_[r] = true;
}

void TreeTokens::Delete(std::size_t p) {
    const std::uint32_t rank = rank_[p];
    const std::uint32_t below = live_.Below(rank);
    const std::uint32_t above = live_.Above(rank);
    if (below != RankSet::NONE && above != RankSet::NONE && !breakInheritance_) {
        // Two children: the predecessor takes p's place.
        std::uint64_t& predecessor = token_[nodeOfRank_[below]];
        if (predecessor > token_[p] && token_[nodeOfRank_[above]] > token_[p]) predecessor = token_[p];
    }
    live_.Erase(rank);
    inTree_[p] = false;
    --liveKeys_;
}

void TreeTokens::TakeSteps(const Block& block, std::size_t to) {
    for (std::size_t i = at_ - block.first; i < to; ++i) {
        const std::uint64_t at = block.first + i;
        if (at == 0) {
            // Before the first step, the strings that start in the spaces.
            if (tree_ == ' ')
                for (int back = 1; back <= MAX_MATCH; ++back)
                    Insert(static_cast<std::size_t>(RING_START - back), ranks_.ranks[static_cast<std::size_t>(MAX_MATCH - back)]);
        } else {
            const std::size_t deleted = (at - 1) & RING_MASK;
            if (inTree_[deleted]) Delete(deleted);
        }
        if (block.bytes[i] == tree_) Insert((RING_START + at) & RING_MASK, ranks_.ranks[nextRank_++]);
    }
    at_ = block.first + to;
}

}  // namespace quarrin
