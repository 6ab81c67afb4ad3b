# Writes TEXT (a file of UTF-8 text) to OUTPUT with Windows's line endings;
# with MANUAL set, TEXT is a manual page, formatted first as plain text by
# groff (no hyphenation, ragged right, none of a terminal's overstrikes).
#   cmake -DTEXT=... -DOUTPUT=... [-DMANUAL=ON -DGROFF=groff] -P windows_text.cmake
if(MANUAL)
  execute_process(COMMAND ${GROFF} -man -Tutf8 -P-cbou -rHY=0 -dAD=l -rLL=78n ${TEXT}
                  OUTPUT_VARIABLE text RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "groff could not format ${TEXT}")
  endif()
else()
  file(READ ${TEXT} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
