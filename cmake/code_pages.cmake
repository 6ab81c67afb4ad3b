# unquarrin's code page tables, read at configure time from the page's own
# (web/codepages.js, one `  CPnnn: [...],` line per code page as
# web/tools/make_codepages.py writes it), so that both convert a DOS name
# through the same data: writes `output`, one C++ initializer
# `{"CP437", {0, 1, ...}},` per code page, with NO_CHARACTER where the page
# leaves a byte undefined.  Configure runs again when the page's tables change.
function(quarrin_code_page_tables output)
  set(source ${PROJECT_SOURCE_DIR}/web/codepages.js)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(STRINGS ${source} lines REGEX "^  CP[0-9]+: \\[")
  set(initializers "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^  (CP[0-9]+): \\[([0-9null,]*)\\],$")
      message(FATAL_ERROR "${source}: a code page line that is not `CPnnn: [...],`: ${line}")
    endif()
    set(name ${CMAKE_MATCH_1})
    string(REPLACE "," ";" characters "${CMAKE_MATCH_2}")
    list(LENGTH characters count)
    if(NOT count EQUAL 256)
      message(FATAL_ERROR "${source}: ${name} has ${count} bytes, not 256")
    endif()
    # The tables hold UTF-16 units: every character must be one, and none a
    # surrogate or the unit that stands for no character.
    foreach(character IN LISTS characters)
      if(NOT character STREQUAL "null" AND (character GREATER_EQUAL 65535 OR
         (character GREATER_EQUAL 55296 AND character LESS_EQUAL 57343)))
        message(FATAL_ERROR "${source}: ${name} holds ${character}, which is no single UTF-16 unit")
      endif()
    endforeach()
    list(JOIN characters ", " joined)
    string(REPLACE "null" "NO_CHARACTER" joined "${joined}")
    string(APPEND initializers "{\"${name}\", {${joined}}},\n")
  endforeach()
  if(initializers STREQUAL "")
    message(FATAL_ERROR "${source}: no code page found")
  endif()
  # Rewritten only when its content changes, so the build does not redo it.
  file(CONFIGURE OUTPUT ${output} CONTENT "${initializers}" @ONLY)
endfunction()
