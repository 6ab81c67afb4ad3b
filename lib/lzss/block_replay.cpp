#include "lzss/block_replay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quarrin {

namespace {

using match_forest::InsertPosition;
using match_forest::RemoveNode;

// What a replay records for each of its insertions: the match as
// matchPosition | (matchLength - 3) << 12, or, for a match too short to be
// a reference, the inserted position itself, which is never a match of its
// own (it was deleted MAX_MATCH - 1 positions before it is inserted again).
constexpr int MATCH_LENGTH_SHIFT = 12;
constexpr int SHORTEST_REFERENCE = MATCH_THRESHOLD + 1;

std::uint16_t RecordMatch(int matchPosition, int matchLength, std::size_t r) {
    if (matchLength < SHORTEST_REFERENCE) return static_cast<std::uint16_t>(r);
    return static_cast<std::uint16_t>(matchPosition | (matchLength - SHORTEST_REFERENCE) << MATCH_LENGTH_SHIFT);
}

// The matchLength of a recorded match (0 for one too short), and its position.
int RecordedLength(std::uint16_t record, std::size_t r) {
    if ((record & RING_MASK) == r) return 0;
    return (record >> MATCH_LENGTH_SHIFT) + SHORTEST_REFERENCE;
}

int RecordedPosition(std::uint16_t record) { return record & RING_MASK; }

// A step left unrecorded holds its own position with every length bit set:
// no recorded match looks like that.
constexpr std::uint16_t UNRECORDED_MARK = 0xF000;

std::uint16_t Unrecorded(std::size_t r) { return static_cast<std::uint16_t>(r | UNRECORDED_MARK); }

// A ring byte, and its mirror after the ring for the first MAX_MATCH - 1.
inline void StoreRingByte(MatchForest& forest, std::size_t s, unsigned char byte) {
    forest.ring[s] = byte;
    if (s < MAX_MATCH - 1) [[unlikely]] forest.ring[s + RING_SIZE] = byte;
}

// What a replay does at one step, beside the step's index in its piece.
constexpr std::uint16_t INSERTS = 1;
constexpr std::uint16_t DELETES = 2;
constexpr int STEP_SHIFT = 2;
// Steps are taken a ring's worth at a time: over such a piece, the first
// byte of every node deleted is still in the ring when the piece starts.
constexpr std::size_t PIECE_STEPS = RING_SIZE;

}  // namespace

std::vector<std::size_t> TreeNodes(const MatchForest& forest, int c) {
    std::vector<std::size_t> nodes;
    const std::size_t root = forest.rightChild[match_forest::FIRST_ROOT + static_cast<std::size_t>(c)];
    if (root != NIL_NODE) nodes.push_back(root);
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        const std::size_t node = nodes[k];
        if (forest.leftChild[node] != NIL_NODE) nodes.push_back(forest.leftChild[node]);
        if (forest.rightChild[node] != NIL_NODE) nodes.push_back(forest.rightChild[node]);
    }
    return nodes;
}

bool IsRecorded(std::uint16_t record, std::size_t r) { return record != Unrecorded(r); }

bool InputWindow::NextBlock(Block& block, std::size_t blockSize, std::size_t lead, std::size_t kept) {
    const std::size_t wanted = blockSize + BLOCK_OVERLAP;
    if (bytes_.size() - begin_ < wanted && !ended_) {
        const std::size_t behind = std::min(begin_, std::max(lead, kept));
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(begin_ - behind));
        begin_ = behind;
        const std::size_t held = bytes_.size();
        bytes_.resize(begin_ + wanted);
        const std::size_t got = ReadInput(coder_, bytes_.data() + held, begin_ + wanted - held);
        ended_ = got < begin_ + wanted - held;
        bytes_.resize(held + got);
    }
    const std::size_t available = bytes_.size() - begin_;
    const std::size_t behind = std::min(begin_, lead);  // as many as the input has, since every call kept as many
    block.first = position_ - behind;
    block.recordFrom = behind;
    block.count = behind + std::min(blockSize, available);
    block.size = behind + std::min(wanted, available);
    block.lastOfInput = ended_ && available <= wanted;
    block.bytes.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(begin_ - behind),
                       bytes_.begin() + static_cast<std::ptrdiff_t>(begin_ - behind + block.size));
    begin_ += block.count - behind;
    position_ += block.count - behind;
    return block.count != behind;
}

void PrepareReplay(ReplayState& replay, const MatchForest& start, const Block& block) {
    MatchForest& forest = replay.forest;
    std::memcpy(forest.ring, start.ring, sizeof forest.ring);
    std::memset(forest.ring, ' ', RING_START);
    const std::size_t lookAhead = std::min<std::size_t>(MAX_MATCH, block.size);
    for (std::size_t j = 0; j < lookAhead; ++j) StoreRingByte(forest, (RING_START + block.first + j) & RING_MASK, block.bytes[j]);
    EmptyForest(forest);
}

