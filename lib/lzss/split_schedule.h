// The split in time's bookkeeping, apart from its threads and its trees:
// which of each chunk's trees are guessed, confirmed, repaired, run on a
// lane or from a start rebuilt from tokens, when a chunk's items may be
// emitted and when it may go.  docs/design.md tells why, and tabulates each
// tree's states and the events that move it.
//
// SplitSchedule is a state machine driven by events: the chunks read, the
// jobs ended, the items emitted.  It decides what is done next and asks its
// host to do it (ScheduleHost: the jobs to hand out, the states to start
// from), and asks the host how the trees compare where the answer decides
// the next step.  It holds no lock and starts no thread: the encoder calls
// it under its lock (but for what only the calling thread changes: Begin,
// WantsChunk and PlanChunk), and tests drive it with events alone.
#ifndef QUARRIN_LZSS_SPLIT_SCHEDULE_H
#define QUARRIN_LZSS_SPLIT_SCHEDULE_H

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "lzss/block_replay.h"
#include "lzss/time_split_encoder.h"

namespace quarrin {

// Where a tree of a chunk stands: the states of the table in docs/design.md.
// "The worker's end before" is the state the worker of the chunk before
// reached at its end; a tree's "own" end state is one that a repair, a run or
// a lane left, rather than the worker's.
enum class TreeState : unsigned char {
    WAITING,               // for the chunk's simulation, its exact start, the worker's end before or a rebuilt start
    REPAIRING,             // a repair from the exact start runs
    REPAIRING_GUESSED,     // a repair from the worker's end before (a guess) runs
    GUESSED,               // the worker's records stand: its start agreed with the worker's end before, a guess
    GUESSED_REPAIR_MET,    // repaired from the worker's end before, meeting the worker's tree: its end is the worker's
    GUESSED_REPAIR_UNMET,  // repaired from the worker's end before to the chunk's end: its end is its own
    RUNNING,               // a run from the exact start (a tree with a token pass)
    RUNNING_REBUILT,       // a run from the start rebuilt from tokens (a guess)
    GUESSED_REBUILT,       // run from the rebuilt start: its end is its own
    LANE_RUNNING,          // its lane runs the chunk
    FINAL,                 // its records are exact, and so is its end state, the worker's
    FINAL_OWN_END,         // its records are exact, and so is its end state, its own
};

// A state of one tree, as seen from chunk n.
enum class TreeAt : unsigned char {
    INPUT_START,         // the empty trees at the input's start (chunk 0's exact start)
    WORKERS_START,       // the state the worker of chunk n reached at its start, after the warm-up
    WORKERS_END_BEFORE,  // the state the worker of chunk n - 1 reached at its end
    REPAIRED_END_BEFORE, // the end state that a repair or a run left for chunk n - 1 (a lane's is its own,
                         // never asked for)
    REBUILT_START,       // the state the token pass rebuilt at chunk n's start
};

// What the schedule asks of the encoder.  Chunks are named by their number
// in the input, from 0.  The Queue calls hand a job to the workers and
// return; the job's end comes back as an event (SplitSchedule).
class ScheduleHost {
public:
    virtual ~ScheduleHost() = default;

    // Whether tree c is the same in the states `a` and `b` of chunk n.
    virtual bool SameTree(std::size_t n, int c, TreeAt a, TreeAt b) = 0;

    // QueueSimulation: the worker's guess over chunk n, on the trees its
    // plan simulates.  QueueRepair: trees `trees` of chunk n, from their
    // state `start`, until each meets the worker's tree or the chunk ends.
    // QueueTreeRun: tree c over chunk n from its state `start`.
    // QueueLaneRun: the lane of tree c over chunk n.  QueueRanking: piece
    // `piece` of chunk n for the token pass of tree c.  QueueTokenPass: the
    // token pass of tree c over chunk n, from the piece NextTokenPieceOrStop
    // gives.
    virtual void QueueSimulation(std::size_t n) = 0;
    virtual void QueueRepair(std::size_t n, const std::array<bool, BYTE_VALUES>& trees, TreeAt start) = 0;
    virtual void QueueTreeRun(std::size_t n, int c, TreeAt start) = 0;
    virtual void QueueLaneRun(std::size_t n, int c) = 0;
    virtual void QueueRanking(std::size_t n, int c, std::size_t piece) = 0;
    virtual void QueueTokenPass(std::size_t n, int c) = 0;

