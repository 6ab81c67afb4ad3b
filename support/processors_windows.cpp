#include <windows.h>

#include <algorithm>
#include <bitset>
#include <vector>

#include "processors.h"

namespace quarrin {

namespace {

// The processor groups that the process may run in, as the system lists
// them; empty when it does not say (Wine has no GetProcessGroupAffinity).
std::vector<USHORT> ProcessGroups(HANDLE process) {
    // A process is in no more groups than are active, unless a group came
    // online since: then the call asks for more room, once.
    std::vector<USHORT> groups(std::max<WORD>(1, GetActiveProcessorGroupCount()));
    auto count = static_cast<USHORT>(groups.size());
    if (!GetProcessGroupAffinity(process, &count, groups.data())) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
        groups.resize(count);
        if (!GetProcessGroupAffinity(process, &count, groups.data())) return {};
    }
    groups.resize(count);
    return groups;
}

}  // namespace

// Windows splits more than 64 processors into groups of at most 64, and an
// affinity mask speaks of one group:
// - A process in one group (the default before Windows 11 and Server 2022,
//   and any process whose affinity was set by a mask since) runs its threads
//   in that group alone, on the processors of its mask: those are counted.
// - A process in several groups (the default since Windows 11 and Server
//   2022, which give a process every group) has threads that Windows places
//   on any processor of them, while its mask tells of one group only (or is
//   zero): every active processor of each of its groups is counted.
// A count above what the process may use costs time, never the output:
// CPU sets, a job's masks for each group, and a process on Windows 10 that
// some thread of the program moved into a second group (its new threads
// still start in the first) are not counted apart.
int AvailableProcessors() {
    const HANDLE process = GetCurrentProcess();
    const std::vector<USHORT> groups = ProcessGroups(process);
    if (groups.size() > 1) {
        DWORD processors = 0;
        for (const USHORT group : groups) processors += GetActiveProcessorCount(group);
        if (processors > 0) return WithinThreadLimits(processors);
    }
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    if (!GetProcessAffinityMask(process, &processMask, &systemMask)) return 1;
    return WithinThreadLimits(static_cast<long long>(std::bitset<8 * sizeof processMask>(processMask).count()));
}

}  // namespace quarrin
