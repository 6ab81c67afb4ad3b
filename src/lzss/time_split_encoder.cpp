#include "lzss/time_split_encoder.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lzss/block_replay.h"
#include "lzss/match_tree.h"

namespace {

// Before its warm-up, a worker replays a ring's worth of steps on no tree:
// they store the ring bytes that the warm-up's keys read.
constexpr std::size_t RING_FILL_STEPS = RING_SIZE;
// Chunks read ahead beyond one per worker, so that a worker never waits for
// the calling thread to hand it the next; with many workers, two more for
// the chunks whose items wait to be emitted.  (With two workers, four spare
// chunks of 256 KiB of random bytes came to 0.99 of the memory bound.)
constexpr int SPARE_CHUNKS = 2;
constexpr int SPARE_CHUNKS_MANY_WORKERS = 4;
constexpr int MANY_WORKERS = 8;

// A chunk: its block (led by the ring fill and the warm-up), the worker's
// states at the meeting points (the chunk's start, every meetingSteps steps,
// and its end), and what each tree cost the worker over the chunk.
struct Chunk {
    Block block;
    std::vector<MatchTree> states;
    Costs costs{};
    std::array<bool, BYTE_VALUES> warmsLonger{};  // the trees given the long warm-up
    bool simulated = false;  // under JobQueue's lock
    bool emitted = false;    // under Emitter's lock

    // The block step of meeting point j.
    std::size_t MeetingPoint(std::size_t j, std::size_t meetingSteps) const {
        return std::min(block.count, block.recordFrom + j * meetingSteps);
    }
};

// A repair of some of a chunk's trees: the worker owns them, and starts from
// their exact state at the chunk's start.
struct RepairJob {
    Worker worker;
    Chunk* chunk = nullptr;
    const MatchTree* exact = nullptr;
    bool repaired = false;  // under JobQueue's lock
};

// The work handed from the calling thread to the workers: chunks to
// simulate, and repairs, which go first since the calling thread waits for
// them.  A job's flag is set under the lock, so what the job wrote is seen
// by whoever waits for it.
class JobQueue {
public:
    struct Job {
        Chunk* chunk = nullptr;
        RepairJob* repair = nullptr;
    };

    void Push(Job job) {
        {
            const std::lock_guard lock(mutex_);
            (job.repair != nullptr ? repairs_ : chunks_).push_back(job);
        }
        changed_.notify_all();
    }
    // The next job, or none once the queue is closed.
    Job Take() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || !repairs_.empty() || !chunks_.empty(); });
        std::deque<Job>& jobs = !repairs_.empty() ? repairs_ : chunks_;
        if (jobs.empty()) return {};
        const Job job = jobs.front();
        jobs.pop_front();
        return job;
    }
    void MarkDone(bool& done) {
        {
            const std::lock_guard lock(mutex_);
            done = true;
        }
        changed_.notify_all();
    }
    void WaitUntilDone(const bool& done) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done; });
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
    std::deque<Job> repairs_;
    std::deque<Job> chunks_;
    bool closed_ = false;
};

// The items of the verified chunks, emitted in order on a thread of their
// own while the calling thread verifies and repairs the chunks after them:
// the next verification needs only the exact trees, not the items.
class Emitter {
public:
    explicit Emitter(ItemPass& pass) : pass_(pass), thread_([this] { Run(); }) {}
    ~Emitter() {
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Emitter(const Emitter&) = delete;
    Emitter& operator=(const Emitter&) = delete;

    void Push(Chunk& chunk) {
        {
            const std::lock_guard lock(mutex_);
            queue_.push_back(&chunk);
        }
        changed_.notify_all();
    }
    bool IsEmitted(const Chunk& chunk) {
        const std::lock_guard lock(mutex_);
        return chunk.emitted;
    }
    void WaitUntilEmitted(const Chunk& chunk) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return chunk.emitted; });
    }

private:
    // Emits what is pushed until closed and done.
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return closed_ || !queue_.empty(); });
            if (queue_.empty()) return;
            Chunk& chunk = *queue_.front();
            lock.unlock();
            pass_.EmitItems(chunk.block);
            lock.lock();
            chunk.emitted = true;
            queue_.pop_front();
            changed_.notify_all();
        }
    }

    ItemPass& pass_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Chunk*> queue_;
    bool closed_ = false;
    std::thread thread_;
};

