// One tree's exact shape at any step, followed without descending it.
//
// Give every node of a tree a token: a new leaf the number of its
// insertion, a node that takes the place of an equal key that key's token,
// and the predecessor that takes the place of a deleted node with two
// children that node's.  Then the tokens are in heap order (a parent's is
// older than its children's) while the keys are in search order, and live
// keys are distinct: the tree is the one treap of its live keys and their
// tokens, and is rebuilt from them, in key order, in one linear pass.  A
// deleted node has two children exactly when both its neighbours in key
// order are younger (both are then its descendants), and its predecessor is
// the one that takes its place.
//
// So a pass that keeps, for each live key, its place in key order and its
// token follows the tree with a few operations on integers per step.  Those
// places come from ranking each piece of steps on its own (the keys the
// piece's steps insert, and those of the ring's worth of positions before
// it, which may be live at its start), on any thread, ahead of the pass.
#ifndef QUARRIN_LZSS_TREE_TOKENS_H
#define QUARRIN_LZSS_TREE_TOKENS_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lzss/block_replay.h"
#include "lzss/match_forest.h"

namespace quarrin {

// The ranks of one tree's keys around a piece of steps: of every position of
// that first byte from a ring's worth before the piece (or from the input's
// first key, in the spaces before it) to the piece's end, in input order;
// equal keys have equal ranks.
struct KeyRanks {
    std::int64_t from = 0;               // the first input position ranked
    std::vector<std::uint32_t> ranks;    // of the tree's positions from `from` on, in order
    std::size_t firstInPiece = 0;        // the index in `ranks` of the piece's first position
    std::uint32_t distinctKeys = 0;
};

// Ranks the keys of the tree of first byte c around steps [from, to) of
// `block`, whose key bytes past the input's end are the ring's as
// `initialRing` (the ring at the input's start) and the input leave them.
// The block must reach a ring's worth of positions before `from`, or to
// the input's start.
KeyRanks RankKeys(const Block& block, int c, const MatchForest& initialRing, std::size_t from, std::size_t to);

// The tokens of one tree and the places of its keys in the ranking of the
// piece of steps it is in, step by step.
class TreeTokens {
public:
    // `breakInheritance` for tests only: a broken pass, where no deleted node
    // hands its token on.
    explicit TreeTokens(int c, bool breakInheritance = false);

    // Starts from the tree of c in `exact`, the encoder's at input position
    // `at` (before that step), with tokens in the order of a walk from the
    // root: any order with parents before children is the tree's.
    void StartFrom(const MatchForest& exact, std::uint64_t at);
    // Takes `ranks`, the ranking of the piece of `block` that starts where
    // the pass stands, for the keys live there and those the piece inserts.
    void TakeRanks(const Block& block, KeyRanks ranks);
    // The tree where the pass stands, in `into` (whose tree of c is empty):
    // its links only.
    void Rebuild(MatchForest& into) const;
    // Takes the steps of `block` from where the pass stands to step `to`,
    // within the piece ranked last.
    void TakeSteps(const Block& block, std::size_t to);

private:
    // A set of ranks, with the nearest member below and above a rank.
    class RankSet {
    public:
        static constexpr std::uint32_t NONE = UINT32_MAX;
        static constexpr std::size_t WORD_BITS = 64;
        void Reset(std::uint32_t size);
        bool Contains(std::uint32_t rank) const;
        void Insert(std::uint32_t rank);
        void Erase(std::uint32_t rank);
        std::uint32_t Below(std::uint32_t rank) const;
        std::uint32_t Above(std::uint32_t rank) const;
        // Calls `visit` with each member, in order.
        template <typename Visit>
        void ForEach(Visit visit) const {
            for (std::size_t w = 0; w < words_.size(); ++w)
                for (std::uint64_t bits = words_[w]; bits != 0; bits &= bits - 1)
                    visit(static_cast<std::uint32_t>(w * WORD_BITS + static_cast<std::size_t>(std::countr_zero(bits))));
        }

    private:
        std::vector<std::uint64_t> words_;
        std::vector<std::uint64_t> summary_;  // bit w: words_[w] has a member
    };

    void Insert(std::size_t r, std::uint32_t rank);
    void Delete(std::size_t p);

    int tree_;
    bool breakInheritance_;
    std::uint64_t clock_ = 0;  // the last token given
    std::uint64_t at_ = 0;     // the input position of the next step
    KeyRanks ranks_;
    std::size_t nextRank_ = 0;  // in ranks_, of the next position of the tree inserted
    RankSet live_;
    std::size_t liveKeys_ = 0;  // the nodes in the tree
    std::vector<std::uint16_t> nodeOfRank_;
    bool inTree_[RING_SIZE] = {};
    std::uint64_t token_[RING_SIZE] = {};
    std::uint32_t rank_[RING_SIZE] = {};
};

}  // namespace quarrin

#endif  // QUARRIN_LZSS_TREE_TOKENS_H
