#include "lzss/time_split_encoder.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "lzss/block_replay.h"
#include "lzss/match_forest.h"
#include "lzss/split_schedule.h"
#include "lzss/tree_tokens.h"
#include "lzss/tuning.h"

namespace quarrin {

namespace {

// The locks, and what each guards.  Three, always taken in this order (a
// thread that holds one may take those after it, never one before):
//
// - JobBoard::mutex, "the lock" wherever this file says "under the lock":
//   the job queues, the failure and the events the calling thread waits
//   for; the schedule (every call to SplitSchedule but Begin, WantsChunk,
//   MostInFlight and PlanChunk, which read only what the calling thread
//   alone changes);
//   the hand-over of a piece's ranking (Chunk::ranks); and what only the
//   calling thread changes, and so may read without it: inFlight_, and
//   which trees have a lane or a token pass (laneReplays_, passes_: each
//   set before the first job of its lane or pass is queued, and a pass
//   started again only while no job of it is queued or running).
// - Emitter::mutex_: the emitter's queue, its end, its count of chunks
//   emitted and how far they reach.
// - CountsHandedOver::mutex_: the running counts kept for the caller.
//
// What a job works on belongs to it alone while it runs, without a lock: a
// chunk's block and states once handed out (written by the calling thread,
// then by its simulation), a tree's part of a chunk's records, of
// `repairedEnd`, of `rewrittenUntil` and of `tokenStart` (to the one job at
// a time that works on that tree), a piece's ranking (to the job that makes
// it, then to the token pass), a token pass (to one job at a time), and a
// lane's or a repair's ReplayState.  A job hands what it wrote on by reporting
// its end under the lock; whoever then sees that end sees what it wrote.
// The calling thread's own, without a lock: the input window, emitter_ and
// spareBuffers_.

// Before its warm-up, a worker replays a ring's worth of steps on no tree:
// they store the ring bytes that the warm-up's keys read.
constexpr std::size_t RING_FILL_STEPS = RING_SIZE;

// A chunk's data: its block (led by the ring fill and the warm-up) and the
// worker's states at the meeting points (the chunk's start, every
// meetingSteps steps, and its end).  How far its trees have come is the
// schedule's (SplitSchedule).  The worker's states never change once
// simulated: a repair that never met the worker's tree, or a run, leaves
// its end state in `repairedEnd` instead, so that the chunk after may
// guess from the worker's while the repair runs.
struct Chunk {
    std::size_t number = 0;  // in the input, from 0
    ChunkPlan plan;
    Block block;
    std::vector<MatchForest> states;
    MatchForest repairedEnd;  // links only, of the trees whose end is their own and not a lane's
    // For each tree, the meeting point up to which a repair has rewritten
    // its records: one that redoes it may not stop before.
    std::array<std::size_t, BYTE_VALUES> rewrittenUntil{};
    // For the trees with a token pass: the rankings of the keys around each
    // piece of the chunk's steps (each made by one job, then taken by the
    // pass), and the state at the chunk's start that the pass rebuilt (links
    // only, each such tree's).
    std::array<std::vector<std::unique_ptr<KeyRanks>>, BYTE_VALUES> ranks;
    MatchForest tokenStart;

    Chunk() {
        EmptyForest(repairedEnd);
        EmptyForest(tokenStart);
    }
    // The block step of meeting point j.
    std::size_t MeetingPoint(std::size_t j, std::size_t meetingSteps) const {
        return std::min(block.count, block.recordFrom + j * meetingSteps);
    }
    // How many pieces a token pass takes the chunk in.
    std::size_t PieceCount() const {
        return (block.count - block.recordFrom + tuning::RANK_PIECE - 1) / tuning::RANK_PIECE;
    }
};

// The memory of a chunk that went, for the next chunk read: a chunk's
// bytes, records and states (tuning::CHUNK_BYTES_PER_POSITION), which a
// fresh chunk would otherwise fault in afresh.
struct ChunkBuffers {
    std::vector<unsigned char> bytes;
    std::vector<std::uint16_t> matches;
    std::vector<MatchForest> states;

