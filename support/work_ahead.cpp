#include "work_ahead.h"

#include <algorithm>
#include <utility>

namespace quarrin {

namespace {

constexpr std::size_t NOT_WAITING = SIZE_MAX;

}  // namespace

WorkAhead::WorkAhead(std::size_t first, std::size_t end, int workers, const Bounds& bounds, Work work,
                     Weight weight)
    : bounds_{std::max<std::size_t>(1, bounds.jobsAhead), bounds.bytesAhead,
              std::clamp<std::size_t>(bounds.claimJobs, 1, std::max<std::size_t>(1, bounds.jobsAhead)),
              bounds.claimWeight},
      work_(std::move(work)),
      weight_(std::move(weight)),
      done_(end > first ? end - first : 0, false),
      held_(done_.size(), 0),
      thrown_(done_.size()),
      first_(first),
      end_(std::max(first, end)),
      next_(first),
      turn_(first),
      waitingFor_(NOT_WAITING) {
    try {
        threads_.reserve(static_cast<std::size_t>(std::max(workers, 0)));
        for (int w = 0; w < workers; ++w) threads_.emplace_back([this] { Run(); });
    } catch (const std::system_error& error) {
        startFailure_ = error.code();  // fewer workers, or none: Workers() tells
    } catch (...) {
        // Memory ran out: the workers started are joined before the pool
        // goes, which a joinable thread must never (std::terminate).
        Stop();
        throw;
    }
    // Until now no worker has taken a job, so that the join above never
    // waits on a job that waits on its owner, who is still making the pool.
    {
        std::lock_guard lock(mutex_);
        started_ = true;
    }
    workToDo_.notify_all();
}

WorkAhead::~WorkAhead() { Stop(); }

std::size_t WorkAhead::AheadLimit() const { return std::min(end_, turn_ + bounds_.jobsAhead); }

bool WorkAhead::MayClaim() const {
    const std::size_t limit = AheadLimit();
    // A worker is woken only once there is room for a whole claim, or for
    // the last jobs: waking one at every turn had them fight over the lock.
    return next_ < limit && heldBytes_ < bounds_.bytesAhead &&
           (limit - next_ >= bounds_.claimJobs || limit == end_);
}

void WorkAhead::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        workToDo_.wait(lock, [this] { return quitting_ || (started_ && MayClaim()); });
        if (quitting_) return;
        const std::size_t first = next_;
        const std::size_t limit = std::min(AheadLimit(), first + bounds_.claimJobs);
        std::uint64_t claimed = 0;
        while (next_ < limit && (next_ == first || bounds_.claimWeight == 0 || claimed < bounds_.claimWeight))
            claimed += weight_ ? weight_(next_++) : (++next_, 1);
        const std::size_t end = next_;
        // Whoever claims wakes the next worker if room is left.
        if (MayClaim()) workToDo_.notify_one();
        lock.unlock();
        // The claimed jobs' slots are this worker's until they are marked done.
        for (std::size_t index = first; index < end; ++index) {
            try {
                held_[index - first_] = work_(index);
            } catch (...) {
                thrown_[index - first_] = std::current_exception();
            }
        }
        lock.lock();
        for (std::size_t index = first; index < end; ++index) {
            heldBytes_ += held_[index - first_];
            done_[index - first_] = true;
        }
        if (waitingFor_ >= first && waitingFor_ < end) jobDone_.notify_one();
    }
}

void WorkAhead::TakeTurn(std::size_t index) {
    bool mayClaim = false;
    {
        std::unique_lock lock(mutex_);
        waitingFor_ = index;
        jobDone_.wait(lock, [&] { return done_[index - first_]; });
        waitingFor_ = NOT_WAITING;
        turn_ = index + 1;
        heldBytes_ -= held_[index - first_];
        held_[index - first_] = 0;
        mayClaim = MayClaim();
    }
    if (mayClaim) workToDo_.notify_one();
    if (thrown_[index - first_]) std::rethrow_exception(std::exchange(thrown_[index - first_], nullptr));
}

void WorkAhead::EndAt(std::size_t end) {
    std::lock_guard lock(mutex_);
    end_ = std::clamp(end, next_, end_);
}

std::size_t WorkAhead::Stop() {
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
    }
    workToDo_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    std::lock_guard lock(mutex_);
    return next_;
}

}  // namespace quarrin
