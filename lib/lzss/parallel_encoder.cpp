#include "lzss/parallel_encoder.h"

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

#include "lzss/block_replay.h"
#include "lzss/coder.h"
#include "lzss/match_tree.h"
#include "lzss/tuning.h"

namespace quarrin {

namespace {

// The work of the busiest worker under `owner`.
double HeaviestLoad(const Costs& costs, const Assignment& owner, int workers) {
    std::vector<double> load(static_cast<std::size_t>(workers), 0);
    for (int c = 0; c < BYTE_VALUES; ++c) load[static_cast<std::size_t>(owner[c])] += costs[c];
    return *std::max_element(load.begin(), load.end());
}

// Hands the tree of first byte c from one worker to another between blocks,
// when both rings hold the same bytes.
void MoveTree(MatchTree& from, MatchTree& to, int c) {
    CopyTree(from, to, c);
    ClearTree(from, c);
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
    const bool any = window.NextBlock(blocks[0], blockSize);
    blocks[0].MakeRoomForRecords();
    if (!any) {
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
                    ReplaySteps<Recording::EVERY_INSERTION, Counting::VISITS>(team[w], *simulated, 0, simulated->count);
                    meeting.arrive_and_wait();
                }
            });
    } catch (const std::system_error&) {
        // The workers that did start are let go at the first meeting: the
        // calling thread arrives for itself and for those that are missing.
        finished = true;
        const auto missing = static_cast<std::ptrdiff_t>(workers) + 1 - static_cast<std::ptrdiff_t>(threads.size());
        meeting.wait(meeting.arrive(missing));
        for (std::thread& thread : threads) thread.join();
        throw;
    }
    ItemPass pass{coder};
    for (int b = 0;; ++b) {
        Block& current = blocks[b % 2];
        Block& other = blocks[(b + 1) % 2];
        simulated = &current;
        meeting.arrive_and_wait();  // the workers start on `current`
        if (b > 0) pass.EmitItems(other);
        const bool more = window.NextBlock(other, blockSize);
        other.MakeRoomForRecords();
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

int ChooseWorkerCount(const unsigned char* sample, std::size_t size, int processors) {
    if (size == 0) return 1;
    const Costs costs = EstimateCosts(sample, size);
    // When one tree holds most of the work, the others wait for it, and the
    // parallel path's own extra work (every insertion reports its match)
    // makes it slower than the serial one: measured on the tree worst case,
    // where the zero byte starts four positions in five.
    if (HeaviestShare(costs) > tuning::MOST_WORK_SHARE) return 1;
    return std::max(1, std::min(processors, ByteValuesUsed(costs)));
}

}  // namespace quarrin