    // Gives `chunk` (a new one) this memory, emptied.
    void MoveInto(Chunk& chunk) {
        chunk.block.bytes = std::move(bytes);
        chunk.block.matches = std::move(matches);
        chunk.block.matches.clear();
        chunk.states = std::move(states);
        chunk.states.clear();
    }
    // Takes the memory of `chunk`, which no one reads any more.
    static ChunkBuffers TakeFrom(Chunk& chunk) {
        return {std::move(chunk.block.bytes), std::move(chunk.block.matches), std::move(chunk.states)};
    }
};

// A repair of some of a chunk's trees: the worker owns them, and starts from
// their state at the chunk's start in `start` (the exact one, or a guess).
// Also a run of one tree over its chunk from `start` (then `trees` is not
// used).
struct RepairJob {
    ReplayState replay;
    std::array<bool, BYTE_VALUES> trees{};  // the trees repaired (replay.owns keeps those not met yet)
    Chunk* chunk = nullptr;
    const MatchForest* start = nullptr;
};

// A piece of work for a worker.
struct Job {
    enum class Kind { NONE, SIMULATE, REPAIR, LANE_RUN, RANK, TOKEN_PASS, TREE_RUN };
    Kind kind = Kind::NONE;
    Chunk* chunk = nullptr;
    std::unique_ptr<RepairJob> repair;  // REPAIR: of `chunk`'s trees; TREE_RUN: of its one tree, from its start
    int tree = 0;                       // LANE_RUN, RANK, TOKEN_PASS, TREE_RUN: the tree
    std::size_t piece = 0;              // RANK: the piece of `chunk` ranked

    Job() = default;
    Job(Kind kindOfJob, Chunk& itsChunk, int itsTree = 0) : kind(kindOfJob), chunk(&itsChunk), tree(itsTree) {}
};

// What the threads share: the jobs, the failure and the events the calling
// thread waits for.  The token passes go first (each is one chain through the input), then the
// lanes and the runs from known starts, then the repairs (all on the way to
// the next emission), then the rankings the passes need, then simulations.
class JobBoard {
public:
    std::mutex mutex;

    // Under the lock.
    void Push(Job job) {
        QueueOf(job.kind).push_back(std::move(job));
        // All: a thread that takes no simulations may be among those waiting.
        work_.notify_all();
    }
    // The next job (with `simulations` false, anything but a simulation),
    // or an empty one once closed.
    Job Take(bool simulations) {
        std::unique_lock lock(mutex);
        const std::size_t queues = simulations ? queues_.size() : queues_.size() - 1;
        auto taken = queues_.end();
        work_.wait(lock, [&] {
            taken = std::find_if(queues_.begin(), queues_.begin() + static_cast<std::ptrdiff_t>(queues),
                                 [](const std::deque<Job>& jobs) { return !jobs.empty(); });
            return closed_ || taken != queues_.begin() + static_cast<std::ptrdiff_t>(queues);
        });
        if (closed_) return {};
        Job job = std::move(taken->front());
        taken->pop_front();
        return job;
    }
    // Under the lock: something the calling thread waits for has happened.
    void Signal() {
        ++events_;
        changed_.notify_all();
    }
    // For a caller that does not hold the lock: takes it, makes `change`
    // under it (a job's end reported to the schedule, say), and signals it.
    template <typename Change>
    void Report(Change&& change) {
        const std::lock_guard lock(mutex);
        change();
        Signal();
    }
    // Under the lock: waits for the next Signal after the last call.
    void WaitForChange(std::unique_lock<std::mutex>& lock) {
        changed_.wait(lock, [&] { return events_ != seen_; });
        seen_ = events_;
    }
    // Under the lock: what a thread of the encoder met and cannot go on
    // from (memory running out), for the calling thread to throw; the first
    // is kept.
    void Fail(std::exception_ptr failure) {
        if (!failure_) failure_ = std::move(failure);
        Signal();
    }
    // Under the lock: throws on the calling thread what a thread met.
    void ThrowFailure() const {
        if (failure_) std::rethrow_exception(failure_);
    }
    // Ends the workers as their jobs end.  By then every chunk is final (or
    // the run is given up), so the jobs still queued are only the token
    // passes' work ahead, which no one needs: they are dropped.
    void Close() {
        {
            const std::lock_guard lock(mutex);
            closed_ = true;
        }
        work_.notify_all();
    }

private:
    std::exception_ptr failure_;
    // The queues in the order they are taken from, simulations last.
    std::deque<Job>& QueueOf(Job::Kind kind) {
        switch (kind) {
            case Job::Kind::TOKEN_PASS:
                return queues_[0];
            case Job::Kind::LANE_RUN:
            case Job::Kind::TREE_RUN:
                return queues_[1];
            case Job::Kind::REPAIR:
                return queues_[2];
            case Job::Kind::RANK:
                return queues_[3];
            default:
                return queues_.back();
        }
    }

