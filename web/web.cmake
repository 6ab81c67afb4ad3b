# The page: the library compiled to WebAssembly by emscripten and the page's
# own files, built into build/web/ by the target `web`, which is not part of
# the default build.  When emscripten, Chromium, Node and web/node_modules
# (npm ci in web/) are all there, ctest builds the page and runs its tests in
# headless Chromium; otherwise the configure says what is missing.
find_program(QUARRIN_EMCC emcc)
find_program(QUARRIN_CHROMIUM NAMES chromium chromium-browser)
find_program(QUARRIN_NODE node)
set(QUARRIN_WEB_SOURCE ${PROJECT_SOURCE_DIR}/web)
set(QUARRIN_WEB_OUTPUT ${PROJECT_BINARY_DIR}/web)
set(QUARRIN_WEB_OBJECTS ${PROJECT_BINARY_DIR}/web-objects)
set(QUARRIN_FFLATE ${QUARRIN_WEB_SOURCE}/node_modules/fflate/umd/index.js)

if(QUARRIN_EMCC)
  # emcc runs its JavaScript passes with the node on the PATH, which finds
  # Debian's acorn only through NODE_PATH when it is not Debian's own node.
  set(QUARRIN_EMCC_COMMAND ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs ${QUARRIN_EMCC})
  # One thread and no exception across the boundary: the library catches its
  # own, which emscripten does only with -fexceptions.
  set(QUARRIN_WEB_FLAGS -O2 -fexceptions -Wall -Wextra)
  # Sets `variable` to `flag` before each item of the list that the generator
  # expression `items` gives: one argument each, none for an empty list.
  function(quarrin_web_flag_each flag items variable)
    set(${variable} "$<$<BOOL:${items}>:${flag}$<JOIN:${items},$<SEMICOLON>${flag}>>" PARENT_SCOPE)
  endfunction()
  # The language standard, include paths and definitions of a target, as
  # emcc's arguments: each source is compiled for the page as its target
  # compiles it natively.
  function(quarrin_web_target_flags target variable)
    quarrin_web_flag_each(-I "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>" includes)
    quarrin_web_flag_each(-D "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>" definitions)
    set(standard "$<IF:$<BOOL:$<TARGET_PROPERTY:${target},CXX_EXTENSIONS>>,gnu,c>++$<TARGET_PROPERTY:${target},CXX_STANDARD>")
    set(${variable} "-std=${standard}" "${includes}" "${definitions}" PARENT_SCOPE)
  endfunction()
  set(QUARRIN_WEB_OBJECT_FILES)
  foreach(target quarrin_objects quarrin_support_objects)
    quarrin_web_target_flags(${target} target_flags)
    get_target_property(sources ${target} SOURCES)
    # The page takes the POSIX side of a seam where a Linux build takes
    # Linux's: emscripten's C library is POSIX without Linux's extras (no
    # processor affinity, and one processor online in a build without threads).
    list(TRANSFORM sources REPLACE "_linux\\.cpp$" "_posix.cpp")
    foreach(source IN LISTS sources)
      string(REPLACE "/" "_" object_name ${source})
      set(object ${QUARRIN_WEB_OBJECTS}/${object_name}.o)
      add_custom_command(OUTPUT ${object}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${QUARRIN_WEB_OBJECTS}
        COMMAND ${QUARRIN_EMCC_COMMAND} ${target_flags} ${QUARRIN_WEB_FLAGS}
                -include ${QUARRIN_WEB_SOURCE}/src/std_compat.h
                -MD -MF ${object}.d -c ${PROJECT_SOURCE_DIR}/${source} -o ${object}
        DEPFILE ${object}.d
        DEPENDS ${PROJECT_SOURCE_DIR}/${source} ${QUARRIN_WEB_SOURCE}/src/std_compat.h
        COMMENT "emcc ${source}" VERBATIM COMMAND_EXPAND_LISTS)
      list(APPEND QUARRIN_WEB_OBJECT_FILES ${object})
    endforeach()
  endforeach()
  # The glue is a client of the library's door: the public header alone.
  quarrin_web_flag_each(-I "$<TARGET_PROPERTY:quarrin,INTERFACE_INCLUDE_DIRECTORIES>" public_includes)
  set(glue_object ${QUARRIN_WEB_OBJECTS}/quarrin_web.c.o)
  add_custom_command(OUTPUT ${glue_object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUARRIN_WEB_OBJECTS}
    COMMAND ${QUARRIN_EMCC_COMMAND} -std=c99 ${QUARRIN_WEB_FLAGS} "${public_includes}"
            -MD -MF ${glue_object}.d -c ${QUARRIN_WEB_SOURCE}/src/quarrin_web.c -o ${glue_object}
    DEPFILE ${glue_object}.d
    DEPENDS ${QUARRIN_WEB_SOURCE}/src/quarrin_web.c
    COMMENT "emcc web/src/quarrin_web.c" VERBATIM COMMAND_EXPAND_LISTS)
  list(APPEND QUARRIN_WEB_OBJECT_FILES ${glue_object})

  # What the worker calls: the glue, and the library's own functions that
  # need no callback.
  set(QUARRIN_WEB_EXPORTS
    _malloc _free _quarrin_check_name _quarrin_check_record_name _quarrin_reader_count _quarrin_reader_failure
    _quarrin_reader_free _quarrin_reader_new _quarrin_show_name _quarrin_status_text _quarrin_version_string
    _quarrin_web_choose_files _quarrin_web_entry _quarrin_web_extract
    _quarrin_web_failure_message _quarrin_web_failure_new _quarrin_web_failure_status
    _quarrin_web_open _quarrin_web_status_name_too_long _quarrin_web_writer_new _quarrin_writer_add_buffer
    _quarrin_writer_failure _quarrin_writer_finish _quarrin_writer_free)
  list(JOIN QUARRIN_WEB_EXPORTS "," exports)
  # The memory grows as far as WebAssembly allows, so that a large entry or
  # a large file to archive fits.
  add_custom_command(OUTPUT ${QUARRIN_WEB_OUTPUT}/quarrin.js ${QUARRIN_WEB_OUTPUT}/quarrin.wasm
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUARRIN_WEB_OUTPUT}
    COMMAND ${QUARRIN_EMCC_COMMAND} ${QUARRIN_WEB_FLAGS} ${QUARRIN_WEB_OBJECT_FILES}
            -o ${QUARRIN_WEB_OUTPUT}/quarrin.js
            -sMODULARIZE=1 -sEXPORT_NAME=createQuarrinModule -sENVIRONMENT=worker
            -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=4GB -sFILESYSTEM=0
            -sEXPORTED_FUNCTIONS=${exports} -sEXPORTED_RUNTIME_METHODS=UTF8ToString
    DEPENDS ${QUARRIN_WEB_OBJECT_FILES}
    COMMENT "emcc: linking web/quarrin.js and quarrin.wasm" VERBATIM)

  # The page's own files as they are, and fflate from node_modules.
  set(QUARRIN_WEB_FILES app.js codepages.js icon.svg index.html quarrin-api.js style.css worker.js)
  set(QUARRIN_WEB_COPIES)
  foreach(file IN LISTS QUARRIN_WEB_FILES)
    add_custom_command(OUTPUT ${QUARRIN_WEB_OUTPUT}/${file}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${QUARRIN_WEB_OUTPUT}
      COMMAND ${CMAKE_COMMAND} -E copy ${QUARRIN_WEB_SOURCE}/${file} ${QUARRIN_WEB_OUTPUT}/${file}
      DEPENDS ${QUARRIN_WEB_SOURCE}/${file} VERBATIM)
    list(APPEND QUARRIN_WEB_COPIES ${QUARRIN_WEB_OUTPUT}/${file})
  endforeach()
  # fflate as the lock file has it: copied again when that changes.
  add_custom_command(OUTPUT ${QUARRIN_WEB_OUTPUT}/fflate.js
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUARRIN_WEB_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DFFLATE=${QUARRIN_FFLATE} -DOUTPUT=${QUARRIN_WEB_OUTPUT}/fflate.js
            -P ${QUARRIN_WEB_SOURCE}/copy_fflate.cmake
    DEPENDS ${QUARRIN_WEB_SOURCE}/package-lock.json ${QUARRIN_WEB_SOURCE}/copy_fflate.cmake VERBATIM)
  add_custom_target(web DEPENDS ${QUARRIN_WEB_OUTPUT}/quarrin.js ${QUARRIN_WEB_COPIES} ${QUARRIN_WEB_OUTPUT}/fflate.js)
