# What `cmake --install` puts into a prefix, and what `cpack -G DEB` packs.
#
#   component tool:        bin/Korvandel, bin/korv, share/man/man1/Korvandel.1.gz,
#                          share/man/man1/korv.1.gz,
#                          share/bash-completion/completions/korv,
#                          bin/unkorv and bin/korvcat (links to korv) with
#                          links to its page and completion, bin/korvless and bin/korvgrep
#                          (scripts over korvcat) with their pages,
#                          share/korvandel/korvandel.magic (for file(1)),
#                          share/doc/korvandel/{copyright,changelog.gz}
#   component runtime:     lib/libkorvandel.so.2 (the soname, a link to
#                          lib/libkorvandel.so.2.5.0),
#                          share/doc/libkorvandel2/{copyright,changelog.gz}
#   component development: lib/libkorvandel.a, lib/libkorvandel.so (a link for
#                          the linker), include/korvandel/korvandel.h,
#                          lib/cmake/korvandel/ (find_package(korvandel CONFIG)
#                          or find_package(Korvandel CONFIG) gives
#                          Korvandel::korvandel, the shared library, and
#                          Korvandel::korvandel_static, also named
#                          Korvandel::codec, the archive),
#                          lib/pkgconfig/korvandel.pc (shared; --static adds
#                          what the archive needs), lib/pkgconfig/korvandel-static.pc
#                          (the archive), share/doc/korvandel-dev/{copyright,changelog.gz}
#   component python:      the Python module korvandel.py in the prefix's
#                          site-packages (KORVANDEL_PYTHON_DIR, asked of the
#                          python3 CMake finds; none without one), beside
#                          share/doc/python3-korvandel/{copyright,changelog.gz}
#   component python_deb:  the same module in lib/python3/dist-packages, where
#                          Debian's python3 looks, for the package alone
#
# A prefix gets the same files as the packages, so what Debian asks of a
# package (compressed manual pages, the licence beside every copy) holds for
# any install; without gzip the pages and changelog go in uncompressed.
#
# The codec's internal headers stay in the source tree: the installed header
# stands alone.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KORVANDEL_LIBRARY_NAME korvandel)
# One lower-case folder and korvandel-config.cmake: find_package matches the
# folder in any case and looks for <lower-case name>-config.cmake, so both
# find_package(korvandel) and find_package(Korvandel) find it.
set(KORVANDEL_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/korvandel)

# Installed as libkorvandel.a (src/codec/CMakeLists.txt names the files) and
# imported as Korvandel::codec, the same name the build tree's alias gives
# it, and as Korvandel::korvandel_static; the shared library as
# libkorvandel.so.2 (soname), imported as Korvandel::korvandel.
set_target_properties(korvandel_codec PROPERTIES EXPORT_NAME codec)
set_target_properties(korvandel_shared PROPERTIES EXPORT_NAME korvandel)

# A sanitizer build compiles the library with instrumentation, which its users
# must link the runtime for; the installed target and the pkg-config file say so.
set(KORVANDEL_PC_EXTRA_LIBS "")
if(KORVANDEL_SANITIZERS)
  foreach(library korvandel_codec korvandel_shared)
    target_link_options(${library} INTERFACE
                        $<INSTALL_INTERFACE:-fsanitize=${KORVANDEL_SANITIZERS}>)
  endforeach()
  string(APPEND KORVANDEL_PC_EXTRA_LIBS " -fsanitize=${KORVANDEL_SANITIZERS}")
endif()

set(KORVANDEL_MAINTAINER "Korvandel developers <korvandel@example.org>")
set(KORVANDEL_TOOL_PACKAGE korvandel)
set(KORVANDEL_DEV_PACKAGE korvandel-dev)
# Debian names a shared library's package after its soname.
set(KORVANDEL_RUNTIME_PACKAGE libkorvandel${KORVANDEL_SOVERSION})
set(KORVANDEL_PYTHON_PACKAGE python3-korvandel)

