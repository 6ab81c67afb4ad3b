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
#include <thread>
#include <utility>
#include <vector>

#include "lzss/block_replay.h"
#include "lzss/match_tree.h"
#include "lzss/tree_tokens.h"
#include "lzss/tuning.h"

namespace quarrin {

namespace {

// The locks, and what each guards.  Three, always taken in this order (a
// thread that holds one may take those after it, never one before):
//
// - Scheduler::mutex, "the lock" wherever this file says "under the lock":
//   the job queues, the failure and the events the calling thread waits
//   for; every Chunk field from `simulated` on but `emitted`; Lane::busy;
//   a TokenTrack's fields but its `pass`; and the calling thread's
//   bookkeeping of the chunks in flight, the lanes and the token passes
//   (TimeSplitEncoder's fields from `inFlight_` to `unmetRun_`), which only
//   the calling thread changes and so may read without it.
// - Emitter::mutex_: the emitter's queue, its end, and each Chunk's
//   `emitted`.
// - CountsHandedOver::mutex_: the running counts kept for the caller.
//
// What a job works on belongs to it alone while it runs, without a lock: a
// chunk's block and states once handed out (written by the calling thread,
// then by its simulation), a tree's part of a chunk's records, of
// `repairedEnd`, of `rewrittenUntil` and of `tokenStart` (to the one job at
// a time that works on that tree), a piece's ranking (to the job that makes
// it, then to the token pass), a token pass's `pass`, and a lane's or a
// repair's Worker.  A job hands what it wrote on by reporting its end under
// the lock; whoever then sees that end sees what it wrote.  The calling
// thread's own, without a lock: the input window and spareBuffers_.

// Before its warm-up, a worker replays a ring's worth of steps on no tree:
// they store the ring bytes that the warm-up's keys read.
constexpr std::size_t RING_FILL_STEPS = RING_SIZE;

// How far a tree of a chunk has come.
enum class TreeState : unsigned char {
    WAITING,    // for a state at the chunk's start, or for the chunk's simulation
    REPAIRING,  // differed from the state at the chunk's start, a repair runs
    GUESSED,    // done from a guessed state at the chunk's start, which the chunk before has yet to confirm
    RUNNING,    // its lane runs the chunk, or it runs from a start rebuilt from tokens or the exact one
    FINAL,      // its records are exact, and so is its state at the chunk's end (ExactEnd)
};

// A chunk: its block (led by the ring fill and the warm-up), the worker's
// states at the meeting points (the chunk's start, every meetingSteps steps,
// and its end), and what each tree cost the worker over the chunk (who may
// touch which field: "The locks", above).  The worker's states never
// change once simulated: a repair that never met the worker's tree leaves
// its end state in `repairedEnd` instead, so that the chunk after may guess
// from the worker's while the repair runs.
struct Chunk {
    Block block;
    std::vector<MatchTree> states;
    MatchTree repairedEnd;  // links only, each tree's where `unmet`
    // For each tree, the meeting point up to which a repair has rewritten
    // its records: one that redoes it may not stop before.
    std::array<std::size_t, BYTE_VALUES> rewrittenUntil{};
    Costs costs{};
    std::array<bool, BYTE_VALUES> warmsLonger{};  // the trees it simulates that get the long warm-up
    std::array<bool, BYTE_VALUES> simulates{};    // the trees the worker replays: all but the lanes'
    bool simulated = false;
    std::array<TreeState, BYTE_VALUES> trees{};
    int finalTrees = 0;
    std::array<bool, BYTE_VALUES> unmet{};  // its state at the end is not the worker's
    // For the trees with a token pass: the rankings of the keys around each
    // piece of the chunk's steps (each made by one job, then taken by the
    // pass), and the state at the chunk's start that the pass rebuilt (links
    // only, each such tree's).
    std::array<std::vector<std::unique_ptr<KeyRanks>>, BYTE_VALUES> ranks;
    std::array<bool, BYTE_VALUES> ranking{};  // jobs rank its pieces, or have
    std::size_t rankingsLeft = 0;             // ranking jobs queued or running
    std::array<bool, BYTE_VALUES> rebuilt{};  // tokenStart holds the tree
    std::array<bool, BYTE_VALUES> ranFromTokens{};  // its run started from tokenStart
    std::array<bool, BYTE_VALUES> tokensRejected{};  // tokenStart was not the exact start
    MatchTree tokenStart;

    Chunk() {
        InitTree(repairedEnd);
        InitTree(tokenStart);
    }
    bool handedOn = false;                  // to the emitter
    bool emitted = false;                   // under Emitter::mutex_

