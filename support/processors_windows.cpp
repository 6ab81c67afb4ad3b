#include <windows.h>

#include <bitset>

#include "processors.h"

namespace quarrin {

// The processors of the process's affinity mask, in the group it runs in.
int AvailableProcessors() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
    return static_cast<int>(std::bitset<8 * sizeof process>(process).count());
}

}  // namespace quarrin
