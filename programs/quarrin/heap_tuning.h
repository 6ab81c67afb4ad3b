// The allocator tuned for the archiver's threads, where the platform offers
// a way (glibc's mallopt on Linux); elsewhere the system's own settings hold.
#ifndef QUARRIN_QUARRIN_HEAP_TUNING_H
#define QUARRIN_QUARRIN_HEAP_TUNING_H

// Called once, before the run allocates its buffers.
void TuneHeapForThreads();

#endif  // QUARRIN_QUARRIN_HEAP_TUNING_H
