# Read by cpack as its project configuration file: for the Debian packages,
# sets libkorvandel2's dependencies to what dpkg-shlibdeps finds the built
# shared library needs, as CPack would for the tool's package (and keeps the
# plain list packaging.cmake set when dpkg-shlibdeps is missing).
#
# Needs KORVANDEL_SHARED_LIBRARY (the built library) and
# KORVANDEL_SHLIBDEPS_DIR (a scratch folder).
if(NOT CPACK_GENERATOR STREQUAL "DEB" OR NOT EXISTS "${KORVANDEL_SHARED_LIBRARY}")
  return()
endif()
find_program(KORVANDEL_SHLIBDEPS dpkg-shlibdeps)
if(NOT KORVANDEL_SHLIBDEPS)
  return()
endif()
# dpkg-shlibdeps wants to stand in a source package: an empty control file
# gives it one.
file(REMOVE_RECURSE ${KORVANDEL_SHLIBDEPS_DIR})
file(MAKE_DIRECTORY ${KORVANDEL_SHLIBDEPS_DIR}/debian)
file(WRITE ${KORVANDEL_SHLIBDEPS_DIR}/debian/control "")
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${KORVANDEL_SHLIBDEPS} -O
                        ${KORVANDEL_SHARED_LIBRARY}
                WORKING_DIRECTORY ${KORVANDEL_SHLIBDEPS_DIR}
                RESULT_VARIABLE code OUTPUT_VARIABLE found ERROR_VARIABLE errors)
file(REMOVE_RECURSE ${KORVANDEL_SHLIBDEPS_DIR})
if(code EQUAL 0 AND found MATCHES "shlibs:Depends=([^\n]+)")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
else()
  message(WARNING "dpkg-shlibdeps failed on ${KORVANDEL_SHARED_LIBRARY}: ${errors}")
endif()
