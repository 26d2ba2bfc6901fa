# Steps shared by the install and package tests, which run as `cmake -P`
# scripts. Every failure stops the script with FATAL_ERROR, which CTest sees as
# a failed test.

# Runs a command; stops the test unless it exits with `expected` (0 when not
# given). Leaves its standard output in `run_output` and the exit code in
# `run_code` for the caller.
function(run_checked)
  cmake_parse_arguments(RUN "" "EXPECT;WORKING_DIRECTORY" "COMMAND" ${ARGN})
  if(NOT DEFINED RUN_EXPECT)
    set(RUN_EXPECT 0)
  endif()
  if(NOT RUN_WORKING_DIRECTORY)
    set(RUN_WORKING_DIRECTORY ${WORK_DIR})
  endif()
  execute_process(COMMAND ${RUN_COMMAND} WORKING_DIRECTORY ${RUN_WORKING_DIRECTORY}
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT "${code}" STREQUAL "${RUN_EXPECT}")
    string(REPLACE ";" " " shown "${RUN_COMMAND}")
    message(FATAL_ERROR "`${shown}` exited with ${code}, expected ${RUN_EXPECT}\n"
                        "--- stdout\n${out}\n--- stderr\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
  set(run_code "${code}" PARENT_SCOPE)
endfunction()

function(expect_contains text wanted what)
  string(FIND "${text}" "${wanted}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}: expected to find\n  ${wanted}\nin\n${text}")
  endif()
endfunction()

function(expect_same_files first second)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${first} ${second}
                  RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${first} and ${second} differ")
  endif()
endfunction()

# Writes a text of about 12 KB with repeats near and far, so a compression
# makes matches of every token width.
function(write_sample_file path)
  set(text "")
  foreach(line RANGE 1 150)
    math(EXPR word "${line} % 13")
    string(APPEND text "${line}: Korvandel sample line, word ${word}, and some repeated text.\n")
  endforeach()
  file(WRITE ${path} "${text}")
endfunction()

# Runs a Korvandel binary the way a user would: no argument, then compress a
# sample file and expand it again under its own name, then refuse a damaged
# stream. `binary` is the path of the program, `folder` an empty scratch folder.
function(check_tool_round_trip binary folder)
  run_checked(COMMAND ${binary} EXPECT 13)
  expect_contains("${run_output}" "Usage: Korvandel filename" "run without a file name")

  write_sample_file(${folder}/sample.txt)
  file(SIZE ${folder}/sample.txt sample_size)
  run_checked(COMMAND ${binary} sample.txt WORKING_DIRECTORY ${folder})
  expect_contains("${run_output}" "Korvandel 'Falkreth', written by Ostrel" "compression banner")
  expect_contains("${run_output}" "Compressing ${sample_size} bytes ...\n" "compression run")
  expect_contains("${run_output}" "KB/s.\n" "compression run")
  if(NOT EXISTS ${folder}/sample.txt.Korvandel)
    message(FATAL_ERROR "the compression made no sample.txt.Korvandel")
  endif()

  file(RENAME ${folder}/sample.txt ${folder}/original.txt)
  run_checked(COMMAND ${binary} sample.txt.Korvandel WORKING_DIRECTORY ${folder})
  file(SIZE ${folder}/sample.txt.Korvandel stream_size)
  expect_contains("${run_output}" "Decompressing ${stream_size} bytes ...\n" "decompression run")
  expect_contains("${run_output}" "MB/s.\n" "decompression run")
  expect_same_files(${folder}/original.txt ${folder}/sample.txt)

  # A stream that begins with a match refers to nothing: invalid.
  file(WRITE ${folder}/broken.Korvandel "CCCC")
  run_checked(COMMAND ${binary} broken.Korvandel WORKING_DIRECTORY ${folder} EXPECT 13)
  expect_contains("${run_output}" "Korvandel: Can't decode 'broken.Korvandel' file." "bad stream")
  if(EXISTS ${folder}/broken)
    message(FATAL_ERROR "an invalid stream left an output file")
  endif()
endfunction()

# Renders a manual page with warnings on; any warning fails the test.
function(check_manual_page page)
  find_program(GROFF groff)
  if(GROFF)
    execute_process(COMMAND ${GROFF} -ww -man -Tutf8 ${page} RESULT_VARIABLE code
                    OUTPUT_VARIABLE rendered ERROR_VARIABLE warnings)
    if(code OR NOT warnings STREQUAL "")
      message(FATAL_ERROR "groff -ww on ${page}: exit ${code}\n${warnings}")
    endif()
    expect_contains("${rendered}" "compress or expand a file" "rendered manual page")
  else()
    message(STATUS "groff not found: manual page not rendered")
  endif()
  find_program(MANDOC mandoc)
  if(MANDOC)
    run_checked(COMMAND ${MANDOC} -Tlint ${page})
  endif()
endfunction()
