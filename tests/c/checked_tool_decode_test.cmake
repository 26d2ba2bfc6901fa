# Writes the checked streams of the C test's inputs (WRITER --write-dir
# FOLDER INPUTS...) and has the Korvandel tool (TOOL) decode each: its output
# must be the input, byte for byte.
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
execute_process(COMMAND ${WRITER} --write-dir ${FOLDER} ${INPUTS} RESULT_VARIABLE written
                ERROR_VARIABLE errors)
if(NOT written EQUAL 0)
  message(FATAL_ERROR "the C test failed (${written}):\n${errors}")
endif()
file(GLOB streams ${FOLDER}/*.Korvandel)
list(LENGTH streams count)
if(count LESS 5)
  message(FATAL_ERROR "only ${count} checked streams in ${FOLDER}")
endif()
foreach(stream ${streams})
  string(REGEX REPLACE "\\.Korvandel$" "" decoded ${stream})
  execute_process(COMMAND ${TOOL} ${stream} RESULT_VARIABLE code OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "Korvandel ${stream} exited ${code}:\n${output}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${decoded} ${decoded}.expected
                  RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "the tool's decoding of ${stream} differs from the input")
  endif()
endforeach()
file(REMOVE_RECURSE ${FOLDER})
message(STATUS "the tool decoded all ${count} checked streams to their inputs")
