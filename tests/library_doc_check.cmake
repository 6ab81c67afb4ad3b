# docs/library.md shows the library's example as it is in the tree.
# Run as: cmake -DDOC=... -DEXAMPLE=... -P library_doc_check.cmake
file(READ "${DOC}" doc)
file(READ "${EXAMPLE}" example)
string(FIND "${doc}" "```c\n${example}```" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${DOC} does not show ${EXAMPLE} as it is")
endif()
