# Installs the build in BUILD_DIR into PREFIX and checks what lands in
# PREFIX/BINDIR, PREFIX/MANDIR/man1, PREFIX/LIBDIR, PREFIX/INCLUDEDIR and the
# documentation folders: the pages and the changelogs compressed as Debian
# installs them (where gzip is), each copyright naming the licence, the
# shared library under its soname with its link, the static library, the
# header, the pkg-config file and the CMake package; and that the installed
# tools run on the library installed with them, not on the build's.
# Run as: cmake -DBUILD_DIR=... -DPREFIX=... -DBINDIR=... -DMANDIR=... -DLIBDIR=... -DINCLUDEDIR=...
#         -DSOVERSION=... -P install_check.cmake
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

foreach(package quarrin libquarrin${SOVERSION} libquarrin-dev)
  set(docs "${PREFIX}/share/doc/${package}")
  if(NOT EXISTS "${docs}/changelog${compressed}")
    message(FATAL_ERROR "not installed: share/doc/${package}/changelog${compressed}")
  endif()
  file(READ "${docs}/copyright" copyright)
  if(NOT copyright MATCHES "\nLicense: Expat\n" OR NOT copyright MATCHES "\nCopyright: [0-9]+ ")
    message(FATAL_ERROR "share/doc/${package}/copyright names no licence or no copyright holder")
  endif()
endforeach()

foreach(file "${LIBDIR}/libquarrin.so.${SOVERSION}" "${LIBDIR}/libquarrin.so" "${LIBDIR}/libquarrin.a"
             "${INCLUDEDIR}/quarrin.h" "${LIBDIR}/pkgconfig/quarrin.pc" "${LIBDIR}/cmake/Quarrin/QuarrinConfig.cmake"
             "${LIBDIR}/cmake/Quarrin/QuarrinConfigVersion.cmake" "${LIBDIR}/cmake/Quarrin/QuarrinTargets.cmake")
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# The link for the linker and the soname lead to the one library file.
file(REAL_PATH "${PREFIX}/${LIBDIR}/libquarrin.so" linked)
file(REAL_PATH "${PREFIX}/${LIBDIR}/libquarrin.so.${SOVERSION}" named)
if(NOT linked STREQUAL named OR IS_SYMLINK "${linked}")
  message(FATAL_ERROR "libquarrin.so and libquarrin.so.${SOVERSION} are not links to one library file")
endif()

# PREFIX is no folder the loader searches: the tools find the library
# through their own search path, which leads to the installed one.
file(GET_RUNTIME_DEPENDENCIES EXECUTABLES "${PREFIX}/${BINDIR}/Quarrin" "${PREFIX}/${BINDIR}/unquarrin"
     RESOLVED_DEPENDENCIES_VAR resolved UNRESOLVED_DEPENDENCIES_VAR unresolved
     PRE_INCLUDE_REGEXES "^libquarrin\\." PRE_EXCLUDE_REGEXES ".*")
if(resolved)
  file(REAL_PATH "${resolved}" resolved)
endif()
if(NOT resolved STREQUAL "${named}" OR unresolved)
  message(FATAL_ERROR "the installed tools load ${resolved}${unresolved}, not ${named}")
endif()
execute_process(COMMAND "${PREFIX}/${BINDIR}/unquarrin" --version OUTPUT_VARIABLE version
                ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT version MATCHES "^unquarrin [0-9]")
  message(FATAL_ERROR "the installed unquarrin does not run: ${status} ${errors}")
endif()
execute_process(COMMAND "${PREFIX}/${BINDIR}/Quarrin" OUTPUT_VARIABLE usage ERROR_VARIABLE errors
                RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT usage MATCHES "\nUsage: Quarrin ")
  message(FATAL_ERROR "the installed Quarrin does not run: ${status} ${errors}")
endif()
