#include "lzss/time_split_encoder.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "fatal.h"
#include "lzss/block_replay.h"
#include "lzss/match_tree.h"

namespace {

// Before its warm-up, a worker replays a ring's worth of steps on no tree:
// they store the ring bytes that the warm-up's keys read.
constexpr std::size_t RING_FILL_STEPS = RING_SIZE;
// Chunks read ahead beyond one per worker, so that a worker never waits for
// the calling thread to hand it the next.
constexpr int SPARE_CHUNKS = 2;

// A chunk: its block (led by the ring fill and the warm-up) and the worker's
// states at the meeting points: the chunk's start, every meetingSteps steps,
// and its end.
struct Chunk {
    Block block;
    std::vector<MatchTree> states;
    bool simulated = false;  // under ChunkQueue's lock

    // The block step of meeting point j.
    std::size_t MeetingPoint(std::size_t j, std::size_t meetingSteps) const {
        return std::min(block.count, block.recordFrom + j * meetingSteps);
    }
};

// The chunks on their way from the calling thread to the workers and back.
class ChunkQueue {
public:
    void Push(Chunk* chunk) {
        {
            const std::lock_guard lock(mutex_);
            waiting_.push_back(chunk);
        }
        changed_.notify_all();
    }
    // The next chunk to simulate, or null once the queue is closed.
    Chunk* Take() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || !waiting_.empty(); });
        if (waiting_.empty()) return nullptr;
        Chunk* chunk = waiting_.front();
        waiting_.pop_front();
        return chunk;
    }
    void MarkSimulated(Chunk& chunk) {
        {
            const std::lock_guard lock(mutex_);
            chunk.simulated = true;
        }
        changed_.notify_all();
    }
    void WaitUntilSimulated(const Chunk& chunk) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return chunk.simulated; });
    }
    void Close() {
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Chunk*> waiting_;
    bool closed_ = false;
};

// The worker's guess: the chunk's steps from empty trees, led by the ring
// fill and the warm-up, with the states kept at the meeting points.  From
// input position 0 the ring and the trees start as the encoder's do, so a
// chunk whose warm-up reaches back to it is exact.
void SimulateChunk(Chunk& chunk, Worker& worker, const MatchTree& initialRing, const TimeSplit& split) {
    Block& block = chunk.block;
    PrepareWorker(worker, initialRing, block);
    const std::size_t warmUpFrom = block.recordFrom - std::min(split.warmUp, block.recordFrom);
    worker.owns.fill(false);
    ReplaySteps<false>(worker, block, 0, warmUpFrom);
    worker.owns.fill(true);
    ReplaySteps<false>(worker, block, warmUpFrom, block.recordFrom);
    chunk.states.clear();
    chunk.states.reserve((block.count - block.recordFrom + split.meetingSteps - 1) / split.meetingSteps + 1);
    chunk.states.push_back(worker.tree);
    for (std::size_t j = 1; chunk.MeetingPoint(j - 1, split.meetingSteps) < block.count; ++j) {
        ReplaySteps<true>(worker, block, chunk.MeetingPoint(j - 1, split.meetingSteps),
                          chunk.MeetingPoint(j, split.meetingSteps));
        chunk.states.push_back(worker.tree);
    }
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The calling thread's part: the exact trees at the next chunk's start, and
// the repairs that make a chunk's records exact.
class Verifier {
public:
    Verifier(const TimeSplit& split, TimeSplitCosts& costs) : split_(split), costs_(costs) { InitTree(exact_); }

    // Compares the chunk's trees at its start with the exact ones, repairs
    // those that differ, and leaves the chunk's records exact and its last
    // state the exact state at its end.
    void VerifyAndRepair(Chunk& chunk) {
        auto started = std::chrono::steady_clock::now();
        const MatchTree& start = chunk.states.front();
        Worker& repair = *repair_;
        bool differs = false;
        for (int c = 0; c < BYTE_VALUES; ++c) {
            repair.owns[c] = !SameTree(exact_, start, c);
            differs |= repair.owns[c];
            costs_.treesRepaired += repair.owns[c];
        }
        costs_.verifySeconds += SecondsSince(started);
        if (differs) {
            started = std::chrono::steady_clock::now();
            Repair(chunk);
            costs_.repairSeconds += SecondsSince(started);
        }
        exact_ = chunk.states.back();
    }

private:
    // Replays the trees the repair owns from the exact state, one stretch
    // between meeting points at a time; a tree that then equals the worker's
    // leaves the repair, and those that never do replace the worker's at the
    // chunk's end.
    void Repair(Chunk& chunk) {
        Worker& repair = *repair_;
        MatchTree& end = chunk.states.back();
        std::memcpy(repair.tree.text_buf, chunk.states.front().text_buf, sizeof repair.tree.text_buf);
        InitTree(repair.tree);
        for (int c = 0; c < BYTE_VALUES; ++c)
            if (repair.owns[c]) CopyTree(exact_, repair.tree, c);
        repair.visits.fill(0);
        int left = static_cast<int>(std::count(repair.owns.begin(), repair.owns.end(), true));
        for (std::size_t j = 1; j < chunk.states.size() && left > 0; ++j) {
            ReplaySteps<true>(repair, chunk.block, chunk.MeetingPoint(j - 1, split_.meetingSteps),
                              chunk.MeetingPoint(j, split_.meetingSteps));
            for (int c = 0; c < BYTE_VALUES; ++c) {
                if (!repair.owns[c] || !(split_.repairsStopUnchecked || SameTree(repair.tree, chunk.states[j], c)))
                    continue;
                ClearTree(repair.tree, c);
                repair.owns[c] = false;
                --left;
            }
        }
        for (int c = 0; c < BYTE_VALUES; ++c) {
            costs_.repairedVisits += repair.visits[c];
            if (!repair.owns[c]) continue;
            ++costs_.repairedToTheEnd;
            ClearTree(end, c);
            CopyTree(repair.tree, end, c);
        }
    }

    const TimeSplit& split_;
    TimeSplitCosts& costs_;
    MatchTree exact_;  // the exact trees at the start of the next chunk to verify
    std::unique_ptr<Worker> repair_ = std::make_unique<Worker>();
};

}  // namespace

