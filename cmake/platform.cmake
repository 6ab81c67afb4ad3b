# Which side of each platform seam the build takes, chosen once at configure
# time: `windows`, `linux` (POSIX with Linux's extras: unnamed files that get
# their name when complete, renames that never replace, the process's
# processor affinity, the allocator's tuning) or `posix` (any other POSIX
# system, and Linux too with QUARRIN_POSIX_FALLBACK, so that the fallback is
# built and tested here).
option(QUARRIN_POSIX_FALLBACK "Build as for a POSIX system without Linux's extras, even on Linux" OFF)

if(WIN32)
  set(QUARRIN_PLATFORM windows)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT QUARRIN_POSIX_FALLBACK)
  include(CheckCXXSymbolExists)
  set(CMAKE_REQUIRED_DEFINITIONS -D_GNU_SOURCE)
  check_cxx_symbol_exists(O_TMPFILE "fcntl.h" QUARRIN_HAVE_O_TMPFILE)
  check_cxx_symbol_exists(renameat2 "cstdio" QUARRIN_HAVE_RENAMEAT2)
  check_cxx_symbol_exists(sched_getaffinity "sched.h" QUARRIN_HAVE_SCHED_GETAFFINITY)
  check_cxx_symbol_exists(mallopt "malloc.h" QUARRIN_HAVE_MALLOPT)
  unset(CMAKE_REQUIRED_DEFINITIONS)
  if(QUARRIN_HAVE_O_TMPFILE AND QUARRIN_HAVE_RENAMEAT2 AND QUARRIN_HAVE_SCHED_GETAFFINITY AND QUARRIN_HAVE_MALLOPT)
    set(QUARRIN_PLATFORM linux)
  else()
    set(QUARRIN_PLATFORM posix)
  endif()
else()
  set(QUARRIN_PLATFORM posix)
endif()
message(STATUS "Platform seams: ${QUARRIN_PLATFORM}")

# Adds to `target` the platform's side of each seam named after it, as a path
# from the project's root without the suffix (support/processors, ...): the
# file `<seam>_windows.cpp` on Windows, `<seam>_posix.cpp` on other POSIX
# systems, and on Linux `<seam>_linux.cpp` where the seam has one, otherwise
# the POSIX side.  Paths stay relative to the root, as the page's build reads
# them off the targets.
function(quarrin_platform_sources target)
  foreach(seam IN LISTS ARGN)
    set(source ${seam}_${QUARRIN_PLATFORM}.cpp)
    if(QUARRIN_PLATFORM STREQUAL "linux" AND NOT EXISTS ${PROJECT_SOURCE_DIR}/${source})
      set(source ${seam}_posix.cpp)
    endif()
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${source})
      message(FATAL_ERROR "The seam ${seam} has no side for ${QUARRIN_PLATFORM}: ${source} is missing")
    endif()
    if(NOT CMAKE_CURRENT_SOURCE_DIR STREQUAL PROJECT_SOURCE_DIR)
      # Called from a subfolder (tests/), whose relative paths are its own.
      set(source ${PROJECT_SOURCE_DIR}/${source})
    endif()
    target_sources(${target} PRIVATE ${source})
  endforeach()
endfunction()
