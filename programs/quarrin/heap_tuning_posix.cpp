#include "quarrin/heap_tuning.h"

// POSIX has no call that tunes the allocator.
void TuneHeapForThreads() {}