    std::condition_variable work_;
    std::condition_variable changed_;
    std::array<std::deque<Job>, 5> queues_;
    std::uint64_t events_ = 0, seen_ = 0;
    bool closed_ = false;
};

// The match of a step that the chunk's worker left unrecorded, where an item
// starts after all: a repair changed an item before it, so the parse left
// those the worker followed.  Had a repair or a lane rewritten the step's
// tree there, it would have recorded every step of it; so the worker's own
// replay of that tree is exact at the step, and the tree alone is replayed
// again as the worker did, from its state at the meeting point before.
std::uint16_t MatchFromWorkerState(Chunk& chunk, std::size_t step, ReplayState& scratch, std::size_t meetingSteps) {
    Block& block = chunk.block;
    const std::size_t stretch = (step - block.recordFrom) / meetingSteps;
    scratch.forest = chunk.states[stretch];
    scratch.owns.fill(false);
    scratch.owns[block.bytes[step]] = true;
    ReplaySteps<Recording::EVERY_INSERTION>(scratch, block, chunk.MeetingPoint(stretch, meetingSteps), step + 1);
    return block.matches[step - block.recordFrom];
}

// The running count of the items that another thread emits: the counts it
// reports are kept, in order, and handed to the coder's own progress by the
// calling thread as it goes.  While this lives the coder's progress is its
// own; it gives the coder's back when it goes.
class CountsHandedOver {
public:
    explicit CountsHandedOver(Coder& coder) : coder_(coder), callers_(std::move(coder.progress)) {
        coder_.progress = nullptr;
        if (callers_)
            coder_.progress = [this](std::uint64_t bytesRead) {
                const std::lock_guard lock(mutex_);
                kept_.push_back(bytesRead);
                waiting_.store(true, std::memory_order_release);
            };
    }
    ~CountsHandedOver() { coder_.progress = std::move(callers_); }
    CountsHandedOver(const CountsHandedOver&) = delete;
    CountsHandedOver& operator=(const CountsHandedOver&) = delete;

    // Whether counts wait to be handed over (a hint; HandOver decides).
    bool Waiting() const { return waiting_.load(std::memory_order_acquire); }
    // On the calling thread: the counts kept so far, in order.
    void HandOver() {
        {
            const std::lock_guard lock(mutex_);
            handing_.swap(kept_);
            waiting_.store(false, std::memory_order_relaxed);
        }
        for (const std::uint64_t bytesRead : handing_) callers_(bytesRead);
        handing_.clear();
    }

private:
    Coder& coder_;
    ProgressReport callers_;
    std::mutex mutex_;
    std::vector<std::uint64_t> kept_;
    std::vector<std::uint64_t> handing_;  // the calling thread's alone
    std::atomic<bool> waiting_{false};
};

// The items of the chunks whose trees are all final, emitted in order on a
// thread of their own while the calling thread goes on with the chunks after
// them: their verification needs only the exact trees, not the items.
class Emitter {
public:
    Emitter(ItemPass& pass, JobBoard& board, std::size_t meetingSteps)
        : pass_(pass), board_(board), meetingSteps_(meetingSteps), thread_([this] { Run(); }) {}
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
    // How many chunks are emitted, the first of the input's on.
    std::size_t EmittedCount() {
        const std::lock_guard lock(mutex_);
        return emitted_;
    }
    // How far the items emitted reach: the input positions, and the stream's bytes.
    struct Reach {
        std::uint64_t positions = 0;
        std::uint64_t streamBytes = 0;
    };
    Reach EmittedReach() {
        const std::lock_guard lock(mutex_);
        return reach_;
    }

private:
    // Emits what is pushed until closed and done; each emission is a change
    // the calling thread may wait for (room for more input).
    void Run() {
        try {
            EmitQueued();
        } catch (...) {
            const std::lock_guard lock(board_.mutex);
            board_.Fail(std::current_exception());
        }
    }

    void EmitQueued() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return closed_ || !queue_.empty(); });
            if (queue_.empty()) return;
            Chunk& chunk = *queue_.front();
            lock.unlock();
            pass_.EmitItems(chunk.block, [&](std::size_t step) {
                return MatchFromWorkerState(chunk, step, *scratch_, meetingSteps_);
            });
            lock.lock();
            ++emitted_;
            reach_ = {chunk.block.first + chunk.block.count, static_cast<std::uint64_t>(pass_.coder.outputSize)};
            queue_.pop_front();
            lock.unlock();
            board_.Report([] {});  // the emission itself is the change
            lock.lock();
        }
    }

    ItemPass& pass_;
    JobBoard& board_;
    const std::size_t meetingSteps_;
    const std::unique_ptr<ReplayState> scratch_ = std::make_unique<ReplayState>();  // for the matches left unrecorded
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Chunk*> queue_;
    std::size_t emitted_ = 0;
    Reach reach_;
    bool closed_ = false;
    std::thread thread_;
};

