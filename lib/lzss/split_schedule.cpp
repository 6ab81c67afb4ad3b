#include "lzss/split_schedule.h"

#include <algorithm>

#include "lzss/tuning.h"

namespace quarrin {

namespace {

bool IsFinalState(TreeState state) { return state == TreeState::FINAL || state == TreeState::FINAL_OWN_END; }

// Whether a tree done over its chunk (final, or from a guess) ended in a
// state of its own rather than the worker's.
bool EndIsOwn(TreeState state) {
    return state == TreeState::FINAL_OWN_END || state == TreeState::GUESSED_REPAIR_UNMET ||
           state == TreeState::GUESSED_REBUILT;
}

}  // namespace

// What the schedule knows of one tree of a chunk in flight.
struct SplitSchedule::TreeProgress {
    TreeState state = TreeState::WAITING;
    // For a tree with a token pass: whether each piece's ranking is in
    // (empty until the rankings are handed out), and whether the pass
    // rebuilt the tree's start of the chunk.
    std::vector<bool> ranked;
    bool rebuilt = false;
};

// What the schedule knows of one chunk in flight.
struct SplitSchedule::Progress {
    ChunkPlan plan;
    std::size_t pieces = 0;  // for a token pass
    bool simulated = false;
    Costs costs{};  // what each tree simulated costs over the chunk, once simulated
    std::array<TreeProgress, BYTE_VALUES> trees{};
    int finalTrees = 0;
    std::size_t rankingsLeft = 0;  // rankings handed out and not in
    bool handedOn = false;         // to be emitted

