#include "lzss/parallel_encoder.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <barrier>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "fatal.h"
#include "lzss/coder.h"
#include "lzss/match_tree.h"

namespace {

using match_tree::InsertPosition;
using match_tree::RemoveNode;

constexpr int BYTE_VALUES = 256;
// A block keeps this much input past its last position: that position's key
// reaches MAX_MATCH - 1 bytes further, and the byte count after the block's
// last item (which may end up to MAX_MATCH - 1 positions into the next block)
// looks MAX_MATCH further still.
constexpr std::size_t BLOCK_OVERLAP = 2 * MAX_MATCH;

// What a worker records for each of its insertions: the match as
// match_position | (match_length - 3) << 12, or, for a match too short to be
// a reference, the inserted position itself, which is never a match of its
// own (it was deleted MAX_MATCH - 1 positions before it is inserted again).
constexpr int MATCH_LENGTH_SHIFT = 12;
constexpr int SHORTEST_REFERENCE = MATCH_THRESHOLD + 1;

std::uint16_t RecordMatch(int match_position, int match_length, std::size_t r) {
    if (match_length < SHORTEST_REFERENCE) return static_cast<std::uint16_t>(r);
    return static_cast<std::uint16_t>(match_position | (match_length - SHORTEST_REFERENCE) << MATCH_LENGTH_SHIFT);
}

// The match_length of a recorded match (0 for one too short), and its position.
int RecordedLength(std::uint16_t record, std::size_t r) {
    if ((record & RING_MASK) == r) return 0;
    return (record >> MATCH_LENGTH_SHIFT) + SHORTEST_REFERENCE;
}

int RecordedPosition(std::uint16_t record) { return record & RING_MASK; }

// A block of input positions: their bytes, with the overlap, and the match
// recorded at each.
struct Block {
    std::uint64_t first = 0;   // input position of bytes[0]
    std::size_t count = 0;     // positions in the block
    std::size_t size = 0;      // bytes held: count, plus up to BLOCK_OVERLAP
    bool lastOfInput = false;  // the input ends within these bytes
    std::vector<unsigned char> bytes;
    std::vector<std::uint16_t> matches;

    // The input's length, or more than any position in reach of this block.
    std::uint64_t InputEnd() const { return lastOfInput ? first + size : UINT64_MAX; }
};

// The input not yet handed out in a block, read ahead as far as the next
// block needs.
class InputWindow {
public:
    InputWindow(Coder& coder, const unsigned char* first, std::size_t firstSize)
        : coder_(coder), bytes_(first, first + firstSize) {}

    // Fills `block` with the next `blockSize` positions (fewer at the end of
    // input); false when no position is left.
    bool NextBlock(Block& block, std::size_t blockSize) {
        const std::size_t wanted = blockSize + BLOCK_OVERLAP;
        if (bytes_.size() - begin_ < wanted && !ended_) {
            bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(begin_));
            begin_ = 0;
            const std::size_t held = bytes_.size();
            bytes_.resize(wanted);
            const std::size_t got = ReadInput(coder_, bytes_.data() + held, wanted - held);
            ended_ = got < wanted - held;
            bytes_.resize(held + got);
        }
        const std::size_t available = bytes_.size() - begin_;
        block.first = position_;
        block.count = std::min(blockSize, available);
        block.size = std::min(wanted, available);
        block.lastOfInput = ended_ && available <= wanted;
        block.bytes.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(begin_),
                           bytes_.begin() + static_cast<std::ptrdiff_t>(begin_ + block.size));
        block.matches.resize(block.count);
        begin_ += block.count;
        position_ += block.count;
        return block.count != 0;
    }

private:
    Coder& coder_;
    std::vector<unsigned char> bytes_;
    std::size_t begin_ = 0;
    std::uint64_t position_ = 0;
    bool ended_ = false;
};

// One worker: its own ring and trees, the first byte values it owns, and
// the nodes each of its trees visited (roughly) in the current block: the
// measure of their cost.
struct Worker {
    MatchTree tree;
    std::array<bool, BYTE_VALUES> owns{};
    std::array<std::uint64_t, BYTE_VALUES> visits{};
};

// Each insertion costs about this many node visits beyond its descent: its
// deletion later, the ring store and the loop around them.
constexpr int INSERTION_OVERHEAD = 4;

