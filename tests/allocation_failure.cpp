#include "allocation_failure.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t size);
void* __real_aligned_alloc(std::size_t alignment, std::size_t size);
int __real_posix_memalign(void** block, std::size_t alignment, std::size_t size);
}

namespace {

constexpr int SITE_FRAMES = 48;

// The window's state, read by every allocating thread.
std::atomic<bool> counting{false};
std::atomic<std::uint64_t> counted{0};
std::uint64_t failAt = 0;  // written only while the window is closed
bool failOnwards = false;  // likewise

// The failing allocation's stack: written by the one thread whose count is
// the Nth, read once the window is closed (the threads that allocated in it
// are joined by then).
void* siteFrames[SITE_FRAMES];
int siteDepth = 0;
std::atomic<bool> fired{false};

// backtrace() allocates when it first loads the unwinder, and may allocate
// again: its allocations are the hook's own and never counted.
thread_local bool insideHook = false;

int OpenLog() {
    const char* path = getenv("QUARRIN_ALLOCATION_LOG");
    return path != nullptr && *path != '\0' ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
}

void WriteText(int descriptor, const char* text) {
    for (std::size_t left = strlen(text); left > 0;) {
        const ssize_t written = write(descriptor, text, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text += written;
        left -= static_cast<std::size_t>(written);
    }
}

void RecordSite(std::uint64_t nth) {
    insideHook = true;
    const int savedErrno = errno;
    siteDepth = backtrace(siteFrames, SITE_FRAMES);
    if (const int log = OpenLog(); log >= 0) {
        char line[64];
        snprintf(line, sizeof line, "allocation %llu failed at:\n", static_cast<unsigned long long>(nth));
        WriteText(log, line);
        backtrace_symbols_fd(siteFrames, siteDepth, log);
        close(log);
    }
    errno = savedErrno;
    fired.store(true, std::memory_order_release);
    insideHook = false;
}

// Whether this allocation is one to refuse; counts it when the window is open.
bool RefuseAllocation() {
    if (!counting.load(std::memory_order_acquire) || insideHook) return false;
    const std::uint64_t nth = counted.fetch_add(1, std::memory_order_relaxed) + 1;
    if (failAt == 0 || nth < failAt || (nth > failAt && !failOnwards)) return false;
    if (nth == failAt) RecordSite(nth);
    return true;
}

void* Allocate(std::size_t size) {
    if (RefuseAllocation()) return nullptr;
    return __real_malloc(size == 0 ? 1 : size);
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    if (RefuseAllocation()) return nullptr;
    void* block = nullptr;
    const std::size_t wanted = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    return __real_posix_memalign(&block, wanted, size == 0 ? 1 : size) == 0 ? block : nullptr;
}

void* AllocateOrThrow(std::size_t size) {
    if (void* block = Allocate(size)) return block;
    throw std::bad_alloc();
}

void* AllocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
    if (void* block = AllocateAligned(size, alignment)) return block;
    throw std::bad_alloc();
}

}  // namespace

// ---- the C library's allocations, wrapped at the link ----------------------

extern "C" {

void* __wrap_malloc(std::size_t size) {
    if (RefuseAllocation()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_malloc(size);
}

void* __wrap_calloc(std::size_t count, std::size_t size) {
    if (RefuseAllocation()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_calloc(count, size);
}

// A refused realloc leaves the block as it was, as the C library's does.
void* __wrap_realloc(void* block, std::size_t size) {
    if (RefuseAllocation()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_realloc(block, size);
}

void* __wrap_aligned_alloc(std::size_t alignment, std::size_t size) {
    if (RefuseAllocation()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_aligned_alloc(alignment, size);
}

int __wrap_posix_memalign(void** block, std::size_t alignment, std::size_t size) {
    if (RefuseAllocation()) return ENOMEM;
    return __real_posix_memalign(block, alignment, size);
}

}  // extern "C"

// ---- the global operator new and delete, every form ------------------------

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return AllocateAlignedOrThrow(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return AllocateAlignedOrThrow(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, alignment);
}

void operator delete(void* block) noexcept { free(block); }
void operator delete[](void* block) noexcept { free(block); }
void operator delete(void* block, std::size_t) noexcept { free(block); }
void operator delete[](void* block, std::size_t) noexcept { free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { free(block); }
void operator delete(void* block, std::align_val_t) noexcept { free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { free(block); }

// ---- the window ------------------------------------------------------------

namespace allocation_failure_detail {

void OpenWindow(std::uint64_t nth, AllocationFailureMode mode) {
    // Loads the unwinder now, so that the first failure's stack costs no
    // allocation of its own inside the window.
    static const bool primed = [] {
        void* frame[1];
        return backtrace(frame, 1) >= 0;
    }();
    (void)primed;
    failAt = nth;
    failOnwards = mode == AllocationFailureMode::THE_NTH_AND_AFTER;
    siteDepth = 0;
    fired.store(false, std::memory_order_relaxed);
    counted.store(0, std::memory_order_relaxed);
    counting.store(true, std::memory_order_release);
}

AllocationRun CloseWindow() {
    counting.store(false, std::memory_order_release);
    AllocationRun run;
    run.counted = counted.load(std::memory_order_relaxed);
    run.fired = fired.load(std::memory_order_acquire);
    // The first frame is the hook's own.
    if (run.fired) run.site.assign(siteFrames + std::min(siteDepth, 1), siteFrames + siteDepth);
    return run;
}

}  // namespace allocation_failure_detail

std::string DescribeAllocationSite(const std::vector<void*>& site) {
    std::string text;
    char** symbols = backtrace_symbols(site.data(), static_cast<int>(site.size()));
    for (std::size_t frame = 0; frame < site.size(); ++frame) {
        text += "    ";
        text += symbols != nullptr ? symbols[frame] : "?";
        text += '\n';
    }
    free(symbols);
    return text;
}
