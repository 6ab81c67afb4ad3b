#include "unquarrin/entries_ahead.h"

#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "support/processors.h"
#include "unquarrin/entry_output.h"

using quarrin::AvailableProcessors;

namespace {

// Entries a worker may be ahead of the turn by: enough that a long entry
// does not leave the others idle, few enough that the unnamed files held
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
constexpr std::size_t NOT_WAITING = SIZE_MAX;

// How many workers go ahead of the turn: one per processor, or none on one
// processor or for a single entry.
int EntryWorkers(const UnpackTestSettings& settings, std::size_t entries) {
    if (settings.oneAtATime || entries < 2) return 0;
    if (settings.workers > 0) return settings.workers;
    const int processors = AvailableProcessors();
    return processors > 1 ? std::min(processors, static_cast<int>(std::min<std::size_t>(entries, INT_MAX))) : 0;
}

// Each entry extracted ahead may hold a descriptor until its turn: at most
// half of what the process may open, so that many processors do not run it
// out of descriptors (the entries would then be done again at their turn).
std::size_t DescriptorsToHoldAhead() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    return std::max<std::size_t>(1, static_cast<std::size_t>(limit.rlim_cur / 2));
}

class EntriesAhead {
public:
    // Works on entries from `first` on, on `workers` threads.
    EntriesAhead(const std::vector<UnpackEntry>& entries, std::size_t first, int workers,
                 const UnpackOptions& options, const EntryWork& work)
        : entries_(entries),
          options_(options),
          work_(work),
          maxAhead_(std::min({MAX_PENDING_FILES, static_cast<std::size_t>(workers) * ENTRIES_AHEAD_PER_WORKER,
                              DescriptorsToHoldAhead()})),
          claimEntries_(std::min(CLAIM_ENTRIES, maxAhead_)),
          outcomes_(entries.size()),
          next_(first),
          turn_(first) {
        // A thread the system refuses is a worker less; with none the
        // caller goes on one entry at a time.
        try {
            for (int w = 0; w < workers; ++w)
                workers_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
        }
    }

    bool HasWorkers() const { return !workers_.empty(); }

    ~EntriesAhead() { Stop(); }

    // Stops the workers once they are done with the entries in hand, and
    // gives back what they did ahead that has not had its turn (null for the
    // rest).
    std::vector<std::unique_ptr<EntryOutcome>> Stop() {
        {
            std::lock_guard lock(mutex_);
            quitting_ = true;
        }
        workToDo_.notify_all();
        for (std::thread& worker : workers_) worker.join();
        workers_.clear();
        return std::move(outcomes_);
    }

    EntriesAhead(const EntriesAhead&) = delete;
    EntriesAhead& operator=(const EntriesAhead&) = delete;

    // The outcome of entry `index` (the next turn), once a worker is done with it.
    std::unique_ptr<EntryOutcome> TakeTurn(std::size_t index) {
        std::unique_ptr<EntryOutcome> outcome;
        bool mayTake = false;
        {
            std::unique_lock lock(mutex_);
            waitingFor_ = index;
            entryDone_.wait(lock, [&] { return outcomes_[index] != nullptr; });
            waitingFor_ = NOT_WAITING;
            outcome = std::move(outcomes_[index]);
            turn_ = index + 1;
            heldBytes_ -= outcome->bytes.size();
            mayTake = MayTakeEntry();
        }
        // One worker is woken, and only once there is room for a whole
        // claim; it wakes the next if room is left (waking them all at each
        // turn had them fight over the lock, 27 wake-ups an entry).
        if (mayTake) workToDo_.notify_one();
        return outcome;
    }

private:
    // The end of what may be taken now.
    std::size_t AheadLimit() const { return std::min(entries_.size(), turn_ + maxAhead_); }

    bool MayTakeEntry() const {
        const std::size_t limit = AheadLimit();
        return next_ < limit && heldBytes_ < AHEAD_BYTES &&
               (limit - next_ >= claimEntries_ || limit == entries_.size());
    }

    void Work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            workToDo_.wait(lock, [this] { return quitting_ || MayTakeEntry(); });
            if (quitting_) return;
            const std::size_t first = next_;
            const std::size_t limit = std::min(AheadLimit(), first + claimEntries_);
            std::uint64_t claimedBytes = 0;
            while (next_ < limit && (next_ == first || claimedBytes < CLAIM_BYTES))
                claimedBytes += entries_[next_++].size;
            const std::size_t end = next_;
            if (MayTakeEntry()) workToDo_.notify_one();
            lock.unlock();
            std::vector<std::unique_ptr<EntryOutcome>> done;
            for (std::size_t index = first; index < end; ++index) {
                auto outcome = std::make_unique<EntryOutcome>();
                const UnpackEntry& entry = entries_[index];
                outcome->preparedAhead = true;
                // Its progress line is drawn while it is read, at its turn.
                if (ShowsProgress(entry, options_))
                    outcome->leftToTurn = true;
                else
                    work_.prepare(entry, *outcome, false);
                done.push_back(std::move(outcome));
            }
            lock.lock();
            for (std::size_t index = first; index < end; ++index) {
                heldBytes_ += done[index - first]->bytes.size();
                outcomes_[index] = std::move(done[index - first]);
            }
            if (waitingFor_ >= first && waitingFor_ < end) entryDone_.notify_one();
        }
    }

    const std::vector<UnpackEntry>& entries_;
    const UnpackOptions& options_;
    const EntryWork& work_;
    const std::size_t maxAhead_;
    const std::size_t claimEntries_;  // never more than may be ahead, or no claim would ever fit

    // Shared by the workers and the calling thread, under mutex_.
    std::mutex mutex_;
    std::condition_variable workToDo_;   // workers wait here for an entry they may take
    std::condition_variable entryDone_;  // the calling thread waits here for its turn's outcome
    std::vector<std::unique_ptr<EntryOutcome>> outcomes_;  // one per entry done ahead, until its turn
    std::size_t next_;                   // the next entry a worker takes
    std::size_t turn_;                   // the entries before this one have had their turn
    std::size_t heldBytes_ = 0;
    std::size_t waitingFor_ = NOT_WAITING;  // the entry the calling thread waits for
    bool quitting_ = false;

    std::vector<std::thread> workers_;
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
