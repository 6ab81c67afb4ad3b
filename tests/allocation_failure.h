// Allocations that fail on purpose, one point at a time, for the tests and
// the fuzz target that hold the library to "running out of memory is
// QUARRIN_ERROR_NO_MEMORY like any other failure".
//
// The seam is the link of the program that uses it (the CMake target
// quarrin_allocation_failure, allocation_failure.cmake): malloc, calloc,
// realloc, aligned_alloc and posix_memalign are wrapped with -Wl,--wrap,
// and every form of the global operator new and delete is replaced (the
// library calls nothing else of the C library's that allocates for it).  So every allocation of the library's
// static objects, and of the C++ runtime's parts they use, comes here and
// goes on to the allocator underneath (the sanitizers' own, under them: the
// leak check sees every block).  The library keeps no state for it.
//
// Allocations are counted only while a window is open (CountAllocations), on
// every thread, atomically: the Nth counted, from 1, fails, alone or with
// every one after it.  The failing allocation's stack is kept, and appended
// to the file QUARRIN_ALLOCATION_LOG names when it is set, so that a failure
// met on several threads, where the Nth moves from run to run, can be found
// again.
#ifndef QUARRIN_TESTS_ALLOCATION_FAILURE_H
#define QUARRIN_TESTS_ALLOCATION_FAILURE_H

#include <cstdint>
#include <string>
#include <vector>

enum class AllocationFailureMode {
    ONLY_THE_NTH,       // the Nth allocation fails, those after it succeed again
    THE_NTH_AND_AFTER,  // the Nth and every one after it fail
};

// What one run with allocations counted met.
struct AllocationRun {
    std::uint64_t counted = 0;   // allocations asked for in the window
    bool fired = false;          // whether the Nth was among them
    std::vector<void*> site;     // the Nth's stack (return addresses, innermost first), when fired
};

// Counts the allocations made while `body` runs, on every thread, and fails
// the `nth` (from 1; 0 fails none) as `mode` says.  One window at a time in
// the process.  `body` must not leave threads of its own allocating after it.
template <typename Body>
AllocationRun CountAllocations(std::uint64_t nth, AllocationFailureMode mode, Body&& body);

// The stack of a failed allocation in words, a frame a line (allocates: not
// for use inside a window).
std::string DescribeAllocationSite(const std::vector<void*>& site);

// ---- implementation of the window --------------------------------------

namespace allocation_failure_detail {
void OpenWindow(std::uint64_t nth, AllocationFailureMode mode);
AllocationRun CloseWindow();
}  // namespace allocation_failure_detail

template <typename Body>
AllocationRun CountAllocations(std::uint64_t nth, AllocationFailureMode mode, Body&& body) {
    struct Window {
        Window(std::uint64_t n, AllocationFailureMode m) { allocation_failure_detail::OpenWindow(n, m); }
        ~Window() {
            if (open) allocation_failure_detail::CloseWindow();
        }
        bool open = true;
    } window(nth, mode);
    body();
    window.open = false;
    return allocation_failure_detail::CloseWindow();
}

#endif  // QUARRIN_TESTS_ALLOCATION_FAILURE_H
