// The split in time's schedule driven by events alone, without threads or
// trees: a host records what the schedule hands out and answers how trees
// compare from a table.  Each case walks chunks through one kind of
// transition (a guess confirmed or rejected, a repair, a lane taken up, a
// start rebuilt from tokens confirmed or rejected, a chunk released) and
// checks every job handed out on the way, in order.  Each names the rows of
// the table of a tree's states (docs/design.md) that it drives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "lzss/split_schedule.h"

using namespace quarrin;

namespace {

constexpr int A = 'a';  // the one tree with work in these inputs
constexpr int B = 'b';

const char* NameOf(TreeAt at) {
    switch (at) {
        case TreeAt::INPUT_START:
            return "input start";
        case TreeAt::WORKERS_START:
            return "worker's start";
        case TreeAt::WORKERS_END_BEFORE:
            return "worker's end before";
        case TreeAt::REPAIRED_END_BEFORE:
            return "repaired end before";
        case TreeAt::REBUILT_START:
            return "rebuilt start";
    }
    return "?";
}

std::string TreeName(int c) { return std::string(1, static_cast<char>(c)); }

// Records each call as a line; trees are the same in any two states unless
// `differing` lists the pair.
class RecordingHost : public ScheduleHost {
public:
    std::set<std::tuple<std::size_t, int, TreeAt, TreeAt>> differing;

    void Differ(std::size_t n, int c, TreeAt a, TreeAt b) { differing.insert({n, c, a, b}); }
    // The lines recorded since the last call.
    std::vector<std::string> Take() { return std::exchange(log_, {}); }

    bool SameTree(std::size_t n, int c, TreeAt a, TreeAt b) override {
        return differing.count({n, c, a, b}) == 0 && differing.count({n, c, b, a}) == 0;
    }
    void QueueSimulation(std::size_t n) override { Log("simulate " + std::to_string(n)); }
    void QueueRepair(std::size_t n, const std::array<bool, BYTE_VALUES>& trees, TreeAt start) override {
        std::string names;
        for (int c = 0; c < BYTE_VALUES; ++c)
            if (trees[c]) names += TreeName(c);
        Log("repair " + std::to_string(n) + " " + names + " from " + NameOf(start));
    }
    void QueueTreeRun(std::size_t n, int c, TreeAt start) override {
        Log("run " + std::to_string(n) + " " + TreeName(c) + " from " + NameOf(start));
    }
    void QueueLaneRun(std::size_t n, int c) override { Log("lane " + std::to_string(n) + " " + TreeName(c)); }
    void QueueRanking(std::size_t n, int c, std::size_t piece) override {
        Log("rank " + std::to_string(n) + " " + TreeName(c) + " " + std::to_string(piece));
    }
    void QueueTokenPass(std::size_t n, int c) override { Log("tokens " + std::to_string(n) + " " + TreeName(c)); }
    void StartLane(std::size_t n, int c, TreeAt start) override {
        Log("start lane " + TreeName(c) + " at " + std::to_string(n) + " from " + NameOf(start));
    }
    void StartTokenPass(std::size_t n, int c, TreeAt start) override {
        Log("start tokens " + TreeName(c) + " at " + std::to_string(n) + " from " + NameOf(start));
    }
    void ForgetRepairedEnd(std::size_t n, int c) override {
        Log("forget repaired end " + std::to_string(n) + " " + TreeName(c));
    }
    void QueueEmission(std::size_t n) override { Log("emit " + std::to_string(n)); }
    void Release(std::size_t n) override { Log("release " + std::to_string(n)); }

private:
    void Log(std::string line) { log_.push_back(std::move(line)); }
    std::vector<std::string> log_;
};

using Lines = std::vector<std::string>;

// Work on tree a only, and as much on b where `withB`.
Costs WorkOn(bool withB = false) {
    Costs costs{};
    costs[A] = 100;
    if (withB) costs[B] = 100;
    return costs;
}

class SplitScheduleTest : public ::testing::Test {
protected:
    void Start(const Costs& firstCosts = WorkOn()) {
        schedule_ = std::make_unique<SplitSchedule>(host_, split_, firstCosts);
        schedule_->Begin();
    }
    // Reads `count` chunks of `pieces` pieces each.
    void Read(std::size_t count, std::size_t pieces = 1) {
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_TRUE(schedule_->WantsChunk());
            schedule_->ChunkRead(schedule_->PlanChunk(), pieces);
        }
    }
    // Two chunks read and simulated, chunk 0's tree a differing from the
    // input's start.
    void SimulateTwoChunksChunk0Differing() {
        Start();
        Read(2);
        host_.Take();
        host_.Differ(0, A, TreeAt::INPUT_START, TreeAt::WORKERS_START);
        schedule_->Simulated(0, WorkOn());
        schedule_->Simulated(1, WorkOn());
    }
    // What the encoder's loop does after each event: emitted chunks counted,
    // released, then advanced.
    Lines Step(std::size_t emitted = 0) {
        schedule_->Emitted(emitted);
        schedule_->ReleaseChunks();
        schedule_->Advance();
        return host_.Take();
    }