    // The block step of meeting point j.
    std::size_t MeetingPoint(std::size_t j, std::size_t meetingSteps) const {
        return std::min(block.count, block.recordFrom + j * meetingSteps);
    }
    // Under the lock: tree c is done over the chunk, from a start that is
    // exact (the tree is final) or a guess still to be confirmed.
    void TreeDone(int c, bool fromGuess) {
        if (fromGuess) {
            trees[c] = TreeState::GUESSED;
        } else {
            trees[c] = TreeState::FINAL;
            ++finalTrees;
        }
    }
    // Its records are exact and its worker is done with it.
    bool IsFinal() const { return simulated && finalTrees == BYTE_VALUES; }
    // How many pieces a token pass takes the chunk in.
    std::size_t PieceCount() const {
        return (block.count - block.recordFrom + tuning::RANK_PIECE - 1) / tuning::RANK_PIECE;
    }
    // Where tree c's state at the chunk's end is, once final.
    const MatchTree& ExactEnd(int c) const { return unmet[c] ? repairedEnd : states.back(); }
};

// The memory of a chunk that went, for the next chunk read: a chunk's
// bytes, records and states are about five bytes per position, which a
// fresh chunk would otherwise fault in afresh.
struct ChunkBuffers {
    std::vector<unsigned char> bytes;
    std::vector<std::uint16_t> matches;
    std::vector<MatchTree> states;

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
// their state at the chunk's start in `start`: the exact one, or for the
// trees `guessed` the worker's state at the end of the chunk before.  Also a
// run of a tree with a token pass over its chunk, from `start`: the exact
// state, or for the tree `guessed` the one the pass rebuilt.
struct RepairJob {
    Worker worker;
    std::array<bool, BYTE_VALUES> trees{};  // the trees repaired (worker.owns keeps those not met yet)
    std::array<bool, BYTE_VALUES> guessed{};
    Chunk* chunk = nullptr;
    const MatchTree* start = nullptr;
};

// A tree run exactly, chunk after chunk, by one job at a time.
struct Lane {
    Worker worker;
    int tree = 0;
    bool busy = false;  // a job of it is queued or running
};

// A tree whose exact state at each chunk's start is rebuilt from tokens, one
// chunk after the other, by one job at a time, so that its chunks run side
// by side from those states.  `pass` belongs to that job.
struct TokenTrack {
    TreeTokens pass;
    std::size_t firstChunk;  // the number of the first chunk it runs
    std::size_t next;        // the number of the chunk the pass takes next
    std::size_t nextPiece = 0;  // and the piece of it
    bool busy = false;       // a job of the pass is queued or running
    TokenTrack(int c, bool broken, std::size_t chunkNumber) : pass(c, broken), firstChunk(chunkNumber), next(chunkNumber) {}
};

// A piece of work for a worker.
struct Job {
    enum class Kind { NONE, SIMULATE, REPAIR, LANE, RANK, TOKENS, RUN };
    Kind kind = Kind::NONE;
    Chunk* chunk = nullptr;
    std::unique_ptr<RepairJob> repair;  // REPAIR: of `chunk`'s trees; RUN: of its one tree, from its start
    Lane* lane = nullptr;               // LANE: the lane's run of `chunk`
    int tree = 0;                       // RANK, TOKENS, RUN: the tree
    std::size_t piece = 0;              // RANK: the piece of `chunk` ranked
    TokenTrack* track = nullptr;        // TOKENS

