# Configures and builds the outer project of outer/, which adds Korvandel with
# add_subdirectory, runs its round trips, installs it, and checks that of
# Korvandel only the library came along: no program built (the outer
# project also checks that no executable target was defined), no test
# registered, no file installed but the outer project's own, no packaging
# set up, and the outer project's empty build type left empty. A second
# build asks for the install rules, and gets the library's.
#
#   cmake -DSOURCE_DIR -DOUTER_DIR -DWORK_DIR -DGENERATOR -DCXX_COMPILER -DC_COMPILER
#         -P embedding_test.cmake
cmake_minimum_required(VERSION 3.20)

function(run_checked)
  execute_process(${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN}\nfailed (${result}):\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

set(build ${WORK_DIR}/build)
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

run_checked(COMMAND ${CMAKE_COMMAND} -S ${OUTER_DIR} -B ${build} -G ${GENERATOR}
                    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_C_COMPILER=${C_COMPILER}
                    -DKORVANDEL_SOURCE_DIR=${SOURCE_DIR})
run_checked(COMMAND ${CMAKE_COMMAND} --build ${build} --parallel 2)

foreach(program embedded_round_trip embedded_round_trip_static)
  run_checked(COMMAND ${build}/${program})
  message("${program}: ${output}")
endforeach()

# The library under its own name and soname, as an installed copy has them.
file(GLOB_RECURSE libraries LIST_DIRECTORIES false ${build}/korvandel/libkorvandel.so.2
     ${build}/korvandel/*/libkorvandel.so.2 ${build}/korvandel/*/libkorvandel.a)
list(LENGTH libraries library_count)
if(NOT library_count EQUAL 2)
  message(FATAL_ERROR "the embedded build made no libkorvandel.so.2 and libkorvandel.a: ${libraries}")
endif()

# No program of Korvandel's, by any of its names, in the whole build tree.
foreach(name Korvandel korv)
  file(GLOB_RECURSE found LIST_DIRECTORIES false ${build}/*/${name} ${build}/${name})
  if(found)
    message(FATAL_ERROR "the embedded build made Korvandel's program ${name}: ${found}")
  endif()
endforeach()

# No test of Korvandel's: CTest finds none in the outer tree.
run_checked(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${build} -N)
if(NOT output MATCHES "Total Tests: 0")
  message(FATAL_ERROR "the embedded build registered Korvandel's tests:\n${output}")
endif()
file(GLOB_RECURSE test_files ${build}/korvandel/CTestTestfile.cmake)
if(test_files)
  message(FATAL_ERROR "the embedded build has Korvandel's test files: ${test_files}")
endif()

# No packaging: CPack's configuration is the outer project's to write.
if(EXISTS ${build}/CPackConfig.cmake)
  message(FATAL_ERROR "the embedded build set up CPack: ${build}/CPackConfig.cmake")
endif()

# The build type is the outer project's: none was given, none is set.
file(STRINGS ${build}/CMakeCache.txt build_type REGEX "^CMAKE_BUILD_TYPE:")
if(NOT build_type MATCHES "^CMAKE_BUILD_TYPE:[A-Z]+=$")
  message(FATAL_ERROR "the embedded build set the outer project's build type: ${build_type}")
endif()

# An install puts down the outer project's program and nothing else.
run_checked(COMMAND ${CMAKE_COMMAND} --install ${build} --prefix ${prefix})
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
if(NOT installed STREQUAL "bin/embedded_round_trip")
  message(FATAL_ERROR "the outer project's install put down more than its program: ${installed}")
endif()
message("installed: ${installed}")

# Asked for, the install rules come (the library's alone while the programs
# stay off), and still no packaging: the outer project's own
# KORVANDEL_INSTALL, set before add_subdirectory, as a project sets it.
set(asked ${WORK_DIR}/asked)
set(asked_prefix ${WORK_DIR}/asked-prefix)
run_checked(COMMAND ${CMAKE_COMMAND} -S ${OUTER_DIR} -B ${asked} -G ${GENERATOR}
                    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_C_COMPILER=${C_COMPILER}
                    -DKORVANDEL_SOURCE_DIR=${SOURCE_DIR} -DKORVANDEL_INSTALL=ON)
run_checked(COMMAND ${CMAKE_COMMAND} --build ${asked} --parallel 2)
run_checked(COMMAND ${CMAKE_COMMAND} --install ${asked} --prefix ${asked_prefix})
file(GLOB_RECURSE asked_installed LIST_DIRECTORIES false RELATIVE ${asked_prefix} ${asked_prefix}/*)
foreach(expected bin/embedded_round_trip include/korvandel/korvandel.h)
  if(NOT expected IN_LIST asked_installed)
    message(FATAL_ERROR "with KORVANDEL_INSTALL, the install lacks ${expected}: ${asked_installed}")
  endif()
endforeach()
if(NOT asked_installed MATCHES "lib[^;]*/libkorvandel\\.so\\.2(;|$)")
  message(FATAL_ERROR "with KORVANDEL_INSTALL, the install lacks libkorvandel.so.2: ${asked_installed}")
endif()
foreach(file ${asked_installed})
  if(file MATCHES "^bin/" AND NOT file STREQUAL "bin/embedded_round_trip" OR file MATCHES "/man1/")
    message(FATAL_ERROR "with the programs off, the install put down ${file}")
  endif()
endforeach()
if(EXISTS ${asked}/CPackConfig.cmake)
  message(FATAL_ERROR "with KORVANDEL_INSTALL, the embedded build set up CPack")
endif()
message("installed when asked: ${asked_installed}")
