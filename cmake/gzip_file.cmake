# Compresses IN into OUT with `GZIP -9n`: the best compression, and no name or
# time stamp in the header, so the same page always gives the same bytes (what
# Debian asks of manual pages and changelogs).
#
# Needs -DGZIP -DIN -DOUT.
execute_process(COMMAND ${GZIP} -9n -c ${IN} OUTPUT_FILE ${OUT}.part RESULT_VARIABLE code)
if(code)
  file(REMOVE ${OUT}.part)
  message(FATAL_ERROR "${GZIP} -9n ${IN} failed: ${code}")
endif()
file(RENAME ${OUT}.part ${OUT})