    bool IsFinal() const { return simulated && finalTrees == BYTE_VALUES; }
    // Tree c moves to `state`.
    void Become(int c, TreeState state) {
        trees[c].state = state;
        if (IsFinalState(state)) ++finalTrees;
    }
};

// The trees of one chunk that are to be repaired, by the state they start
// from: the worker's end of the chunk before (or the input's start, for the
// input's first chunk) and the end state a repair, a run or a lane left
// there.
struct SplitSchedule::Repairs {
    std::array<bool, BYTE_VALUES> fromWorkersEnd{};
    std::array<bool, BYTE_VALUES> fromRepairedEnd{};
};

// What a guess found wrong leaves of a tree for its redo from the exact
// start: nothing (the worker's records stand), or its records rewritten by a
// repair from the guess, which may also have left an end state of its own.
enum class SplitSchedule::Rewritten : unsigned char { NOTHING, RECORDS, RECORDS_AND_END };

// A tree whose exact state at each chunk's start is rebuilt from tokens, one
// chunk after the other, by one job at a time.
struct SplitSchedule::Track {
    std::size_t firstChunk;     // the number of the first chunk it runs
    std::size_t next;           // the number of the chunk the pass takes next
    std::size_t nextPiece = 0;  // and the piece of it
    bool busy = false;          // a job of the pass is queued or running
};

namespace {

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

}  // namespace

SplitSchedule::SplitSchedule(ScheduleHost& host, const TimeSplit& split, const Costs& firstCosts)
    : host_(host),
      split_(split),
      heavy_(HeavyTrees(firstCosts)),
      tokensFromStart_(TreesWithTokensFromStart(firstCosts, heavy_, split)),
      maxLanes_(MaxLanes(split)) {}

SplitSchedule::~SplitSchedule() = default;

void SplitSchedule::Begin() {
    for (int c = 0; c < BYTE_VALUES; ++c) {
        if (!tokensFromStart_[c]) continue;
        tracks_[c] = std::make_unique<Track>(Track{0, 0});
        host_.StartTokenPass(0, c, TreeAt::INPUT_START);
    }
}

bool SplitSchedule::WantsChunk() const { return chunks_.size() < MostInFlight(); }

// Chunks read ahead beyond one per worker, so that a worker never waits for
// the next (tuning.h).
std::size_t SplitSchedule::MostInFlight() const {
    const int spare = split_.workers >= tuning::MANY_WORKERS ? tuning::SPARE_CHUNKS_MANY_WORKERS : tuning::SPARE_CHUNKS;
    return static_cast<std::size_t>(split_.workers + spare);
}

ChunkPlan SplitSchedule::PlanChunk() const {
    ChunkPlan plan;
    for (int c = 0; c < BYTE_VALUES; ++c) {
        plan.simulates[c] = !lanes_[c] && tracks_[c] == nullptr;
        plan.warmsLonger[c] = (unmetRun_[c] > 0 || heavy_[c]) && plan.simulates[c];
    }
    return plan;
}

void SplitSchedule::ChunkRead(const ChunkPlan& plan, std::size_t pieces) {
    const std::size_t n = firstNumber_ + chunks_.size();
    auto progress = std::make_unique<Progress>();
    progress->plan = plan;
    progress->pieces = pieces;
    // In flight before any job of it is handed out.
    chunks_.push_back(std::move(progress));
    for (int c = 0; c < BYTE_VALUES; ++c)
        if (tracks_[c] != nullptr && RankedAhead(*tracks_[c], n)) HandOutRankings(n, c);
    host_.QueueSimulation(n);
}

void SplitSchedule::Simulated(std::size_t n, const Costs& costs) {
    Progress& chunk = At(n);
    chunk.costs = costs;
    chunk.simulated = true;
}

void SplitSchedule::RepairDone(std::size_t n, int c, bool met) {
    Progress& chunk = At(n);
    if (chunk.trees[c].state == TreeState::REPAIRING_GUESSED)
        chunk.Become(c, met ? TreeState::GUESSED_REPAIR_MET : TreeState::GUESSED_REPAIR_UNMET);
    else
        chunk.Become(c, met ? TreeState::FINAL : TreeState::FINAL_OWN_END);
}

void SplitSchedule::TreeRunDone(std::size_t n, int c) {
    Progress& chunk = At(n);
    chunk.Become(c, chunk.trees[c].state == TreeState::RUNNING_REBUILT ? TreeState::GUESSED_REBUILT
                                                                       : TreeState::FINAL_OWN_END);
}

void SplitSchedule::LaneRunDone(std::size_t n, int c) { At(n).Become(c, TreeState::FINAL_OWN_END); }

void SplitSchedule::Ranked(std::size_t n, int c, std::size_t piece) {
    Progress& chunk = At(n);
    chunk.trees[c].ranked[piece] = true;
    --chunk.rankingsLeft;
}

void SplitSchedule::Rebuilt(std::size_t n, int c) { At(n).trees[c].rebuilt = true; }

std::optional<std::size_t> SplitSchedule::NextTokenPieceOrStop(int c) {
    Track& track = *tracks_[c];
    if (!At(track.next).trees[c].ranked[track.nextPiece]) {
        // Meanwhile ReleaseChunks may start the idle pass again further on
        // (CatchUpTokens).
        track.busy = false;
        return std::nullopt;
    }
    return track.nextPiece;
}

bool SplitSchedule::RebuildsAt(int c) const {
    const Track& track = *tracks_[c];
    return track.nextPiece == 0 && track.next > track.firstChunk;
}

bool SplitSchedule::TokenPieceTaken(int c) {
    Track& track = *tracks_[c];
    if (++track.nextPiece < At(track.next).pieces) return false;
    track.nextPiece = 0;
    ++track.next;
    track.busy = false;
    return true;
}

void SplitSchedule::Emitted(std::size_t count) { emitted_ = count; }

bool SplitSchedule::AllHandedOn() const { return !chunks_.empty() && chunks_.back()->handedOn; }

TreeState SplitSchedule::StateOf(std::size_t n, int c) const { return At(n).trees[c].state; }

bool SplitSchedule::HasOwnEnd(std::size_t n, int c) const { return EndIsOwn(At(n).trees[c].state); }

void SplitSchedule::ReleaseChunks() {
    while (chunks_.size() > 1 && chunks_[1]->IsFinal() && emitted_ > firstNumber_ && chunks_.front()->rankingsLeft == 0) {
        if (!CatchUpTokens()) return;
        host_.Release(firstNumber_);
        chunks_.pop_front();
        ++firstNumber_;
    }
}

// A token pass that has not gone past the oldest chunk, final, is behind the
// exact trees, and starts again from them at its end, so that the chunk may
// go.  False while such a pass's job still reads the chunk.
bool SplitSchedule::CatchUpTokens() {
    for (int c = 0; c < BYTE_VALUES; ++c) {
        Track* track = tracks_[c].get();
        if (track == nullptr || track->next > firstNumber_) continue;
        if (track->busy) return false;
        track->next = firstNumber_ + 1;
        track->nextPiece = 0;
        host_.StartTokenPass(track->next, c, ExactStart(track->next, c));
    }
    return true;
}

void SplitSchedule::Advance() {
    CountUnmet();
    for (std::size_t n = firstNumber_; n < firstNumber_ + chunks_.size(); ++n) {
        Progress& chunk = At(n);
        if (!chunk.IsFinal()) AdvanceTrees(n);
        if (chunk.IsFinal() && !chunk.handedOn && (n == firstNumber_ || At(n - 1).handedOn)) {
            chunk.handedOn = true;
            host_.QueueEmission(n);
        }
    }
    for (int c = 0; c < BYTE_VALUES; ++c)
        if (tracks_[c] != nullptr) AdvanceTokens(c);
}

// Tree c's exact state at chunk n's start, once the chunk before is final
// for it.
TreeAt SplitSchedule::ExactStart(std::size_t n, int c) const {
    if (n == 0) return TreeAt::INPUT_START;
    return EndIsOwn(At(n - 1).trees[c].state) ? TreeAt::REPAIRED_END_BEFORE : TreeAt::WORKERS_END_BEFORE;
}

// Takes each tree of chunk n as far as it can go now (the rows of the table
// in docs/design.md): verifies the guesses whose chunk before is final, and
// hands out the repairs, runs and lane runs of the trees whose start is
// known.
void SplitSchedule::AdvanceTrees(std::size_t n) {
    Repairs repairs;
    for (int c = 0; c < BYTE_VALUES; ++c) {
        // The oldest chunk in flight is the input's first, or final.
        const bool exactStartKnown = n == firstNumber_ || IsFinalState(At(n - 1).trees[c].state);
        switch (At(n).trees[c].state) {
            case TreeState::WAITING:
                AdvanceWaitingTree(n, c, exactStartKnown, Rewritten::NOTHING, repairs);
                break;
            case TreeState::GUESSED:
            case TreeState::GUESSED_REPAIR_MET:
            case TreeState::GUESSED_REPAIR_UNMET:
                if (exactStartKnown) CheckWorkersGuess(n, c, repairs);
                break;
            case TreeState::GUESSED_REBUILT:
                if (exactStartKnown) CheckRebuiltGuess(n, c);
                break;
            case TreeState::REPAIRING:
            case TreeState::REPAIRING_GUESSED:
            case TreeState::RUNNING:
            case TreeState::RUNNING_REBUILT:
            case TreeState::LANE_RUNNING:
            case TreeState::FINAL:
            case TreeState::FINAL_OWN_END:
                break;  // its job's end moves it on, or it is done
        }
    }
    // (The worker's states of the chunk before exist once it is simulated,
    // which every tree repaired from them waited for.)
    HandOutRepairs(n, repairs.fromWorkersEnd, n > firstNumber_ ? TreeAt::WORKERS_END_BEFORE : TreeAt::INPUT_START);
    HandOutRepairs(n, repairs.fromRepairedEnd, TreeAt::REPAIRED_END_BEFORE);
}

// A waiting tree of chunk n: a lane or a token pass may take it up from
// here; then it runs as its lane or pass says, or else the worker's guess is
// verified from the exact start once known, or from the worker's end before
// until then.
void SplitSchedule::AdvanceWaitingTree(std::size_t n, int c, bool exactStartKnown, Rewritten rewritten,
                                       Repairs& repairs) {
    if (exactStartKnown && n > firstNumber_ && !lanes_[c] && tracks_[c] == nullptr && WantsLane(n, c))
        StartLaneOrTokenPass(n, c);
    if (tracks_[c] != nullptr && n >= tracks_[c]->firstChunk) {
        RunFromRebuiltOrExactStart(n, c, exactStartKnown);
    } else if (lanes_[c]) {
        RunLane(n, c, exactStartKnown);
    } else if (At(n).simulated) {
        if (exactStartKnown)
            VerifyFromExactStart(n, c, rewritten, repairs);
        else
            GuessFromWorkersEnd(n, c, repairs);
    }
}

// Tree c, final in the chunk before chunk n, runs from chunk n on as a lane,
// or (for tests) from a token pass instead.
void SplitSchedule::StartLaneOrTokenPass(std::size_t n, int c) {
    ++laneCount_;
    if (split_.tokens == TokenChoice::FOR_LANES) {
        tracks_[c] = std::make_unique<Track>(Track{n, n});
        host_.StartTokenPass(n, c, ExactStart(n, c));
    } else {
        lanes_[c] = true;
        host_.StartLane(n, c, ExactStart(n, c));
    }
}

// A tree with a token pass runs from the start rebuilt for chunk n, or from
// the exact one if that comes first (the pass's first chunk starts from the
// exact one).  The run replaces the worker's records, if any, once they are
// in.
void SplitSchedule::RunFromRebuiltOrExactStart(std::size_t n, int c, bool exactStartKnown) {
    Progress& chunk = At(n);
    const bool fromTokens = n > tracks_[c]->firstChunk && (split_.tokenStartsAwaited || !exactStartKnown);
    if (!chunk.simulated || !(fromTokens ? chunk.trees[c].rebuilt : exactStartKnown)) return;
    chunk.Become(c, fromTokens ? TreeState::RUNNING_REBUILT : TreeState::RUNNING);
    host_.QueueTreeRun(n, c, fromTokens ? TreeAt::REBUILT_START : ExactStart(n, c));
}

// A lane runs its tree over chunk n once the chunk before is final for it,
// that is once the lane's run of that chunk ended (one run of a lane at a
// time, in order), and once the chunk is simulated: its worker makes room
// for the records, and where it simulated the tree, its records must be in
// before the lane's replace them.
void SplitSchedule::RunLane(std::size_t n, int c, bool exactStartKnown) {
    Progress& chunk = At(n);
    if (!exactStartKnown || !chunk.simulated) return;
    chunk.Become(c, TreeState::LANE_RUNNING);
    host_.QueueLaneRun(n, c);
}

// Compares the worker's start of tree c in chunk n with the exact one: the
// worker's records stand where they agree, and the tree is repaired from
// the exact start where they differ.  A repair from a guess that proved
// wrong rewrote the worker's records (and maybe its end state) for this
// tree: they are redone from the exact state even when the worker's own
// start proves exact, as it does where its warm-up was the longer one or
// reached back to the input's start.
void SplitSchedule::VerifyFromExactStart(std::size_t n, int c, Rewritten rewritten, Repairs& repairs) {
    Progress& chunk = At(n);
    lastDiffering_[c] = !host_.SameTree(n, c, ExactStart(n, c), TreeAt::WORKERS_START);
    if (!lastDiffering_[c] && rewritten == Rewritten::NOTHING) {
        chunk.Become(c, TreeState::FINAL);
        return;
    }
    if (rewritten == Rewritten::RECORDS_AND_END) host_.ForgetRepairedEnd(n, c);
    chunk.Become(c, TreeState::REPAIRING);
    const bool fromRepairedEnd = n > firstNumber_ && EndIsOwn(At(n - 1).trees[c].state);
    (fromRepairedEnd ? repairs.fromRepairedEnd : repairs.fromWorkersEnd)[c] = true;
}

// Before the chunk before is final for tree c, the worker's end state of
// that chunk is a guess at chunk n's exact start: most repairs meet the
// worker's tree before the chunk's end, which makes the worker's end state
// exact, so the repairs of a tree in successive chunks need not wait for
// each other.
void SplitSchedule::GuessFromWorkersEnd(std::size_t n, int c, Repairs& repairs) {
    const Progress& before = At(n - 1);
    if (!before.simulated || !before.plan.simulates[c]) return;
    lastDiffering_[c] = !host_.SameTree(n, c, TreeAt::WORKERS_END_BEFORE, TreeAt::WORKERS_START);
    if (lastDiffering_[c]) {
        At(n).Become(c, TreeState::REPAIRING_GUESSED);
        repairs.fromWorkersEnd[c] = true;
    } else {
        At(n).Become(c, TreeState::GUESSED);
    }
}

// The chunk before is final for tree c: a guess from the worker's end before
// holds where that end is the exact one; if not, the tree waits again, and
// is redone from the exact start at once.
void SplitSchedule::CheckWorkersGuess(std::size_t n, int c, Repairs& repairs) {
    Progress& chunk = At(n);
    const TreeState guessed = chunk.trees[c].state;
    if (!EndIsOwn(At(n - 1).trees[c].state)) {
        chunk.Become(c, guessed == TreeState::GUESSED_REPAIR_UNMET ? TreeState::FINAL_OWN_END : TreeState::FINAL);
        return;
    }
    const Rewritten rewritten = guessed == TreeState::GUESSED              ? Rewritten::NOTHING
                                : guessed == TreeState::GUESSED_REPAIR_MET ? Rewritten::RECORDS
                                                                           : Rewritten::RECORDS_AND_END;
    chunk.Become(c, TreeState::WAITING);
    AdvanceWaitingTree(n, c, true, rewritten, repairs);
}

// The chunk before is final for tree c: the start rebuilt from tokens is
// compared with the exact one, and the chunk runs the tree again from the
// exact start where they differ.
void SplitSchedule::CheckRebuiltGuess(std::size_t n, int c) {
    Progress& chunk = At(n);
    if (ConfirmTokens(n, c)) {
        chunk.Become(c, TreeState::FINAL_OWN_END);
        return;
    }
    chunk.Become(c, TreeState::RUNNING);
    host_.QueueTreeRun(n, c, ExactStart(n, c));
}

// Whether chunk n is near enough ahead of the token pass of `track` to be
// ranked for it.
bool SplitSchedule::RankedAhead(const Track& track, std::size_t n) const {
    return n <= track.next + tuning::CHUNKS_RANKED_AHEAD;
}

// Hands out the ranking of each piece of chunk n for the token pass of tree
// c, once.
void SplitSchedule::HandOutRankings(std::size_t n, int c) {
    Progress& chunk = At(n);
    std::vector<bool>& ranked = chunk.trees[c].ranked;
    if (!ranked.empty()) return;  // a chunk has at least one piece
    ranked.assign(chunk.pieces, false);
    chunk.rankingsLeft += chunk.pieces;
    for (std::size_t piece = 0; piece < chunk.pieces; ++piece) host_.QueueRanking(n, c, piece);
}

// Ranks the pieces of the chunks in flight that the token pass of tree c
// comes to next, and hands the pass its next piece once ranked.
void SplitSchedule::AdvanceTokens(int c) {
    Track& track = *tracks_[c];
    const std::size_t end = firstNumber_ + chunks_.size();
    for (std::size_t n = track.next; n < end && RankedAhead(track, n); ++n) HandOutRankings(n, c);
    if (track.busy || track.next >= end || !At(track.next).trees[c].ranked[track.nextPiece]) return;
    track.busy = true;
    host_.QueueTokenPass(track.next, c);
}

// For each tree, how many of the chunks up to the last one where it is final
// ended in a row with a repair that never met the worker's tree.  (A tree is
// final in one chunk only once it is in the chunk before.)
void SplitSchedule::CountUnmet() {
    for (std::size_t n = firstNumber_; n < firstNumber_ + chunks_.size(); ++n) {
        const Progress& chunk = At(n);
        for (int c = 0; c < BYTE_VALUES; ++c) {
            const TreeState state = chunk.trees[c].state;
            if (counted_[c] != n || !IsFinalState(state)) continue;
            unmetRun_[c] = state == TreeState::FINAL_OWN_END ? unmetRun_[c] + 1 : 0;
            ++counted_[c];
        }
    }
}

// Whether tree c, final in the chunk before chunk n, is to run as a lane
// from chunk n on.
bool SplitSchedule::WantsLane(std::size_t n, int c) const {
    if (laneCount_ >= maxLanes_) return false;
    const Progress& before = At(n - 1);
    if (split_.lanes == LaneChoice::ALWAYS) return EndIsOwn(before.trees[c].state) || lastDiffering_[c];
    if (unmetRun_[c] < tuning::LANE_AFTER_UNMET_CHUNKS) return false;
    return before.costs[c] >= tuning::LANE_SHARE * TotalCost(before.costs);
}

// Whether the state of tree c rebuilt from tokens at chunk n's start is the
// exact one, which the chunk before now has at its end.
bool SplitSchedule::ConfirmTokens(std::size_t n, int c) {
    const bool confirmed = host_.SameTree(n, c, ExactStart(n, c), TreeAt::REBUILT_START);
    if (split_.counts != nullptr)
        ++(confirmed ? split_.counts->tokenStartsConfirmed : split_.counts->tokenStartsRejected);
    return confirmed;
}

// The trees `trees` of chunk n in repairs from `start`, balanced by what
// they cost the chunk's worker, as many as there are workers at most.
void SplitSchedule::HandOutRepairs(std::size_t n, const std::array<bool, BYTE_VALUES>& trees, TreeAt start) {
    const auto count = static_cast<int>(std::count(trees.begin(), trees.end(), true));
    if (count == 0) return;
    const int jobs = std::min(count, split_.workers);
    const Assignment repairOf = BalanceCosts(At(n).costs, jobs);
    for (int r = 0; r < jobs; ++r) {
        std::array<bool, BYTE_VALUES> repaired{};
        for (int c = 0; c < BYTE_VALUES; ++c) repaired[c] = trees[c] && repairOf[c] == r;
        if (std::any_of(repaired.begin(), repaired.end(), [](bool owned) { return owned; }))
            host_.QueueRepair(n, repaired, start);
    }
}

}  // namespace quarrin
