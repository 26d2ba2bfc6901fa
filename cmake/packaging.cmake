# What `cmake --install` puts into a prefix, and what `cpack -G DEB` packs.
#
#   component tool:        bin/Korvandel, share/man/man1/Korvandel.1
#   component development: lib/libkorvandel.a, include/korvandel/korvandel.h,
#                          lib/cmake/Korvandel/ (find_package(Korvandel CONFIG)
#                          gives Korvandel::codec), lib/pkgconfig/korvandel.pc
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

install(TARGETS Korvandel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
install(FILES ${PROJECT_SOURCE_DIR}/man/Korvandel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT tool)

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

# Debian packages, one per component: korvandel (the tool and its manual page)
# and korvandel-dev (library, header, CMake package, pkg-config file).
set(CPACK_PACKAGE_NAME korvandel)
set(CPACK_PACKAGE_VENDOR "Korvandel developers")
set(CPACK_PACKAGE_CONTACT "Korvandel developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL tool development)
set(CPACK_COMPONENT_TOOL_DISPLAY_NAME "Korvandel command-line tool")
string(CONCAT CPACK_COMPONENT_TOOL_DESCRIPTION
       "File compressor whose LZSS-family stream is shaped for decoding speed\n"
       "Korvandel compresses a file into NAME.Korvandel and expands NAME.Korvandel\n"
       "back into NAME. Compression is slow and exhaustive; decompression moves\n"
       "8 bytes per token and is fast.")
set(CPACK_COMPONENT_DEVELOPMENT_DISPLAY_NAME "Korvandel library")
string(CONCAT CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
       "Static C++ library and header for Korvandel streams\n"
       "One-shot compression and safe decompression of memory buffers, with a CMake\n"
       "package (Korvandel::codec) and a pkg-config file.")

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Korvandel developers")
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME korvandel)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME korvandel-dev)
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
