// The token pass against the trees themselves: at every cut of an input, the
// tree rebuilt from the tokens has the same nodes and links as the tree the
// encoder's own steps grew, for every first byte.  The pass takes each block
// in pieces ranked on their own, as the encoder hands them to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lzss/block_replay.h"
#include "lzss/tree_tokens.h"
#include "sample_inputs.h"

using namespace quarrin;

namespace {

// The block of steps [start, end) of `input`, led by a ring's worth and a
// little more (or from the input's start), as the split in time cuts them.
Block BlockOf(const Bytes& input, std::size_t start, std::size_t end) {
    Block block;
    block.first = start > RING_SIZE + 10 ? start - RING_SIZE - 10 : 0;
    block.recordFrom = start - block.first;
    block.count = end - block.first;
    block.size = std::min(input.size() - block.first, block.count + BLOCK_OVERLAP);
    block.lastOfInput = block.first + block.size == input.size();
    block.bytes.assign(input.begin() + static_cast<std::ptrdiff_t>(block.first),
                       input.begin() + static_cast<std::ptrdiff_t>(block.first + block.size));
    return block;
}

struct Case {
    const char* name;
    Bytes input;
    std::vector<std::size_t> cuts;  // where the blocks start, after the first at 0
    bool carriedRing;               // the ring starts with another compression's bytes
    std::size_t piece = 1000;       // the steps ranked together
};

// Takes the steps of `block` from step `from` to its end, in pieces of
// `piece` steps each ranked on its own.
void TakePieces(TreeTokens& pass, const Block& block, int c, const MatchForest& initialRing, std::size_t piece,
                std::size_t from) {
    for (; from < block.count; from += piece) {
        const std::size_t to = std::min(block.count, from + piece);
        pass.TakeRanks(block, RankKeys(block, c, initialRing, from, to));
        pass.TakeSteps(block, to);
    }
}

// Whether every node of the tree of c in `a` has the same parent in `b`.
bool SameParents(const MatchForest& a, const MatchForest& b, int c) {
    for (const std::size_t node : TreeNodes(a, c))
        if (a.parent[node] != b.parent[node]) return false;
    return true;
}

std::vector<std::size_t> EveryCut(std::size_t size, std::size_t stride) {
    std::vector<std::size_t> cuts;
    for (std::size_t cut = stride; cut < size; cut += stride) cuts.push_back(cut);
    return cuts;
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    const Bytes text = HeaderText(40000);
    cases.push_back({"text", text, EveryCut(text.size(), 3001), false});
    cases.push_back({"text in pieces of a few steps", Bytes(text.begin(), text.begin() + 2000), {1000}, false, 37});
    cases.push_back({"text cut near the start and the end", text,
                     {1, MAX_MATCH - 1, MAX_MATCH, RING_START, RING_SIZE + 1, text.size() - MAX_MATCH - 1,
                      text.size() - MAX_MATCH + 1, text.size() - 1},
                     false});
    const Bytes code = ExecutableBytes(40000);
    if (!code.empty()) cases.push_back({"executable", code, EveryCut(code.size(), 9001), true, 8000});
    cases.push_back({"worst case", TreeWorstCase(12000), EveryCut(12000, 1000), false});
    Bytes runs;
    std::mt19937 random(5);
    while (runs.size() < 30000) runs.insert(runs.end(), 1 + random() % 200, static_cast<unsigned char>(random() % 3 * 32));
    cases.push_back({"runs", runs, EveryCut(runs.size(), 777), true});
    for (std::size_t size : {1u, 5u, 17u, 18u, 19u, 30u, 40u})
        cases.push_back({"tiny", RandomBytes(size, static_cast<unsigned>(size)), {1, size / 2}, true});
    return cases;
}

// The ring at the input's start: spaces, or another compression's bytes.
std::unique_ptr<MatchForest> InitialRing(bool carried) {
    auto forest = std::make_unique<MatchForest>();
    std::mt19937 random(7);
    for (unsigned char& byte : forest->ring) byte = carried ? static_cast<unsigned char>(random()) : ' ';
    EmptyForest(*forest);
    return forest;
}

// A worker that owns every tree, ready to replay `whole` from the input's start.
std::unique_ptr<ReplayState> ExactReplay(const MatchForest& initialRing, const Block& whole) {
    auto exact = std::make_unique<ReplayState>();
    exact->owns.fill(true);
    PrepareReplay(*exact, initialRing, whole);
    return exact;
}

TEST(TreeTokens, RebuildEveryTreeAsTheEncoderGrewIt) {
    for (const Case& test : Cases()) {
        const auto initialRing = InitialRing(test.carriedRing);

        const Bytes& input = test.input;
        std::vector<std::size_t> starts{0};
        for (const std::size_t cut : test.cuts)
            if (cut > starts.back() && cut < input.size()) starts.push_back(cut);
        const Block whole = BlockOf(input, 0, input.size());
        const auto exact = ExactReplay(*initialRing, whole);
        Block replayed = whole;
        replayed.MakeRoomForRecords();

        std::vector<std::unique_ptr<TreeTokens>> fromStart, fromMiddle;
        for (int c = 0; c < BYTE_VALUES; ++c) {
            fromStart.push_back(std::make_unique<TreeTokens>(c));
            fromStart.back()->StartFrom(*initialRing, 0);
            fromMiddle.push_back(nullptr);
        }
        auto rebuilt = std::make_unique<MatchForest>();
        for (std::size_t k = 0; k < starts.size(); ++k) {
            const std::size_t start = starts[k];
            const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : input.size();
            ReplaySteps<Recording::NONE>(*exact, replayed, k == 0 ? 0 : starts[k - 1], start);
            const Block block = BlockOf(input, start, end);
            for (int c = 0; c < BYTE_VALUES; ++c) {
                // A pass from the input's start, and one from the exact tree at
                // the middle cut.
                if (k == starts.size() / 2) {
                    fromMiddle[c] = std::make_unique<TreeTokens>(c);
                    fromMiddle[c]->StartFrom(exact->forest, start);
                }
                for (const auto* passes : {&fromStart, &fromMiddle}) {
                    TreeTokens* pass = (*passes)[static_cast<std::size_t>(c)].get();
                    if (pass == nullptr) continue;
                    const std::size_t firstPieceEnd = std::min(block.count, block.recordFrom + test.piece);
                    pass->TakeRanks(block, RankKeys(block, c, *initialRing, block.recordFrom, firstPieceEnd));
                    EmptyForest(*rebuilt);
                    pass->Rebuild(*rebuilt);
                    ASSERT_TRUE(SameTree(exact->forest, *rebuilt, c) && SameParents(exact->forest, *rebuilt, c))
                        << test.name << " of " << input.size() << " bytes, tree " << c << " at " << start
                        << (passes == &fromMiddle ? ", pass from the middle" : "");
                    pass->TakeSteps(block, firstPieceEnd);
                    TakePieces(*pass, block, c, *initialRing, test.piece, firstPieceEnd);
                }
            }
        }
    }
}

// A pass in which no deleted node hands its token on differs from the trees.
TEST(TreeTokens, ABrokenPassDiffers) {
    const Bytes text = HeaderText(20000);
    const auto initialRing = InitialRing(false);
    const Block whole = BlockOf(text, 0, text.size());
    const auto exact = ExactReplay(*initialRing, whole);
    Block replayed = whole;
    ReplaySteps<Recording::NONE>(*exact, replayed, 0, 15000);
    TreeTokens pass(' ', true);
    pass.StartFrom(*initialRing, 0);
    const Block first = BlockOf(text, 0, 15000);
    TakePieces(pass, first, ' ', *initialRing, first.count, first.recordFrom);
    const Block second = BlockOf(text, 15000, text.size());
    pass.TakeRanks(second, RankKeys(second, ' ', *initialRing, second.recordFrom, second.count));
    auto rebuilt = std::make_unique<MatchForest>();
    EmptyForest(*rebuilt);
    pass.Rebuild(*rebuilt);
    EXPECT_FALSE(SameTree(exact->forest, *rebuilt, ' '));
}

}  // namespace