// The worker's guess: the chunk's steps from empty trees on the trees it
// simulates, led by the ring fill and the warm-ups (the trees that warm up
// longer join first), with the states kept at the meeting points.  From
// input position 0 the ring and the trees start as the encoder's do, so a
// tree whose warm-up reaches back to it is exact.  Returns what each tree
// it simulates costs over the chunk, estimated from its bytes.
Costs SimulateChunk(Chunk& chunk, ReplayState& replay, const MatchForest& initialRing, const TimeSplit& split) {
    Block& block = chunk.block;
    block.MakeRoomForRecords();
    PrepareReplay(replay, initialRing, block);
    const std::size_t longWarmUpFrom = block.recordFrom - std::min(split.longWarmUp, block.recordFrom);
    const std::size_t warmUpFrom = block.recordFrom - std::min(split.warmUp, block.recordFrom);
    replay.owns.fill(false);
    ReplaySteps<Recording::NONE>(replay, block, 0, longWarmUpFrom);
    replay.owns = chunk.plan.warmsLonger;
    ReplaySteps<Recording::NONE>(replay, block, longWarmUpFrom, warmUpFrom);
    replay.owns = chunk.plan.simulates;
    ReplaySteps<Recording::NONE>(replay, block, warmUpFrom, block.recordFrom);
    chunk.states.clear();
    chunk.states.reserve((block.count - block.recordFrom + split.meetingSteps - 1) / split.meetingSteps + 1);
    chunk.states.push_back(replay.forest);
    // A worker that simulates every tree knows every item's length, and
    // records only where its parses start items; with a lane, where it
    // cannot, it records every match.
    const bool everyTree = std::all_of(chunk.plan.simulates.begin(), chunk.plan.simulates.end(), [](bool own) { return own; });
    replay.FollowEveryEntry();
    for (std::size_t j = 1; chunk.MeetingPoint(j - 1, split.meetingSteps) < block.count; ++j) {
        const std::size_t from = chunk.MeetingPoint(j - 1, split.meetingSteps);
        const std::size_t to = chunk.MeetingPoint(j, split.meetingSteps);
        if (everyTree)
            ReplaySteps<Recording::ITEM_STARTS>(replay, block, from, to);
        else
            ReplaySteps<Recording::EVERY_INSERTION>(replay, block, from, to);
        chunk.states.push_back(replay.forest);
    }
    // Guessed from the chunk's first bytes rather than counted in every
    // descent: the repairs' balance and the lanes need no more.
    Costs costs = EstimateCosts(block.bytes.data() + block.recordFrom, block.count - block.recordFrom);
    for (int c = 0; c < BYTE_VALUES; ++c)
        if (!chunk.plan.simulates[c]) costs[c] = 0;
    return costs;
}

// `ringSource`'s ring bytes and the trees `trees` of `exact` (the others
// empty) in `to`: both must be of the same moment.
void StartFrom(MatchForest& to, const MatchForest& ringSource, const MatchForest& exact, const std::array<bool, BYTE_VALUES>& trees) {
    std::memcpy(to.ring, ringSource.ring, sizeof to.ring);
    EmptyForest(to);
    for (int c = 0; c < BYTE_VALUES; ++c)
        if (trees[c]) CopyTree(exact, to, c);
}

