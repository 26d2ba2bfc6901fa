# Installs the build tree into an empty prefix, checks that exactly the public
# files landed there, builds examples/ against the prefix with find_package
# and with pkg-config, against the shared library and the static archive, and
# runs both builds and the installed programs; the C example round-trips
# every corpus file both ways.
#
# Needs -DBUILD_DIR -DSOURCE_DIR -DWORK_DIR -DCONFIG -DGENERATOR -DCXX_COMPILER
# -DC_COMPILER -DLIBDIR -DVERSION -DCORPUS_DIR, -DGZ_SUFFIX (.gz, or empty
# when the build found no gzip), and -DPYTHON_DIR with -DPYTHON (the Python
# module's folder below the prefix and the interpreter the build found; empty
# without one).
include(${CMAKE_CURRENT_LIST_DIR}/install_test_helpers.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/run)
set(prefix ${WORK_DIR}/prefix)

set(config_args "")
if(CONFIG)
  set(config_args --config ${CONFIG})
endif()
run_checked(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} ${config_args})

# Exactly these files, so no internal header or stray build file is shipped.
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
list(SORT installed)
set(expected
    bin/Korvandel
    bin/korv
    bin/korvcat
    bin/korvgrep
    bin/korvless
    bin/unkorv
    include/korvandel/korvandel.h
    include/korvandel/korvandel.hpp
    include/korvandel/korvandel_types.hpp
    ${LIBDIR}/cmake/korvandel/korvandel-config.cmake
    ${LIBDIR}/cmake/korvandel/korvandel-config-version.cmake
    ${LIBDIR}/cmake/korvandel/korvandel-targets.cmake
    ${LIBDIR}/libkorvandel.a
    ${LIBDIR}/libkorvandel.so
    ${LIBDIR}/libkorvandel.so.2
    ${LIBDIR}/libkorvandel.so.${VERSION}
    ${LIBDIR}/pkgconfig/korvandel.pc
    ${LIBDIR}/pkgconfig/korvandel-static.pc
    share/bash-completion/completions/korv
    share/bash-completion/completions/korvcat
    share/bash-completion/completions/unkorv
    share/doc/korvandel/changelog${GZ_SUFFIX}
    share/doc/korvandel/copyright
    share/doc/korvandel-dev/changelog${GZ_SUFFIX}
    share/doc/korvandel-dev/copyright
    share/doc/libkorvandel2/changelog${GZ_SUFFIX}
    share/doc/libkorvandel2/copyright
    share/korvandel/korvandel.magic
    share/man/man1/Korvandel.1${GZ_SUFFIX}
    share/man/man1/korv.1${GZ_SUFFIX}
    share/man/man1/korvcat.1${GZ_SUFFIX}
    share/man/man1/korvgrep.1${GZ_SUFFIX}
    share/man/man1/korvless.1${GZ_SUFFIX}
    share/man/man1/unkorv.1${GZ_SUFFIX})
if(PYTHON_DIR)
  list(APPEND expected ${PYTHON_DIR}/korvandel.py share/doc/python3-korvandel/changelog${GZ_SUFFIX}
       share/doc/python3-korvandel/copyright)
endif()
# The targets file has one companion per build type, named after it.
list(FILTER installed EXCLUDE REGEX "^${LIBDIR}/cmake/korvandel/korvandel-targets-[a-z]+\\.cmake$")
list(SORT expected)
if(NOT installed STREQUAL expected)
  string(REPLACE ";" "\n  " got "${installed}")
  string(REPLACE ";" "\n  " want "${expected}")
  message(FATAL_ERROR "installed files:\n  ${got}\nexpected:\n  ${want}")
endif()
file(GLOB per_config ${prefix}/${LIBDIR}/cmake/korvandel/korvandel-targets-*.cmake)
if(NOT per_config)
  message(FATAL_ERROR "no per-build-type targets file in ${prefix}/${LIBDIR}/cmake/korvandel")
