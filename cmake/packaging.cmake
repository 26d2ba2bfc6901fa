# What `cmake --install` puts into a prefix, and what `cpack -G DEB` packs.
#
#   component tool:        bin/Korvandel, bin/korv, share/man/man1/Korvandel.1.gz,
#                          share/man/man1/korv.1.gz,
#                          share/bash-completion/completions/korv,
#                          bin/unkorv and bin/korvcat (links to korv) with
#                          links to its page and completion, bin/korvless and bin/korvgrep
#                          (scripts over korvcat) with their pages,
#                          share/doc/korvandel/{copyright,changelog.gz}
#   component development: lib/libkorvandel.a, include/korvandel/korvandel.h,
#                          lib/cmake/Korvandel/ (find_package(Korvandel CONFIG)
#                          gives Korvandel::codec), lib/pkgconfig/korvandel.pc,
#                          share/doc/korvandel-dev/{copyright,changelog.gz}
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
set(KORVANDEL_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Korvandel)

# Installed as libkorvandel.a and imported as Korvandel::codec, the same name
# the build tree's alias gives it.
set_target_properties(korvandel_codec PROPERTIES OUTPUT_NAME ${KORVANDEL_LIBRARY_NAME}
                                                 EXPORT_NAME codec)

# A sanitizer build compiles the library with instrumentation, which its users
# must link the runtime for; the installed target and the pkg-config file say so.
set(KORVANDEL_PC_EXTRA_LIBS "")
if(KORVANDEL_SANITIZERS)
  target_link_options(korvandel_codec INTERFACE
                      $<INSTALL_INTERFACE:-fsanitize=${KORVANDEL_SANITIZERS}>)
  string(APPEND KORVANDEL_PC_EXTRA_LIBS " -fsanitize=${KORVANDEL_SANITIZERS}")
endif()

set(KORVANDEL_MAINTAINER "Korvandel developers <korvandel@example.org>")
set(KORVANDEL_TOOL_PACKAGE korvandel)
set(KORVANDEL_DEV_PACKAGE korvandel-dev)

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
foreach(source ${PROJECT_SOURCE_DIR}/man/Korvandel.1 ${PROJECT_SOURCE_DIR}/man/korv.1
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

# Full RELRO: with every symbol bound at start-up, the whole table of library
# addresses turns read-only before main runs, so a stray write cannot redirect
# a library call. The binding costs a moment once, not the work itself.
include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:-z,relro,-z,now" KORVANDEL_LINKER_HAS_NOW)
foreach(program Korvandel korv)
  if(KORVANDEL_LINKER_HAS_NOW)
    target_link_options(${program} PRIVATE "LINKER:-z,relro,-z,now")
  endif()
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
endforeach()
install(FILES ${KORVANDEL_PACKAGED_DIR}/Korvandel.1${KORVANDEL_GZ_SUFFIX}
              ${KORVANDEL_PACKAGED_DIR}/korv.1${KORVANDEL_GZ_SUFFIX}
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
install(FILES ${PROJECT_SOURCE_DIR}/completion/korv.bash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME korv
        COMPONENT tool)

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

# Each package carries the licence and the changelog in its own doc folder.
foreach(component tool development)
  if(component STREQUAL tool)
    set(package ${KORVANDEL_TOOL_PACKAGE})
  else()
    set(package ${KORVANDEL_DEV_PACKAGE})
  endif()
  install(FILES ${KORVANDEL_PACKAGED_DIR}/copyright
                ${KORVANDEL_PACKAGED_DIR}/changelog${KORVANDEL_GZ_SUFFIX}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

install(TARGETS korvandel_codec EXPORT KorvandelTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/korvandel/korvandel.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korvandel COMPONENT development)
install(EXPORT KorvandelTargets NAMESPACE Korvandel:: DESTINATION ${KORVANDEL_PACKAGE_DIR}
        COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KorvandelConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/KorvandelConfig.cmake
                              INSTALL_DESTINATION ${KORVANDEL_PACKAGE_DIR})
# A static library of another pointer width cannot be linked, whatever its version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KorvandelConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KorvandelConfig.cmake
              ${PROJECT_BINARY_DIR}/KorvandelConfigVersion.cmake
        DESTINATION ${KORVANDEL_PACKAGE_DIR} COMPONENT development)

# The .pc file finds its prefix from its own place, so it stays right for
# `cmake --install --prefix` into any folder, not only the configured one.
file(RELATIVE_PATH KORVANDEL_PC_PREFIX_FROM_PCFILEDIR
     /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" KORVANDEL_PC_PREFIX_FROM_PCFILEDIR
       "${KORVANDEL_PC_PREFIX_FROM_PCFILEDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/korvandel.pc.in ${PROJECT_BINARY_DIR}/korvandel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/korvandel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)

# Debian packages, one per component: korvandel (both programs, their manual
# pages, korv's completion) and korvandel-dev (library, header, CMake package,
# pkg-config file). The project makes its own packages, so the version is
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
set(CPACK_COMPONENTS_ALL tool development)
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
set(CPACK_COMPONENT_DEVELOPMENT_DISPLAY_NAME "Korvandel library")
string(CONCAT CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
       "static C++ library and header for Korvandel streams\n"
       "Compression and safe decompression of memory buffers, block-wise and\n"
       "threaded compression between a reader and a writer, and an incremental\n"
       "decoder for streams in pieces; with a CMake package (Korvandel::codec)\n"
       "and a pkg-config file.")

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KORVANDEL_MAINTAINER})
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${KORVANDEL_TOOL_PACKAGE})
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${KORVANDEL_DEV_PACKAGE})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# dpkg-shlibdeps comes with dpkg-dev, which a machine set up only to build may
# lack; the tool then declares the C and C++ runtimes it links by hand.
find_program(KORVANDEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KORVANDEL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

include(CPack)
