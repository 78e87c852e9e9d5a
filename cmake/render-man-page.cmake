# Renders a manual page as plain text for the Windows .zip, whose readers
# have no man(1): the page's Windows wording (the register `windows` set),
# no overstrikes, no escapes, CR LF line ends, and ASCII alone, which
# Notepad and `type` in a console of any code page show alike; a byte
# order mark or a letter beyond ASCII shows as another in a console.
# groff's typographic hyphens, quotes and bullets become ASCII; any other
# character beyond it fails the build, for the page to spell it so.
#   cmake -DGROFF=PATH -DPAGE=FILE -DOUTPUT=FILE -P render-man-page.cmake
execute_process(
  COMMAND ${GROFF} -man -Tutf8 -rwindows=1 -P-cbou ${PAGE}
  OUTPUT_VARIABLE text
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
  message(FATAL_ERROR "groff could not render ${PAGE} (${status}): ${errors}")
endif()
foreach(pair "‐;-" "−;-" "‘;'" "’;'" "“;\"" "”;\"" "•;*")
  list(GET pair 0 typographic)
  list(GET pair 1 plain)
  string(REPLACE "${typographic}" "${plain}" text "${text}")
endforeach()
string(REGEX MATCH "[^\t\n -~][^\n]*" beyond_ascii "${text}")
if(beyond_ascii)
  message(FATAL_ERROR "${PAGE} renders a character beyond ASCII for Windows: "
                      "${beyond_ascii}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
