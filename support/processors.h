// How many processors this process may run on, for whatever shares its work
// among threads.
#ifndef QUARRIN_SUPPORT_PROCESSORS_H
#define QUARRIN_SUPPORT_PROCESSORS_H

namespace quarrin {

// The most threads one compression or writer starts, whatever it is asked
// for: the output is the same for any count, and a count far beyond the
// processors would only cost memory and time.
inline constexpr unsigned MAX_THREADS = 256;

// The processors this process may run on (its affinity, where the system
// tells it), at least 1 and at most MAX_THREADS.
int AvailableProcessors();

// A count of processors that the system reported (0 or less when it could
// not say) as AvailableProcessors gives it.
inline int WithinThreadLimits(long long processors) {
    return processors < 1 ? 1 : processors > MAX_THREADS ? static_cast<int>(MAX_THREADS) : static_cast<int>(processors);
}

// The thread count asked for, 0 (every processor) kept, capped at MAX_THREADS.
inline int CappedThreads(unsigned requested) {
    return static_cast<int>(requested < MAX_THREADS ? requested : MAX_THREADS);
}

}  // namespace quarrin

#endif  // QUARRIN_SUPPORT_PROCESSORS_H