endif()
# The soname's link is the one the runtime loader follows, the plain name the
# linker's.
foreach(link libkorvandel.so.2 libkorvandel.so)
  if(NOT IS_SYMLINK ${prefix}/${LIBDIR}/${link})
    message(FATAL_ERROR "${prefix}/${LIBDIR}/${link} is not a symbolic link")
  endif()
endforeach()

# The Python module imports from the prefix alone and finds the prefix's
# library, with no variable pointing at it. A sanitizer build's library
# cannot be loaded into an interpreter built without that runtime.
if(NOT PYTHON_DIR)
  message("python3 was not found when the build was configured: no Python module installed")
elseif(SANITIZERS)
  message("a sanitizer build: the installed Python module is not imported")
else()
  run_checked(COMMAND ${CMAKE_COMMAND} -E env --unset=KORVANDEL_LIBRARY
                      PYTHONPATH=${prefix}/${PYTHON_DIR} PYTHONDONTWRITEBYTECODE=1
                      ${PYTHON} -c "import korvandel
data = b'installed module ' * 1000
assert korvandel.decompress(korvandel.compress(data, checked=True)) == data
print(korvandel.__file__, korvandel.library_path())"
              WORKING_DIRECTORY ${WORK_DIR})
  expect_contains("${run_output}"
                  "${prefix}/${PYTHON_DIR}/korvandel.py ${prefix}/${LIBDIR}/libkorvandel.so.2"
                  "the installed module and the library it loaded")
endif()

check_manual_page(${prefix}/share/man/man1/Korvandel.1${GZ_SUFFIX} "compress or expand a file")
check_manual_page(${prefix}/share/man/man1/korv.1${GZ_SUFFIX} "compress or expand files")
check_korv_completion(${prefix}/share/bash-completion/completions/korv)
check_korv_magic(${prefix}/bin/korv ${prefix}/share/korvandel/korvandel.magic ${WORK_DIR})

# The example, built with find_package against nothing but the prefix.
set(example_build ${WORK_DIR}/example-cmake)
set(build_type_arg "")
if(CONFIG)
  set(build_type_arg -DCMAKE_BUILD_TYPE=${CONFIG})