// The ring as the serial encoder starts it: the bytes the previous
// compression left, spaces refilled, the first bytes of input as look-ahead;
// and empty trees.
void PrepareWorker(Worker& worker, const MatchTree& start, const Block& firstBlock) {
    MatchTree& tree = worker.tree;
    std::memcpy(tree.text_buf, start.text_buf, sizeof tree.text_buf);
    std::memset(tree.text_buf, ' ', RING_START);
    std::memcpy(tree.text_buf + RING_START, firstBlock.bytes.data(), std::min<std::size_t>(MAX_MATCH, firstBlock.size));
    InitTree(tree);
}

// What a worker does at one step, beside the step's index in its chunk.
constexpr std::uint16_t INSERTS = 1;
constexpr std::uint16_t DELETES = 2;
constexpr int STEP_SHIFT = 2;
// Steps are taken a ring's worth at a time: over such a chunk, the first
// byte of every node deleted is still in the ring when the chunk starts.
constexpr std::size_t CHUNK_STEPS = RING_SIZE;

// Runs the block's whole series of deletions, ring stores and insertions on
// the worker's own ring and trees, inserting only the positions whose first
// byte it owns and recording their matches.  Step k (input position k)
// deletes ring position k - 1, stores input byte k + MAX_MATCH - 1 there
// (while there is one) and inserts ring position RING_START + k.  A worker
// owns only some of the trees, so rather than test every step it first lists
// the steps where it has work, without a branch per step, and stores the
// ring bytes in between in one go: deletions do not read the ring.
void SimulateBlock(Worker& worker, Block& block) {
    MatchTree& tree = worker.tree;
    const std::size_t lastKeyByte = MAX_MATCH - 1;
    const std::size_t storing = block.lastOfInput ? (block.size > lastKeyByte ? block.size - lastKeyByte : 0) : block.count;
    // Ring positions of the block's first step: the one it deletes (and
    // stores into) and the one it inserts.
    const std::size_t firstDeleted = (block.first - 1) & RING_MASK;
    const std::size_t firstInserted = (RING_START + block.first) & RING_MASK;
    const unsigned char* storedBytes = block.bytes.data() + lastKeyByte;
    std::size_t stored = 0;  // the steps, from the block's first, whose ring byte is in place
    auto storeRingBytes = [&](std::size_t until) __attribute__((always_inline)) {
        for (until = std::min(until, storing); stored < until; ++stored) {
            const std::size_t s = (firstDeleted + stored) & RING_MASK;
            tree.text_buf[s] = storedBytes[stored];
            if (s < MAX_MATCH - 1) [[unlikely]] tree.text_buf[s + RING_SIZE] = storedBytes[stored];
        }
    };
    auto insert = [&](std::size_t i) __attribute__((always_inline)) {
        const std::size_t r = (firstInserted + i) & RING_MASK;
        worker.visits[block.bytes[i]] += static_cast<std::uint64_t>(InsertPosition<true>(tree, r) + INSERTION_OVERHEAD);
        block.matches[i] = RecordMatch(tree.match_position, tree.match_length, r);
    };
    std::size_t chunk = 0;
    if (block.first == 0) {
        // Step 0 deletes nothing and stores nothing (the look-ahead is in
        // place); before it, the strings that start in the spaces go into
        // the tree of ' '.
        if (worker.owns[' '])
            for (int back = 1; back <= MAX_MATCH; ++back) InsertPosition<false>(tree, RING_START - back);
        if (worker.owns[block.bytes[0]]) insert(0);
        stored = chunk = 1;
    }
    std::array<std::uint16_t, CHUNK_STEPS> steps;
    for (; chunk < block.count; chunk += CHUNK_STEPS) {
        const std::size_t chunkEnd = std::min(block.count, chunk + CHUNK_STEPS);
        storeRingBytes(chunk);
        std::size_t found = 0;
        for (std::size_t i = chunk; i < chunkEnd; ++i) {
            const unsigned char deletedFirst = tree.text_buf[(firstDeleted + i) & RING_MASK];
            const auto work = static_cast<std::uint16_t>(worker.owns[block.bytes[i]] * INSERTS +
                                                         worker.owns[deletedFirst] * DELETES);
            steps[found] = static_cast<std::uint16_t>((i - chunk) << STEP_SHIFT | work);
            found += work != 0;
        }
        for (std::size_t f = 0; f < found; ++f) {
            const std::size_t i = chunk + (steps[f] >> STEP_SHIFT);
            storeRingBytes(i + 1);
            if (steps[f] & DELETES) RemoveNode(tree, static_cast<int>((firstDeleted + i) & RING_MASK));
            if (steps[f] & INSERTS) insert(i);
        }
    }
    storeRingBytes(block.count);
}

