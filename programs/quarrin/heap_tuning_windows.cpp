#include "quarrin/heap_tuning.h"

// Windows's heap grows as it needs, with nothing to tune.
void TuneHeapForThreads() {}
