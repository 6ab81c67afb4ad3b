/*
 * Counts the processors in the calling thread's affinity mask, or gives 1 when that cannot be
 * read.
 */
#include "processors.h"

#include <sched.h>

namespace quarrin {

int AvailableProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
    return WithinThreadLimits(CPU_COUNT(&allowed));
}

}  // namespace quarrin
