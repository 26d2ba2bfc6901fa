# Builds the Debian packages of the build tree with `cpack -G DEB`, checks
# their names, fields and contents, unpacks the tool's package and runs both
# packaged programs on a small file, builds the C example against the
# unpacked library packages and runs it, imports the Python module of its
# unpacked package, and, when lintian is here, holds the four packages to
# Debian's policy: any error fails the test, warnings are printed.
#
# Needs -DBUILD_DIR -DSOURCE_DIR -DWORK_DIR -DCONFIG -DVERSION -DGZ_SUFFIX
# -DLIBDIR -DC_COMPILER, -DSANITIZERS (empty unless the build has them), and
# -DPYTHON (the interpreter the build found, or empty).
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
set(runtime_deb ${WORK_DIR}/out/libkorvandel2_${VERSION}_${arch}.deb)
set(python_deb ${WORK_DIR}/out/python3-korvandel_${VERSION}_all.deb)
foreach(deb ${tool_deb} ${dev_deb} ${runtime_deb} ${python_deb})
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

# Debian wants the manual pages and changelogs compressed, whatever the
# build found.
if(NOT GZ_SUFFIX STREQUAL ".gz")
  message(FATAL_ERROR "the build found no gzip, so its packages carry uncompressed pages")
endif()
package_files(${tool_deb} tool_files)
set(expected_tool_files
    /usr/bin/Korvandel
    /usr/bin/korv
    "/usr/bin/korvcat -> korv"
    /usr/bin/korvgrep
    /usr/bin/korvless
    "/usr/bin/unkorv -> korv"
    /usr/share/bash-completion/completions/korv
    "/usr/share/bash-completion/completions/korvcat -> korv"
    "/usr/share/bash-completion/completions/unkorv -> korv"
    /usr/share/doc/korvandel/changelog.gz
    /usr/share/doc/korvandel/copyright
    /usr/share/korvandel/korvandel.magic
    /usr/share/man/man1/Korvandel.1.gz
    /usr/share/man/man1/korv.1.gz
    "/usr/share/man/man1/korvcat.1.gz -> korv.1.gz"
    /usr/share/man/man1/korvgrep.1.gz
    /usr/share/man/man1/korvless.1.gz
    "/usr/share/man/man1/unkorv.1.gz -> korv.1.gz")
list(SORT expected_tool_files)
if(NOT tool_files STREQUAL expected_tool_files)
  message(FATAL_ERROR "korvandel package holds: ${tool_files}\nexpected: ${expected_tool_files}")
endif()
package_files(${runtime_deb} runtime_files)
set(expected_runtime_files
    /usr/${LIBDIR}/libkorvandel.so.${VERSION}
    "/usr/${LIBDIR}/libkorvandel.so.2 -> libkorvandel.so.${VERSION}"
    /usr/share/doc/libkorvandel2/changelog.gz
    /usr/share/doc/libkorvandel2/copyright)
list(SORT expected_runtime_files)
if(NOT runtime_files STREQUAL expected_runtime_files)
  message(FATAL_ERROR "libkorvandel2 package holds: ${runtime_files}\n"
                      "expected: ${expected_runtime_files}")