// Replays the trees the repair owns from its start state, one stretch
// between meeting points at a time, recording their matches again; a tree
// that then equals the worker's leaves the repair, unless an earlier repair
// of it (from a guess that failed) rewrote records further on.  Those still
// owned at the end never met the worker's within the chunk: their end state
// goes to the chunk's repairedEnd.  Meanwhile other repairs may work on the
// chunk's other trees: each touches only its own trees' records and nodes.
void RepairTrees(RepairJob& job, const TimeSplit& split) {
    ReplayState& repair = job.replay;
    Chunk& chunk = *job.chunk;
    // (For the input's first chunk the exact trees are empty ones, with no ring of their own.)
    StartFrom(repair.forest, chunk.states.front(), *job.start, repair.owns);
    auto left = std::count(repair.owns.begin(), repair.owns.end(), true);
    std::size_t j = 1;
    for (; j < chunk.states.size() && left > 0; ++j) {
        ReplaySteps<Recording::EVERY_INSERTION>(repair, chunk.block, chunk.MeetingPoint(j - 1, split.meetingSteps),
                          chunk.MeetingPoint(j, split.meetingSteps));
        for (int c = 0; c < BYTE_VALUES; ++c) {
            if (!repair.owns[c] || j < chunk.rewrittenUntil[c] ||
                !(split.repairsStopUnchecked || SameTree(repair.forest, chunk.states[j], c)))
                continue;
            ClearTree(repair.forest, c);
            repair.owns[c] = false;
            chunk.rewrittenUntil[c] = j;
            --left;
        }
    }
    for (int c = 0; c < BYTE_VALUES; ++c) {
        if (!repair.owns[c]) continue;
        CopyTree(repair.forest, chunk.repairedEnd, c);
        chunk.rewrittenUntil[c] = j;
    }
}

// Runs the one tree of `job` over its chunk from its start state, recording
// every match: the tree's end state goes to the chunk's repairedEnd.
void RunTree(RepairJob& job) {
    ReplayState& run = job.replay;
    Chunk& chunk = *job.chunk;
    StartFrom(run.forest, chunk.states.front(), *job.start, run.owns);
    ReplaySteps<Recording::EVERY_INSERTION>(run, chunk.block, chunk.block.recordFrom, chunk.block.count);
    for (int c = 0; c < BYTE_VALUES; ++c) {
        if (!run.owns[c]) continue;
        ClearTree(chunk.repairedEnd, c);
        CopyTree(run.forest, chunk.repairedEnd, c);
    }
}


// The first block's work estimate (none for an empty one).
Costs FirstCosts(const unsigned char* first, std::size_t size) { return size > 0 ? EstimateCosts(first, size) : Costs{}; }

// The calling thread's part: it reads the chunks ahead and, as the schedule
// decides, hands out their jobs, and hands the chunks whose trees are all
// final to the emitter, in order.  The schedule's calls back to it come on
// the calling thread, under the lock.
class TimeSplitEncoder : private ScheduleHost {
public:
    TimeSplitEncoder(Coder& coder, const unsigned char* first, std::size_t firstSize, const TimeSplit& split)
        : split_(split),
          window_(coder, first, firstSize),
          lead_(RING_FILL_STEPS + std::max(split.warmUp, split.longWarmUp)),
          initialRing_(std::make_unique<MatchForest>(coder.forest)),
          emptyForest_(std::make_unique<MatchForest>()),
          schedule_(*this, split, FirstCosts(first, firstSize)),
          chunkSize_(split.chunkSize) {
        EmptyForest(*emptyForest_);
        if (split.largestChunk > 0) window_.Reserve(split.largestChunk + lead_ + BLOCK_OVERLAP);
    }

    // Encodes the whole input through `pass`; false when it is empty.
    bool Encode(ItemPass& pass) {
        schedule_.Begin();
        // Closes the queue and joins the workers however this is left, a
        // thread that could not be started included, before the chunks go.
        struct Workers {
            JobBoard& board;
            std::vector<std::thread> threads;
            ~Workers() {
                board.Close();
                for (std::thread& thread : threads) thread.join();
            }
        } workers{board_, {}};
        for (int w = 0; w < split_.workers; ++w) workers.threads.emplace_back([this] { Work(true); });
        // One more thread for everything but simulations (lanes, repairs, the
        // token passes and their runs and rankings): they are on the way to
        // the next emission, and would otherwise wait for a worker to end its
        // simulation.
        workers.threads.emplace_back([this] { Work(false); });
        ReadAhead();
        if (inFlight_.empty()) return false;
        // The emitter's counts reach the caller's progress on this thread.
        CountsHandedOver counts(pass.coder);
        {
            Emitter emitter(pass, board_, split_.meetingSteps);
            emitter_ = &emitter;
            std::unique_lock lock(board_.mutex);
            for (;;) {
                if (counts.Waiting()) {
                    lock.unlock();
                    counts.HandOver();
                    lock.lock();
                }
                schedule_.Emitted(emitter.EmittedCount());
                schedule_.ReleaseChunks();
                if (inputLeft_) {
                    lock.unlock();
                    ReadAhead();
                    lock.lock();
                }
                schedule_.Advance();
                if (!inputLeft_ && schedule_.AllHandedOn()) break;
                board_.WaitForChange(lock);
                // Leaving here stops the emitter, then the workers.
                board_.ThrowFailure();
            }
        }  // the emitter is done with every chunk
        emitter_ = nullptr;
        {
            // What the emitter met in the chunks it emitted after the last
            // wait, which would otherwise leave the stream cut short.
            const std::lock_guard lock(board_.mutex);
            board_.ThrowFailure();
        }
        counts.HandOver();
        // Every worker's ring went through the same stores.
        std::memcpy(pass.coder.forest.ring, inFlight_.back()->states.back().ring,
                    sizeof pass.coder.forest.ring);
        return true;
    }

private:
    // A worker thread: jobs until the board closes, or until one throws
    // (memory), which the calling thread then throws.
    void Work(bool simulations) {
        try {
            TakeJobs(simulations);
        } catch (...) {
            const std::lock_guard lock(board_.mutex);
            board_.Fail(std::current_exception());
        }
    }