else()
  add_custom_target(web COMMAND ${CMAKE_COMMAND} -E echo "emscripten is not installed: apt-get install emscripten"
                    COMMAND ${CMAKE_COMMAND} -E false VERBATIM)
endif()

if(BUILD_TESTING)
  set(QUARRIN_WEB_MISSING)
  if(NOT QUARRIN_EMCC)
    list(APPEND QUARRIN_WEB_MISSING "emscripten (apt-get install emscripten)")
  endif()
  if(NOT QUARRIN_CHROMIUM)
    list(APPEND QUARRIN_WEB_MISSING "chromium (apt-get install chromium)")
  endif()
  if(NOT QUARRIN_NODE OR NOT EXISTS ${QUARRIN_WEB_SOURCE}/node_modules/puppeteer-core OR NOT EXISTS ${QUARRIN_FFLATE})
    list(APPEND QUARRIN_WEB_MISSING "the npm packages (cd web && PUPPETEER_SKIP_DOWNLOAD=1 npm ci)")
  endif()
  if(QUARRIN_SANITIZE OR QUARRIN_THREAD_SANITIZE)
    # The page is WebAssembly, which the sanitizers do not instrument: its
    # tests would only run again unchanged.
    message(STATUS "The browser tests run in builds without sanitizers only")
  elseif(QUARRIN_WEB_MISSING)
    list(JOIN QUARRIN_WEB_MISSING ", " missing)
    message(STATUS "No browser tests of the page: missing ${missing}")
  else()
    cmake_host_system_information(RESULT QUARRIN_WEB_BUILD_JOBS QUERY NUMBER_OF_LOGICAL_CORES)
    add_test(NAME WebPageBuild
      COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target web --parallel ${QUARRIN_WEB_BUILD_JOBS})
    set_tests_properties(WebPageBuild PROPERTIES FIXTURES_SETUP web_page)
    add_test(NAME WebPageInBrowser
      COMMAND ${QUARRIN_NODE} --test ${QUARRIN_WEB_SOURCE}/tests/page_test.mjs
      WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
    set_tests_properties(WebPageInBrowser PROPERTIES FIXTURES_REQUIRED web_page TIMEOUT 600
      ENVIRONMENT "QUARRIN_PAGE=${QUARRIN_WEB_OUTPUT};QUARRIN_TOOL=$<TARGET_FILE:Quarrin>;UNQUARRIN_TOOL=$<TARGET_FILE:unquarrin>;QUARRIN_CHROMIUM=${QUARRIN_CHROMIUM};QUARRIN_FAULT_INTERPOSER=$<$<TARGET_EXISTS:quarrin_fault_interposer>:$<TARGET_FILE:quarrin_fault_interposer>>")
  endif()
endif()