TimeSplitCosts EncodeSplitInTime(Coder& coder, const unsigned char* first, std::size_t firstSize,
                                 const TimeSplit& split) {
    TimeSplitCosts costs;
    InputWindow window(coder, first, firstSize);
    const std::size_t lead = RING_FILL_STEPS + split.warmUp;
    auto initialRing = std::make_unique<MatchTree>(coder.tree);
    ChunkQueue queue;
    std::vector<std::thread> threads;
    try {
        for (int w = 0; w < split.workers; ++w)
            threads.emplace_back([&] {
                const auto worker = std::make_unique<Worker>();
                while (Chunk* chunk = queue.Take()) {
                    SimulateChunk(*chunk, *worker, *initialRing, split);
                    queue.MarkSimulated(*chunk);
                }
            });
    } catch (const std::system_error& error) {
        FailRun("Couldn't start the compressor's threads: %s! Lamer...\n", error.what());
    }
    std::deque<std::unique_ptr<Chunk>> inFlight;
    bool inputLeft = true;
    auto readAhead = [&] {
        while (inputLeft && inFlight.size() < static_cast<std::size_t>(split.workers + SPARE_CHUNKS)) {
            auto chunk = std::make_unique<Chunk>();
            inputLeft = window.NextBlock(chunk->block, split.chunkSize, lead);
            if (!inputLeft) break;
            queue.Push(chunk.get());
            inFlight.push_back(std::move(chunk));
        }
    };
    readAhead();
    Verifier verifier(split, costs);
    ItemPass pass{coder};
    if (inFlight.empty()) {
        // Empty input: the serial encoder refills the spaces and stops.
        std::memset(coder.tree.text_buf, ' ', RING_START);
        coder.textsize = 0;
    }
    while (!inFlight.empty()) {
        Chunk& chunk = *inFlight.front();
        const auto waitStarted = std::chrono::steady_clock::now();
        queue.WaitUntilSimulated(chunk);
        costs.waitSeconds += SecondsSince(waitStarted);
        ++costs.chunks;
        costs.warmUpSteps += std::min(split.warmUp, chunk.block.recordFrom);
        verifier.VerifyAndRepair(chunk);
        pass.EmitItems(chunk.block);
        // Every worker's ring went through the same stores.
        std::memcpy(coder.tree.text_buf, chunk.states.back().text_buf, sizeof coder.tree.text_buf);
        inFlight.pop_front();
        readAhead();
    }
    queue.Close();
    for (std::thread& thread : threads) thread.join();
    if (costs.chunks > 0) pass.groups.Finish();
    return costs;
}
