// Replaying the encoder's tree operations over a block of input, on some of
// the 256 trees, and emitting items from the matches recorded: the parts
// that the split in time is built from.
//
// The series of insertions and deletions, and the ring contents each of them
// sees, follow from the input alone, not from the parse: step k (input
// position k) deletes the oldest ring position, stores input byte
// k + MAX_MATCH - 1 there and inserts ring position RING_START + k.  The 256
// trees never touch each other, so a replay may run the series on the trees
// it owns only, and record the match of each of its insertions (or of those
// where an item may start); the parse then reads the records where items
// start.
#ifndef QUARRIN_LZSS_BLOCK_REPLAY_H
#define QUARRIN_LZSS_BLOCK_REPLAY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "lzss/coder.h"
#include "lzss/match_forest.h"

namespace quarrin {

inline constexpr int BYTE_VALUES = 256;

// A block keeps this much input past its last position: that position's key
// reaches MAX_MATCH - 1 bytes further, and the byte count after the block's
// last item (which may end up to MAX_MATCH - 1 positions into the next block)
// looks MAX_MATCH further still.
inline constexpr std::size_t BLOCK_OVERLAP = 2 * MAX_MATCH;

// A block of input steps: their bytes, with the overlap, and the match
// recorded at each step from `recordFrom` on (the steps before it are only
// replayed, to bring the trees up to date).  A step may be left unrecorded
// (IsRecorded), where the replay saw that no item could start.
struct Block {
    std::uint64_t first = 0;     // input position of bytes[0], the block's first step
    std::size_t count = 0;       // steps in the block
    std::size_t size = 0;        // bytes held: count, plus up to BLOCK_OVERLAP
    bool lastOfInput = false;    // the input ends within these bytes
    std::size_t recordFrom = 0;  // the first step whose match is recorded
    std::vector<unsigned char> bytes;
    std::vector<std::uint16_t> matches;  // the match of step i at matches[i - recordFrom]

    // The input's length, or more than any position in reach of this block.
    std::uint64_t InputEnd() const { return lastOfInput ? first + size : UINT64_MAX; }
    // Room for the records, left to whoever records them: on a fresh block,
    // the page faults of a chunk's records then fall on the worker that
    // fills them, not on the thread that reads the input.
    void MakeRoomForRecords() { matches.resize(count - recordFrom); }
};

// The input not yet handed out in a block, read ahead as far as the next
// block needs, and kept behind as far as the next block reaches back.
class InputWindow {
public:
    InputWindow(Coder& coder, const unsigned char* first, std::size_t firstSize)
        : coder_(coder), bytes_(first, first + firstSize) {}

    // Fills `block` with the next `blockSize` positions (fewer at the end of
    // input), to be recorded, led by up to `lead` positions before them (as
    // many as the input has) that are only replayed; every call must keep
    // the same number of positions behind for the next, `kept`, at least the
    // largest lead asked for.  The records are not made room for.  False
    // when no position is left.
    bool NextBlock(Block& block, std::size_t blockSize, std::size_t lead = 0, std::size_t kept = 0);
    // Room for blocks of up to `bytes` bytes with what is kept behind them,
    // taken now, so that growing blocks do not move the window.
    void Reserve(std::size_t bytes) { bytes_.reserve(bytes); }

private:
    Coder& coder_;
    std::vector<unsigned char> bytes_;
    std::size_t begin_ = 0;  // bytes_[begin_] is input position position_
    std::uint64_t position_ = 0;
    bool ended_ = false;
};

// Whether the match of the step at ring position r is in `record`.
bool IsRecorded(std::uint16_t record, std::size_t r);

// The state of one replay, not a thread (a simulation, a repair and a lane
// each hold one): its own ring and trees and the first byte values it owns.
// A position whose first byte the replay does not own is in none of its
// trees.
struct ReplayState {
    MatchForest forest;
    std::array<bool, BYTE_VALUES> owns{};
    // Recording ITEM_STARTS: bit d is set when the step d ahead starts an
    // item in one of the parses followed.
    std::uint32_t itemStarts = 0;

