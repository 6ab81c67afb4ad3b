#include "lzss/split_schedule.h"

#include <algorithm>

#include "lzss/tuning.h"

namespace quarrin {

// What the schedule knows of one chunk in flight.
struct SplitSchedule::Progress {
    ChunkPlan plan;
    std::size_t pieces = 0;  // for a token pass
    bool simulated = false;
    Costs costs{};  // what each tree simulated costs over the chunk, once simulated
    std::array<TreeState, BYTE_VALUES> trees{};
    int finalTrees = 0;
    std::array<bool, BYTE_VALUES> ownEnd{};     // its exact end state is a repair's, a run's or a lane's, not the worker's
    std::array<bool, BYTE_VALUES> repaired{};   // a repair rewrote its records
    std::array<bool, BYTE_VALUES> fromGuess{};  // the repair or run handed out starts from a guess
    // For the trees with a token pass.
    std::array<bool, BYTE_VALUES> ranking{};             // its pieces are being ranked, or are
    std::array<std::vector<bool>, BYTE_VALUES> ranked{};  // each piece's ranking is in
    std::size_t rankingsLeft = 0;                        // rankings handed out and not in
    std::array<bool, BYTE_VALUES> rebuilt{};             // the pass rebuilt its start
    std::array<bool, BYTE_VALUES> fromRebuilt{};         // its run started from the rebuilt start
    std::array<bool, BYTE_VALUES> rebuiltRejected{};     // the rebuilt start was not the exact one
    bool handedOn = false;                               // to be emitted

    bool IsFinal() const { return simulated && finalTrees == BYTE_VALUES; }
    // Tree c is done over the chunk, from a start that is exact (the tree is
    // final) or a guess still to be confirmed.
    void TreeDone(int c, bool fromGuessedStart) {
        if (fromGuessedStart) {
            trees[c] = TreeState::GUESSED;
        } else {
            trees[c] = TreeState::FINAL;
            ++finalTrees;
        }
    }
};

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
        host_.StartTokens(0, c, TreeAt::INPUT_START);
    }
}

// Chunks read ahead beyond one per worker, so that a worker never waits for
// the next (tuning.h).
bool SplitSchedule::WantsChunk() const {
    const int spare = split_.workers >= tuning::MANY_WORKERS ? tuning::SPARE_CHUNKS_MANY_WORKERS : tuning::SPARE_CHUNKS;
    return chunks_.size() < static_cast<std::size_t>(split_.workers + spare);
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
    host_.Simulate(n);
}

void SplitSchedule::Simulated(std::size_t n, const Costs& costs) {
    Progress& chunk = At(n);
    chunk.costs = costs;
    chunk.simulated = true;
}

void SplitSchedule::RepairDone(std::size_t n, int c, bool met) {
    Progress& chunk = At(n);
    chunk.ownEnd[c] = !met;
    chunk.repaired[c] = true;
    chunk.TreeDone(c, chunk.fromGuess[c]);
}

void SplitSchedule::RunDone(std::size_t n, int c) {
    Progress& chunk = At(n);
    chunk.ownEnd[c] = true;  // its end state is the run's own
    chunk.TreeDone(c, chunk.fromGuess[c]);
}

void SplitSchedule::LaneDone(std::size_t n, int c) {
    Progress& chunk = At(n);
    chunk.ownEnd[c] = true;  // the lane's state is its own
    chunk.TreeDone(c, false);
}

void SplitSchedule::Ranked(std::size_t n, int c, std::size_t piece) {
    Progress& chunk = At(n);
    chunk.ranked[c][piece] = true;
    --chunk.rankingsLeft;
}

void SplitSchedule::Rebuilt(std::size_t n, int c) { At(n).rebuilt[c] = true; }