    void TakeJobs(bool simulations) {
        const auto replay = std::make_unique<ReplayState>();
        for (;;) {
            Job job = board_.Take(simulations);
            if (job.kind == Job::Kind::NONE) return;
            Chunk& chunk = *job.chunk;
            const int c = job.tree;
            switch (job.kind) {
                case Job::Kind::SIMULATE: {
                    const Costs costs = SimulateChunk(chunk, *replay, *initialRing_, split_);
                    board_.Report([&] { schedule_.Simulated(chunk.number, costs); });
                    break;
                }
                case Job::Kind::REPAIR: {
                    RepairJob& repair = *job.repair;
                    RepairTrees(repair, split_);
                    board_.Report([&] {
                        for (int t = 0; t < BYTE_VALUES; ++t)
                            if (repair.trees[t]) schedule_.RepairDone(chunk.number, t, !repair.replay.owns[t]);
                    });
                    break;
                }
                case Job::Kind::TREE_RUN:
                    RunTree(*job.repair);
                    board_.Report([&] { schedule_.TreeRunDone(chunk.number, c); });
                    break;
                case Job::Kind::LANE_RUN:
                    ReplaySteps<Recording::EVERY_INSERTION>(*laneReplays_[c], chunk.block, chunk.block.recordFrom,
                                                            chunk.block.count);
                    board_.Report([&] { schedule_.LaneRunDone(chunk.number, c); });
                    break;
                case Job::Kind::RANK: {
                    const Block& block = chunk.block;
                    const std::size_t from = block.recordFrom + job.piece * tuning::RANK_PIECE;
                    auto ranks = std::make_unique<KeyRanks>(
                        RankKeys(block, c, *initialRing_, from, std::min(block.count, from + tuning::RANK_PIECE)));
                    board_.Report([&] {
                        chunk.ranks[c][job.piece] = std::move(ranks);
                        schedule_.Ranked(chunk.number, c, job.piece);
                    });
                    break;
                }
                case Job::Kind::TOKEN_PASS:
                    RunTokenPass(chunk, c);
                    break;
                case Job::Kind::NONE:
                    break;  // returned above
            }
        }
    }

    // The token pass of tree c over the pieces of one chunk that are ranked,
    // in order, to the chunk's end or to a piece not ranked yet: the state at
    // the chunk's start rebuilt first (the first chunk starts from the exact
    // one).
    void RunTokenPass(Chunk& chunk, int c) {
        TreeTokens& pass = *passes_[c];
        const Block& block = chunk.block;
        for (;;) {
            std::unique_ptr<KeyRanks> ranks;
            std::size_t piece;
            bool rebuilds;
            {
                const std::lock_guard lock(board_.mutex);
                const std::optional<std::size_t> next = schedule_.NextTokenPieceOrStop(c);
                if (!next) {
                    // The piece's ranking hands the pass on.
                    board_.Signal();
                    return;
                }
                piece = *next;
                ranks = std::move(chunk.ranks[c][piece]);
                rebuilds = schedule_.RebuildsAt(c);
            }
            pass.TakeRanks(block, std::move(*ranks));
            if (rebuilds) {
                pass.Rebuild(chunk.tokenStart);
                board_.Report([&] { schedule_.Rebuilt(chunk.number, c); });
            }
            const std::size_t from = block.recordFrom + piece * tuning::RANK_PIECE;
            pass.TakeSteps(block, std::min(block.count, from + tuning::RANK_PIECE));
            const std::lock_guard lock(board_.mutex);
            if (schedule_.TokenPieceTaken(c)) {
                board_.Signal();
                return;
            }
        }
    }