// A replay owns only some of the trees, so rather than test every step it
// first lists the steps of a piece where it has work, without a branch per
// step, and stores the ring bytes in between in one go: deletions do not
// read the ring.
template <Recording RECORDING>
void ReplaySteps(ReplayState& replay, Block& block, std::size_t from, std::size_t to) {
    MatchForest& forest = replay.forest;
    const std::size_t lastKeyByte = MAX_MATCH - 1;
    const std::size_t storing = block.lastOfInput ? (block.size > lastKeyByte ? block.size - lastKeyByte : 0) : block.count;
    // Ring positions of the block's first step: the one it deletes (and
    // stores into) and the one it inserts.
    const std::size_t firstDeleted = (block.first - 1) & RING_MASK;
    const std::size_t firstInserted = (RING_START + block.first) & RING_MASK;
    const unsigned char* storedBytes = block.bytes.data() + lastKeyByte;
    std::uint16_t* records = block.matches.data() - block.recordFrom;
    const std::uint64_t inputEnd = block.InputEnd();
    std::size_t stored = from;  // the steps, from the block's first, whose ring byte is in place
    auto storeRingBytes = [&](std::size_t until) __attribute__((always_inline)) {
        for (until = std::min(until, storing); stored < until; ++stored)
            StoreRingByte(forest, (firstDeleted + stored) & RING_MASK, storedBytes[stored]);
    };
    auto insert = [&](std::size_t i) __attribute__((always_inline)) {
        const std::size_t r = (firstInserted + i) & RING_MASK;
        if constexpr (RECORDING == Recording::ITEM_STARTS) {
            // Every step inserts, so bit 0 is this step's.
            if (replay.itemStarts & 1) {
                InsertPosition<true>(forest, r);
                records[i] = RecordMatch(forest.matchPosition, forest.matchLength, r);
                const auto len = static_cast<int>(std::min<std::uint64_t>(MAX_MATCH, inputEnd - (block.first + i)));
                replay.itemStarts |= 1u << ItemLength(forest.matchLength, len);
            } else {
                InsertPosition<false>(forest, r);
                records[i] = Unrecorded(r);
            }
            replay.itemStarts >>= 1;
        } else {
            InsertPosition<RECORDING == Recording::EVERY_INSERTION>(forest, r);
            if constexpr (RECORDING == Recording::EVERY_INSERTION)
                records[i] = RecordMatch(forest.matchPosition, forest.matchLength, r);
        }
    };
    std::size_t piece = from;
    if (block.first == 0 && from == 0 && to > 0) {
        // Step 0 deletes nothing and stores nothing (the look-ahead is in
        // place); before it, the strings that start in the spaces go into
        // the tree of ' '.
        if (replay.owns[' '])
            for (int back = 1; back <= MAX_MATCH; ++back) InsertPosition<false>(forest, RING_START - back);
        if (replay.owns[block.bytes[0]]) insert(0);
        stored = piece = 1;
    }
    if constexpr (RECORDING == Recording::ITEM_STARTS) {
        // The replay owns every tree: each step deletes and inserts, and
        // there is nothing to list.
        for (std::size_t i = piece; i < to; ++i) {
            storeRingBytes(i + 1);
            RemoveNode(forest, static_cast<int>((firstDeleted + i) & RING_MASK));
            insert(i);
        }
        return;
    }
    std::array<std::uint16_t, PIECE_STEPS> steps;
    for (; piece < to; piece += PIECE_STEPS) {
        const std::size_t pieceEnd = std::min(to, piece + PIECE_STEPS);
        storeRingBytes(piece);
        std::size_t found = 0;
        for (std::size_t i = piece; i < pieceEnd; ++i) {
            const unsigned char deletedFirst = forest.ring[(firstDeleted + i) & RING_MASK];
            const auto work = static_cast<std::uint16_t>(replay.owns[block.bytes[i]] * INSERTS +
                                                         replay.owns[deletedFirst] * DELETES);
            steps[found] = static_cast<std::uint16_t>((i - piece) << STEP_SHIFT | work);
            found += work != 0;
        }
        for (std::size_t f = 0; f < found; ++f) {
            const std::size_t i = piece + (steps[f] >> STEP_SHIFT);
            storeRingBytes(i + 1);
            if (steps[f] & DELETES) RemoveNode(forest, static_cast<int>((firstDeleted + i) & RING_MASK));
            if (steps[f] & INSERTS) insert(i);
        }
    }
    storeRingBytes(to);
}

