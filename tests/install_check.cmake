# Installs the build in BUILD_DIR into PREFIX and checks what lands in
# PREFIX/BINDIR and PREFIX/MANDIR/man1.
# Run as: cmake -DBUILD_DIR=... -DPREFIX=... -DBINDIR=... -DMANDIR=... -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

find_program(GROFF groff)
foreach(tool Quarrin unquarrin)
  if(NOT EXISTS "${PREFIX}/${BINDIR}/${tool}")
    message(FATAL_ERROR "not installed: ${BINDIR}/${tool}")
  endif()
  set(page "${PREFIX}/${MANDIR}/man1/${tool}.1")
  if(NOT EXISTS "${page}")
    message(FATAL_ERROR "not installed: ${MANDIR}/man1/${tool}.1")
  endif()
  # groff is optional on a build machine; where it is, a page must format cleanly.
  if(GROFF)
    execute_process(COMMAND "${GROFF}" -t -man -ww -z "${page}" ERROR_VARIABLE warnings RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
      message(FATAL_ERROR "${tool}.1 does not format cleanly: ${warnings}")
    endif()
  endif()
endforeach()