// The pass that emits the items, reading the matches where they start.
struct ItemPass {
    Coder& coder;
    GroupCoder groups{coder};
    std::uint64_t next_item = 0;  // input position where the next item starts

    // Emits the items that start in `block`, with their progress lines, as
    // the serial encoder does: after each item textsize counts the bytes
    // read so far, which is MAX_MATCH of look-ahead past the next item's start.
    void EmitItems(const Block& block) {
        const std::uint64_t end = block.first + block.count;
        const std::uint64_t inputEnd = block.InputEnd();
        while (next_item < end) {
            const std::size_t i = next_item - block.first;
            const std::size_t r = (RING_START + next_item) & RING_MASK;
            const std::uint16_t record = block.matches[i];
            const int len = static_cast<int>(std::min<std::uint64_t>(MAX_MATCH, inputEnd - next_item));
            next_item += groups.PutItem(RecordedPosition(record), RecordedLength(record, r), len, block.bytes[i]);
            coder.textsize = static_cast<std::uint32_t>(std::min(inputEnd, next_item + MAX_MATCH));
            ReportProgress(coder);
        }
    }
};

using Costs = std::array<double, BYTE_VALUES>;
using Assignment = std::array<int, BYTE_VALUES>;  // the worker that owns each first byte

// The trees' costs over `size` bytes of input, guessed from how often each
// first byte occurs: a tree of n nodes is about log2 n deep.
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

// Greedy balance: the costliest byte values first, each to the worker that
// has the least work so far.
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

// The work of the busiest worker under `owner`.
double HeaviestLoad(const Costs& costs, const Assignment& owner, int workers) {
    std::vector<double> load(static_cast<std::size_t>(workers), 0);
    for (int c = 0; c < BYTE_VALUES; ++c) load[static_cast<std::size_t>(owner[c])] += costs[c];
    return *std::max_element(load.begin(), load.end());
}

// Hands the tree of first byte c from one worker to another between blocks,
// when both rings hold the same bytes: its links move over, and to `from`
// the positions become ones in no tree.
void MoveTree(MatchTree& from, MatchTree& to, int c) {
    const std::size_t root = match_tree::FIRST_ROOT + static_cast<std::size_t>(c);
    to.rson[root] = from.rson[root];
    from.rson[root] = NIL_NODE;
    std::vector<std::size_t> pending;
    if (to.rson[root] != NIL_NODE) pending.push_back(to.rson[root]);
    while (!pending.empty()) {
        const std::size_t node = pending.back();
        pending.pop_back();
        to.lson[node] = from.lson[node];
        to.rson[node] = from.rson[node];
        to.dad[node] = from.dad[node];
        from.dad[node] = NIL_NODE;
        if (to.lson[node] != NIL_NODE) pending.push_back(to.lson[node]);
        if (to.rson[node] != NIL_NODE) pending.push_back(to.rson[node]);
    }
}

// The workers and which first bytes each owns.
class WorkerTeam {
public:
    WorkerTeam(int count, const MatchTree& start, const Block& firstBlock) : count_(count) {
        for (int w = 0; w < count; ++w) {
            workers_.push_back(std::make_unique<Worker>());
            PrepareWorker(*workers_.back(), start, firstBlock);
        }
        Assign(BalanceCosts(EstimateCosts(firstBlock.bytes.data(), firstBlock.count), count));
    }

    int Count() const { return count_; }
    Worker& operator[](int w) { return *workers_[static_cast<std::size_t>(w)]; }

