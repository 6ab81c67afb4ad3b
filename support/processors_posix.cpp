#include <unistd.h>

#include "processors.h"

namespace quarrin {

// Without an affinity call, the processors that are online: a process held
// to fewer than that starts more threads than it can run at once, which
// costs time, never the output.  The page's WebAssembly, built without
// threads, is told 1.
int AvailableProcessors() {
    return WithinThreadLimits(sysconf(_SC_NPROCESSORS_ONLN));
}

}  // namespace quarrin
