#include "processors.h"

#include <sched.h>

#include <algorithm>

namespace quarrin {

int AvailableProcessors() {
#ifdef __EMSCRIPTEN__
    // WebAssembly built without threads has no affinity call and one thread.
    return 1;
#else
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
    return std::max(1, CPU_COUNT(&allowed));
#endif
}

}  // namespace quarrin