# The packaged changelog is Debian's format, whose newest entry names the
# version: a release that forgets it would ship a package that contradicts itself.
set(KORVANDEL_CHANGELOG ${CMAKE_CURRENT_LIST_DIR}/debian/changelog)
file(STRINGS ${KORVANDEL_CHANGELOG} KORVANDEL_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT KORVANDEL_CHANGELOG_TOP MATCHES "^${KORVANDEL_TOOL_PACKAGE} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "${KORVANDEL_CHANGELOG} begins with '${KORVANDEL_CHANGELOG_TOP}', "
                      "the project is ${PROJECT_VERSION}")
endif()

# The copyright file in Debian's machine-readable form, written from LICENSE so
# the two cannot drift: the holder from its copyright line, the terms indented
# one space, an empty line as " .". DEP-5 calls this licence Expat, since "MIT"
# names several.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE KORVANDEL_LICENSE)
if(NOT KORVANDEL_LICENSE MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(Permission .*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: no 'Copyright (c) ...' line followed by the permission text")
endif()
set(KORVANDEL_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" KORVANDEL_LICENSE_TEXT "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " KORVANDEL_LICENSE_TEXT " ${KORVANDEL_LICENSE_TEXT}")
set(KORVANDEL_PACKAGED_DIR ${PROJECT_BINARY_DIR}/packaged)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE
                                                               ${KORVANDEL_CHANGELOG})
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${KORVANDEL_PACKAGED_DIR}/copyright
               @ONLY)

# Manual pages and the changelog compressed in the build, as `gzip -9n`.
find_program(KORVANDEL_GZIP gzip)
set(KORVANDEL_GZ_SUFFIX "")
if(KORVANDEL_GZIP)
  set(KORVANDEL_GZ_SUFFIX .gz)
else()
  message(STATUS "gzip not found: manual pages and changelog are installed uncompressed")
endif()
set(KORVANDEL_PACKAGED_FILES "")
foreach(source ${PROJECT_SOURCE_DIR}/man/Korvandel.1 ${KORVANDEL_GENERATED_DIR}/korv.1
        ${PROJECT_SOURCE_DIR}/man/korvless.1 ${PROJECT_SOURCE_DIR}/man/korvgrep.1
        ${KORVANDEL_CHANGELOG})
  get_filename_component(name ${source} NAME)
  set(packaged ${KORVANDEL_PACKAGED_DIR}/${name}${KORVANDEL_GZ_SUFFIX})
  if(KORVANDEL_GZIP)
    add_custom_command(OUTPUT ${packaged}
                       COMMAND ${CMAKE_COMMAND} -DGZIP=${KORVANDEL_GZIP} -DIN=${source}
                               -DOUT=${packaged} -P ${CMAKE_CURRENT_LIST_DIR}/gzip_file.cmake
                       DEPENDS ${source} ${CMAKE_CURRENT_LIST_DIR}/gzip_file.cmake
                       COMMENT "Compressing ${name}" VERBATIM)
  else()
    configure_file(${source} ${packaged} COPYONLY)
  endif()
  list(APPEND KORVANDEL_PACKAGED_FILES ${packaged})
endforeach()
add_custom_target(korvandel_packaged_files ALL DEPENDS ${KORVANDEL_PACKAGED_FILES})

# The programs and what comes with them, when they are built.
if(KORVANDEL_BUILD_PROGRAMS)
  foreach(program Korvandel korv)
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  endforeach()
  install(FILES ${KORVANDEL_PACKAGED_DIR}/Korvandel.1${KORVANDEL_GZ_SUFFIX}
                ${KORVANDEL_PACKAGED_DIR}/korv.1${KORVANDEL_GZ_SUFFIX}
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
  install(FILES ${KORVANDEL_GENERATED_DIR}/korv.bash
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME korv
          COMPONENT tool)
  # The magic(5) entry that lets file(1) name checked streams, for `file -m`
  # or /etc/magic: Debian's file reads no other package's entries.
  install(FILES ${PROJECT_SOURCE_DIR}/magic/korvandel.magic
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/korvandel COMPONENT tool)

  # korv's other names, which it tells apart by the name it runs under (unkorv
  # expands, korvcat expands to standard output), as relative links beside it,
  # with links to its manual page; and korvless and korvgrep, scripts over
  # korvcat, with pages of their own. An install copies a link as a link.
  foreach(alias unkorv korvcat)
    file(CREATE_LINK korv ${KORVANDEL_PACKAGED_DIR}/${alias} SYMBOLIC)
    file(CREATE_LINK korv.1${KORVANDEL_GZ_SUFFIX}
         ${KORVANDEL_PACKAGED_DIR}/${alias}.1${KORVANDEL_GZ_SUFFIX} SYMBOLIC)
    install(PROGRAMS ${KORVANDEL_PACKAGED_DIR}/${alias} DESTINATION ${CMAKE_INSTALL_BINDIR}
            COMPONENT tool)
    install(FILES ${KORVANDEL_PACKAGED_DIR}/${alias}.1${KORVANDEL_GZ_SUFFIX}
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
    # bash-completion loads a command's completion from a file of its name.
    file(MAKE_DIRECTORY ${KORVANDEL_PACKAGED_DIR}/completions)
    file(CREATE_LINK korv ${KORVANDEL_PACKAGED_DIR}/completions/${alias} SYMBOLIC)
    install(FILES ${KORVANDEL_PACKAGED_DIR}/completions/${alias}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT tool)
  endforeach()
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/shell/korvless ${PROJECT_SOURCE_DIR}/shell/korvgrep
          DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  install(FILES ${KORVANDEL_PACKAGED_DIR}/korvless.1${KORVANDEL_GZ_SUFFIX}
                ${KORVANDEL_PACKAGED_DIR}/korvgrep.1${KORVANDEL_GZ_SUFFIX}
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
endif()

# The Python module. Its version is the project's: pip reads it from the
# module, which a release must not forget.
file(STRINGS ${PROJECT_SOURCE_DIR}/python/korvandel.py KORVANDEL_PYTHON_VERSION_LINE
     REGEX "^__version__ = ")
if(NOT KORVANDEL_PYTHON_VERSION_LINE STREQUAL "__version__ = \"${PROJECT_VERSION}\"")
  message(FATAL_ERROR "python/korvandel.py has '${KORVANDEL_PYTHON_VERSION_LINE}', "
                      "the project is ${PROJECT_VERSION}")
endif()
# A prefix gets it where the prefix's Python looks for modules: the
# interpreter CMake finds tells its folder below a prefix (Debian's own
# Python: lib/pythonX.Y/dist-packages, as /usr/local has it). The Debian
# package puts it where Debian's python3 finds packaged modules, whatever the
# build's interpreter, from a component of its own that only cpack installs.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND AND NOT DEFINED KORVANDEL_PYTHON_DIR)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} -c "import sys, sysconfig
version = '%d.%d' % sys.version_info[:2]
if 'deb_system' in sysconfig.get_scheme_names():
    print('lib/python%s/dist-packages' % version)
else:
    path = sysconfig.get_path('purelib', 'posix_prefix', vars={'base': '/@', 'platbase': '/@'})
    print(path[3:] if path.startswith('/@/') else 'lib/python%s/site-packages' % version)"
    OUTPUT_VARIABLE found_python_dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE code)
  if(code EQUAL 0 AND found_python_dir)
    set(KORVANDEL_PYTHON_DIR ${found_python_dir} CACHE STRING
        "Where the Python module goes, below the install prefix")
  endif()
endif()
if(KORVANDEL_PYTHON_DIR)
  install(FILES ${PROJECT_SOURCE_DIR}/python/korvandel.py DESTINATION ${KORVANDEL_PYTHON_DIR}
          COMPONENT python)
else()
  message(STATUS "python3 not found: the Python module is not installed")
  install(CODE "message(STATUS \"Not installing the Python module: no python3 was found \"
                            \"when the build was configured\")" COMPONENT python)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/python/korvandel.py DESTINATION lib/python3/dist-packages
        COMPONENT python_deb EXCLUDE_FROM_ALL)

# Each package carries the licence and the changelog in its own doc folder.
set(KORVANDEL_COMPONENTS runtime development python_deb)
if(KORVANDEL_BUILD_PROGRAMS)
  list(PREPEND KORVANDEL_COMPONENTS tool)
endif()
foreach(component ${KORVANDEL_COMPONENTS} python)
  if(component STREQUAL tool)
    set(package ${KORVANDEL_TOOL_PACKAGE})
  elseif(component STREQUAL runtime)
    set(package ${KORVANDEL_RUNTIME_PACKAGE})
  elseif(component STREQUAL development)
    set(package ${KORVANDEL_DEV_PACKAGE})
  else()
    set(package ${KORVANDEL_PYTHON_PACKAGE})
  endif()
  set(only "")
  if(component STREQUAL python_deb)
    set(only EXCLUDE_FROM_ALL)
  elseif(component STREQUAL python AND NOT KORVANDEL_PYTHON_DIR)
    continue()
  endif()
  install(FILES ${KORVANDEL_PACKAGED_DIR}/copyright
                ${KORVANDEL_PACKAGED_DIR}/changelog${KORVANDEL_GZ_SUFFIX}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component}
          ${only})
endforeach()

install(TARGETS korvandel_codec korvandel_shared EXPORT KorvandelTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
                NAMELINK_COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/korvandel/korvandel.h
              ${PROJECT_SOURCE_DIR}/include/korvandel/korvandel.hpp
              ${PROJECT_SOURCE_DIR}/include/korvandel/korvandel_types.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korvandel COMPONENT development)
install(EXPORT KorvandelTargets NAMESPACE Korvandel:: DESTINATION ${KORVANDEL_PACKAGE_DIR}
        FILE korvandel-targets.cmake COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/korvandel-config.cmake.in
                              ${PROJECT_BINARY_DIR}/korvandel-config.cmake
                              INSTALL_DESTINATION ${KORVANDEL_PACKAGE_DIR})
# Libraries of another pointer width cannot be linked, whatever their version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/korvandel-config-version.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/korvandel-config.cmake
              ${PROJECT_BINARY_DIR}/korvandel-config-version.cmake
        DESTINATION ${KORVANDEL_PACKAGE_DIR} COMPONENT development)