endif()
run_checked(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${example_build}
                    -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
                    -DCMAKE_C_COMPILER=${C_COMPILER} ${build_type_arg}
                    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run_checked(COMMAND ${CMAKE_COMMAND} --build ${example_build} ${config_args})
file(GLOB_RECURSE example_binary ${example_build}/round_trip ${example_build}/*/round_trip)
list(GET example_binary 0 example_binary)

# Its built-in text, then the tool's sample file: the library's stream must be
# the tool's file byte for byte.
run_checked(COMMAND ${example_binary})
expect_contains("${run_output}" "identical" "example round trip of its built-in text")
expect_linked(${example_binary} FALSE)

# The C++ program on the shared library: the face is inline over the C
# calls, so all the program takes from the library is C names.
file(GLOB_RECURSE shared_cxx_binary ${example_build}/round_trip_shared
     ${example_build}/*/round_trip_shared)
list(GET shared_cxx_binary 0 shared_cxx_binary)
expect_linked(${shared_cxx_binary} TRUE)
expect_only_c_names_imported(${shared_cxx_binary})

set(run ${WORK_DIR}/run)
check_tool_round_trip(${prefix}/bin/Korvandel ${run})
check_korv_round_trip(${prefix}/bin/korv ${run})
check_korv_names(${prefix}/bin ${prefix}/share/man/man1 "${GZ_SUFFIX}" ${run})
run_checked(COMMAND ${example_binary} ${run}/sample.txt ${run}/library.Korvandel)
expect_contains("${run_output}" "identical" "example round trip of the sample file")
expect_same_files(${run}/sample.txt.Korvandel ${run}/library.Korvandel)
run_checked(COMMAND ${shared_cxx_binary} ${run}/sample.txt ${run}/library_shared.Korvandel)
expect_contains("${run_output}" "identical" "shared example round trip of the sample file")
expect_same_files(${run}/sample.txt.Korvandel ${run}/library_shared.Korvandel)

# The C example from the same build, shared and static, on the sample and a
# few corpus files.
set(round_trip_files ${run}/sample.txt)
if(IS_DIRECTORY "${CORPUS_DIR}")
  file(GLOB_RECURSE corpus_files ${CORPUS_DIR}/*)
  list(SORT corpus_files)
  list(APPEND round_trip_files ${corpus_files})
else()
  message("the corpus is absent from '${CORPUS_DIR}': the C round trips take the sample file only")
endif()
list(SUBLIST round_trip_files 0 4 few_files)
foreach(kind shared static)
  file(GLOB_RECURSE c_binary ${example_build}/c_round_trip_${kind}
       ${example_build}/*/c_round_trip_${kind})
  list(GET c_binary 0 c_binary)
  if(kind STREQUAL shared)
    expect_linked(${c_binary} TRUE)
  else()
    expect_linked(${c_binary} FALSE)
  endif()
  check_c_round_trips(${c_binary} "${few_files}")
endforeach()

# find_package under the project's other spelling finds the same package,
# whose targets have lower-case names too, as a build of the source tree
# inside another project has them.
file(WRITE ${WORK_DIR}/capitalized/CMakeLists.txt
     "cmake_minimum_required(VERSION 3.20)\n"
     "project(Capitalized LANGUAGES C)\n"
     "find_package(Korvandel ${VERSION} CONFIG REQUIRED)\n"
     "add_executable(c_round_trip ${SOURCE_DIR}/examples/c_round_trip.c)\n"
     "target_link_libraries(c_round_trip PRIVATE korvandel::korvandel)\n")
run_checked(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/capitalized -B ${WORK_DIR}/capitalized/build
                    -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER} ${build_type_arg}
                    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run_checked(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/capitalized/build ${config_args})
file(GLOB_RECURSE capitalized_binary ${WORK_DIR}/capitalized/build/c_round_trip
     ${WORK_DIR}/capitalized/build/*/c_round_trip)
list(GET capitalized_binary 0 capitalized_binary)
expect_linked(${capitalized_binary} TRUE)
check_c_round_trips(${capitalized_binary} ${run}/sample.txt)

# The streaming example through standard input and output: block-wise
# compression writes the tool's file, and the incremental decoder expands it.
file(GLOB_RECURSE pipe_binary ${example_build}/pipe_codec ${example_build}/*/pipe_codec)
list(GET pipe_binary 0 pipe_binary)
foreach(step "compress;sample.txt;piped.Korvandel" "decompress;piped.Korvandel;piped.txt")
  list(GET step 0 mode)
  list(GET step 1 from)
  list(GET step 2 to)
  execute_process(COMMAND ${pipe_binary} ${mode} INPUT_FILE ${run}/${from}
                  OUTPUT_FILE ${run}/${to} RESULT_VARIABLE code ERROR_VARIABLE err)
  if(code)
    message(FATAL_ERROR "pipe_codec ${mode} exited with ${code}: ${err}")
  endif()
endforeach()
expect_same_files(${run}/sample.txt.Korvandel ${run}/piped.Korvandel)
expect_same_files(${run}/sample.txt ${run}/piped.txt)

# The same program built by hand from the pkg-config file.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/${LIBDIR}/pkgconfig)
  run_checked(COMMAND ${PKG_CONFIG} --modversion korvandel)
  string(STRIP "${run_output}" pc_version)
  if(NOT pc_version STREQUAL VERSION)
    message(FATAL_ERROR "pkg-config reports version ${pc_version}, the project is ${VERSION}")
  endif()
  run_checked(COMMAND ${PKG_CONFIG} --cflags --libs korvandel)
  string(STRIP "${run_output}" pc_flags)
  separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
  # korvandel.pc links the shared library; the prefix is no folder the
  # loader searches, so the programs carry it.
  set(rpath -Wl,-rpath,${prefix}/${LIBDIR})
  set(pc_binary ${WORK_DIR}/round_trip_pkg_config)
  run_checked(COMMAND ${CXX_COMPILER} -std=c++17 ${SOURCE_DIR}/examples/round_trip.cpp
                      -o ${pc_binary} ${pc_flags} ${rpath})
  run_checked(COMMAND ${pc_binary} ${run}/sample.txt ${run}/pkg_config.Korvandel)
  expect_same_files(${run}/sample.txt.Korvandel ${run}/pkg_config.Korvandel)
  expect_linked(${pc_binary} TRUE)
  expect_only_c_names_imported(${pc_binary})

  # A C11 program with every warning an error, the installed header its only
  # one of the library's, against the shared library (korvandel.pc) and the
  # archive (korvandel-static.pc): each round-trips every corpus file, its
  # streams the tool's.
  run_checked(COMMAND ${PKG_CONFIG} --cflags --libs korvandel-static)
  string(STRIP "${run_output}" pc_static_flags)
  separate_arguments(pc_static_flags UNIX_COMMAND "${pc_static_flags}")
  set(c_flags -std=c11 -Wall -Wextra -Werror)
  set(c_shared ${WORK_DIR}/c_round_trip_pkg_config_shared)
  set(c_static ${WORK_DIR}/c_round_trip_pkg_config_static)
  run_checked(COMMAND ${C_COMPILER} ${c_flags} ${SOURCE_DIR}/examples/c_round_trip.c
                      -o ${c_shared} ${pc_flags} ${rpath})
  run_checked(COMMAND ${C_COMPILER} ${c_flags} ${SOURCE_DIR}/examples/c_round_trip.c
                      -o ${c_static} ${pc_static_flags})
  expect_linked(${c_shared} TRUE)
  expect_linked(${c_static} FALSE)
  foreach(binary ${c_shared} ${c_static})
    check_c_round_trips(${binary} "${round_trip_files}")
  endforeach()

  # The C++17 program through korvandel.hpp against the archive as well.
  set(pc_static_binary ${WORK_DIR}/round_trip_pkg_config_static)
  run_checked(COMMAND ${CXX_COMPILER} -std=c++17 -Wall -Wextra -Werror
                      ${SOURCE_DIR}/examples/round_trip.cpp -o ${pc_static_binary}
                      ${pc_static_flags})
  expect_linked(${pc_static_binary} FALSE)
  run_checked(COMMAND ${pc_static_binary} ${run}/sample.txt ${run}/pkg_config_static.Korvandel)
  expect_same_files(${run}/sample.txt.Korvandel ${run}/pkg_config_static.Korvandel)
else()
  message(STATUS "pkg-config not found: the builds through korvandel.pc are not checked")
endif()

# The public header needs nothing but itself and the standard library, not
# even C++20: a translation unit that includes it alone compiles as C++17,
# and as C99.
file(WRITE ${WORK_DIR}/header_alone.cpp
     "#include <korvandel/korvandel.hpp>\n"
     "static_assert(korvandel::compress_bound(7) == 8);\n"
     "static_assert(korvandel::compress_bound(8) == 10);\n")
run_checked(COMMAND ${CXX_COMPILER} -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only
                    -I${prefix}/include ${WORK_DIR}/header_alone.cpp)
file(WRITE ${WORK_DIR}/header_alone.c
     "#include <korvandel/korvandel.h>\n"
     "static const korvandel_compress_options options = KORVANDEL_COMPRESS_OPTIONS_INIT;\n"
     "size_t header_alone(void) { return options.struct_size + KORVANDEL_COMPRESS_BOUND(8); }\n")
run_checked(COMMAND ${C_COMPILER} -std=c99 -Wall -Wextra -Wpedantic -Werror -fsyntax-only
                    -I${prefix}/include ${WORK_DIR}/header_alone.c)
# The C header alone from C++ too: it is the one contract, usable there.
file(WRITE ${WORK_DIR}/c_header_alone.cpp
     "#include <korvandel/korvandel.h>\n"
     "static_assert(KORVANDEL_COMPRESS_BOUND(8) == 10);\n")
run_checked(COMMAND ${CXX_COMPILER} -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only
                    -I${prefix}/include ${WORK_DIR}/c_header_alone.cpp)
