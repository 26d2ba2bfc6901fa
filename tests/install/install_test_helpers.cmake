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

# Renders a manual page with warnings on; any warning fails the test, and the
# page must say `wanted`. A page named *.gz is checked as `gzip -9n` made it
# (see check_reproducible_gzip) and expanded first.
function(check_manual_page page wanted)
  if(page MATCHES "\\.gz$")
    check_reproducible_gzip(${page})
    get_filename_component(name ${page} NAME_WLE)
    set(plain ${WORK_DIR}/expanded-${name})
    find_program(GZIP gzip REQUIRED)
    execute_process(COMMAND ${GZIP} -dc ${page} OUTPUT_FILE ${plain} RESULT_VARIABLE code)
    if(code)
      message(FATAL_ERROR "gzip -d ${page} failed: ${code}")
    endif()
    set(page ${plain})
  endif()
  find_program(GROFF groff)
  if(GROFF)
    execute_process(COMMAND ${GROFF} -ww -man -Tutf8 ${page} RESULT_VARIABLE code
                    OUTPUT_VARIABLE rendered ERROR_VARIABLE warnings)
    if(code OR NOT warnings STREQUAL "")
      message(FATAL_ERROR "groff -ww on ${page}: exit ${code}\n${warnings}")
    endif()
    expect_contains("${rendered}" "${wanted}" "rendered manual page ${page}")
  else()
    message(STATUS "groff not found: manual page not rendered")
  endif()
  find_program(MANDOC mandoc)
  if(MANDOC)
    run_checked(COMMAND ${MANDOC} -Tlint ${page})
  endif()
endfunction()

# A gzip file as `gzip -9n` writes it, which Debian asks of manual pages and
# changelogs: no file name and no time stamp in the header (so a rebuild gives
# the same bytes), and the flag of the best compression.
function(check_reproducible_gzip path)
  file(READ ${path} header LIMIT 10 HEX)
  # ID1 ID2 CM=deflate, FLG=0 (no name), MTIME=0, XFL=2 (best compression).
  if(NOT header MATCHES "^1f8b08000000000002")
    message(FATAL_ERROR "${path} is not as gzip -9n makes it: header ${header}")
  endif()
endfunction()

# Runs a korv binary on the sample file that check_tool_round_trip left in
# `folder`: through a pipe and back; with --no-check into a file that must be
# the very one the Korvandel tool wrote; by default into a checked file that
# the Korvandel tool beside it expands to the sample again.
function(check_korv_round_trip binary folder)
  run_checked(COMMAND ${binary} --version)
  expect_contains("${run_output}" "korv ${VERSION} " "korv --version")

  execute_process(COMMAND ${binary} -c INPUT_FILE ${folder}/sample.txt
                  COMMAND ${binary} -d
                  OUTPUT_FILE ${folder}/piped.txt RESULTS_VARIABLE codes ERROR_VARIABLE err)
  if(NOT codes STREQUAL "0;0")
    message(FATAL_ERROR "korv -c | korv -d exited with ${codes}\n${err}")
  endif()
  expect_same_files(${folder}/sample.txt ${folder}/piped.txt)

  run_checked(COMMAND ${binary} -q --exact --no-check -o korv.Korvandel sample.txt
              WORKING_DIRECTORY ${folder})
  expect_same_files(${folder}/sample.txt.Korvandel ${folder}/korv.Korvandel)

  file(MAKE_DIRECTORY ${folder}/checked)
  run_checked(COMMAND ${binary} -q -o checked/sample.txt.Korvandel sample.txt
              WORKING_DIRECTORY ${folder})
  get_filename_component(programs ${binary} DIRECTORY)
  run_checked(COMMAND ${programs}/Korvandel checked/sample.txt.Korvandel
              WORKING_DIRECTORY ${folder})
  expect_same_files(${folder}/sample.txt ${folder}/checked/sample.txt)
  run_checked(COMMAND ${binary} -l checked/sample.txt.Korvandel WORKING_DIRECTORY ${folder})
  expect_contains("${run_output}" "XXH3-32" "korv -l of a checked file")
endfunction()

# With file(1) present: the installed magic(5) entry names a checked file
# that `korv` writes, and nothing in a bare one.
function(check_korv_magic binary magic folder)
  find_program(FILE_PROGRAM file)
  if(NOT FILE_PROGRAM)
    message(STATUS "file not found: the magic entry is not tried")
    return()
  endif()
  file(WRITE ${folder}/magic-sample.txt "a checked file, as korv writes it\n")
  run_checked(COMMAND ${binary} -qf magic-sample.txt WORKING_DIRECTORY ${folder})
  run_checked(COMMAND ${FILE_PROGRAM} -b -m ${magic} ${folder}/magic-sample.txt.Korvandel)
  expect_contains("${run_output}" "Korvandel compressed data, checked" "file(1) of a checked file")
  run_checked(COMMAND ${binary} -qf --no-check magic-sample.txt WORKING_DIRECTORY ${folder})
  run_checked(COMMAND ${FILE_PROGRAM} -b -m ${magic} ${folder}/magic-sample.txt.Korvandel)
  if(run_output MATCHES "Korvandel")
    message(FATAL_ERROR "file(1) calls a bare stream checked: ${run_output}")
  endif()
endfunction()