// The worker's guess: the chunk's steps from empty trees, led by the ring
// fill and the warm-ups (the trees that warm up longer join first), with the
// states kept at the meeting points.  From input position 0 the ring and the
// trees start as the encoder's do, so a tree whose warm-up reaches back to
// it is exact.
void SimulateChunk(Chunk& chunk, Worker& worker, const MatchTree& initialRing, const TimeSplit& split) {
    Block& block = chunk.block;
    PrepareWorker(worker, initialRing, block);
    const std::size_t longWarmUpFrom = block.recordFrom - std::min(split.longWarmUp, block.recordFrom);
    const std::size_t warmUpFrom = block.recordFrom - std::min(split.warmUp, block.recordFrom);
    worker.owns.fill(false);
    ReplaySteps<false>(worker, block, 0, longWarmUpFrom);
    worker.owns = chunk.warmsLonger;
    ReplaySteps<false>(worker, block, longWarmUpFrom, warmUpFrom);
    worker.owns.fill(true);
    ReplaySteps<false>(worker, block, warmUpFrom, block.recordFrom);
    chunk.states.clear();
    chunk.states.reserve((block.count - block.recordFrom + split.meetingSteps - 1) / split.meetingSteps + 1);
    chunk.states.push_back(worker.tree);
    worker.visits.fill(0);
    for (std::size_t j = 1; chunk.MeetingPoint(j - 1, split.meetingSteps) < block.count; ++j) {
        ReplaySteps<true>(worker, block, chunk.MeetingPoint(j - 1, split.meetingSteps),
                          chunk.MeetingPoint(j, split.meetingSteps));
        chunk.states.push_back(worker.tree);
    }
    for (int c = 0; c < BYTE_VALUES; ++c) chunk.costs[c] = static_cast<double>(worker.visits[c]);
}

// Replays the trees the repair owns from the exact state, one stretch
// between meeting points at a time, recording their matches again; a tree
// that then equals the worker's leaves the repair.  Those still owned at the
// end never met the worker's within the chunk.
void RepairTrees(RepairJob& job, const TimeSplit& split) {
    Worker& repair = job.worker;
    const Chunk& chunk = *job.chunk;
    std::memcpy(repair.tree.text_buf, chunk.states.front().text_buf, sizeof repair.tree.text_buf);
    InitTree(repair.tree);
    for (int c = 0; c < BYTE_VALUES; ++c)
        if (repair.owns[c]) CopyTree(*job.exact, repair.tree, c);
    repair.visits.fill(0);
    auto left = std::count(repair.owns.begin(), repair.owns.end(), true);
    for (std::size_t j = 1; j < chunk.states.size() && left > 0; ++j) {
        ReplaySteps<true>(repair, job.chunk->block, chunk.MeetingPoint(j - 1, split.meetingSteps),
                          chunk.MeetingPoint(j, split.meetingSteps));
        for (int c = 0; c < BYTE_VALUES; ++c) {
            if (!repair.owns[c] || !(split.repairsStopUnchecked || SameTree(repair.tree, chunk.states[j], c)))
                continue;
            ClearTree(repair.tree, c);
            repair.owns[c] = false;
            --left;
        }
    }
}

// The calling thread's part: the exact trees at the next chunk's start, and
// the repairs that make a chunk's records exact.
class Verifier {
public:
    Verifier(const TimeSplit& split, JobQueue& queue) : split_(split), queue_(queue) {
        InitTree(exact_);
        // One repair on each worker and one on the calling thread.
        for (int r = 0; r <= split.workers; ++r) repairs_.push_back(std::make_unique<RepairJob>());
    }

    // Compares the chunk's trees at its start with the exact ones, repairs
    // those that differ, and leaves the chunk's records exact and its last
    // state the exact state at its end.
    void VerifyAndRepair(Chunk& chunk) {
        std::array<bool, BYTE_VALUES>& differs = lastDiffering_;
        int differing = 0;
        for (int c = 0; c < BYTE_VALUES; ++c) {
            differs[c] = !SameTree(exact_, chunk.states.front(), c);
            differing += differs[c];
        }
        if (differing > 0) Repair(chunk, differs, std::min(differing, static_cast<int>(repairs_.size())));
        exact_ = chunk.states.back();
    }

    // The exact state at the end of the chunk verified last.
    const MatchTree& Exact() const { return exact_; }

    // The trees that differed at the start of the chunk verified last: those
    // that the next chunks warm up longer.
    const std::array<bool, BYTE_VALUES>& LastDiffering() const { return lastDiffering_; }

private:
    // The differing trees in `jobs` repairs balanced by what they cost the
    // chunk's worker, run side by side; the trees that never met the
    // worker's then replace its trees at the chunk's end.
    void Repair(Chunk& chunk, const std::array<bool, BYTE_VALUES>& differs, int jobs) {
        const Assignment repairOf = BalanceCosts(chunk.costs, jobs);
        for (int r = 0; r < jobs; ++r) {
            RepairJob& job = *repairs_[static_cast<std::size_t>(r)];
            for (int c = 0; c < BYTE_VALUES; ++c) job.worker.owns[c] = differs[c] && repairOf[c] == r;
            job.chunk = &chunk;
            job.exact = &exact_;
            job.repaired = false;
            if (r > 0) queue_.Push({nullptr, &job});
        }
        RepairTrees(*repairs_.front(), split_);
        MatchTree& end = chunk.states.back();
        for (int r = 0; r < jobs; ++r) {
            RepairJob& job = *repairs_[static_cast<std::size_t>(r)];
            if (r > 0) queue_.WaitUntilDone(job.repaired);
            for (int c = 0; c < BYTE_VALUES; ++c) {
                if (!job.worker.owns[c]) continue;
                ClearTree(end, c);
                CopyTree(job.worker.tree, end, c);
            }
        }
    }

