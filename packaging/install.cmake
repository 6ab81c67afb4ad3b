# Installation and the Debian packages.
#
# Four components, one Debian package each:
#   tools:       Quarrin and unquarrin, clients of the shared library, and
#                their manual pages (package quarrin, which depends on
#                libquarrin1 through the library's shlibs);
#   library:     libquarrin.so.1 (package libquarrin1, after its soname);
#   development: quarrin.h, the libquarrin.so link, libquarrin.a, quarrin.pc
#                and the CMake package giving Quarrin::quarrin;
#   python:      the Python package quarrin with its extension, which links
#                the static library and so carries it inside (package
#                python3-quarrin, made where QUARRIN_PYTHON builds it).
# Each package has the changelog and the copyright in its own doc folder.
# `cmake --install` installs them all; `cpack -G DEB` in the build folder
# makes the .deb files, under /usr.
# Where a multiarch system (Debian's) keeps libraries of this architecture,
# as Debian lays them out and as pkg-config for cross-building expects;
# elsewhere lib/.
if(NOT DEFINED CMAKE_INSTALL_LIBDIR AND CMAKE_LIBRARY_ARCHITECTURE)
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (LIBDIR)")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Installed anywhere, the tools find the library installed beside them,
# under the same prefix, through a search path relative to their own folder;
# the Debian package's tools carry none (packaging/deb_tools_without_rpath.cmake),
# as the library is in the loader's own path there.
file(RELATIVE_PATH QUARRIN_BINDIR_TO_LIBDIR ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(Quarrin unquarrin PROPERTIES INSTALL_RPATH "$ORIGIN/${QUARRIN_BINDIR_TO_LIBDIR}")
install(TARGETS Quarrin unquarrin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)

set(QUARRIN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quarrin)
install(TARGETS quarrin EXPORT QuarrinTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development)
set_target_properties(quarrin_static PROPERTIES EXPORT_NAME quarrin_static)
install(TARGETS quarrin_static EXPORT QuarrinTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
target_include_directories(quarrin INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_include_directories(quarrin_static INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(FILES include/quarrin.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(EXPORT QuarrinTargets NAMESPACE Quarrin:: DESTINATION ${QUARRIN_CMAKE_DIR} COMPONENT development)
configure_package_config_file(packaging/QuarrinConfig.cmake.in ${CMAKE_BINARY_DIR}/QuarrinConfig.cmake
                              INSTALL_DESTINATION ${QUARRIN_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/QuarrinConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/QuarrinConfig.cmake ${CMAKE_BINARY_DIR}/QuarrinConfigVersion.cmake
        DESTINATION ${QUARRIN_CMAKE_DIR} COMPONENT development)
# The prefix in quarrin.pc is found from where the file is, so that the same
# file serves under /usr, /usr/local or any folder a package is unpacked to.
file(RELATIVE_PATH QUARRIN_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" QUARRIN_PC_TO_PREFIX "${QUARRIN_PC_TO_PREFIX}")
configure_file(packaging/quarrin.pc.in ${CMAKE_BINARY_DIR}/quarrin.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/quarrin.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# The manual pages and the changelogs are installed compressed, as Debian
# installs them: gzip -9n stores no name or time, so every build gives the
# same bytes.  Where there is no gzip they are installed as they are.
find_program(GZIP_PROGRAM gzip)
set(QUARRIN_PACKAGES "tools|quarrin" "library|libquarrin${QUARRIN_SOVERSION}" "development|libquarrin-dev")
if(QUARRIN_PYTHON)
  list(APPEND QUARRIN_PACKAGES "python|python3-quarrin")
endif()
set(compressed_files)
function(quarrin_install_compressed source destination component)
  if(GZIP_PROGRAM)
    set(copy ${CMAKE_BINARY_DIR}/${source})
    if(NOT copy IN_LIST compressed_files)
      add_custom_command(OUTPUT ${copy}.gz
                         COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/${source} ${copy}
                         COMMAND ${GZIP_PROGRAM} -9nf ${copy}
                         DEPENDS ${CMAKE_SOURCE_DIR}/${source} VERBATIM)
      set(compressed_files ${compressed_files} ${copy} PARENT_SCOPE)
    endif()
    install(FILES ${copy}.gz DESTINATION ${destination} COMPONENT ${component})
  else()
    install(FILES ${source} DESTINATION ${destination} COMPONENT ${component})
  endif()
endfunction()
quarrin_install_compressed(man/Quarrin.1 ${CMAKE_INSTALL_MANDIR}/man1 tools)
quarrin_install_compressed(man/unquarrin.1 ${CMAKE_INSTALL_MANDIR}/man1 tools)
foreach(package ${QUARRIN_PACKAGES})
  string(REPLACE "|" ";" package "${package}")
  list(GET package 0 component)
  list(GET package 1 name)
  quarrin_install_compressed(packaging/changelog ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name} ${component})
  install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name} COMPONENT ${component})
endforeach()
list(TRANSFORM compressed_files APPEND .gz)
add_custom_target(compressed_docs ALL DEPENDS ${compressed_files})

set(CPACK_PACKAGE_NAME quarrin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quarrin maintainers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools library development)
if(QUARRIN_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quarrin maintainers <maintainers@users.noreply.c-seed-b7012885.example>")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME quarrin)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "file archiver with an LZSS coder, and its extractor
Quarrin packs the files that a wildcard pattern matches into one archive,
compressing those above a threshold with an LZSS coder on all processors.
unquarrin lists, tests, prints and extracts its archives.")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libquarrin${QUARRIN_SOVERSION})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "library for Quarrin archives and their LZSS coder
libquarrin reads, tests and writes Quarrin archives and compresses and
decodes their LZSS streams, on every processor, byte for byte as the
Quarrin tools do.
This package holds the shared library.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libquarrin-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libquarrin${QUARRIN_SOVERSION} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "library for Quarrin archives - development files
libquarrin reads, tests and writes Quarrin archives and compresses and
decodes their LZSS streams, on every processor, byte for byte as the
Quarrin tools do.
This package holds the C header, the static library, and the files for
pkg-config and for CMake's find_package.")
# The extension is built for one version of Python's ABI, as its name says
# (cpython-3XY): the package needs that version of python3 and no other.
if(QUARRIN_PYTHON)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-quarrin)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  math(EXPR quarrin_python_next "${Python_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}~), python3 (<< ${Python_VERSION_MAJOR}.${quarrin_python_next})")
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Python module for Quarrin archives and their LZSS coder
The module quarrin reads, tests, extracts and writes Quarrin archives with
the manners of zipfile, byte for byte as the Quarrin tools do, and
compresses and decodes their LZSS streams, on every processor and without
holding the GIL. python3 -m quarrin lists, tests, extracts and creates
archives from the command line.")
endif()
# The library's package tells dpkg-shlibdeps what a program built against it
# needs (shlibs), and has ldconfig run through dpkg's trigger once it is in
# place rather than from scripts of its own.
set(QUARRIN_LIBRARY_DEPENDS "libquarrin${QUARRIN_SOVERSION} (>= ${PROJECT_VERSION})")
configure_file(packaging/shlibs.in ${CMAKE_BINARY_DIR}/packaging/shlibs @ONLY)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/shlibs
                                               ${CMAKE_SOURCE_DIR}/packaging/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_QUARRIN_TOOLS ${CMAKE_INSTALL_BINDIR}/Quarrin ${CMAKE_INSTALL_BINDIR}/unquarrin)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/deb_tools_without_rpath.cmake)
# dpkg-shlibdeps (from dpkg-dev) finds the exact library versions the tools,
# the library and the Python module need, libquarrin's from its shlibs;
# without it the packages name the libraries alone.
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
set(quarrin_runtime_depends "libc6, libgcc-s1, libstdc++6")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "${quarrin_runtime_depends}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${quarrin_runtime_depends}, ${QUARRIN_LIBRARY_DEPENDS}")
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS ON)
  configure_file(packaging/cpack_deb_depends.cmake.in ${CMAKE_BINARY_DIR}/packaging/cpack_deb_depends.cmake.in @ONLY)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/packaging/cpack_deb_depends.cmake
       INPUT ${CMAKE_BINARY_DIR}/packaging/cpack_deb_depends.cmake.in)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/packaging/cpack_deb_depends.cmake)
elseif(QUARRIN_PYTHON)
  string(APPEND CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS ", ${quarrin_runtime_depends}")
endif()
include(CPack)
