// How many processors this process may run on, for whatever shares its work
// among threads.
#ifndef QUARRIN_SUPPORT_PROCESSORS_H
#define QUARRIN_SUPPORT_PROCESSORS_H

// The processors this process may run on (sched_getaffinity), at least 1.
int AvailableProcessors();

#endif  // QUARRIN_SUPPORT_PROCESSORS_H