    // Reads chunks while the schedule wants them, and hands them to it.
    void ReadAhead() {
        while (inputLeft_ && schedule_.WantsChunk()) {
            auto chunk = std::make_unique<Chunk>();
            if (!spareBuffers_.empty()) {
                spareBuffers_.back().MoveInto(*chunk);
                spareBuffers_.pop_back();
            } else if (split_.largestChunk > 0) {
                // Memory taken once, in the one size the largest chunk needs:
                // growing chunks then touch more of it, and nothing is
                // allocated again in a size between.
                chunk->block.bytes.reserve(split_.largestChunk + lead_ + BLOCK_OVERLAP);
                chunk->block.matches.reserve(split_.largestChunk);
                chunk->states.reserve(split_.largestChunk / split_.meetingSteps + 2);
            }
            chunk->plan = schedule_.PlanChunk();
            const bool warmsLonger =
                std::any_of(chunk->plan.warmsLonger.begin(), chunk->plan.warmsLonger.end(), [](bool longer) { return longer; });
            // Only as much input before the chunk as its warm-ups replay:
            // copying the long one's for nothing cost the calling thread as
            // much time as reading the chunk.
            const std::size_t lead = warmsLonger ? lead_ : RING_FILL_STEPS + split_.warmUp;
            const std::size_t size = NextChunkSize();
            inputLeft_ = window_.NextBlock(chunk->block, size, lead, lead_);
            if (!inputLeft_) break;
            CountChunk(chunk->block);
            const std::lock_guard lock(board_.mutex);
            chunk->number = schedule_.FirstInFlight() + schedule_.InFlight();
            inFlight_.push_back(std::move(chunk));
            schedule_.ChunkRead(inFlight_.back()->plan, inFlight_.back()->PieceCount());
        }
    }

    // The size of the chunk read next: chunkSize, or when chunks grow, as
    // large as the memory allows once the stream emitted and the most the
    // input not yet emitted can add to it are counted (tuning.h).  The room
    // left shrinks by no more than a group's few bytes (that most falls by
    // as much as any stream can gain), so a size once taken stays within
    // the budget; it is kept rather than lowered, and the chunks' memory is
    // as large as the last chunk's.
    std::size_t NextChunkSize() {
        if (split_.largestChunk == 0) return split_.chunkSize;
        const Emitter::Reach reach = emitter_ != nullptr ? emitter_->EmittedReach() : Emitter::Reach{};
        const std::uint64_t stream = reach.streamBytes + MaxStreamSize(split_.inputSize - reach.positions);
        if (stream < split_.memoryBudget) {
            const double room = static_cast<double>(split_.memoryBudget - stream);
            const auto fits = static_cast<std::size_t>(
                room / (tuning::CHUNK_BYTES_PER_POSITION * static_cast<double>(schedule_.MostInFlight()) + 1));
            chunkSize_ = std::clamp(fits, chunkSize_, split_.largestChunk);
        }
        return chunkSize_;
    }

    // For tests: the sizes of the chunks read but the last, which the input's end may cut.
    void CountChunk(const Block& block) {
        if (split_.counts == nullptr) return;
        if (lastChunkSize_ > 0) {
            TimeSplitCounts& counts = *split_.counts;
            counts.smallestChunk = counts.smallestChunk == 0 ? lastChunkSize_ : std::min(counts.smallestChunk, lastChunkSize_);
            counts.largestChunk = std::max(counts.largestChunk, lastChunkSize_);
        }
        lastChunkSize_ = block.count - block.recordFrom;
    }

    // The schedule's host, under the lock.

    Chunk& ChunkAt(std::size_t n) { return *inFlight_[n - schedule_.FirstInFlight()]; }

    const MatchForest& TreesAt(std::size_t n, TreeAt at) {
        switch (at) {
            case TreeAt::INPUT_START:
                return *emptyForest_;
            case TreeAt::WORKERS_START:
                return ChunkAt(n).states.front();
            case TreeAt::WORKERS_END_BEFORE:
                return ChunkAt(n - 1).states.back();
            case TreeAt::REPAIRED_END_BEFORE:
                return ChunkAt(n - 1).repairedEnd;
            case TreeAt::REBUILT_START:
                return ChunkAt(n).tokenStart;
        }
        return *emptyForest_;  // (not reached)
    }

    bool SameTree(std::size_t n, int c, TreeAt a, TreeAt b) override {
        return quarrin::SameTree(TreesAt(n, a), TreesAt(n, b), c);
    }

