# What the Windows build installs, and the zip that `cpack -G ZIP` makes of
# it for Windows users, in one folder laid out plainly:
#   bin/      Quarrin.exe, unquarrin.exe and quarrin.dll, which need no
#             other DLL (the runtimes are linked into each);
#   include/  quarrin.h;
#   lib/      libquarrin.dll.a, the import library of quarrin.dll, and
#             libquarrin.a, the static library (its clients define
#             QUARRIN_STATIC before they include quarrin.h);
#   doc/      the licence, the README, the library's guide and both manual
#             pages, as text with Windows's line endings.
install(TARGETS Quarrin unquarrin RUNTIME DESTINATION bin)
install(TARGETS quarrin RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
install(TARGETS quarrin_static ARCHIVE DESTINATION lib)
install(FILES include/quarrin.h DESTINATION include)

find_program(GROFF_PROGRAM groff REQUIRED)
set(quarrin_windows_docs)
function(quarrin_windows_text source name manual)
  set(output ${CMAKE_BINARY_DIR}/doc/${name})
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CMAKE_COMMAND} -DTEXT=${PROJECT_SOURCE_DIR}/${source} -DOUTPUT=${output}
                             -DMANUAL=${manual} -DGROFF=${GROFF_PROGRAM}
                             -P ${PROJECT_SOURCE_DIR}/packaging/windows_text.cmake
                     DEPENDS ${PROJECT_SOURCE_DIR}/${source} ${PROJECT_SOURCE_DIR}/packaging/windows_text.cmake
                     VERBATIM)
  set(quarrin_windows_docs ${quarrin_windows_docs} ${output} PARENT_SCOPE)
  install(FILES ${output} DESTINATION doc)
endfunction()
quarrin_windows_text(LICENSE LICENSE.txt OFF)
quarrin_windows_text(README.md README.txt OFF)
quarrin_windows_text(docs/library.md library.txt OFF)
quarrin_windows_text(man/Quarrin.1 Quarrin.txt ON)
quarrin_windows_text(man/unquarrin.1 unquarrin.txt ON)
add_custom_target(windows_docs ALL DEPENDS ${quarrin_windows_docs})

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME quarrin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quarrin maintainers")
set(CPACK_PACKAGE_FILE_NAME quarrin-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
