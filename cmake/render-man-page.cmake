# Renders a manual page as plain text for the Windows .zip, whose readers
# have no man(1): no overstrikes, no escapes, CR LF line ends, UTF-8 behind a
# byte order mark so that every Notepad reads its letters beyond ASCII.
# groff's typographic hyphens and quotes become ASCII, which any console
# font has.
#   cmake -DGROFF=PATH -DPAGE=FILE -DOUTPUT=FILE -P render-man-page.cmake
execute_process(
  COMMAND ${GROFF} -man -Tutf8 -P-cbou ${PAGE}
  OUTPUT_VARIABLE text
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
  message(FATAL_ERROR "groff could not render ${PAGE} (${status}): ${errors}")
endif()
foreach(pair "‐;-" "−;-" "‘;'" "’;'" "“;\"" "”;\"")
  list(GET pair 0 typographic)
  list(GET pair 1 plain)
  string(REPLACE "${typographic}" "${plain}" text "${text}")
endforeach()
string(REPLACE "\n" "\r\n" text "${text}")
string(ASCII 239 187 191 byte_order_mark)
file(WRITE ${OUTPUT} "${byte_order_mark}${text}")