    // Follows every parse that may start an item at one of the next
    // MAX_MATCH steps: a block whose previous item may reach into it.
    void FollowEveryEntry() { itemStarts = (1u << MAX_MATCH) - 1; }
};

// Which matches ReplaySteps records.
enum class Recording {
    NONE,
    EVERY_INSERTION,
    // Only where an item starts in one of the parses the replay follows
    // (ReplayState::itemStarts), from the item lengths its own matches give;
    // the other steps are marked unrecorded.  The replay must own every tree,
    // so that it knows the match at every step.  Finding a match costs the
    // descent a comparison and two moves per level: most insertions skip it,
    // as the serial encoder's do.
    ITEM_STARTS,
};

// Each insertion costs about this many node visits beyond its descent: its
// deletion later, the ring store and the loop around them.
inline constexpr int INSERTION_OVERHEAD = 4;

// Ready to replay `block` from its first step: the ring as the encoder has it
// there as far as the block tells (from input position 0: the bytes `start`
// holds from the previous compression, spaces refilled; later, only the
// look-ahead is right, and a ring's worth of steps stores the rest), and
// empty trees.
void PrepareReplay(ReplayState& replay, const MatchForest& start, const Block& block);

// Replays steps [from, to) of `block` on the replay's ring and trees; the
// steps before `from` must have been replayed.  Only positions whose first
// byte the replay owns are inserted, and their matches are recorded as
// RECORDING says (so unless NONE, `from` must be at least block.recordFrom).
template <Recording RECORDING>
void ReplaySteps(ReplayState& replay, Block& block, std::size_t from, std::size_t to);

// Gives the match of a block step that was left unrecorded.
using RecoverMatch = std::function<std::uint16_t(std::size_t step)>;

// The pass that emits the items, reading the matches where they start.
struct ItemPass {
    Coder& coder;
    GroupCoder groups{coder};
    std::uint64_t nextItem = 0;  // input position where the next item starts

    // Emits the items that start in the recorded steps of `block`, with their
    // running count, as the serial encoder does: after each item bytesRead
    // counts the bytes read so far, which is MAX_MATCH of look-ahead past the
    // next item's start.  Where an item starts at a step left unrecorded,
    // `recover` gives its match.
    void EmitItems(const Block& block, const RecoverMatch& recover = {});
};

using Costs = std::array<double, BYTE_VALUES>;  // the work of each first byte's tree
using Assignment = std::array<int, BYTE_VALUES>;  // the worker that owns each first byte

// The trees' costs over `size` bytes of input, guessed from how often each
// first byte occurs.
Costs EstimateCosts(const unsigned char* bytes, std::size_t size);

// The work of all the trees, summed in byte order.
double TotalCost(const Costs& costs);

// How many first bytes have a tree with work to do.
int ByteValuesUsed(const Costs& costs);

// The share of all the work that the costliest tree holds, 0 for no work.
double HeaviestShare(const Costs& costs);

// Greedy balance: the costliest byte values first, each to the worker that
// has the least work so far.
Assignment BalanceCosts(const Costs& costs, int workers);

// The positions of the tree of first byte c, root first, each after its parent.
std::vector<std::size_t> TreeNodes(const MatchForest& tree, int c);
// Whether the tree of first byte c has the same nodes with the same links in
// both forests (over the same ring).
bool SameTree(const MatchForest& a, const MatchForest& b, int c);
// Empties the tree of first byte c: its positions become ones in no tree.
void ClearTree(MatchForest& tree, int c);
// Gives `to` (whose tree of first byte c is empty) the tree of c that `from`
// has, over the same ring bytes; the parents follow from the child links.
void CopyTree(const MatchForest& from, MatchForest& to, int c);

}  // namespace quarrin

#endif  // QUARRIN_LZSS_BLOCK_REPLAY_H