std::optional<std::size_t> SplitSchedule::NextTokenPieceOrStop(int c) {
    Track& track = *tracks_[c];
    if (!At(track.next).ranked[c][track.nextPiece]) {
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

TreeState SplitSchedule::StateOf(std::size_t n, int c) const { return At(n).trees[c]; }

bool SplitSchedule::HasOwnEnd(std::size_t n, int c) const { return At(n).ownEnd[c]; }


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
        host_.StartTokens(track->next, c, ExactStart(track->next, c));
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
            host_.Emit(n);
        }
    }
    for (int c = 0; c < BYTE_VALUES; ++c)
        if (tracks_[c] != nullptr) AdvanceTokens(c);
}

// Tree c's exact state at chunk n's start, once the chunk before is final
// for it.
TreeAt SplitSchedule::ExactStart(std::size_t n, int c) const {
    if (n == 0) return TreeAt::INPUT_START;
    return At(n - 1).ownEnd[c] ? TreeAt::REPAIRED_END_BEFORE : TreeAt::WORKERS_END_BEFORE;
}

// Verifies the trees of chunk n whose exact state at its start is known,
// and hands out their repairs, runs and lane runs.
void SplitSchedule::AdvanceTrees(std::size_t n) {
    Progress& chunk = At(n);
    // The oldest chunk in flight is the input's first, or final.
    const Progress* before = n > firstNumber_ ? &At(n - 1) : nullptr;
    // The trees to repair from the worker's state at the end of the chunk
    // before (exact, or a guess), and from the repaired ones.
    std::array<bool, BYTE_VALUES> fromWorker{}, fromRepaired{};
    for (int c = 0; c < BYTE_VALUES; ++c) {
        TreeState& state = chunk.trees[c];
        const bool beforeFinal = before == nullptr || before->trees[c] == TreeState::FINAL;
        if (state == TreeState::GUESSED) {
            if (!beforeFinal) continue;
            if (chunk.fromRebuilt[c] ? ConfirmTokens(n, c) : !before->ownEnd[c]) {
                // The guess was the exact state.
                chunk.TreeDone(c, false);
                continue;
            }
            chunk.rebuiltRejected[c] = chunk.fromRebuilt[c];
            state = TreeState::WAITING;  // redone from the exact state below
        }
        if (state != TreeState::WAITING) continue;
        bool lane = lanes_[c];
        Track* track = tracks_[c].get();
        if (!lane && track == nullptr && before != nullptr && beforeFinal && WantsLane(n, c)) {
            ++laneCount_;
            if (split_.tokens == TokenChoice::FOR_LANES) {
                tracks_[c] = std::make_unique<Track>(Track{n, n});
                track = tracks_[c].get();
                host_.StartTokens(n, c, ExactStart(n, c));
            } else {
                lane = lanes_[c] = true;
                host_.StartLane(n, c, ExactStart(n, c));
            }
        }
        if (track != nullptr && n >= track->firstChunk) {
            // From the rebuilt start, or the exact one if it comes first.
            // The run replaces the worker's records, if any, once they are in.
            const bool fromTokens = n > track->firstChunk && !chunk.rebuiltRejected[c] &&
                                    (split_.tokenStartsAwaited || !beforeFinal);
            if (!chunk.simulated || !(fromTokens ? chunk.rebuilt[c] : beforeFinal)) continue;
            state = TreeState::RUNNING;
            chunk.fromGuess[c] = chunk.fromRebuilt[c] = fromTokens;
            host_.Run(n, c, fromTokens ? TreeAt::REBUILT_START : ExactStart(n, c));
            continue;
        }
        if (lane) {
            // The worker makes room for the records, and where it simulated
            // the tree, its records must be in before the lane's replace them.
            // (The chunk before is final for the tree once the lane's run of
            // it ended: one run of a lane at a time.)
            if (!beforeFinal || !chunk.simulated) continue;
            state = TreeState::RUNNING;
            host_.RunLane(n, c);
            continue;
        }
        if (!chunk.simulated) continue;
        if (beforeFinal) {
            lastDiffering_[c] = !host_.SameTree(n, c, ExactStart(n, c), TreeAt::WORKERS_START);
            // A repair from a guess that failed rewrote the worker's records
            // (and maybe its end state) for this tree: they are redone from
            // the exact state even when the worker's own start proves exact,
            // as it does where its warm-up was the longer one or reached back
            // to the input's start.
            if (!lastDiffering_[c] && !chunk.repaired[c]) {
                chunk.TreeDone(c, false);
                continue;
            }
            if (chunk.ownEnd[c]) {
                host_.ForgetRepairedEnd(n, c);
                chunk.ownEnd[c] = false;
            }
            state = TreeState::REPAIRING;
            chunk.fromGuess[c] = false;
            (before != nullptr && before->ownEnd[c] ? fromRepaired : fromWorker)[c] = true;
        } else if (before->simulated && before->plan.simulates[c]) {
            // Most repairs meet the worker's tree before the chunk's end,
            // which makes the worker's end state exact: the repairs of a tree
            // in successive chunks need not wait for each other.
            lastDiffering_[c] = !host_.SameTree(n, c, TreeAt::WORKERS_END_BEFORE, TreeAt::WORKERS_START);
            if (lastDiffering_[c]) {
                state = TreeState::REPAIRING;
                chunk.fromGuess[c] = fromWorker[c] = true;
            } else {
                state = TreeState::GUESSED;
                chunk.ownEnd[c] = false;
            }
        }
    }
    // (The worker's states of the chunk before exist once it is simulated,
    // which every tree in fromWorker waited for.)
    HandOutRepairs(n, fromWorker, before != nullptr ? TreeAt::WORKERS_END_BEFORE : TreeAt::INPUT_START);
    HandOutRepairs(n, fromRepaired, TreeAt::REPAIRED_END_BEFORE);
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
    if (chunk.ranking[c]) return;
    chunk.ranking[c] = true;
    chunk.ranked[c].assign(chunk.pieces, false);
    chunk.rankingsLeft += chunk.pieces;
    for (std::size_t piece = 0; piece < chunk.pieces; ++piece) host_.Rank(n, c, piece);
}

