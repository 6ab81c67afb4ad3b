#include "unquarrin/entries_ahead.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>

#include "processors.h"
#include "work_ahead.h"
#include "unquarrin/entry_output.h"

using quarrin::AvailableProcessors;
using quarrin::WorkAhead;

namespace {

// Entries a worker may be ahead of the turn by: enough that a long entry
// does not leave the others idle, few enough that the pending files held
// open for their turn stay far below the limit on descriptors.
constexpr std::size_t ENTRIES_AHEAD_PER_WORKER = 16;
// What the entries done ahead may hold in memory (-p's bytes), together.
constexpr std::size_t AHEAD_BYTES = 16 << 20;
// A worker takes consecutive entries until they hold this many archive bytes,
// or this many entries, and hands them over together: with small entries the
// hand-over, not the work, is otherwise what the threads wait on (3000
// headers tested on 15 processors took twice as long as on one).
constexpr std::uint64_t CLAIM_BYTES = 256 * 1024;
constexpr std::size_t CLAIM_ENTRIES = 16;

// How many workers go ahead of the turn: one per processor, or none on one
// processor or for a single entry.
int EntryWorkers(const UnpackTestSettings& settings, std::size_t entries) {
    if (settings.oneAtATime || entries < 2) return 0;
    if (settings.workers > 0) return settings.workers;
    const int processors = AvailableProcessors();
    return processors > 1 ? std::min(processors, static_cast<int>(std::min<std::size_t>(entries, INT_MAX))) : 0;
}

// The entries from `first` on, worked on ahead of their turn on the pool;
// the outcomes wait in a slot each until their turn.
class EntriesAhead {
public:
    EntriesAhead(const std::vector<UnpackEntry>& entries, std::size_t first, int workers,
                 const UnpackOptions& options, const EntryWork& work)
        : outcomes_(entries.size()),
          pool_(first, entries.size(), workers, Bounds(workers),
                [this, &entries, &options, &work](std::size_t index) {
                    auto outcome = std::make_unique<EntryOutcome>();
                    const UnpackEntry& entry = entries[index];
                    outcome->preparedAhead = true;
                    // Its progress line is drawn while it is read, at its turn.
                    if (ShowsProgress(entry, options))
                        outcome->leftToTurn = true;
                    else
                        work.prepare(entry, *outcome, false);
                    const std::size_t held = outcome->bytes.size();
                    outcomes_[index] = std::move(outcome);
                    return held;
                },
                [&entries](std::size_t index) { return std::uint64_t{entries[index].size}; }) {}

    // A thread the system refuses is a worker less; with none the caller
    // goes on one entry at a time.
    bool HasWorkers() const { return pool_.Workers() > 0; }

    // The outcome of entry `index` (the next turn), once a worker is done with it.
    std::unique_ptr<EntryOutcome> TakeTurn(std::size_t index) {
        pool_.TakeTurn(index);
        return std::move(outcomes_[index]);
    }

    // Stops the workers once they are done with the entries in hand, and
    // gives back what they did ahead that has not had its turn (null for the
    // rest).
    std::vector<std::unique_ptr<EntryOutcome>> Stop() {
        pool_.Stop();
        return std::move(outcomes_);
    }

private:
    static WorkAhead::Bounds Bounds(int workers) {
        WorkAhead::Bounds bounds;
        // Each entry extracted ahead may hold a descriptor until its turn:
        // many processors must not run the process out of descriptors (the
        // entries would then be done again at their turn).
        bounds.jobsAhead = std::min({MAX_PENDING_FILES, static_cast<std::size_t>(workers) * ENTRIES_AHEAD_PER_WORKER,
                                     PendingFilesToHoldOpen()});
        bounds.bytesAhead = AHEAD_BYTES;
        bounds.claimJobs = CLAIM_ENTRIES;
        bounds.claimWeight = CLAIM_BYTES;
        return bounds;
    }

    // One slot per entry: a worker fills it before the pool marks the entry
    // done, the calling thread empties it at its turn.
    std::vector<std::unique_ptr<EntryOutcome>> outcomes_;
    WorkAhead pool_;  // last: its workers stop before the slots go
};

}  // namespace

void RunInArchiveOrder(const std::vector<UnpackEntry>& entries, const UnpackOptions& options, const EntryWork& work) {
    const int workers = EntryWorkers(options.testSettings, entries.size());
    std::unique_ptr<EntriesAhead> ahead;
    const auto startAhead = [&](std::size_t first) {
        ahead.reset();
        if (workers > 0 && first + 1 < entries.size())
            ahead = std::make_unique<EntriesAhead>(entries, first, workers, options, work);
        if (ahead && !ahead->HasWorkers()) ahead.reset();
    };
    startAhead(0);
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const UnpackEntry& entry = entries[index];
        std::unique_ptr<EntryOutcome> outcome = ahead ? ahead->TakeTurn(index) : nullptr;
        if (!outcome || outcome->leftToTurn) {
            outcome = std::make_unique<EntryOutcome>();
            work.prepare(entry, *outcome, true);
        }
        TurnEnd end = work.finish(entry, *outcome);
        if (end == TurnEnd::REDO_ALONE) {
            // Nothing done ahead may stand while the entry is done again.
            {
                std::vector<std::unique_ptr<EntryOutcome>> dropped = ahead->Stop();
                for (std::size_t later = index + 1; later < dropped.size(); ++later)
                    if (dropped[later]) work.undo(entries[later], *dropped[later]);
            }  // and their files are closed
            ahead.reset();
            outcome.reset();
            outcome = std::make_unique<EntryOutcome>();
            work.prepare(entry, *outcome, true);
            end = work.finish(entry, *outcome);
            startAhead(index + 1);
        }
        if (end == TurnEnd::STOP) return;
    }
}
