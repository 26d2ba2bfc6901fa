# Builds the Debian packages of the build tree with `cpack -G DEB`, checks
# their names and contents, unpacks the tool's package and runs the packaged
# binary on a small file.
#
# Needs -DBUILD_DIR -DSOURCE_DIR -DWORK_DIR -DCONFIG -DVERSION.
include(${CMAKE_CURRENT_LIST_DIR}/install_test_helpers.cmake)

find_program(DPKG_DEB dpkg-deb)
if(NOT DPKG_DEB)
  message("SKIPPED: dpkg-deb not found, so no Debian package can be built here")
  return()
endif()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/run)

# cpack sits beside cmake; its own staging folder goes into the work folder.
get_filename_component(cmake_bin_dir ${CMAKE_COMMAND} DIRECTORY)
find_program(CPACK cpack HINTS ${cmake_bin_dir} NO_DEFAULT_PATH)
if(NOT CPACK)
  find_program(CPACK cpack REQUIRED)
endif()
set(config_args "")
if(CONFIG)
  set(config_args -C ${CONFIG})
endif()
run_checked(COMMAND ${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/out
                    ${config_args}
            WORKING_DIRECTORY ${BUILD_DIR})

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(tool_deb ${WORK_DIR}/out/korvandel_${VERSION}_${arch}.deb)
set(dev_deb ${WORK_DIR}/out/korvandel-dev_${VERSION}_${arch}.deb)
foreach(deb ${tool_deb} ${dev_deb})
  if(NOT EXISTS ${deb})
    file(GLOB made ${WORK_DIR}/out/*.deb)
    message(FATAL_ERROR "cpack made no ${deb}; it made: ${made}")
  endif()
endforeach()

# The files each package installs, without the folders.
function(package_files deb out_var)
  run_checked(COMMAND ${DPKG_DEB} --contents ${deb})
  string(REGEX MATCHALL "\\./usr/[^\n]*[^/\n]\n" lines "${run_output}")
  string(REPLACE "\n" "" files "${lines}")
  string(REPLACE "./usr/" "/usr/" files "${files}")
  list(SORT files)
  set(${out_var} "${files}" PARENT_SCOPE)
endfunction()

package_files(${tool_deb} tool_files)
set(expected_tool_files /usr/bin/Korvandel /usr/share/man/man1/Korvandel.1)
if(NOT tool_files STREQUAL expected_tool_files)
  message(FATAL_ERROR "korvandel package holds: ${tool_files}\nexpected: ${expected_tool_files}")
endif()
package_files(${dev_deb} dev_files)
foreach(wanted /usr/include/korvandel/korvandel.h libkorvandel.a KorvandelConfig.cmake
        korvandel.pc)
  string(FIND "${dev_files}" "${wanted}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "korvandel-dev package lacks ${wanted}: ${dev_files}")
  endif()
endforeach()

run_checked(COMMAND ${DPKG_DEB} --field ${tool_deb} Package Version Architecture Depends)
expect_contains("${run_output}" "Package: korvandel\n" "tool package fields")
expect_contains("${run_output}" "Version: ${VERSION}\n" "tool package fields")
expect_contains("${run_output}" "Depends: " "tool package fields")
expect_contains("${run_output}" "libstdc++" "tool package dependencies")

# The packaged binary, run from the unpacked tree.
set(root ${WORK_DIR}/root)
run_checked(COMMAND ${DPKG_DEB} --extract ${tool_deb} ${root})
check_manual_page(${root}/usr/share/man/man1/Korvandel.1)
check_tool_round_trip(${root}/usr/bin/Korvandel ${WORK_DIR}/run)
