# Holds the static archive to the face: the C++ face of korvandel.hpp defines
# its calls inline under the public names (korvandel::compress, ...,
# korvandel::Compressor), so the archive may define none of them, or a
# program that links it and includes the face would hold two definitions of
# one name. The library's own entry points live in korvandel::detail.
#
# Needs -DARCHIVE (libkorvandel.a) -DFACE (korvandel.hpp).
find_program(NM nm)
if(NOT NM)
  message("SKIPPED: nm not found (binutils), so the archive's names were not checked")
  return()
endif()

file(STRINGS ${FACE} face_lines REGEX "^inline [^=]*[ *]([a-z_0-9]+)\\(|^class [A-Za-z]+ ")
set(face_names "")
foreach(line ${face_lines})
  if(line MATCHES "^class ([A-Za-z]+)")
    list(APPEND face_names "${CMAKE_MATCH_1}::")
  elseif(line MATCHES "[ *]([a-z_0-9]+)\\($")
    list(APPEND face_names "${CMAKE_MATCH_1}(")
  elseif(line MATCHES "[ *]([a-z_0-9]+)\\(")
    list(APPEND face_names "${CMAKE_MATCH_1}(")
  endif()
endforeach()
list(REMOVE_DUPLICATES face_names)
list(LENGTH face_names count)
if(count LESS 30)
  message(FATAL_ERROR "found only ${count} calls in ${FACE}: ${face_names}")
endif()

execute_process(COMMAND ${NM} -C --defined-only ${ARCHIVE} OUTPUT_VARIABLE listing
                RESULT_VARIABLE code ERROR_QUIET)
if(code)
  message(FATAL_ERROR "nm failed on ${ARCHIVE}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(wrong "")
foreach(line ${lines})
  foreach(name ${face_names})
    string(FIND "${line}" " korvandel::${name}" at)
    if(NOT at EQUAL -1)
      list(APPEND wrong "${line}")
    endif()
  endforeach()
endforeach()
if(wrong)
  list(REMOVE_DUPLICATES wrong)
  string(REPLACE ";" "\n  " wrong "${wrong}")
  message(FATAL_ERROR "${ARCHIVE} defines names of the face:\n  ${wrong}")
endif()
message("${count} names of the face, none defined in ${ARCHIVE}")
