// Jobs done ahead of their turn on worker threads, their turns taken in
// order by the thread that made the pool.
//
// Jobs are numbered; workers take them in order, a claim of consecutive jobs
// at a time, and run each through the work function, which leaves its result
// where the owner keeps results (a slot per job).  The owner takes the turns
// in order: TakeTurn waits until the job is done, and from then on its result
// is the owner's alone (the pool's lock orders the worker's writes before
// it).  Work ahead is bounded by a number of jobs past the turn and by the
// bytes the jobs done ahead hold for their turn, as the work function
// reports them.  This is the one pool of the project: the writer's
// compressions ahead and unquarrin's entries ahead both run on it.
#ifndef QUARRIN_SUPPORT_WORK_AHEAD_H
#define QUARRIN_SUPPORT_WORK_AHEAD_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quarrin {

class WorkAhead {
public:
    struct Bounds {
        std::size_t jobsAhead = 1;       // jobs taken past the next turn, at most
        std::size_t bytesAhead = SIZE_MAX;  // bytes held for the turns to come, past which no job is taken
        std::size_t claimJobs = 1;       // consecutive jobs a worker takes at once, at most
        std::uint64_t claimWeight = 0;   // ... and no more once their weights reach this (0: no such bound)
    };
    // Runs job `index` on a worker; returns the bytes its result holds until
    // its turn.
    using Work = std::function<std::size_t(std::size_t index)>;
    // A job's weight, for the claims: its share of the work, roughly.
    using Weight = std::function<std::uint64_t(std::size_t index)>;

    // Jobs `first` to `end` - 1, on `workers` threads.  A thread the system
    // refuses is a worker less (Workers() tells how many started); memory
    // that runs out is thrown (std::bad_alloc), once the workers started
    // are stopped.
    WorkAhead(std::size_t first, std::size_t end, int workers, const Bounds& bounds, Work work,
              Weight weight = nullptr);
    // Stop(), then the pool is gone.
    ~WorkAhead();
    WorkAhead(const WorkAhead&) = delete;
    WorkAhead& operator=(const WorkAhead&) = delete;

    int Workers() const { return static_cast<int>(threads_.size()); }
    // Why the system refused a thread, when Workers() is fewer than asked for.
    std::error_code StartFailure() const { return startFailure_; }

    // Waits until job `index`, the next turn, is done; what it held is given
    // back to the bound.  Every turn from `first` on is taken in order, or
    // the pool is stopped first.  What the job's work threw (memory running
    // out) is thrown here, on the owner's thread, at the job's turn.
    void TakeTurn(std::size_t index);

    // No job from `end` on is started; those started go on.
    void EndAt(std::size_t end);

    // Stops the workers once they are done with the jobs in hand and joins
    // them.  Returns the first job that no worker started: the jobs from the
    // turn up to it are done (their results are the owner's), none after.
    std::size_t Stop();

private:
    void Run();
    std::size_t AheadLimit() const;
    bool MayClaim() const;

    const Bounds bounds_;
    const Work work_;
    const Weight weight_;

    // Shared by the workers and the owner, under mutex_.
    std::mutex mutex_;
    std::condition_variable workToDo_;   // workers wait here for a job they may take
    std::condition_variable jobDone_;    // the owner waits here for its turn's job
    std::vector<bool> done_;             // per job from first_
    std::vector<std::size_t> held_;      // per job from first_: the bytes it holds until its turn
    std::vector<std::exception_ptr> thrown_;  // per job from first_: what its work threw
    const std::size_t first_;
    std::size_t end_;
    std::size_t next_;                   // the next job a worker takes
    std::size_t turn_;                   // the jobs before this one have had their turn
    std::size_t heldBytes_ = 0;
    std::size_t waitingFor_;             // the job the owner waits for, or SIZE_MAX
    bool started_ = false;               // every worker is started: jobs may be taken
    bool quitting_ = false;

    std::vector<std::thread> threads_;
    std::error_code startFailure_;
};

}  // namespace quarrin

#endif  // QUARRIN_SUPPORT_WORK_AHEAD_H
