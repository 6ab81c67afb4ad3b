#include <malloc.h>

#include "quarrin/heap_tuning.h"

namespace {

// How far the allocator grows a thread's heap at a time.  Each growth
// changes the process's mappings, which stalls every other thread's page
// faults meanwhile; by the default 128 KiB the compressing threads' buffers
// made the heaps grow and shrink all the time.  Room that is never touched
// costs no memory.
constexpr int HEAP_GROWTH = 64 << 20;

}  // namespace

void TuneHeapForThreads() { mallopt(M_TOP_PAD, HEAP_GROWTH); }