template void ReplaySteps<Recording::NONE>(ReplayState&, Block&, std::size_t, std::size_t);
template void ReplaySteps<Recording::EVERY_INSERTION>(ReplayState&, Block&, std::size_t, std::size_t);
template void ReplaySteps<Recording::ITEM_STARTS>(ReplayState&, Block&, std::size_t, std::size_t);

void ItemPass::EmitItems(const Block& block, const RecoverMatch& recover) {
    const std::uint64_t end = block.first + block.count;
    const std::uint64_t inputEnd = block.InputEnd();
    while (nextItem < end) {
        const std::size_t i = nextItem - block.first;
        const std::size_t r = (RING_START + nextItem) & RING_MASK;
        std::uint16_t record = block.matches[i - block.recordFrom];
        if (!IsRecorded(record, r)) [[unlikely]] record = recover(i);
        const int len = static_cast<int>(std::min<std::uint64_t>(MAX_MATCH, inputEnd - nextItem));
        nextItem += groups.PutItem(RecordedPosition(record), RecordedLength(record, r), len, block.bytes[i]);
        coder.bytesRead = static_cast<std::uint32_t>(std::min(inputEnd, nextItem + MAX_MATCH));
        ReportProgress(coder);
    }
}

// A tree of n nodes is about log2 n deep.
Costs EstimateCosts(const unsigned char* bytes, std::size_t size) {
    std::array<std::uint64_t, BYTE_VALUES> counts{};
    for (std::size_t i = 0; i < size; ++i) ++counts[bytes[i]];
    Costs costs{};
    for (int c = 0; c < BYTE_VALUES; ++c) {
        const double nodes = static_cast<double>(counts[c]) * RING_SIZE / static_cast<double>(size);
        costs[c] = static_cast<double>(counts[c]) * (INSERTION_OVERHEAD + std::log2(1 + nodes));
    }
    return costs;
}

double TotalCost(const Costs& costs) {
    double total = 0;
    for (const double cost : costs) total += cost;
    return total;
}

int ByteValuesUsed(const Costs& costs) {
    return static_cast<int>(std::count_if(costs.begin(), costs.end(), [](double cost) { return cost > 0; }));
}

double HeaviestShare(const Costs& costs) {
    double heaviest = 0;
    for (const double cost : costs) heaviest = std::max(heaviest, cost);
    const double total = TotalCost(costs);
    return total > 0 ? heaviest / total : 0;
}

Assignment BalanceCosts(const Costs& costs, int workers) {
    std::array<int, BYTE_VALUES> order;
    for (int c = 0; c < BYTE_VALUES; ++c) order[c] = c;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return costs[a] > costs[b]; });
    std::vector<double> load(static_cast<std::size_t>(workers), 0);
    Assignment owner{};
    for (int c : order) {
        const auto lightest = static_cast<int>(std::min_element(load.begin(), load.end()) - load.begin());
        owner[c] = lightest;
        load[static_cast<std::size_t>(lightest)] += costs[c];
    }
    return owner;
}

bool SameTree(const MatchForest& a, const MatchForest& b, int c) {
    const std::size_t root = match_forest::FIRST_ROOT + static_cast<std::size_t>(c);
    if (a.rightChild[root] != b.rightChild[root]) return false;
    // Walking a's tree, every node has the same children in b: so b reaches
    // the same nodes the same way, and holds no others in this tree.
    for (const std::size_t node : TreeNodes(a, c))
        if (a.leftChild[node] != b.leftChild[node] || a.rightChild[node] != b.rightChild[node]) return false;
    return true;
}

void ClearTree(MatchForest& forest, int c) {
    for (const std::size_t node : TreeNodes(forest, c)) forest.parent[node] = NIL_NODE;
    forest.rightChild[match_forest::FIRST_ROOT + static_cast<std::size_t>(c)] = NIL_NODE;
}

void CopyTree(const MatchForest& from, MatchForest& to, int c) {
    const std::size_t root = match_forest::FIRST_ROOT + static_cast<std::size_t>(c);
    // The parents are taken from the links, so that a tree is copied as its
    // links say even where it was built by other means than the routines.
    // (Not through the scratch slot of absent links: jobs on other trees may
    // copy into the same forest at once.)
    auto adopt = [&](std::size_t child, std::size_t parent) {
        if (child != NIL_NODE) to.parent[child] = static_cast<std::uint16_t>(parent);
    };
    to.rightChild[root] = from.rightChild[root];
    adopt(to.rightChild[root], root);
    for (const std::size_t node : TreeNodes(from, c)) {
        to.leftChild[node] = from.leftChild[node];
        to.rightChild[node] = from.rightChild[node];
        adopt(to.leftChild[node], node);
        adopt(to.rightChild[node], node);
    }
}

}  // namespace quarrin