    const TimeSplit& split_;
    JobQueue& queue_;
    MatchTree exact_;  // the exact trees at the start of the next chunk to verify
    std::vector<std::unique_ptr<RepairJob>> repairs_;
    std::array<bool, BYTE_VALUES> lastDiffering_{};
};

// Before any chunk is verified: the trees guessed to cost more than this
// share of the work warm up longer, as the heaviest converge last.
constexpr double LONG_WARM_UP_SHARE = 0.03;

std::array<bool, BYTE_VALUES> HeavyTrees(const unsigned char* sample, std::size_t size) {
    if (size == 0) return {};
    const Costs costs = EstimateCosts(sample, size);
    double total = 0;
    for (const double cost : costs) total += cost;
    std::array<bool, BYTE_VALUES> heavy{};
    for (int c = 0; c < BYTE_VALUES; ++c) heavy[c] = costs[c] > LONG_WARM_UP_SHARE * total;
    return heavy;
}

}  // namespace

void EncodeSplitInTime(Coder& coder, const unsigned char* first, std::size_t firstSize,
                                 const TimeSplit& split) {
    std::size_t chunksVerified = 0;
    InputWindow window(coder, first, firstSize);
    const std::size_t lead = RING_FILL_STEPS + std::max(split.warmUp, split.longWarmUp);
    auto initialRing = std::make_unique<MatchTree>(coder.tree);
    JobQueue queue;
    Verifier verifier(split, queue);
    const std::array<bool, BYTE_VALUES> heavy = HeavyTrees(first, firstSize);
    std::deque<std::unique_ptr<Chunk>> inFlight;
    bool inputLeft = true;
    // Closes the queue and joins the workers however the encoder is left,
    // a thread that could not be started included, before the chunks and
    // the verifier they work on go.
    struct Workers {
        JobQueue& queue;
        std::vector<std::thread> threads;
        ~Workers() {
            queue.Close();
            for (std::thread& thread : threads) thread.join();
        }
    } workers{queue, {}};
    for (int w = 0; w < split.workers; ++w)
        workers.threads.emplace_back([&] {
            const auto worker = std::make_unique<Worker>();
            for (;;) {
                const JobQueue::Job job = queue.Take();
                if (job.repair != nullptr) {
                    RepairTrees(*job.repair, split);
                    queue.MarkDone(job.repair->repaired);
                } else if (job.chunk != nullptr) {
                    SimulateChunk(*job.chunk, *worker, *initialRing, split);
                    queue.MarkDone(job.chunk->simulated);
                } else {
                    return;
                }
            }
        });
    auto readAhead = [&] {
        const int spare = split.workers >= MANY_WORKERS ? SPARE_CHUNKS_MANY_WORKERS : SPARE_CHUNKS;
        while (inputLeft && inFlight.size() < static_cast<std::size_t>(split.workers + spare)) {
            auto chunk = std::make_unique<Chunk>();
            inputLeft = window.NextBlock(chunk->block, split.chunkSize, lead);
            if (!inputLeft) break;
            chunk->warmsLonger = verifier.LastDiffering();
            for (int c = 0; c < BYTE_VALUES; ++c) chunk->warmsLonger[c] |= heavy[c];
            queue.Push({chunk.get(), nullptr});
            inFlight.push_back(std::move(chunk));
        }
    };
    readAhead();
    ItemPass pass{coder};
    if (inFlight.empty()) {
        // Empty input: the serial encoder refills the spaces and stops.
        std::memset(coder.tree.text_buf, ' ', RING_START);
        coder.textsize = 0;
    }
    {
        Emitter emitter(pass);
        std::size_t verified = 0;  // the chunks at the front of inFlight handed to the emitter
        for (;;) {
            // The oldest chunks' items are out: room for more input.
            while (!inFlight.empty() && emitter.IsEmitted(*inFlight.front())) {
                inFlight.pop_front();
                --verified;
            }
            readAhead();
            if (verified == inFlight.size()) {
                if (!inputLeft) break;
                // Every chunk in flight is verified: wait for the emitter.
                emitter.WaitUntilEmitted(*inFlight.front());
                continue;
            }
            Chunk& chunk = *inFlight[verified];
            queue.WaitUntilDone(chunk.simulated);
            ++chunksVerified;
            verifier.VerifyAndRepair(chunk);
            emitter.Push(chunk);
            ++verified;
        }
    }  // the emitter is done with every chunk
    if (chunksVerified > 0) {
        // Every worker's ring went through the same stores.
        std::memcpy(coder.tree.text_buf, verifier.Exact().text_buf, sizeof coder.tree.text_buf);
    }
    if (chunksVerified > 0) pass.groups.Finish();
}
