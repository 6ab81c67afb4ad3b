// How many processors this process may run on, for whatever shares its work
// among threads.
#ifndef QUARRIN_SUPPORT_PROCESSORS_H
#define QUARRIN_SUPPORT_PROCESSORS_H

namespace quarrin {

// The processors this process may run on (sched_getaffinity), at least 1.
int AvailableProcessors();

}  // namespace quarrin

#endif  // QUARRIN_SUPPORT_PROCESSORS_H