    TimeSplitCounts counts_;
    TimeSplit split_{.workers = 2, .lanes = LaneChoice::NEVER, .tokens = TokenChoice::NEVER, .counts = &counts_};
    RecordingHost host_;
    std::unique_ptr<SplitSchedule> schedule_;
};

TEST_F(SplitScheduleTest, ChunksAreSimulatedAsReadAndEmittedInOrderOnceFinal) {
    // Rows W9 (chunk 2 waits for chunk 1's simulation, chunk 1 for chunk
    // 0's), W7, W5, G1.
    Start();
    Read(3);
    EXPECT_EQ(host_.Take(), (Lines{"simulate 0", "simulate 1", "simulate 2"}));
    // A chunk whose trees all agree with the exact start is final at once,
    // but waits for the chunks before it to be handed on.
    schedule_->Simulated(2, WorkOn());
    EXPECT_EQ(Step(), Lines{});
    schedule_->Simulated(1, WorkOn());
    EXPECT_EQ(Step(), Lines{});
    EXPECT_EQ(schedule_->StateOf(1, A), TreeState::WAITING);  // for chunk 0's simulation
    EXPECT_EQ(schedule_->StateOf(2, A), TreeState::GUESSED);  // from chunk 1's worker's end
    schedule_->Simulated(0, WorkOn());
    EXPECT_EQ(Step(), (Lines{"emit 0", "emit 1", "emit 2"}));
    EXPECT_TRUE(schedule_->AllHandedOn());
}

TEST_F(SplitScheduleTest, AGuessIsConfirmedWhenTheChunkBeforeEndsWhereItsWorkerDid) {
    // Rows W6 (from the input's start), W5 (tree b), W7, R1, G1.
    SimulateTwoChunksChunk0Differing();
    EXPECT_EQ(Step(), (Lines{"repair 0 a from input start"}));
    EXPECT_EQ(schedule_->StateOf(0, A), TreeState::REPAIRING);
    EXPECT_EQ(schedule_->StateOf(0, B), TreeState::FINAL);
    EXPECT_EQ(schedule_->StateOf(1, A), TreeState::GUESSED);
    // The repair met the worker's tree: its end state is exact, and so the guess.
    schedule_->RepairDone(0, A, true);
    EXPECT_EQ(Step(), (Lines{"emit 0", "emit 1"}));
    EXPECT_EQ(schedule_->StateOf(1, A), TreeState::FINAL);
    EXPECT_FALSE(schedule_->HasOwnEnd(0, A));
}

TEST_F(SplitScheduleTest, AGuessIsRedoneFromTheRepairedEndWhenTheRepairNeverMet) {
    // Rows W6, W7, R2, G4 then W6 (from the end of its own before), R1.
    host_.Differ(1, A, TreeAt::REPAIRED_END_BEFORE, TreeAt::WORKERS_START);
    SimulateTwoChunksChunk0Differing();
    EXPECT_EQ(Step(), (Lines{"repair 0 a from input start"}));
    schedule_->RepairDone(0, A, false);
    EXPECT_EQ(Step(), (Lines{"emit 0", "repair 1 a from repaired end before"}));
    EXPECT_TRUE(schedule_->HasOwnEnd(0, A));
    EXPECT_EQ(schedule_->StateOf(1, A), TreeState::REPAIRING);
    schedule_->RepairDone(1, A, true);
    EXPECT_EQ(Step(), (Lines{"emit 1"}));
}

