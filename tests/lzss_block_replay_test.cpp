// The replay's count of node visits, the costs by which the split by first
// byte moves trees between its workers: a counting replay adds them to the
// trees it owns alone, and counting changes no record.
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

// Replays `block` on a worker that owns the trees of ' ' and 'e' only.
template <Counting COUNTING>
std::unique_ptr<Worker> ReplayOnTwoTrees(const MatchTree& ring, Block& block) {
    auto worker = std::make_unique<Worker>();
    worker->owns[' '] = worker->owns['e'] = true;
    PrepareWorker(*worker, ring, block);
    ReplaySteps<Recording::EVERY_INSERTION, COUNTING>(*worker, block, 0, block.count);
    return worker;
}

TEST(LzssBlockReplay, OnlyACountingReplayCountsVisitsOnlyOnItsOwnTreesAndRecordsTheSame) {
    const Bytes text = HeaderText(3 * RING_SIZE);
    auto ring = std::make_unique<MatchTree>();
    std::fill(std::begin(ring->text_buf), std::end(ring->text_buf), ' ');
    InitTree(*ring);

    Block counted = WholeInput(text);
    Block uncounted = WholeInput(text);
    const auto counting = ReplayOnTwoTrees<Counting::VISITS>(*ring, counted);
    const auto silent = ReplayOnTwoTrees<Counting::NONE>(*ring, uncounted);

    for (int c = 0; c < BYTE_VALUES; ++c) {
        const auto insertions = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), c));
        if (counting->owns[c]) {
            ASSERT_GT(insertions, 0u) << c;
            // Every insertion costs its overhead, and most descents more.
            EXPECT_GT(counting->visits[c], insertions * INSERTION_OVERHEAD) << c;
        } else {
            EXPECT_EQ(counting->visits[c], 0u) << c;
        }
        EXPECT_EQ(silent->visits[c], 0u) << c;
    }
    EXPECT_EQ(counted.matches, uncounted.matches);
}

}  // namespace