// Ranks the pieces of the chunks in flight that the token pass of tree c
// comes to next, and hands the pass its next piece once ranked.
void SplitSchedule::AdvanceTokens(int c) {
    Track& track = *tracks_[c];
    const std::size_t end = firstNumber_ + chunks_.size();
    for (std::size_t n = track.next; n < end && RankedAhead(track, n); ++n) HandOutRankings(n, c);
    if (track.busy || track.next >= end || !At(track.next).ranked[c][track.nextPiece]) return;
    track.busy = true;
    host_.TakeTokens(track.next, c);
}

// For each tree, how many of the chunks up to the last one where it is final
// ended in a row with a repair that never met the worker's tree.  (A tree is
// final in one chunk only once it is in the chunk before.)
void SplitSchedule::CountUnmet() {
    for (std::size_t n = firstNumber_; n < firstNumber_ + chunks_.size(); ++n) {
        const Progress& chunk = At(n);
        for (int c = 0; c < BYTE_VALUES; ++c) {
            if (counted_[c] != n || chunk.trees[c] != TreeState::FINAL) continue;
            unmetRun_[c] = chunk.ownEnd[c] ? unmetRun_[c] + 1 : 0;
            ++counted_[c];
        }
    }
}

// Whether tree c, final in the chunk before chunk n, is to run as a lane
// from chunk n on.
bool SplitSchedule::WantsLane(std::size_t n, int c) const {
    if (laneCount_ >= maxLanes_) return false;
    const Progress& before = At(n - 1);
    if (split_.lanes == LaneChoice::ALWAYS) return before.ownEnd[c] || lastDiffering_[c];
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
            host_.Repair(n, repaired, start);
    }
}

}  // namespace quarrin