TEST_F(SplitScheduleTest, AGuessThatFailsAfterItsOwnRepairIsRepairedAgainAndItsEndForgotten) {
    // Chunk 1 differs from the worker's end of chunk 0 and is repaired from
    // that guess, a repair that never meets; then chunk 0's own repair never
    // meets either, so the guess was wrong.  Chunk 1 is repaired again from
    // the exact state even though that state equals its worker's start
    // (the first repair rewrote its records), and the end state the first
    // repair left is forgotten.  Rows W6, W8, Q2, R2, G5 then W6, R1.
    host_.Differ(1, A, TreeAt::WORKERS_END_BEFORE, TreeAt::WORKERS_START);
    SimulateTwoChunksChunk0Differing();
    EXPECT_EQ(Step(), (Lines{"repair 0 a from input start", "repair 1 a from worker's end before"}));
    schedule_->RepairDone(1, A, false);
    EXPECT_EQ(Step(), Lines{});
    EXPECT_EQ(schedule_->StateOf(1, A), TreeState::GUESSED_REPAIR_UNMET);
    schedule_->RepairDone(0, A, false);
    EXPECT_EQ(Step(), (Lines{"emit 0", "forget repaired end 1 a", "repair 1 a from repaired end before"}));
    schedule_->RepairDone(1, A, true);
    EXPECT_EQ(Step(), (Lines{"emit 1"}));
    EXPECT_FALSE(schedule_->HasOwnEnd(1, A));
}

// Chunk 1's tree a is guessed from the worker's end of chunk 0 while chunk
// 0's repair from the input's start runs, and repaired from that guess where
// the two differ; then chunk 0's repair ends, meeting the worker's tree or
// not.  What chunk 1's tree comes to.
struct GuessCase {
    const char* name;
    bool differsFromWorkersEnd;   // chunk 1's worker's start against chunk 0's worker's end
    bool guessedRepairMeets;      // where it differs: whether the repair from that guess meets
    bool firstRepairMeets;        // chunk 0's repair
    bool differsFromRepairedEnd;  // chunk 1's worker's start against the end chunk 0's repair left
    Lines onceChunk0IsFinal;
    TreeState chunk1;
};

void PrintTo(const GuessCase& guess, std::ostream* out) { *out << guess.name; }

class GuessTest : public SplitScheduleTest, public ::testing::WithParamInterface<GuessCase> {};