    void QueueSimulation(std::size_t n) override { board_.Push(Job(Job::Kind::SIMULATE, ChunkAt(n))); }

    void QueueRepair(std::size_t n, const std::array<bool, BYTE_VALUES>& trees, TreeAt start) override {
        auto repair = std::make_unique<RepairJob>();
        repair->trees = trees;
        repair->replay.owns = trees;
        repair->chunk = &ChunkAt(n);
        repair->start = &TreesAt(n, start);
        Job job(Job::Kind::REPAIR, ChunkAt(n));
        job.repair = std::move(repair);
        board_.Push(std::move(job));
    }

    void QueueTreeRun(std::size_t n, int c, TreeAt start) override {
        auto run = std::make_unique<RepairJob>();
        run->replay.owns[c] = true;
        run->chunk = &ChunkAt(n);
        run->start = &TreesAt(n, start);
        Job job(Job::Kind::TREE_RUN, ChunkAt(n), c);
        job.repair = std::move(run);
        board_.Push(std::move(job));
    }

    void QueueLaneRun(std::size_t n, int c) override { board_.Push(Job(Job::Kind::LANE_RUN, ChunkAt(n), c)); }

    void QueueRanking(std::size_t n, int c, std::size_t piece) override {
        Chunk& chunk = ChunkAt(n);
        if (chunk.ranks[c].empty()) chunk.ranks[c].resize(chunk.PieceCount());
        Job job(Job::Kind::RANK, chunk, c);
        job.piece = piece;
        board_.Push(std::move(job));
    }

    void QueueTokenPass(std::size_t n, int c) override { board_.Push(Job(Job::Kind::TOKEN_PASS, ChunkAt(n), c)); }

    void StartLane(std::size_t n, int c, TreeAt start) override {
        auto lane = std::make_unique<ReplayState>();
        lane->owns[c] = true;
        std::array<bool, BYTE_VALUES> trees{};
        trees[c] = !split_.lanesStartEmpty;
        StartFrom(lane->forest, ChunkAt(n - 1).states.back(), TreesAt(n, start), trees);
        laneReplays_[c] = std::move(lane);
    }

    void StartTokenPass(std::size_t n, int c, TreeAt start) override {
        if (passes_[c] == nullptr) passes_[c] = std::make_unique<TreeTokens>(c, split_.tokensBroken);
        const Block* before = n > 0 ? &ChunkAt(n - 1).block : nullptr;
        passes_[c]->StartFrom(TreesAt(n, start), before != nullptr ? before->first + before->count : 0);
    }

    void ForgetRepairedEnd(std::size_t n, int c) override { ClearTree(ChunkAt(n).repairedEnd, c); }

    void QueueEmission(std::size_t n) override { emitter_->Push(ChunkAt(n)); }

    void Release(std::size_t n) override {
        spareBuffers_.push_back(ChunkBuffers::TakeFrom(ChunkAt(n)));
        inFlight_.pop_front();
    }

    const TimeSplit& split_;
    InputWindow window_;
    const std::size_t lead_;  // the input before a chunk that the long warm-up replays, kept for every chunk
    const std::unique_ptr<MatchForest> initialRing_;
    const std::unique_ptr<MatchForest> emptyForest_;  // the exact trees at the input's start
    JobBoard board_;
    SplitSchedule schedule_;
    Emitter* emitter_ = nullptr;  // while Run emits
    std::deque<std::unique_ptr<Chunk>> inFlight_;
    bool inputLeft_ = true;
    std::size_t chunkSize_;          // the size of the chunk read last, or chunkSize
    std::size_t lastChunkSize_ = 0;  // for CountChunk
    std::array<std::unique_ptr<ReplayState>, BYTE_VALUES> laneReplays_;
    std::array<std::unique_ptr<TreeTokens>, BYTE_VALUES> passes_;
    // The memory of the chunks released, for those read next (never more
    // than the chunks in flight held).
    std::vector<ChunkBuffers> spareBuffers_;
};

}  // namespace

void EncodeSplitInTime(Coder& coder, const unsigned char* first, std::size_t firstSize, const TimeSplit& split) {
    ItemPass pass{coder};
    TimeSplitEncoder encoder(coder, first, firstSize, split);
    if (encoder.Encode(pass)) {
        pass.groups.Finish();
    } else {
        // Empty input: the serial encoder refills the spaces and stops.
        std::memset(coder.forest.ring, ' ', RING_START);
        coder.bytesRead = 0;
    }
}

}  // namespace quarrin