    // A lane for tree c from chunk n on (once for a tree), or its token pass
    // from chunk n on (the pass, if it has one, starting again there), from
    // the tree's exact state at chunk n's start, `start`.  Never while a job
    // of that lane or pass is queued or running.
    virtual void StartLane(std::size_t n, int c, TreeAt start) = 0;
    virtual void StartTokenPass(std::size_t n, int c, TreeAt start) = 0;
    // The end state a repair left for tree c of chunk n is no one's now.
    virtual void ForgetRepairedEnd(std::size_t n, int c) = 0;
    // Chunk n is final: its items may be emitted (the chunks before it were
    // handed on first).
    virtual void QueueEmission(std::size_t n) = 0;
    // Chunk n, the oldest, is no longer read by anyone.
    virtual void Release(std::size_t n) = 0;
};

// What a chunk read next is to do: the trees its worker simulates (all but
// those that lanes and token passes run) and those among them that warm up
// longer.
struct ChunkPlan {
    std::array<bool, BYTE_VALUES> simulates{};
    std::array<bool, BYTE_VALUES> warmsLonger{};
};

class SplitSchedule {
public:
    // `firstCosts`: the first block's work estimate, which chooses the
    // heavy trees.  Nothing is asked of `host` before Begin.
    SplitSchedule(ScheduleHost& host, const TimeSplit& split, const Costs& firstCosts);

    // Starts the token passes that run from the input's start.
    void Begin();

    // The reading.  WantsChunk: whether another chunk is to be read now.
    // PlanChunk: the plan of the chunk read next (read by the thread that
    // alone changes the lanes and passes, so it needs no lock).  ChunkRead:
    // that chunk is read, with `pieces` pieces (at least one) for a token
    // pass to take; its simulation and rankings are handed out.
    bool WantsChunk() const;
    // The most chunks in flight at once: one per worker and the spares.
    std::size_t MostInFlight() const;
    ChunkPlan PlanChunk() const;
    void ChunkRead(const ChunkPlan& plan, std::size_t pieces);

    // The jobs' ends.  Simulated: chunk n's simulation, with what each tree
    // it simulated costs over the chunk.  RepairDone: tree c of chunk n's
    // repair, which met the worker's tree or ran to the chunk's end (`met`
    // false).  TreeRunDone, LaneRunDone: tree c over chunk n.  Ranked: a
    // piece for tree c's pass.  Rebuilt: the pass rebuilt tree c's start of
    // chunk n.
    void Simulated(std::size_t n, const Costs& costs);
    void RepairDone(std::size_t n, int c, bool met);
    void TreeRunDone(std::size_t n, int c);
    void LaneRunDone(std::size_t n, int c);
    void Ranked(std::size_t n, int c, std::size_t piece);
    void Rebuilt(std::size_t n, int c);

    // The token pass of tree c, in its job.  NextTokenPieceOrStop: the piece
    // it takes next, if ranked; if not, the job must end (the pass counts as
    // idle from then on) and Advance hands the pass out again once it is.  RebuildsAt: whether the pass rebuilds the
    // tree's start before that piece.  TokenPieceTaken: the piece is taken;
    // true when the chunk is done, and with it the job.
    std::optional<std::size_t> NextTokenPieceOrStop(int c);
    bool RebuildsAt(int c) const;
    bool TokenPieceTaken(int c);