TEST_P(GuessTest, AGuessFromTheWorkersEndIsCheckedOnceTheChunkBeforeIsFinal) {
    const GuessCase& guess = GetParam();
    if (guess.differsFromWorkersEnd) host_.Differ(1, A, TreeAt::WORKERS_END_BEFORE, TreeAt::WORKERS_START);
    if (guess.differsFromRepairedEnd) host_.Differ(1, A, TreeAt::REPAIRED_END_BEFORE, TreeAt::WORKERS_START);
    SimulateTwoChunksChunk0Differing();
    Lines repairs{"repair 0 a from input start"};
    if (guess.differsFromWorkersEnd) repairs.push_back("repair 1 a from worker's end before");
    EXPECT_EQ(Step(), repairs) << guess.name;
    if (guess.differsFromWorkersEnd) {
        schedule_->RepairDone(1, A, guess.guessedRepairMeets);
        EXPECT_EQ(Step(), Lines{}) << guess.name;
    }
    schedule_->RepairDone(0, A, guess.firstRepairMeets);
    EXPECT_EQ(Step(), guess.onceChunk0IsFinal) << guess.name;
    EXPECT_EQ(schedule_->StateOf(1, A), guess.chunk1) << guess.name;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GuessTest,
    ::testing::Values(
        // Rows W8, Q1, R1, G2.
        GuessCase{"a repaired guess that met holds", true, true, true, false, {"emit 0", "emit 1"}, TreeState::FINAL},
        // Rows W8, Q2, R1, G3: the end the repair left is the exact one.
        GuessCase{"a repaired guess that never met holds with its own end", true, false, true, false,
                  {"emit 0", "emit 1"}, TreeState::FINAL_OWN_END},
        // Rows W7, R2, G4 then W5: the worker's start agrees with the exact
        // one after all, and its records stand.
        GuessCase{"a wrong guess whose records stand", false, false, false, false, {"emit 0", "emit 1"},
                  TreeState::FINAL},
        // Rows W8, Q1, R2, G5 then W6: the repair from the wrong guess
        // rewrote the records, which are redone although the worker's start
        // agrees with the exact one, and it left no end of its own to forget.
        GuessCase{"a wrong guess whose repair met is repaired again", true, true, false, false,
                  {"emit 0", "repair 1 a from repaired end before"}, TreeState::REPAIRING}),
    [](const ::testing::TestParamInfo<GuessCase>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST_F(SplitScheduleTest, RepairsOfManyTreesAreSplitAmongTheWorkersByCost) {
    // Row W6, for three trees at once.
    Start(WorkOn(true));
    Read(1);
    host_.Take();
    for (const int c : {A, B, int{'c'}}) host_.Differ(0, c, TreeAt::INPUT_START, TreeAt::WORKERS_START);
    Costs costs = WorkOn();
    costs[B] = 60;
    costs['c'] = 30;
    schedule_->Simulated(0, costs);
    // Two workers: a alone, b with the light c.
    EXPECT_EQ(Step(), (Lines{"repair 0 a from input start", "repair 0 bc from input start"}));
}

TEST_F(SplitScheduleTest, ATreeWhoseRepairNeverMetBecomesALaneAndLeavesTheSimulations) {
    // Rows W6, W7, R2, G4 then W1 and W4, W9 (chunk 2's lane run waits for
    // chunk 1's), L1.
    split_.lanes = LaneChoice::ALWAYS;
    SimulateTwoChunksChunk0Differing();
    EXPECT_EQ(Step(), (Lines{"repair 0 a from input start"}));
    schedule_->RepairDone(0, A, false);
    EXPECT_EQ(Step(), (Lines{"emit 0", "start lane a at 1 from repaired end before", "lane 1 a"}));
    EXPECT_EQ(schedule_->StateOf(1, A), TreeState::LANE_RUNNING);
    EXPECT_FALSE(schedule_->PlanChunk().simulates[A]);
    EXPECT_TRUE(schedule_->PlanChunk().simulates[B]);
    Read(1);
    EXPECT_EQ(host_.Take(), (Lines{"simulate 2"}));
    schedule_->Simulated(2, WorkOn());
    EXPECT_EQ(Step(), Lines{});  // one run of the lane at a time, in order
    schedule_->LaneRunDone(1, A);
    EXPECT_EQ(Step(1), (Lines{"release 0", "emit 1", "lane 2 a"}));
    EXPECT_TRUE(schedule_->HasOwnEnd(1, A));
    schedule_->LaneRunDone(2, A);
    EXPECT_EQ(Step(2), (Lines{"release 1", "emit 2"}));
}

TEST_F(SplitScheduleTest, ALaneTakenUpBeforeItsChunkIsSimulatedRunsOnceItIs) {
    // Rows W6, R2, W1 then W9 (the lane waits for the worker's records),
    // W4, L1.
    split_.lanes = LaneChoice::ALWAYS;
    Start();
    Read(2);
    host_.Take();
    host_.Differ(0, A, TreeAt::INPUT_START, TreeAt::WORKERS_START);
    schedule_->Simulated(0, WorkOn());
    EXPECT_EQ(Step(), (Lines{"repair 0 a from input start"}));
    schedule_->RepairDone(0, A, false);
    EXPECT_EQ(Step(), (Lines{"emit 0", "start lane a at 1 from repaired end before"}));
    EXPECT_EQ(schedule_->StateOf(1, A), TreeState::WAITING);
    schedule_->Simulated(1, WorkOn());
    EXPECT_EQ(Step(), (Lines{"lane 1 a"}));
    schedule_->LaneRunDone(1, A);
    EXPECT_EQ(Step(1), (Lines{"release 0", "emit 1"}));
}

// Chunks read one after the other, each once the one before is final; in
// each, the trees listed differ from their exact start and are repaired,
// meeting the worker's tree or not as listed.  Which lanes start: when row
// W1 is taken (through W6, R1, R2, W4 and L1).
struct LaneCase {
    const char* name;
    int workers;
    LaneChoice lanes;
    std::vector<std::vector<std::pair<int, bool>>> chunks;  // per chunk: tree, whether its repair meets
    Costs costs;
    Lines lanesStarted;
};

Costs LightA() {
    Costs costs{};
    costs[A] = 1;
    costs[B] = 1000;
    return costs;
}

class LaneChoiceTest : public SplitScheduleTest, public ::testing::WithParamInterface<LaneCase> {};

TEST_P(LaneChoiceTest, LanesStartWhereTheyPay) {
    const LaneCase& lane = GetParam();
    split_.workers = lane.workers;
    split_.lanes = lane.lanes;
    Start();
    Lines started;
    for (std::size_t n = 0; n < lane.chunks.size(); ++n) {
        Read(1);
        for (const auto& [c, met] : lane.chunks[n]) {
            const TreeAt exact = n == 0                              ? TreeAt::INPUT_START
                                 : schedule_->HasOwnEnd(n - 1, c) ? TreeAt::REPAIRED_END_BEFORE
                                                                   : TreeAt::WORKERS_END_BEFORE;
            host_.Differ(n, c, exact, TreeAt::WORKERS_START);
        }
        schedule_->Simulated(n, lane.costs);
        // Every job to its end, until the chunk is handed on.
        for (Lines lines = Step(n); !lines.empty(); lines = Step(n)) {
            for (const std::string& line : lines) {
                const std::string prefix = "repair " + std::to_string(n) + " ";
                if (line.rfind("start lane", 0) == 0) started.push_back(line);
                if (line.rfind("lane " + std::to_string(n) + " ", 0) == 0)
                    schedule_->LaneRunDone(n, static_cast<unsigned char>(line.back()));
                if (line.rfind(prefix, 0) != 0) continue;
                for (const char c : line.substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size())) {
                    const auto& trees = lane.chunks[n];
                    const auto tree = std::find_if(trees.begin(), trees.end(), [&](const auto& t) { return t.first == c; });
                    schedule_->RepairDone(n, static_cast<unsigned char>(c), tree != trees.end() && tree->second);
                }
            }
        }
        ASSERT_TRUE(schedule_->AllHandedOn()) << lane.name << ", chunk " << n;
    }
    EXPECT_EQ(started, lane.lanesStarted) << lane.name;
}

const std::vector<std::pair<int, bool>> A_UNMET{{A, false}};
const std::vector<std::pair<int, bool>> A_MET{{A, true}};
const std::vector<std::pair<int, bool>> AB_UNMET{{A, false}, {B, false}};

INSTANTIATE_TEST_SUITE_P(
    Cases, LaneChoiceTest,
    ::testing::Values(
        LaneCase{"three unmet chunks in a row", 2, LaneChoice::MEASURED, {A_UNMET, A_UNMET, A_UNMET, A_UNMET}, WorkOn(),
                 {"start lane a at 3 from repaired end before"}},
        LaneCase{"a met chunk counts again",
                 2,
                 LaneChoice::MEASURED,
                 {A_UNMET, A_UNMET, A_MET, A_UNMET, A_UNMET, A_UNMET, A_UNMET},
                 WorkOn(),
                 {"start lane a at 6 from repaired end before"}},
        LaneCase{"a light tree is repaired", 2, LaneChoice::MEASURED, {A_UNMET, A_UNMET, A_UNMET, A_UNMET, A_UNMET},
                 LightA(), {}},
        LaneCase{"one lane for two workers", 2, LaneChoice::MEASURED, {AB_UNMET, AB_UNMET, AB_UNMET, AB_UNMET},
                 WorkOn(true), {"start lane a at 3 from repaired end before"}},
        LaneCase{"two for four",
                 4,
                 LaneChoice::MEASURED,
                 {AB_UNMET, AB_UNMET, AB_UNMET, AB_UNMET},
                 WorkOn(true),
                 {"start lane a at 3 from repaired end before", "start lane b at 3 from repaired end before"}},
        LaneCase{"never", 4, LaneChoice::NEVER, {AB_UNMET, AB_UNMET, AB_UNMET, AB_UNMET}, WorkOn(true), {}},
        LaneCase{"always, once a repair never met", 2, LaneChoice::ALWAYS, {A_UNMET, {}}, WorkOn(),
                 {"start lane a at 1 from repaired end before"}},
        LaneCase{"always, once a tree differed", 2, LaneChoice::ALWAYS, {A_MET, {}}, WorkOn(),
                 {"start lane a at 1 from worker's end before"}}),
    [](const ::testing::TestParamInfo<LaneCase>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST_F(SplitScheduleTest, ATokenPassRanksAheadAndItsRebuiltStartIsConfirmed) {
    // Rows W3, W9 (chunk 1 waits for its rebuilt start), W2, U2, U1, B1.
    split_.tokens = TokenChoice::EVERY_TREE;
    Start();
    EXPECT_EQ(host_.Take(), (Lines{"start tokens a at 0 from input start"}));
    EXPECT_FALSE(schedule_->PlanChunk().simulates[A]);
    Read(2, 2);
    EXPECT_EQ(host_.Take(), (Lines{"rank 0 a 0", "rank 0 a 1", "simulate 0", "rank 1 a 0", "rank 1 a 1", "simulate 1"}));
    schedule_->Simulated(0, WorkOn());
    schedule_->Simulated(1, WorkOn());
    // Chunk 0 runs from the exact start at once; chunk 1 waits for its rebuilt start.
    EXPECT_EQ(Step(), (Lines{"run 0 a from input start"}));
    schedule_->Ranked(0, A, 1);
    EXPECT_EQ(Step(), Lines{});  // piece 0 first
    schedule_->Ranked(0, A, 0);
    EXPECT_EQ(Step(), (Lines{"tokens 0 a"}));
    ASSERT_EQ(schedule_->NextTokenPieceOrStop(A), std::optional<std::size_t>(0));
    EXPECT_FALSE(schedule_->RebuildsAt(A));
    EXPECT_FALSE(schedule_->TokenPieceTaken(A));
    ASSERT_EQ(schedule_->NextTokenPieceOrStop(A), std::optional<std::size_t>(1));
    EXPECT_TRUE(schedule_->TokenPieceTaken(A));
    EXPECT_EQ(Step(), Lines{});
    schedule_->Ranked(1, A, 0);
    EXPECT_EQ(Step(), (Lines{"tokens 1 a"}));
    ASSERT_EQ(schedule_->NextTokenPieceOrStop(A), std::optional<std::size_t>(0));
    EXPECT_TRUE(schedule_->RebuildsAt(A));
    schedule_->Rebuilt(1, A);
    EXPECT_EQ(Step(), (Lines{"run 1 a from rebuilt start"}));
    EXPECT_FALSE(schedule_->TokenPieceTaken(A));
    EXPECT_EQ(schedule_->NextTokenPieceOrStop(A), std::nullopt);  // piece 1 is not ranked yet
    schedule_->TreeRunDone(1, A);
    EXPECT_EQ(Step(), Lines{});
    EXPECT_EQ(schedule_->StateOf(1, A), TreeState::GUESSED_REBUILT);
    schedule_->TreeRunDone(0, A);
    EXPECT_EQ(Step(), (Lines{"emit 0", "emit 1"}));
    EXPECT_EQ(counts_.tokenStartsConfirmed, 1u);
    EXPECT_EQ(counts_.tokenStartsRejected, 0u);
}

// Two chunks of two pieces each with a token pass for tree a, simulated,
// chunk 0 running from the input's start and the pass's job on chunk 0.
class TokenScheduleTest : public SplitScheduleTest {
protected:
    void SetUp() override {
        split_.tokens = TokenChoice::EVERY_TREE;
        Start();
        Read(2, 2);
        schedule_->Simulated(0, WorkOn());
        schedule_->Simulated(1, WorkOn());
        schedule_->Ranked(0, A, 0);
        host_.Take();
        ASSERT_EQ(Step(), (Lines{"run 0 a from input start", "tokens 0 a"}));
    }
};

TEST_F(TokenScheduleTest, ARejectedRebuiltStartRunsTheChunkAgainFromTheExactOne) {
    // Rows W2, U2, U1, B2, U1.
    host_.Differ(1, A, TreeAt::REPAIRED_END_BEFORE, TreeAt::REBUILT_START);
    schedule_->Ranked(0, A, 1);
    schedule_->Ranked(1, A, 0);
    for (std::size_t piece : {0, 1}) {
        ASSERT_EQ(schedule_->NextTokenPieceOrStop(A), std::optional<std::size_t>(piece));
        schedule_->TokenPieceTaken(A);
    }
    EXPECT_EQ(Step(), (Lines{"tokens 1 a"}));
    ASSERT_EQ(schedule_->NextTokenPieceOrStop(A), std::optional<std::size_t>(0));
    schedule_->Rebuilt(1, A);
    EXPECT_EQ(Step(), (Lines{"run 1 a from rebuilt start"}));
    schedule_->TreeRunDone(1, A);
    schedule_->TreeRunDone(0, A);
    EXPECT_EQ(Step(), (Lines{"emit 0", "run 1 a from repaired end before"}));
    EXPECT_EQ(counts_.tokenStartsRejected, 1u);
    schedule_->TreeRunDone(1, A);
    EXPECT_EQ(Step(), (Lines{"emit 1"}));
}

TEST_F(TokenScheduleTest, AChunkGoesOnlyOnceItsRankingsAreInAndAPassBehindItStartsAgainPastIt) {
    // The pass takes piece 0 and stops for piece 1; meanwhile chunk 0 runs
    // from the exact start, and chunk 1 from its exact start too, which is
    // known before any rebuilt one.  Rows W3, U1.
    ASSERT_EQ(schedule_->NextTokenPieceOrStop(A), std::optional<std::size_t>(0));
    EXPECT_FALSE(schedule_->TokenPieceTaken(A));
    EXPECT_EQ(schedule_->NextTokenPieceOrStop(A), std::nullopt);
    schedule_->TreeRunDone(0, A);
    EXPECT_EQ(Step(), (Lines{"emit 0", "run 1 a from repaired end before"}));
    schedule_->TreeRunDone(1, A);
    EXPECT_EQ(Step(1), (Lines{"emit 1"}));
    // Chunk 0's items are out and chunk 1 is final, but a ranking of chunk 0 is not in.
    EXPECT_EQ(Step(2), Lines{});
    schedule_->Ranked(0, A, 1);
    schedule_->Ranked(1, A, 0);
    EXPECT_EQ(Step(2), (Lines{"start tokens a at 1 from repaired end before", "release 0", "tokens 1 a"}));
}

TEST_F(SplitScheduleTest, AwaitedRebuiltStartsThatAreRejectedRunOnceMoreFromTheExactStart) {
    // Rows W3, W9 (chunk 1 awaits its rebuilt start), W2, U2, B2, U1.
    split_.tokens = TokenChoice::EVERY_TREE;
    split_.tokenStartsAwaited = true;
    Start();
    Read(2);
    schedule_->Simulated(0, WorkOn());
    schedule_->Simulated(1, WorkOn());
    schedule_->Ranked(0, A, 0);
    schedule_->Ranked(1, A, 0);
    host_.Take();
    EXPECT_EQ(Step(), (Lines{"run 0 a from input start", "tokens 0 a"}));
    ASSERT_EQ(schedule_->NextTokenPieceOrStop(A), std::optional<std::size_t>(0));
    EXPECT_TRUE(schedule_->TokenPieceTaken(A));
    schedule_->TreeRunDone(0, A);
    // Chunk 1's exact start is known now, but it waits for the rebuilt one.
    EXPECT_EQ(Step(), (Lines{"emit 0", "tokens 1 a"}));
    ASSERT_EQ(schedule_->NextTokenPieceOrStop(A), std::optional<std::size_t>(0));
    EXPECT_TRUE(schedule_->RebuildsAt(A));
    schedule_->Rebuilt(1, A);
    EXPECT_EQ(Step(), (Lines{"run 1 a from rebuilt start"}));
    host_.Differ(1, A, TreeAt::REPAIRED_END_BEFORE, TreeAt::REBUILT_START);
    schedule_->TreeRunDone(1, A);
    EXPECT_EQ(Step(), (Lines{"run 1 a from repaired end before"}));
    schedule_->TreeRunDone(1, A);
    EXPECT_EQ(Step(), (Lines{"emit 1"}));
    EXPECT_EQ(counts_.tokenStartsRejected, 1u);
}

TEST_F(SplitScheduleTest, ATokenPassInsteadOfALaneStartsFromTheExactStateAndRebuildsFromTheChunkAfter) {
    // Rows W6, R2, W1 (a pass instead of a lane) then W3, U1, W2, U2, B1.
    split_.lanes = LaneChoice::ALWAYS;
    split_.tokens = TokenChoice::FOR_LANES;
    Start();
    Read(1);
    host_.Differ(0, A, TreeAt::INPUT_START, TreeAt::WORKERS_START);
    schedule_->Simulated(0, WorkOn());
    host_.Take();
    EXPECT_EQ(Step(), (Lines{"repair 0 a from input start"}));
    schedule_->RepairDone(0, A, false);
    EXPECT_EQ(Step(), (Lines{"emit 0"}));
    Read(1);
    EXPECT_EQ(host_.Take(), (Lines{"simulate 1"}));  // read before the pass: no ranking yet
    schedule_->Simulated(1, WorkOn());
    EXPECT_EQ(Step(), (Lines{"start tokens a at 1 from repaired end before", "run 1 a from repaired end before",
                             "rank 1 a 0"}));
    schedule_->Ranked(1, A, 0);
    EXPECT_EQ(Step(), (Lines{"tokens 1 a"}));
    ASSERT_EQ(schedule_->NextTokenPieceOrStop(A), std::optional<std::size_t>(0));
    EXPECT_FALSE(schedule_->RebuildsAt(A));  // its first chunk starts from the exact state
    EXPECT_TRUE(schedule_->TokenPieceTaken(A));
    EXPECT_FALSE(schedule_->PlanChunk().simulates[A]);
    Read(1);
    EXPECT_EQ(host_.Take(), (Lines{"rank 2 a 0", "simulate 2"}));
    schedule_->Simulated(2, WorkOn());
    schedule_->Ranked(2, A, 0);
    EXPECT_EQ(Step(), (Lines{"tokens 2 a"}));
    ASSERT_EQ(schedule_->NextTokenPieceOrStop(A), std::optional<std::size_t>(0));
    EXPECT_TRUE(schedule_->RebuildsAt(A));
    schedule_->Rebuilt(2, A);
    EXPECT_EQ(Step(), (Lines{"run 2 a from rebuilt start"}));
    schedule_->TreeRunDone(2, A);
    schedule_->TreeRunDone(1, A);
    EXPECT_EQ(Step(), (Lines{"emit 1", "emit 2"}));
    EXPECT_EQ(counts_.tokenStartsConfirmed, 1u);
}

TEST_F(TokenScheduleTest, AChunkWaitsForThePassThatStillReadsIt) {
    // Rows W3, U1.
    schedule_->TreeRunDone(0, A);
    EXPECT_EQ(Step(), (Lines{"emit 0", "run 1 a from repaired end before"}));
    schedule_->TreeRunDone(1, A);
    schedule_->Ranked(0, A, 1);
    schedule_->Ranked(1, A, 0);
    schedule_->Ranked(1, A, 1);
    EXPECT_EQ(Step(1), (Lines{"emit 1"}));
    EXPECT_EQ(Step(2), Lines{});  // the pass's job on chunk 0 is still out
    for (std::size_t piece : {0, 1}) {
        ASSERT_EQ(schedule_->NextTokenPieceOrStop(A), std::optional<std::size_t>(piece));
        schedule_->TokenPieceTaken(A);
    }
    EXPECT_EQ(Step(2), (Lines{"release 0", "tokens 1 a"}));
}

}  // namespace
