# The allocations that fail on purpose (allocation_failure.h): its object,
# and the wraps of the C library's allocators, for the programs that
# link it (the allocation tests and the fuzz target).  Linux with glibc:
# the wraps are GNU ld's, the stacks glibc's backtrace.
include_guard(GLOBAL)
add_library(quarrin_allocation_failure OBJECT ${CMAKE_CURRENT_LIST_DIR}/allocation_failure.cpp)
target_include_directories(quarrin_allocation_failure PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_options(quarrin_allocation_failure INTERFACE
  -Wl,--wrap=malloc,--wrap=calloc,--wrap=realloc,--wrap=aligned_alloc,--wrap=posix_memalign)
