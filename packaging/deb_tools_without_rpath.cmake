# Run by cpack once the files are staged and before it makes the packages
# (CPACK_PRE_BUILD_SCRIPTS).  The Debian package's tools carry no library
# search path of their own: the library is in the loader's path there, and
# Debian's policy and lintian want none.
if(CPACK_GENERATOR STREQUAL "DEB")
  foreach(tool IN LISTS CPACK_QUARRIN_TOOLS)
    file(RPATH_REMOVE FILE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/tools${CPACK_PACKAGING_INSTALL_PREFIX}/${tool}")
  endforeach()
endif()