# The .pc file finds its prefix from its own place, so it stays right for
# `cmake --install --prefix` into any folder, not only the configured one.
file(RELATIVE_PATH KORVANDEL_PC_PREFIX_FROM_PCFILEDIR
     /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" KORVANDEL_PC_PREFIX_FROM_PCFILEDIR
       "${KORVANDEL_PC_PREFIX_FROM_PCFILEDIR}")
# korvandel.pc links the shared library, and with --static what the archive
# needs besides; korvandel-static.pc names the archive itself, for a program
# that must not depend on the shared one.
foreach(pc korvandel korvandel-static)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT development)
endforeach()

# Built into another project, Korvandel leaves the packaging to it: CPack
# takes the settings of one project per build, which would be Korvandel's.
if(NOT KORVANDEL_TOP_LEVEL)
  return()
endif()

# Debian packages, one per component: korvandel (both programs, their manual
# pages, korv's completion), libkorvandel2 (the shared library) and
# korvandel-dev (both libraries' development files, header, CMake package,
# pkg-config files). The project makes its own packages, so the version is
# native (no Debian revision) and the changelog is changelog.gz.
set(CPACK_PACKAGE_NAME ${KORVANDEL_TOOL_PACKAGE})
set(CPACK_PACKAGE_VENDOR "Korvandel developers")
set(CPACK_PACKAGE_CONTACT ${KORVANDEL_MAINTAINER})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Each package's description below begins with its own synopsis; an empty
# summary keeps CPack from putting the project's one line in front of both.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_COMPONENTS_ALL ${KORVANDEL_COMPONENTS})
set(CPACK_COMPONENT_TOOL_DISPLAY_NAME "Korvandel command-line programs")
string(CONCAT CPACK_COMPONENT_TOOL_DESCRIPTION
       "file compressor with a stream shaped for decoding speed\n"
       "Korvandel compresses a file into NAME.Korvandel and expands NAME.Korvandel\n"
       "back into NAME. Compression is slow and exhaustive; decompression moves\n"
       "8 bytes per token and is fast.\n"
       ".\n"
       "korv reads and writes the same streams with the habits of gzip: pipes,\n"
       "several files in one call, a test mode, threads and exit statuses that\n"
       "scripts can trust.")