    // After a block: moves trees between workers when the costs measured in
    // it show a clearly better balance.  (Costs in processor time per tree,
    // measured, balanced no better: they vary from block to block and trees
    // went back and forth.)  The trees stay the same trees, so the output
    // does not depend on who owns what.
    void Rebalance() {
        Costs costs{};
        for (auto& worker : workers_)
            for (int c = 0; c < BYTE_VALUES; ++c) {
                costs[c] += static_cast<double>(worker->visits[c]);
                worker->visits[c] = 0;
            }
        constexpr double WORTHWHILE_GAIN = 0.9;  // moving trees costs little, but not nothing
        const Assignment better = BalanceCosts(costs, count_);
        if (HeaviestLoad(costs, better, count_) < WORTHWHILE_GAIN * HeaviestLoad(costs, owner_, count_)) Assign(better);
    }

private:
    void Assign(const Assignment& owner) {
        for (int c = 0; c < BYTE_VALUES; ++c) {
            Worker& from = *workers_[static_cast<std::size_t>(owner_[c])];
            Worker& to = *workers_[static_cast<std::size_t>(owner[c])];
            if (&from != &to) MoveTree(from.tree, to.tree, c);
            from.owns[c] = false;
            to.owns[c] = true;
        }
        owner_ = owner;
    }

    int count_;
    std::vector<std::unique_ptr<Worker>> workers_;
    Assignment owner_{};  // all 0 until the first assignment: worker 0's trees are all empty
};

}  // namespace

void EncodeInParallel(Coder& coder, const unsigned char* first, std::size_t firstSize, int workers,
                      std::size_t blockSize) {
    InputWindow window(coder, first, firstSize);
    Block blocks[2];
    if (!window.NextBlock(blocks[0], blockSize)) {
        // Empty input: the serial encoder refills the spaces and stops.
        std::memset(coder.tree.text_buf, ' ', RING_START);
        coder.textsize = 0;
        return;
    }
    WorkerTeam team(workers, coder.tree, blocks[0]);
    // Each block is simulated by all workers between two meetings at the
    // barrier; the calling thread emits the previous block's items and reads
    // the next block meanwhile.
    std::barrier meeting(workers + 1);
    Block* simulated = &blocks[0];
    bool finished = false;
    std::vector<std::thread> threads;
    try {
        for (int w = 0; w < workers; ++w)
            threads.emplace_back([&, w] {
                for (;;) {
                    meeting.arrive_and_wait();
                    if (finished) return;
                    SimulateBlock(team[w], *simulated);
                    meeting.arrive_and_wait();
                }
            });
    } catch (const std::system_error& error) {
        FailRun("Couldn't start the compressor's threads: %s! Lamer...\n", error.what());
    }
    ItemPass pass{coder};
    for (int b = 0;; ++b) {
        Block& current = blocks[b % 2];
        Block& other = blocks[(b + 1) % 2];
        simulated = &current;
        meeting.arrive_and_wait();  // the workers start on `current`
        if (b > 0) pass.EmitItems(other);
        const bool more = window.NextBlock(other, blockSize);
        meeting.arrive_and_wait();  // the workers are done with it
        if (!more) {
            finished = true;
            meeting.arrive_and_wait();
            for (std::thread& thread : threads) thread.join();
            pass.EmitItems(current);
            break;
        }
        team.Rebalance();
    }
    pass.groups.Finish();
    // Every worker's ring went through the same stores.
    std::memcpy(coder.tree.text_buf, team[0].tree.text_buf, sizeof coder.tree.text_buf);
}

int AvailableProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
    return std::max(1, CPU_COUNT(&allowed));
}

int ChooseWorkerCount(const unsigned char* sample, std::size_t size) {
    if (size == 0) return 1;
    const Costs costs = EstimateCosts(sample, size);
    double total = 0;
    double heaviest = 0;
    int distinct = 0;
    for (double cost : costs) {
        total += cost;
        heaviest = std::max(heaviest, cost);
        distinct += cost > 0;
    }
    // When one tree holds most of the work, the others wait for it, and the
    // parallel path's own extra work (every insertion reports its match)
    // makes it slower than the serial one: measured on the tree worst case,
    // where the zero byte starts four positions in five.
    constexpr double HEAVIEST_TREE_LIMIT = 0.5;
    if (heaviest > HEAVIEST_TREE_LIMIT * total) return 1;
    return std::max(1, std::min(AvailableProcessors(), distinct));
}
