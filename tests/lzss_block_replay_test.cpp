// A replay on some of the trees, as the split in time runs one: the trees it
// owns grow and record exactly as in a replay on all of them, and the others
// stay empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "lzss/block_replay.h"
#include "sample_inputs.h"

using namespace quarrin;

namespace {

// The whole of `input` as one block from the input's start, every step recorded.
Block WholeInput(const Bytes& input) {
    Block block;
    block.count = block.size = input.size();
    block.lastOfInput = true;
    block.bytes = input;
    block.MakeRoomForRecords();
    return block;
}

// Replays `block` on a replay state that owns the trees `owned` says.
std::unique_ptr<ReplayState> ReplayOn(const std::array<bool, BYTE_VALUES>& owned, const MatchForest& start, Block& block) {
    auto replay = std::make_unique<ReplayState>();
    replay->owns = owned;
    PrepareReplay(*replay, start, block);
    ReplaySteps<Recording::EVERY_INSERTION>(*replay, block, 0, block.count);
    return replay;
}

TEST(LzssBlockReplay, TheTreesOwnedGrowAndRecordAsInAReplayOnEveryTree) {
    // Past three rings, so that deletions of owned and of other trees' positions interleave.
    const Bytes text = HeaderText(3 * RING_SIZE);
    auto start = std::make_unique<MatchForest>();
    std::fill(std::begin(start->ring), std::end(start->ring), ' ');
    EmptyForest(*start);
    std::array<bool, BYTE_VALUES> every;
    every.fill(true);
    std::array<bool, BYTE_VALUES> two{};
    two[' '] = two['e'] = true;

    Block full = WholeInput(text);
    Block partial = WholeInput(text);
    const auto onEvery = ReplayOn(every, *start, full);
    const auto onTwo = ReplayOn(two, *start, partial);

    for (std::size_t i = 0; i < text.size(); ++i) {
        if (two[text[i]]) {
            ASSERT_EQ(full.matches[i], partial.matches[i]) << "step " << i;
        }
    }
    for (int c = 0; c < BYTE_VALUES; ++c) {
        if (two[c]) {
            ASSERT_FALSE(TreeNodes(onEvery->forest, c).empty()) << c;
            EXPECT_TRUE(SameTree(onEvery->forest, onTwo->forest, c)) << c;
        } else {
            EXPECT_TRUE(TreeNodes(onTwo->forest, c).empty()) << c;
        }
    }
}

}  // namespace