# korv's other names as installed, run on the sample file that
# check_korv_round_trip compressed in `folder`: unkorv and korvcat, links to
# korv that expand, with links to its page; korvless and korvgrep, scripts
# over korvcat, with pages of their own.
function(check_korv_names bindir mandir gz folder)
  foreach(alias unkorv korvcat)
    foreach(link ${bindir}/${alias} ${mandir}/${alias}.1${gz})
      if(NOT IS_SYMLINK ${link})
        message(FATAL_ERROR "${link} is not a symbolic link")
      endif()
    endforeach()
    file(READ_SYMLINK ${bindir}/${alias} target)
    file(READ_SYMLINK ${mandir}/${alias}.1${gz} page)
    if(NOT target STREQUAL "korv" OR NOT page STREQUAL "korv.1${gz}")
      message(FATAL_ERROR "${alias} links to '${target}', its page to '${page}'")
    endif()
  endforeach()
  file(READ ${folder}/sample.txt sample)
  run_checked(COMMAND ${bindir}/korvcat sample.txt.Korvandel WORKING_DIRECTORY ${folder})
  if(NOT run_output STREQUAL sample)
    message(FATAL_ERROR "korvcat sample.txt.Korvandel did not give sample.txt")
  endif()
  file(COPY_FILE ${folder}/sample.txt.Korvandel ${folder}/names.txt.Korvandel)
  run_checked(COMMAND ${bindir}/unkorv names.txt.Korvandel WORKING_DIRECTORY ${folder})
  expect_same_files(${folder}/sample.txt ${folder}/names.txt)
  # Lines 7, 20, ... 150 of the sample name word 7.
  run_checked(COMMAND env KORVCAT=${bindir}/korvcat ${bindir}/korvgrep -c "word 7,"
                      sample.txt.Korvandel WORKING_DIRECTORY ${folder})
  if(NOT run_output STREQUAL "12\n")
    message(FATAL_ERROR "korvgrep -c found '${run_output}' lines, not 12")
  endif()
  check_manual_page(${mandir}/korvless.1${gz} "page through Korvandel files")
  check_manual_page(${mandir}/korvgrep.1${gz} "search Korvandel files")
endfunction()

# Loads korv's bash completion into a shell, as bash-completion would, and
# completes `korv --he`.
function(check_korv_completion script)
  find_program(BASH bash)
  if(NOT BASH)
    message(STATUS "bash not found: the completion of korv is not loaded")
    return()
  endif()
  # One command a line: a semicolon would split the CMake argument.
  run_checked(COMMAND ${BASH} --norc -c "source '${script}' || exit 1
    complete -p korv || exit 1
    COMP_WORDS=(korv --he) COMP_CWORD=1
    _korv korv --he korv
    echo \"\${COMPREPLY[*]}\"")
  expect_contains("${run_output}" "complete -F _korv korv\n--help\n" "completion of korv --he")
  # A folder is offered once, compressing as expanding, and unkorv expands.
  set(tree ${WORK_DIR}/completion-tree)
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree}/sub)
  file(WRITE ${tree}/sea.txt "")
  file(WRITE ${tree}/sea.Korvandel "")
  run_checked(COMMAND ${BASH} --norc -c "source '${script}' || exit 1
    COMP_WORDS=(korv s) COMP_CWORD=1
    _korv
    echo compress: \$(printf '%s\\n' \"\${COMPREPLY[@]}\" | sort)
    COMP_WORDS=(unkorv s) COMP_CWORD=1
    _korv
    echo expand: \$(printf '%s\\n' \"\${COMPREPLY[@]}\" | sort)" WORKING_DIRECTORY ${tree})
  expect_contains("${run_output}" "compress: sea.txt sub\nexpand: sea.Korvandel sub\n"
                  "completion of file names")
  file(REMOVE_RECURSE ${tree})
endfunction()

# Whether `binary` loads libkorvandel.so.2 (wanted TRUE) or holds the library
# itself (FALSE); unchecked without readelf.
function(expect_linked binary wanted)
  find_program(READELF readelf)
  if(NOT READELF)
    return()
  endif()
  run_checked(COMMAND ${READELF} -d ${binary})
  string(FIND "${run_output}" "[libkorvandel.so.2]" at)
  if(wanted AND at EQUAL -1)
    message(FATAL_ERROR "${binary} does not load libkorvandel.so.2")
  elseif(NOT wanted AND NOT at EQUAL -1)
    message(FATAL_ERROR "${binary}, linked with the archive, loads libkorvandel.so.2")
  endif()
endfunction()

# That `binary` (a C++ program on the shared library) takes nothing from it
# but C names: no symbol of namespace korvandel (mangled _ZN9korvandel or
# _ZNK9korvandel) among the ones it leaves for the loader. Unchecked
# without nm.
function(expect_only_c_names_imported binary)
  find_program(NM nm)
  if(NOT NM)
    return()
  endif()
  run_checked(COMMAND ${NM} -D --undefined-only ${binary})
  string(REGEX MATCHALL "_ZN?K?9korvandel[A-Za-z0-9_]*" cxx_names "${run_output}")
  if(cxx_names)
    message(FATAL_ERROR "${binary} takes C++ names from the library: ${cxx_names}")
  endif()
  string(FIND "${run_output}" "korvandel_compress" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${binary} takes no C name from the library:\n${run_output}")
  endif()
endfunction()

# Runs examples/c_round_trip.c built as `binary` on `files` and expects one
# "identical" line for each.
function(check_c_round_trips binary files)
  run_checked(COMMAND ${binary} ${files})
  string(REGEX MATCHALL ": identical\n" lines "${run_output}")
  list(LENGTH lines identical)
  list(LENGTH files count)
  if(NOT identical EQUAL count)
    message(FATAL_ERROR "${binary}: ${identical} of ${count} files came back identical:\n"
                        "${run_output}")
  endif()
endfunction()
