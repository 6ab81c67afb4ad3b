# Installs the build in BUILD_DIR into PREFIX and checks what lands in
# PREFIX/BINDIR, PREFIX/MANDIR/man1 and the documentation folder: the pages
# and the changelog compressed as Debian installs them (where gzip is), the
# copyright naming the licence.
# Run as: cmake -DBUILD_DIR=... -DPREFIX=... -DBINDIR=... -DMANDIR=... -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

find_program(GROFF groff)
find_program(GZIP_PROGRAM gzip)
if(GZIP_PROGRAM)
  set(compressed .gz)
endif()
foreach(tool Quarrin unquarrin)
  if(NOT EXISTS "${PREFIX}/${BINDIR}/${tool}")
    message(FATAL_ERROR "not installed: ${BINDIR}/${tool}")
  endif()
  set(page "${PREFIX}/${MANDIR}/man1/${tool}.1${compressed}")
  if(NOT EXISTS "${page}")
    message(FATAL_ERROR "not installed: ${MANDIR}/man1/${tool}.1${compressed}")
  endif()
  # groff is optional on a build machine; where it is, a page must format cleanly.
  if(GROFF)
    if(GZIP_PROGRAM)
      execute_process(COMMAND "${GZIP_PROGRAM}" -dc "${page}"
                      COMMAND "${GROFF}" -t -man -ww -z ERROR_VARIABLE warnings RESULT_VARIABLE status)
    else()
      execute_process(COMMAND "${GROFF}" -t -man -ww -z "${page}" ERROR_VARIABLE warnings RESULT_VARIABLE status)
    endif()
    if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
      message(FATAL_ERROR "${tool}.1 does not format cleanly: ${warnings}")
    endif()
  endif()
endforeach()

set(docs "${PREFIX}/share/doc/quarrin")
if(NOT EXISTS "${docs}/changelog${compressed}")
  message(FATAL_ERROR "not installed: share/doc/quarrin/changelog${compressed}")
endif()
file(READ "${docs}/copyright" copyright)
if(NOT copyright MATCHES "\nLicense: Expat\n" OR NOT copyright MATCHES "\nCopyright: [0-9]+ ")
  message(FATAL_ERROR "share/doc/quarrin/copyright names no licence or no copyright holder")
endif()