set(CPACK_COMPONENT_RUNTIME_DISPLAY_NAME "Korvandel shared library")
string(CONCAT CPACK_COMPONENT_RUNTIME_DESCRIPTION
       "compression library with a stream shaped for decoding speed\n"
       "libkorvandel compresses and safely decompresses Korvandel streams: whole\n"
       "buffers in memory, streams pushed through in pieces, and many small\n"
       "messages through a compressor object that keeps its memory and threads.\n"
       "It has a C interface, for programs in C and bindings of other languages,\n"
       "and a C++ one.")
set(CPACK_COMPONENT_DEVELOPMENT_DISPLAY_NAME "Korvandel library development files")
string(CONCAT CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
       "C and C++ library and header for Korvandel streams (development)\n"
       "Compression and safe decompression of memory buffers, a compressor object\n"
       "for many small messages, push-style streaming compression, block-wise and\n"
       "threaded compression between a reader and a writer, and an incremental\n"
       "decoder for streams in pieces. The header, the link to the shared library,\n"
       "the static archive, a CMake package (Korvandel::korvandel,\n"
       "Korvandel::korvandel_static) and pkg-config files.")

set(CPACK_COMPONENT_PYTHON_DEB_DISPLAY_NAME "Korvandel Python module")
string(CONCAT CPACK_COMPONENT_PYTHON_DEB_DESCRIPTION
       "Python module for Korvandel streams\n"
       "The korvandel module compresses and safely decompresses Korvandel streams\n"
       "from Python over libkorvandel: one-shot calls, incremental compressor and\n"
       "decompressor objects in the shape of the standard library's codecs, and\n"
       "files in the shape of gzip.open, read and written in bounded memory, with\n"
       "checked streams verified block by block.")

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KORVANDEL_MAINTAINER})
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${KORVANDEL_TOOL_PACKAGE})
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${KORVANDEL_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${KORVANDEL_DEV_PACKAGE})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PYTHON_DEB_PACKAGE_NAME ${KORVANDEL_PYTHON_PACKAGE})
set(CPACK_DEBIAN_PYTHON_DEB_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_DEB_PACKAGE_ARCHITECTURE all)
# The module loads the library of the very same build by its soname.
set(CPACK_DEBIAN_PYTHON_DEB_PACKAGE_DEPENDS
    "${KORVANDEL_RUNTIME_PACKAGE} (= ${PROJECT_VERSION}), python3 (>= 3.8)")