    Job() = default;
    Job(Kind kindOfJob, Chunk& itsChunk, int itsTree = 0) : kind(kindOfJob), chunk(&itsChunk), tree(itsTree) {}
};

// What the threads share: the jobs, and the state of each chunk's trees.
// The token passes go first (each is one chain through the input), then the
// lanes and the runs from known starts, then the repairs (all on the way to
// the next emission), then the rankings the passes need, then simulations.
class Scheduler {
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
    // Takes the lock itself, for a caller that does not hold it, and signals.
    void LockAndSignal() {
        const std::lock_guard lock(mutex);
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
            case Job::Kind::TOKENS:
                return queues_[0];
            case Job::Kind::LANE:
            case Job::Kind::RUN:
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
std::uint16_t MatchFromWorkerState(Chunk& chunk, std::size_t step, Worker& scratch, std::size_t meetingSteps) {
    Block& block = chunk.block;
    const std::size_t stretch = (step - block.recordFrom) / meetingSteps;
    scratch.tree = chunk.states[stretch];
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
    Emitter(ItemPass& pass, Scheduler& scheduler, std::size_t meetingSteps)
        : pass_(pass), scheduler_(scheduler), meetingSteps_(meetingSteps), thread_([this] { Run(); }) {}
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

private:
    // Emits what is pushed until closed and done; each emission is a change
    // the calling thread may wait for (room for more input).
    void Run() {
        try {
            EmitQueued();
        } catch (...) {
            const std::lock_guard lock(scheduler_.mutex);
            scheduler_.Fail(std::current_exception());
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
            chunk.emitted = true;
            queue_.pop_front();
            lock.unlock();
            scheduler_.LockAndSignal();
            lock.lock();
        }
    }

    ItemPass& pass_;
    Scheduler& scheduler_;
    const std::size_t meetingSteps_;
    const std::unique_ptr<Worker> scratch_ = std::make_unique<Worker>();  // for the matches left unrecorded
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Chunk*> queue_;
    bool closed_ = false;
    std::thread thread_;
};

// The worker's guess: the chunk's steps from empty trees on the trees it
// simulates, led by the ring fill and the warm-ups (the trees that warm up
// longer join first), with the states kept at the meeting points.  From
// input position 0 the ring and the trees start as the encoder's do, so a
// tree whose warm-up reaches back to it is exact.
void SimulateChunk(Chunk& chunk, Worker& worker, const MatchTree& initialRing, const TimeSplit& split) {
    Block& block = chunk.block;
    block.MakeRoomForRecords();
    PrepareWorker(worker, initialRing, block);
    const std::size_t longWarmUpFrom = block.recordFrom - std::min(split.longWarmUp, block.recordFrom);
    const std::size_t warmUpFrom = block.recordFrom - std::min(split.warmUp, block.recordFrom);
    worker.owns.fill(false);
    ReplaySteps<Recording::NONE>(worker, block, 0, longWarmUpFrom);
    worker.owns = chunk.warmsLonger;
    ReplaySteps<Recording::NONE>(worker, block, longWarmUpFrom, warmUpFrom);
    worker.owns = chunk.simulates;
    ReplaySteps<Recording::NONE>(worker, block, warmUpFrom, block.recordFrom);
    chunk.states.clear();
    chunk.states.reserve((block.count - block.recordFrom + split.meetingSteps - 1) / split.meetingSteps + 1);
    chunk.states.push_back(worker.tree);
    // A worker that simulates every tree knows every item's length, and
    // records only where its parses start items; with a lane, where it
    // cannot, it records every match.
    const bool everyTree = std::all_of(chunk.simulates.begin(), chunk.simulates.end(), [](bool own) { return own; });
    worker.FollowEveryEntry();
    for (std::size_t j = 1; chunk.MeetingPoint(j - 1, split.meetingSteps) < block.count; ++j) {
        const std::size_t from = chunk.MeetingPoint(j - 1, split.meetingSteps);
        const std::size_t to = chunk.MeetingPoint(j, split.meetingSteps);
        if (everyTree)
            ReplaySteps<Recording::ITEM_STARTS>(worker, block, from, to);
        else
            ReplaySteps<Recording::EVERY_INSERTION>(worker, block, from, to);
        chunk.states.push_back(worker.tree);
    }
    // Guessed from the chunk's first bytes rather than counted in every
    // descent: the repairs' balance and the lanes need no more.
    chunk.costs = EstimateCosts(block.bytes.data() + block.recordFrom, block.count - block.recordFrom);
    for (int c = 0; c < BYTE_VALUES; ++c)
        if (!chunk.simulates[c]) chunk.costs[c] = 0;
}

// `ring`'s ring bytes and the trees `trees` of `exact` (the others empty) in
// `to`: both must be of the same moment.
void StartFrom(MatchTree& to, const MatchTree& ring, const MatchTree& exact, const std::array<bool, BYTE_VALUES>& trees) {
    std::memcpy(to.text_buf, ring.text_buf, sizeof to.text_buf);
    InitTree(to);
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
    Worker& repair = job.worker;
    Chunk& chunk = *job.chunk;
    // (For the input's first chunk the exact trees are empty ones, with no ring of their own.)
    StartFrom(repair.tree, chunk.states.front(), *job.start, repair.owns);
    auto left = std::count(repair.owns.begin(), repair.owns.end(), true);
    std::size_t j = 1;
    for (; j < chunk.states.size() && left > 0; ++j) {
        ReplaySteps<Recording::EVERY_INSERTION>(repair, chunk.block, chunk.MeetingPoint(j - 1, split.meetingSteps),
                          chunk.MeetingPoint(j, split.meetingSteps));
        for (int c = 0; c < BYTE_VALUES; ++c) {
            if (!repair.owns[c] || j < chunk.rewrittenUntil[c] ||
                !(split.repairsStopUnchecked || SameTree(repair.tree, chunk.states[j], c)))
                continue;
            ClearTree(repair.tree, c);
            repair.owns[c] = false;
            chunk.rewrittenUntil[c] = j;
            --left;
        }
    }
    for (int c = 0; c < BYTE_VALUES; ++c) {
        if (!repair.owns[c]) continue;
        CopyTree(repair.tree, chunk.repairedEnd, c);
        chunk.rewrittenUntil[c] = j;
    }
}

// Runs the one tree of `job` over its chunk from its start state, recording
// every match: the tree's end state goes to the chunk's repairedEnd.
void RunFromStart(RepairJob& job) {
    Worker& run = job.worker;
    Chunk& chunk = *job.chunk;
    StartFrom(run.tree, chunk.states.front(), *job.start, run.owns);
    ReplaySteps<Recording::EVERY_INSERTION>(run, chunk.block, chunk.block.recordFrom, chunk.block.count);
    for (int c = 0; c < BYTE_VALUES; ++c) {
        if (!run.owns[c]) continue;
        ClearTree(chunk.repairedEnd, c);
        CopyTree(run.tree, chunk.repairedEnd, c);
    }
}

// Lanes as measured: at most one per tuning::WORKERS_PER_LANE workers.

int MaxLanes(const TimeSplit& split) {
    switch (split.lanes) {
        case LaneChoice::NEVER:
            return 0;
        case LaneChoice::ALWAYS:
            return BYTE_VALUES;
        case LaneChoice::MEASURED:
            break;
    }
    return split.workers / tuning::WORKERS_PER_LANE;
}

// The first block's work estimate (none for an empty one).
Costs FirstCosts(const unsigned char* first, std::size_t size) { return size > 0 ? EstimateCosts(first, size) : Costs{}; }

std::array<bool, BYTE_VALUES> HeavyTrees(const Costs& costs) {
    const double total = TotalCost(costs);
    std::array<bool, BYTE_VALUES> heavy{};
    for (int c = 0; c < BYTE_VALUES; ++c) heavy[c] = costs[c] > tuning::SLOW_TREE_SHARE * total;
    return heavy;
}

// From tuning::MANY_WORKERS on, the heavy trees have token passes from the
// first chunk: the rankings and the runs from rebuilt starts take the
// processors the simulations leave, and the chain of a heavy tree's repairs
// goes.  With fewer, the rankings (which cost about as much as the descents
// they save) take processors from the simulations.  Input of one byte value
// has none: there the tree's repairs meet at once.

std::array<bool, BYTE_VALUES> TreesWithTokensFromStart(const Costs& costs, const std::array<bool, BYTE_VALUES>& heavy,
                                                       const TimeSplit& split) {
    std::array<bool, BYTE_VALUES> trees{};
    switch (split.tokens) {
        case TokenChoice::EVERY_TREE:
            for (int c = 0; c < BYTE_VALUES; ++c) trees[c] = costs[c] > 0;
            return trees;
        case TokenChoice::MEASURED:
            if (split.workers < tuning::MANY_WORKERS || ByteValuesUsed(costs) <= 1) return trees;
            return heavy;
        case TokenChoice::NEVER:
        case TokenChoice::FOR_LANES:
            break;
    }
    return trees;
}

// The calling thread's part: it reads the chunks ahead, hands them out,
// verifies each tree as soon as its exact state at a chunk's start is
// known, hands out the repairs and lane runs, and hands the chunks whose
// trees are all final to the emitter, in order.
class TimeSplitEncoder {
public:
    TimeSplitEncoder(Coder& coder, const unsigned char* first, std::size_t firstSize, const TimeSplit& split)
        : split_(split),
          window_(coder, first, firstSize),
          lead_(RING_FILL_STEPS + std::max(split.warmUp, split.longWarmUp)),
          initialRing_(std::make_unique<MatchTree>(coder.tree)),
          firstCosts_(FirstCosts(first, firstSize)),
          heavy_(HeavyTrees(firstCosts_)),
          emptyForest_(std::make_unique<MatchTree>()),
          maxLanes_(MaxLanes(split)) {
        InitTree(*emptyForest_);
        const std::array<bool, BYTE_VALUES> fromStart = TreesWithTokensFromStart(firstCosts_, heavy_, split);
        for (int c = 0; c < BYTE_VALUES; ++c) {
            if (!fromStart[c]) continue;
            tracks_[c] = std::make_unique<TokenTrack>(c, split.tokensBroken, 0);
            tracks_[c]->pass.StartFrom(*emptyForest_, 0);
        }
    }

    // Runs the whole input through `pass`; false when it is empty.
    bool Run(ItemPass& pass) {
        // Closes the queue and joins the workers however this is left, a
        // thread that could not be started included, before the chunks go.
        struct Workers {
            Scheduler& scheduler;
            std::vector<std::thread> threads;
            ~Workers() {
                scheduler.Close();
                for (std::thread& thread : threads) thread.join();
            }
        } workers{scheduler_, {}};
        for (int w = 0; w < split_.workers; ++w) workers.threads.emplace_back([this] { Work(true); });
        // One more thread for everything but simulations (lanes, repairs, the
        // token passes and their runs and rankings): they are on the way to
        // the next emission, and would otherwise wait for a worker to end its
        // simulation (on an executable with 15 processors, the zero tree's
        // first repair waited 49 ms, and then took 44).
        workers.threads.emplace_back([this] { Work(false); });
        ReadAhead();
        if (inFlight_.empty()) return false;
        // The emitter's counts reach the caller's progress on this thread.
        CountsHandedOver counts(pass.coder);
        {
            Emitter emitter(pass, scheduler_, split_.meetingSteps);
            std::unique_lock lock(scheduler_.mutex);
            for (;;) {
                if (counts.Waiting()) {
                    lock.unlock();
                    counts.HandOver();
                    lock.lock();
                }
                Release(emitter);
                if (inputLeft_) {
                    lock.unlock();
                    ReadAhead();
                    lock.lock();
                }
                Advance(emitter);
                if (!inputLeft_ && inFlight_.back()->handedOn) break;
                scheduler_.WaitForChange(lock);
                // Leaving here stops the emitter, then the workers.
                scheduler_.ThrowFailure();
            }
        }  // the emitter is done with every chunk
        counts.HandOver();
        // Every worker's ring went through the same stores.
        std::memcpy(pass.coder.tree.text_buf, inFlight_.back()->states.back().text_buf,
                    sizeof pass.coder.tree.text_buf);
        return true;
    }

private:
    // A worker thread: jobs until the scheduler closes, or until one throws
    // (memory), which the calling thread then throws.
    void Work(bool simulations) {
        try {
            TakeJobs(simulations);
        } catch (...) {
            const std::lock_guard lock(scheduler_.mutex);
            scheduler_.Fail(std::current_exception());
        }
    }

    void TakeJobs(bool simulations) {
        const auto worker = std::make_unique<Worker>();
        for (;;) {
            Job job = scheduler_.Take(simulations);

            if (job.kind == Job::Kind::LANE) {
                RunLane(*job.lane, *job.chunk);
            } else if (job.kind == Job::Kind::RANK) {
                const Block& block = job.chunk->block;
                const std::size_t from = block.recordFrom + job.piece * tuning::RANK_PIECE;
                auto ranks = std::make_unique<KeyRanks>(
                    RankKeys(block, job.tree, *initialRing_, from, std::min(block.count, from + tuning::RANK_PIECE)));
                const std::lock_guard lock(scheduler_.mutex);
                job.chunk->ranks[job.tree][job.piece] = std::move(ranks);
                --job.chunk->rankingsLeft;
                scheduler_.Signal();
            } else if (job.kind == Job::Kind::TOKENS) {
                TakeTokens(*job.track, *job.chunk, job.tree);
            } else if (job.kind == Job::Kind::RUN) {
                RepairJob& run = *job.repair;
                RunFromStart(run);
                const int c = job.tree;
                const std::lock_guard lock(scheduler_.mutex);
                run.chunk->unmet[c] = true;  // its end state is the run's own
                run.chunk->ranFromTokens[c] = run.guessed[c];
                run.chunk->TreeDone(c, run.guessed[c]);
                scheduler_.Signal();
            } else if (job.kind == Job::Kind::REPAIR) {
                RepairJob& repair = *job.repair;
                RepairTrees(repair, split_);
                const std::lock_guard lock(scheduler_.mutex);
                for (int c = 0; c < BYTE_VALUES; ++c) {
                    if (!repair.trees[c]) continue;
                    repair.chunk->unmet[c] = repair.worker.owns[c];
                    repair.chunk->TreeDone(c, repair.guessed[c]);
                }
                scheduler_.Signal();
            } else if (job.kind == Job::Kind::SIMULATE) {
                SimulateChunk(*job.chunk, *worker, *initialRing_, split_);
                const std::lock_guard lock(scheduler_.mutex);
                job.chunk->simulated = true;
                scheduler_.Signal();
            } else {
                return;
            }
        }
    }

    // The token pass of tree c over the pieces of one chunk that are ranked,
    // in order, to the chunk's end or to a piece not ranked yet: the state at
    // the chunk's start rebuilt first (the first chunk starts from the exact
    // one).
    void TakeTokens(TokenTrack& track, Chunk& chunk, int c) {
        const Block& block = chunk.block;
        for (;;) {
            std::unique_ptr<KeyRanks> ranks;
            std::size_t piece;
            bool rebuilds;
            {
                const std::lock_guard lock(scheduler_.mutex);
                piece = track.nextPiece;
                ranks = std::move(chunk.ranks[c][piece]);
                if (ranks == nullptr) {
                    // The piece's ranking hands the pass on; meanwhile
                    // Release may start the idle pass again further on
                    // (CatchUpTokens).
                    track.busy = false;
                    scheduler_.Signal();
                    return;
                }
                rebuilds = piece == 0 && track.next > track.firstChunk;
            }
            track.pass.TakeRanks(block, std::move(*ranks));
            if (rebuilds) {
                track.pass.Rebuild(chunk.tokenStart);
                const std::lock_guard lock(scheduler_.mutex);
                chunk.rebuilt[c] = true;
                scheduler_.Signal();
            }
            const std::size_t from = block.recordFrom + piece * tuning::RANK_PIECE;
            track.pass.TakeSteps(block, std::min(block.count, from + tuning::RANK_PIECE));
            const std::lock_guard lock(scheduler_.mutex);
            if (++track.nextPiece == chunk.ranks[c].size()) {
                track.nextPiece = 0;
                ++track.next;
                track.busy = false;
                scheduler_.Signal();
                return;
            }
        }
    }

    void RunLane(Lane& lane, Chunk& chunk) {
        ReplaySteps<Recording::EVERY_INSERTION>(lane.worker, chunk.block, chunk.block.recordFrom, chunk.block.count);
        const std::lock_guard lock(scheduler_.mutex);
        chunk.unmet[lane.tree] = true;  // the lane's state is its own
        chunk.TreeDone(lane.tree, false);
        lane.busy = false;
        scheduler_.Signal();
    }

    // Reads chunks until enough are in flight, and hands them out to be
    // simulated.  The lanes are only read here, on the calling thread that
    // alone changes them.
    void ReadAhead() {
        const int spare =
            split_.workers >= tuning::MANY_WORKERS ? tuning::SPARE_CHUNKS_MANY_WORKERS : tuning::SPARE_CHUNKS;
        while (inputLeft_ && inFlight_.size() < static_cast<std::size_t>(split_.workers + spare)) {
            auto chunk = std::make_unique<Chunk>();
            if (!spareBuffers_.empty()) {
                spareBuffers_.back().MoveInto(*chunk);
                spareBuffers_.pop_back();
            }
            bool warmsLonger = false;
            for (int c = 0; c < BYTE_VALUES; ++c) {
                chunk->simulates[c] = lanes_[static_cast<std::size_t>(c)] == nullptr && tracks_[c] == nullptr;
                chunk->warmsLonger[c] = (unmetRun_[c] > 0 || heavy_[c]) && chunk->simulates[c];
                warmsLonger |= chunk->warmsLonger[c];
            }
            // Only as much input before the chunk as its warm-ups replay:
            // copying the long one's for nothing cost the calling thread as
            // much time as reading the chunk.
            const std::size_t lead = warmsLonger ? lead_ : RING_FILL_STEPS + split_.warmUp;
            inputLeft_ = window_.NextBlock(chunk->block, split_.chunkSize, lead, lead_);
            if (!inputLeft_) break;
            const std::lock_guard lock(scheduler_.mutex);
            const std::size_t number = firstNumber_ + inFlight_.size();
            // In flight before any job of it is handed out.
            inFlight_.push_back(std::move(chunk));
            Chunk& handedOut = *inFlight_.back();
            for (int c = 0; c < BYTE_VALUES; ++c)
                if (tracks_[c] != nullptr && RankedAhead(*tracks_[c], number)) HandOutRankings(handedOut, c);
            scheduler_.Push(Job(Job::Kind::SIMULATE, handedOut));
        }
    }

    // Under the lock: lets the oldest chunk go once its items are out and
    // the chunk after it no longer needs its exact trees.
    void Release(Emitter& emitter) {
        while (inFlight_.size() > 1 && inFlight_[1]->IsFinal() && emitter.IsEmitted(*inFlight_.front()) &&
               inFlight_.front()->rankingsLeft == 0) {
            if (!CatchUpTokens(*inFlight_.front())) return;
            spareBuffers_.push_back(ChunkBuffers::TakeFrom(*inFlight_.front()));
            inFlight_.pop_front();
            ++firstNumber_;
        }
    }

    // Under the lock: a token pass that has not gone past `oldest`, the
    // oldest chunk, final, is behind the exact trees, and starts again from
    // them at its end, so that the chunk may go.  False while such a pass's
    // job still reads the chunk.
    bool CatchUpTokens(const Chunk& oldest) {
        for (int c = 0; c < BYTE_VALUES; ++c) {
            TokenTrack* track = tracks_[c].get();
            if (track == nullptr || track->next > firstNumber_) continue;
            if (track->busy) return false;
            track->pass.StartFrom(oldest.ExactEnd(c), oldest.block.first + oldest.block.count);
            track->next = firstNumber_ + 1;
            track->nextPiece = 0;
        }
        return true;
    }

    // Under the lock: takes every tree of every chunk in flight as far as it
    // can go now, and hands the chunks that are final to the emitter.
    void Advance(Emitter& emitter) {
        CountUnmet();
        for (std::size_t k = 0; k < inFlight_.size(); ++k) {
            Chunk& chunk = *inFlight_[k];
            if (!chunk.IsFinal()) AdvanceTrees(k);
            if (chunk.IsFinal() && !chunk.handedOn && (k == 0 || inFlight_[k - 1]->handedOn)) {
                chunk.handedOn = true;
                emitter.Push(chunk);
            }
        }
        for (int c = 0; c < BYTE_VALUES; ++c)
            if (tracks_[c] != nullptr) AdvanceTokens(*tracks_[c], c);
    }

    // Under the lock: verifies the trees of chunk k whose exact state at its
    // start is known, and hands out their repairs and lane runs.
    void AdvanceTrees(std::size_t k) {
        Chunk& chunk = *inFlight_[k];
        // The oldest chunk in flight is the input's first, or final.
        const Chunk* before = k > 0 ? inFlight_[k - 1].get() : nullptr;
        // The trees to repair from the worker's state at the end of the
        // chunk before (exact, or `guessed`), and from the repaired ones.
        std::array<bool, BYTE_VALUES> fromWorker{}, guessed{}, fromRepaired{};
        for (int c = 0; c < BYTE_VALUES; ++c) {
            TreeState& state = chunk.trees[c];
            const bool beforeFinal = before == nullptr || before->trees[c] == TreeState::FINAL;
            if (state == TreeState::GUESSED) {
                if (!beforeFinal) continue;
                if (chunk.ranFromTokens[c] ? ConfirmTokens(*before, chunk, c) : !before->unmet[c]) {
                    // The guess was the exact state.
                    chunk.TreeDone(c, false);
                    continue;
                }
                chunk.tokensRejected[c] = chunk.ranFromTokens[c];
                state = TreeState::WAITING;  // redone from the exact state below
            }
            if (state != TreeState::WAITING) continue;
            Lane* lane = lanes_[static_cast<std::size_t>(c)].get();
            TokenTrack* track = tracks_[c].get();
            if (lane == nullptr && track == nullptr && before != nullptr && beforeFinal && WantsLane(k, c)) {
                if (split_.tokens == TokenChoice::FOR_LANES)
                    track = StartTokens(*before, c, firstNumber_ + k);
                else
                    lane = StartLane(*before, c);
            }
            if (track != nullptr && firstNumber_ + k >= track->firstChunk) {
                // From the rebuilt start, or the exact one if it comes first.
                // The run replaces the worker's records, if any, once they are in.
                const bool fromTokens = firstNumber_ + k > track->firstChunk && !chunk.tokensRejected[c] &&
                                        (split_.tokenStartsAwaited || !beforeFinal);
                if (!chunk.simulated || !(fromTokens ? chunk.rebuilt[c] : beforeFinal)) continue;
                state = TreeState::RUNNING;
                auto run = std::make_unique<RepairJob>();
                run->worker.owns[c] = true;
                run->guessed[c] = fromTokens;
                run->chunk = &chunk;
                run->start = !fromTokens ? (before != nullptr ? &before->ExactEnd(c) : emptyForest_.get())
                                         : &chunk.tokenStart;
                Job job(Job::Kind::RUN, chunk, c);
                job.repair = std::move(run);
                scheduler_.Push(std::move(job));
                continue;
            }
            if (lane != nullptr) {
                // The worker makes room for the records, and where it
                // simulated the tree, its records must be in before the
                // lane's replace them.
                if (!beforeFinal || lane->busy || !chunk.simulated) continue;
                state = TreeState::RUNNING;
                lane->busy = true;
                Job job(Job::Kind::LANE, chunk);
                job.lane = lane;
                scheduler_.Push(std::move(job));
                continue;
            }
            if (!chunk.simulated) continue;
            if (beforeFinal) {
                const MatchTree& exact = before != nullptr ? before->ExactEnd(c) : *emptyForest_;
                lastDiffering_[c] = !SameTree(exact, chunk.states.front(), c);
                // A repair from a guess that failed rewrote the worker's
                // records (and maybe its end state) for this tree: they are
                // redone from the exact state even when the worker's own
                // start proves exact, as it does where its warm-up was the
                // longer one or reached back to the input's start.
                if (!lastDiffering_[c] && chunk.rewrittenUntil[c] == 0) {
                    chunk.TreeDone(c, false);
                    continue;
                }
                if (chunk.unmet[c]) {
                    // The end state that repair left is no one's.
                    ClearTree(chunk.repairedEnd, c);
                    chunk.unmet[c] = false;
                }
                state = TreeState::REPAIRING;
                (before != nullptr && before->unmet[c] ? fromRepaired : fromWorker)[c] = true;
            } else if (before->simulated && before->simulates[c]) {
                // Most repairs meet the worker's tree before the chunk's end,
                // which makes the worker's end state exact: the repairs of
                // a tree in successive chunks need not wait for each other.
                lastDiffering_[c] = !SameTree(before->states.back(), chunk.states.front(), c);
                if (lastDiffering_[c]) {
                    state = TreeState::REPAIRING;
                    fromWorker[c] = guessed[c] = true;
                } else {
                    state = TreeState::GUESSED;
                    chunk.unmet[c] = false;
                }
            }
        }
        // (The worker's states of the chunk before exist once it is simulated,
        // which every tree in fromWorker waited for.)
        if (std::any_of(fromWorker.begin(), fromWorker.end(), [](bool repaired) { return repaired; }))
            HandOutRepairs(chunk, before != nullptr ? before->states.back() : *emptyForest_, fromWorker, guessed);
        if (before != nullptr) HandOutRepairs(chunk, before->repairedEnd, fromRepaired, {});
    }

    // Under the lock: whether the chunk numbered `number` is near enough
    // ahead of the token pass of `track` to be ranked for it.
    static bool RankedAhead(const TokenTrack& track, std::size_t number) {
        return number <= track.next + tuning::CHUNKS_RANKED_AHEAD;
    }

    // Under the lock: hands out the ranking of each piece of `chunk` for the
    // token pass of tree c, once.
    void HandOutRankings(Chunk& chunk, int c) {
        if (chunk.ranking[c]) return;
        chunk.ranking[c] = true;
        chunk.ranks[c].resize(chunk.PieceCount());
        chunk.rankingsLeft += chunk.ranks[c].size();
        for (std::size_t piece = 0; piece < chunk.ranks[c].size(); ++piece) {
            Job job(Job::Kind::RANK, chunk, c);
            job.piece = piece;
            scheduler_.Push(std::move(job));
        }
    }

    // Under the lock: ranks the pieces of the chunks in flight that the token
    // pass of tree c comes to next, and hands the pass its next piece once
    // ranked.
    void AdvanceTokens(TokenTrack& track, int c) {
        for (std::size_t n = track.next; n < firstNumber_ + inFlight_.size() && RankedAhead(track, n); ++n)
            HandOutRankings(*inFlight_[n - firstNumber_], c);
        if (track.busy || track.next >= firstNumber_ + inFlight_.size()) return;
        Chunk& chunk = *inFlight_[track.next - firstNumber_];
        if (chunk.ranks[c][track.nextPiece] == nullptr) return;
        track.busy = true;
        Job job(Job::Kind::TOKENS, chunk, c);
        job.track = &track;
        scheduler_.Push(std::move(job));
    }

    // Under the lock: for each tree, how many of the chunks up to the last
    // one where it is final ended in a row with a repair that never met the
    // worker's tree.  (A tree is final in one chunk only once it is in the
    // chunk before.)
    void CountUnmet() {
        for (std::size_t k = 0; k < inFlight_.size(); ++k) {
            const Chunk& chunk = *inFlight_[k];
            for (int c = 0; c < BYTE_VALUES; ++c) {
                if (counted_[c] != firstNumber_ + k || chunk.trees[c] != TreeState::FINAL) continue;
                unmetRun_[c] = chunk.unmet[c] ? unmetRun_[c] + 1 : 0;
                ++counted_[c];
            }
        }
    }

    // Whether tree c, final in the chunk before chunk k, is to run as a lane
    // from chunk k on.
    bool WantsLane(std::size_t k, int c) const {
        if (laneCount_ >= maxLanes_) return false;
        const Chunk& before = *inFlight_[k - 1];
        if (split_.lanes == LaneChoice::ALWAYS) return before.unmet[c] || lastDiffering_[c];
        if (unmetRun_[c] < tuning::LANE_AFTER_UNMET_CHUNKS) return false;
        return before.costs[c] >= tuning::LANE_SHARE * TotalCost(before.costs);
    }

    // Under the lock: whether the state of tree c rebuilt from tokens at
    // `chunk`'s start is the exact one, which `before` now has at its end.
    bool ConfirmTokens(const Chunk& before, const Chunk& chunk, int c) {
        const bool confirmed = SameTree(before.ExactEnd(c), chunk.tokenStart, c);
        if (split_.counts != nullptr) ++(confirmed ? split_.counts->tokenStartsConfirmed : split_.counts->tokenStartsRejected);
        return confirmed;
    }

    // Under the lock: a token pass for tree c from chunk number `chunkNumber`
    // on, starting from its exact state at the end of `before`, the chunk
    // before it.
    TokenTrack* StartTokens(const Chunk& before, int c, std::size_t chunkNumber) {
        auto track = std::make_unique<TokenTrack>(c, split_.tokensBroken, chunkNumber);
        track->pass.StartFrom(before.ExactEnd(c), before.block.first + before.block.count);
        ++laneCount_;
        tracks_[c] = std::move(track);
        return tracks_[c].get();
    }

    // A lane for tree c from the chunk after `before`, starting from its
    // exact state at `before`'s end.
    Lane* StartLane(const Chunk& before, int c) {
        auto lane = std::make_unique<Lane>();
        lane->tree = c;
        lane->worker.owns[c] = true;
        std::array<bool, BYTE_VALUES> trees{};
        trees[c] = !split_.lanesStartEmpty;
        StartFrom(lane->worker.tree, before.states.back(), before.ExactEnd(c), trees);
        ++laneCount_;
        lanes_[static_cast<std::size_t>(c)] = std::move(lane);
        return lanes_[static_cast<std::size_t>(c)].get();
    }

    // The trees `trees` of `chunk` in repairs from `start`, balanced by what
    // they cost the chunk's worker, as many as there are workers at most.
    void HandOutRepairs(Chunk& chunk, const MatchTree& start, const std::array<bool, BYTE_VALUES>& trees,
                        const std::array<bool, BYTE_VALUES>& guessed) {
        const auto count = static_cast<int>(std::count(trees.begin(), trees.end(), true));
        if (count == 0) return;
        const int jobs = std::min(count, split_.workers);
        const Assignment repairOf = BalanceCosts(chunk.costs, jobs);
        for (int r = 0; r < jobs; ++r) {
            auto repair = std::make_unique<RepairJob>();
            for (int c = 0; c < BYTE_VALUES; ++c) repair->trees[c] = trees[c] && repairOf[c] == r;
            if (std::none_of(repair->trees.begin(), repair->trees.end(), [](bool owned) { return owned; })) continue;
            repair->worker.owns = repair->trees;
            repair->guessed = guessed;
            repair->chunk = &chunk;
            repair->start = &start;
            Job job(Job::Kind::REPAIR, chunk);
            job.repair = std::move(repair);
            scheduler_.Push(std::move(job));
        }
    }

    const TimeSplit& split_;
    InputWindow window_;
    const std::size_t lead_;  // the input before a chunk that the long warm-up replays, kept for every chunk
    const std::unique_ptr<MatchTree> initialRing_;
    const Costs firstCosts_;
    const std::array<bool, BYTE_VALUES> heavy_;
    const std::unique_ptr<MatchTree> emptyForest_;  // the exact trees at the input's start
    const int maxLanes_;
    Scheduler scheduler_;
    std::deque<std::unique_ptr<Chunk>> inFlight_;
    bool inputLeft_ = true;
    std::array<std::unique_ptr<Lane>, BYTE_VALUES> lanes_;
    std::array<std::unique_ptr<TokenTrack>, BYTE_VALUES> tracks_;
    int laneCount_ = 0;
    std::array<bool, BYTE_VALUES> lastDiffering_{};  // at the tree's last verification
    std::size_t firstNumber_ = 0;                    // the number of the chunk at the front of inFlight_
    std::array<std::size_t, BYTE_VALUES> counted_{};  // the chunks counted in unmetRun_
    std::array<std::size_t, BYTE_VALUES> unmetRun_{};
    // The memory of the chunks released, for those read next (never more
    // than the chunks in flight held).
    std::vector<ChunkBuffers> spareBuffers_;
};

}  // namespace

void EncodeSplitInTime(Coder& coder, const unsigned char* first, std::size_t firstSize, const TimeSplit& split) {
    ItemPass pass{coder};
    TimeSplitEncoder encoder(coder, first, firstSize, split);
    if (encoder.Run(pass)) {
        pass.groups.Finish();
    } else {
        // Empty input: the serial encoder refills the spaces and stops.
        std::memset(coder.tree.text_buf, ' ', RING_START);
        coder.textsize = 0;
    }
}

}  // namespace quarrin