endif()
package_files(${dev_deb} dev_files)
foreach(wanted /usr/include/korvandel/korvandel.h /usr/include/korvandel/korvandel.hpp
        /usr/include/korvandel/korvandel_types.hpp libkorvandel.a
        "libkorvandel.so -> libkorvandel.so.2" korvandel-config.cmake korvandel-config-version.cmake
        korvandel.pc korvandel-static.pc /usr/share/doc/korvandel-dev/copyright
        /usr/share/doc/korvandel-dev/changelog.gz)
  string(FIND "${dev_files}" "${wanted}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "korvandel-dev package lacks ${wanted}: ${dev_files}")
  endif()
endforeach()
string(FIND "${dev_files}" "libkorvandel.so.${VERSION}" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "korvandel-dev package holds the shared library itself: ${dev_files}")
endif()

package_files(${python_deb} python_files)
set(expected_python_files
    /usr/lib/python3/dist-packages/korvandel.py
    /usr/share/doc/python3-korvandel/changelog.gz
    /usr/share/doc/python3-korvandel/copyright)
if(NOT python_files STREQUAL expected_python_files)
  message(FATAL_ERROR "python3-korvandel package holds: ${python_files}\n"
                      "expected: ${expected_python_files}")
endif()

set(maintainer "Maintainer: Korvandel developers <korvandel@example.org>\n")
run_checked(COMMAND ${DPKG_DEB} --field ${tool_deb} Package Version Architecture Depends
                    Maintainer)
expect_contains("${run_output}" "Package: korvandel\n" "tool package fields")
expect_contains("${run_output}" "Version: ${VERSION}\n" "tool package fields")
expect_contains("${run_output}" "Depends: " "tool package fields")
expect_contains("${run_output}" "libstdc++" "tool package dependencies")
expect_contains("${run_output}" "${maintainer}" "tool package fields")
run_checked(COMMAND ${DPKG_DEB} --field ${dev_deb} Package Version Depends Maintainer)
expect_contains("${run_output}" "Package: korvandel-dev\n" "development package fields")
expect_contains("${run_output}" "Version: ${VERSION}\n" "development package fields")
expect_contains("${run_output}" "Depends: libkorvandel2 (= ${VERSION})" "development package fields")
expect_contains("${run_output}" "${maintainer}" "development package fields")
run_checked(COMMAND ${DPKG_DEB} --field ${runtime_deb} Package Version Section Depends Maintainer)
expect_contains("${run_output}" "Package: libkorvandel2\n" "runtime package fields")
expect_contains("${run_output}" "Version: ${VERSION}\n" "runtime package fields")
expect_contains("${run_output}" "Section: libs\n" "runtime package fields")
expect_contains("${run_output}" "libstdc++" "runtime package dependencies")
run_checked(COMMAND ${DPKG_DEB} --field ${python_deb} Package Version Architecture Section
                    Depends Maintainer)
expect_contains("${run_output}" "Package: python3-korvandel\n" "Python package fields")
expect_contains("${run_output}" "Version: ${VERSION}\n" "Python package fields")
expect_contains("${run_output}" "Architecture: all\n" "Python package fields")
expect_contains("${run_output}" "Section: python\n" "Python package fields")
expect_contains("${run_output}" "Depends: libkorvandel2 (= ${VERSION}), python3"
                "Python package fields")
expect_contains("${run_output}" "${maintainer}" "Python package fields")
# Programs built against the library depend on this version or a later one,
# and ldconfig runs through a trigger, not through maintainer scripts.
run_checked(COMMAND ${DPKG_DEB} --info ${runtime_deb} shlibs)
expect_contains("${run_output}" "libkorvandel 2 libkorvandel2 (>= ${VERSION})" "shlibs file")
run_checked(COMMAND ${DPKG_DEB} --info ${runtime_deb} triggers)
expect_contains("${run_output}" "activate-noawait ldconfig" "triggers file")

# The packaged programs, run from the unpacked tree, and the files beside them.
set(root ${WORK_DIR}/root)
run_checked(COMMAND ${DPKG_DEB} --extract ${tool_deb} ${root})
check_manual_page(${root}/usr/share/man/man1/Korvandel.1.gz "compress or expand a file")
check_manual_page(${root}/usr/share/man/man1/korv.1.gz "compress or expand files")
check_korv_completion(${root}/usr/share/bash-completion/completions/korv)
check_tool_round_trip(${root}/usr/bin/Korvandel ${WORK_DIR}/run)
check_korv_round_trip(${root}/usr/bin/korv ${WORK_DIR}/run)
check_korv_names(${root}/usr/bin ${root}/usr/share/man/man1 .gz ${WORK_DIR}/run)
check_korv_magic(${root}/usr/bin/korv ${root}/usr/share/korvandel/korvandel.magic ${WORK_DIR}/run)

# A C program built against the unpacked library packages, as a user of
# korvandel-dev builds one, runs on the shared library of libkorvandel2.
set(library_root ${WORK_DIR}/library-root)
run_checked(COMMAND ${DPKG_DEB} --extract ${runtime_deb} ${library_root})
run_checked(COMMAND ${DPKG_DEB} --extract ${dev_deb} ${library_root})
set(c_binary ${WORK_DIR}/c_round_trip)
# A sanitizer build's library needs its runtime in the program.
set(sanitizer_flags "")
if(SANITIZERS)
  set(sanitizer_flags -fsanitize=${SANITIZERS})
endif()
run_checked(COMMAND ${C_COMPILER} -std=c11 -Wall -Wextra -Werror ${sanitizer_flags}
                    ${SOURCE_DIR}/examples/c_round_trip.c -o ${c_binary}
                    -I${library_root}/usr/include -L${library_root}/usr/${LIBDIR} -lkorvandel
                    -Wl,-rpath,${library_root}/usr/${LIBDIR})
expect_linked(${c_binary} TRUE)
check_c_round_trips(${c_binary} ${WORK_DIR}/run/sample.txt)
# The same for a C++17 program through korvandel.hpp: on the shared library,
# from which it takes C names alone.
set(cxx_binary ${WORK_DIR}/round_trip)
run_checked(COMMAND ${CXX_COMPILER} -std=c++17 -Wall -Wextra -Werror ${sanitizer_flags}
                    ${SOURCE_DIR}/examples/round_trip.cpp -o ${cxx_binary}
                    -I${library_root}/usr/include -L${library_root}/usr/${LIBDIR} -lkorvandel
                    -Wl,-rpath,${library_root}/usr/${LIBDIR})
expect_linked(${cxx_binary} TRUE)
expect_only_c_names_imported(${cxx_binary})
run_checked(COMMAND ${cxx_binary} ${WORK_DIR}/run/sample.txt ${WORK_DIR}/run/cxx.Korvandel)
expect_same_files(${WORK_DIR}/run/sample.txt.Korvandel ${WORK_DIR}/run/cxx.Korvandel)

# The packaged module, unpacked beside the packaged library, finds it there
# as it finds it in /usr once installed: in its prefix's library folder.
run_checked(COMMAND ${DPKG_DEB} --extract ${python_deb} ${library_root})
if(NOT PYTHON)
  message("python3 was not found when the build was configured: the packaged module is not "
          "imported (everything else in this test ran)")
elseif(SANITIZERS)
  message("a sanitizer build: the packaged Python module is not imported")
else()
  run_checked(COMMAND ${CMAKE_COMMAND} -E env --unset=KORVANDEL_LIBRARY
                      PYTHONPATH=${library_root}/usr/lib/python3/dist-packages
                      PYTHONDONTWRITEBYTECODE=1
                      ${PYTHON} -c "import korvandel
data = b'packaged module ' * 1000
assert korvandel.decompress(korvandel.compress(data, checked=True)) == data
print(korvandel.__version__, korvandel.library_path())")
  expect_contains("${run_output}" "${VERSION} ${library_root}/usr/${LIBDIR}/libkorvandel.so.2"
                  "the packaged module and the library it loaded")
endif()

# The copyright file is the machine-readable form, with LICENSE's terms.
file(READ ${root}/usr/share/doc/korvandel/copyright copyright)
expect_contains("${copyright}"
                "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
                "copyright file")
expect_contains("${copyright}" "\nLicense: Expat\n Permission is hereby granted" "copyright file")
expect_contains("${copyright}" "\n .\n THE SOFTWARE IS PROVIDED \"AS IS\"" "copyright file")
# The changelog's newest entry is this version.
set(changelog ${root}/usr/share/doc/korvandel/changelog.gz)
check_reproducible_gzip(${changelog})
find_program(GZIP gzip REQUIRED)
run_checked(COMMAND ${GZIP} -dc ${changelog})
if(NOT run_output MATCHES "^korvandel \\(${VERSION}\\) ")
  message(FATAL_ERROR "the changelog's first entry is not ${VERSION}:\n${run_output}")
endif()

# Debian's own checks, last: without lintian all of the above still ran.
find_program(LINTIAN lintian)
if(NOT LINTIAN)
  message("SKIPPED: lintian not found, so the packages were not checked against Debian "
          "policy (everything else in this test passed)")
  return()
endif()
# Exit 2 means tags at the failing level (errors); 1 means lintian itself failed.
execute_process(COMMAND ${LINTIAN} ${tool_deb} ${runtime_deb} ${dev_deb} ${python_deb}
                RESULT_VARIABLE code
                OUTPUT_VARIABLE tags ERROR_VARIABLE err)
if(NOT code MATCHES "^[02]$")
  message(FATAL_ERROR "lintian failed with ${code}\n${tags}\n${err}")
endif()
message("lintian on the four packages:\n${tags}")
if(code EQUAL 2 OR tags MATCHES "(^|\n)E: ")
  message(FATAL_ERROR "lintian reports errors in the packages (above)")
endif()
