#include "processors.h"

#include <sched.h>

#include <algorithm>

namespace quarrin {

int AvailableProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
    return std::max(1, CPU_COUNT(&allowed));
}

}  // namespace quarrin