# The library's checks are xxHash's XXH3, compiled into it from the headers of
# Debian's libxxhash-dev at build time: neither package depends on xxHash.
# The development files link the library of the very same build.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${KORVANDEL_RUNTIME_PACKAGE} (= ${PROJECT_VERSION})")
# The runtime package's control files: shlibs says which package provides
# the soname, so that programs built against it depend on this version or a
# later one, and a trigger has ldconfig update its cache. CPack's own means
# (GENERATE_SHLIBS, SHLIBDEPS) would also put ldconfig calls into maintainer
# scripts, which Debian replaced by that trigger; so the package's
# dependencies come from dpkg-shlibdeps run on the built library when cpack
# starts (korvandel_runtime_depends.cmake).
file(WRITE ${KORVANDEL_PACKAGED_DIR}/shlibs
     "libkorvandel ${KORVANDEL_SOVERSION} ${KORVANDEL_RUNTIME_PACKAGE} (>= ${PROJECT_VERSION})\n")
file(WRITE ${KORVANDEL_PACKAGED_DIR}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${KORVANDEL_PACKAGED_DIR}/shlibs
                                               ${KORVANDEL_PACKAGED_DIR}/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
if(NOT CMAKE_CONFIGURATION_TYPES)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/korvandel_cpack_project.cmake
       CONTENT "set(KORVANDEL_SHARED_LIBRARY \"$<TARGET_FILE:korvandel_shared>\")
set(KORVANDEL_SHLIBDEPS_DIR \"${KORVANDEL_PACKAGED_DIR}/shlibdeps\")
include(\"${CMAKE_CURRENT_LIST_DIR}/debian/korvandel_runtime_depends.cmake\")
")
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/korvandel_cpack_project.cmake)
endif()
# dpkg-shlibdeps comes with dpkg-dev, which a machine set up only to build may
# lack, and CPack finds the binaries to give it with file(1), which dpkg-dev
# does not pull in; without either the tool declares the C and C++ runtimes
# it links by hand.
find_program(KORVANDEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(KORVANDEL_FILE_COMMAND file)
if(KORVANDEL_DPKG_SHLIBDEPS AND KORVANDEL_FILE_COMMAND)
  set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

include(CPack)
