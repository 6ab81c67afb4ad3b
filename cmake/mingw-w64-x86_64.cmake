# Cross-building for 64-bit Windows with Debian's mingw-w64, the variant on
# POSIX threads (std::thread needs them): package g++-mingw-w64-x86-64-posix.
#   cmake -S . -B build-win --toolchain cmake/mingw-w64-x86_64.cmake
# Programs built here run under Wine: ctest starts them through it, with a
# Wine prefix of the build folder's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUARRIN_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QUARRIN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUARRIN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QUARRIN_MINGW_PREFIX}-windres)
set(CMAKE_AR ${QUARRIN_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUARRIN_MINGW_PREFIX}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${QUARRIN_MINGW_PREFIX}-strip CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${QUARRIN_MINGW_PREFIX}-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${QUARRIN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
