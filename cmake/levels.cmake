# The compression levels are defined in one place, the public header's
# KORVANDEL_MIN_LEVEL, KORVANDEL_EXACT_LEVEL, KORVANDEL_DEFAULT_LEVEL and
# KORVANDEL_MAX_LEVEL, which the library and its callers compile against.
# korv's manual page and bash completion are written here from the same
# lines, as the project's version is read from that header, so that neither
# names a level the library does not have.
set(KORVANDEL_LEVELS_HEADER ${PROJECT_SOURCE_DIR}/include/korvandel/korvandel.h)
file(STRINGS ${KORVANDEL_LEVELS_HEADER} KORVANDEL_LEVEL_LINES
     REGEX "^#define KORVANDEL_(MIN|EXACT|DEFAULT|MAX)_LEVEL ")
foreach(name MIN EXACT DEFAULT MAX)
  string(REGEX MATCH "#define KORVANDEL_${name}_LEVEL +\\(?(-?[0-9]+)\\)?" found
               "${KORVANDEL_LEVEL_LINES}")
  if(NOT found)
    message(FATAL_ERROR "${KORVANDEL_LEVELS_HEADER} defines no KORVANDEL_${name}_LEVEL")
  endif()
  set(KORVANDEL_${name}_LEVEL ${CMAKE_MATCH_1})
  # roff sets a minus sign as \-; a bare - may come out as a hyphen.
  string(REPLACE "-" "\\-" KORVANDEL_${name}_LEVEL_ROFF "${CMAKE_MATCH_1}")
endforeach()
# A level changed in the header writes the pages again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KORVANDEL_LEVELS_HEADER})

# Where the written files go: the install rules and the tests take them there.
set(KORVANDEL_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/man/korv.1.in ${KORVANDEL_GENERATED_DIR}/korv.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/completion/korv.bash.in ${KORVANDEL_GENERATED_DIR}/korv.bash
               @ONLY)