    // The first `count` chunks' items are emitted.
    void Emitted(std::size_t count);

    // Releases the oldest chunks while no one needs them any more: their
    // items are out, their rankings are in, the chunk after each is final,
    // and no token pass's job reads them.  A pass that is behind the chunk
    // released starts again past it (StartTokenPass).
    void ReleaseChunks();
    // Takes every tree of every chunk in flight as far as it can go now,
    // and hands the final chunks on to be emitted, in order.
    void Advance();

    // Whether every chunk read has been handed on.
    bool AllHandedOn() const;

    // The chunks in flight: their numbers from FirstInFlight on.
    std::size_t FirstInFlight() const { return firstNumber_; }
    std::size_t InFlight() const { return chunks_.size(); }

    // For tests: how far tree c of chunk n has come, and whether it is done
    // with an end state of its own (a repair's that never met the worker's
    // tree, a run's or a lane's) rather than the worker's.
    TreeState StateOf(std::size_t n, int c) const;
    bool HasOwnEnd(std::size_t n, int c) const;

    ~SplitSchedule();
    SplitSchedule(const SplitSchedule&) = delete;
    SplitSchedule& operator=(const SplitSchedule&) = delete;

private:
    struct TreeProgress;
    struct Progress;
    struct Track;
    struct Repairs;
    enum class Rewritten : unsigned char;

    Progress& At(std::size_t n) { return *chunks_[n - firstNumber_]; }
    const Progress& At(std::size_t n) const { return *chunks_[n - firstNumber_]; }
    bool CatchUpTokens();
    void AdvanceTrees(std::size_t n);
    void AdvanceWaitingTree(std::size_t n, int c, bool exactStartKnown, Rewritten rewritten, Repairs& repairs);
    void StartLaneOrTokenPass(std::size_t n, int c);
    void RunFromRebuiltOrExactStart(std::size_t n, int c, bool exactStartKnown);
    void RunLane(std::size_t n, int c, bool exactStartKnown);
    void VerifyFromExactStart(std::size_t n, int c, Rewritten rewritten, Repairs& repairs);
    void GuessFromWorkersEnd(std::size_t n, int c, Repairs& repairs);
    void CheckWorkersGuess(std::size_t n, int c, Repairs& repairs);
    void CheckRebuiltGuess(std::size_t n, int c);
    void AdvanceTokens(int c);
    void HandOutRankings(std::size_t n, int c);
    bool RankedAhead(const Track& track, std::size_t n) const;
    void CountUnmet();
    bool WantsLane(std::size_t n, int c) const;
    bool ConfirmTokens(std::size_t n, int c);
    TreeAt ExactStart(std::size_t n, int c) const;
    void HandOutRepairs(std::size_t n, const std::array<bool, BYTE_VALUES>& trees, TreeAt start);

    ScheduleHost& host_;
    const TimeSplit& split_;
    const std::array<bool, BYTE_VALUES> heavy_;
    const std::array<bool, BYTE_VALUES> tokensFromStart_;
    const int maxLanes_;
    std::deque<std::unique_ptr<Progress>> chunks_;
    std::size_t firstNumber_ = 0;  // the number of the chunk at the front of chunks_
    std::size_t emitted_ = 0;      // the chunks whose items are out
    std::array<bool, BYTE_VALUES> lanes_{};
    std::array<std::unique_ptr<Track>, BYTE_VALUES> tracks_;
    int laneCount_ = 0;
    std::array<bool, BYTE_VALUES> lastDiffering_{};  // at the tree's last verification
    std::array<std::size_t, BYTE_VALUES> counted_{};  // the chunks counted in unmetRun_
    // Chunks in a row, up to the last one counted, whose exact end was the tree's own.
    std::array<std::size_t, BYTE_VALUES> unmetRun_{};
};

}  // namespace quarrin

#endif  // QUARRIN_LZSS_SPLIT_SCHEDULE_H
