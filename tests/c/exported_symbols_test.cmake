# Holds the shared library to its interface: its soname is libkorvandel.so.2,
# and `nm -D --defined-only` lists exactly the header's C functions (every
# KORVANDEL_API declaration) and nothing else: no C++ name, neither of the
# face's namespace korvandel nor an internal of the codec (decode_buffer,
# encode_parallel, ...) or of the standard library.
#
# The C functions are also held to the committed list (-DSYMBOLS,
# c_symbols.txt): a function a caller built against an older header links
# to may not disappear, and a new one is listed with the version adding it.
#
# Needs -DLIBRARY (the shared library) -DHEADER (korvandel.h) -DSYMBOLS.
find_program(NM nm)
find_program(CXXFILT c++filt)
find_program(READELF readelf)
if(NOT NM OR NOT CXXFILT OR NOT READELF)
  message("SKIPPED: nm, c++filt or readelf not found (binutils), so the exported symbols "
          "were not checked")
  return()
endif()

execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE code)
if(code OR NOT dynamic MATCHES "Library soname: \\[libkorvandel\\.so\\.2\\]")
  message(FATAL_ERROR "${LIBRARY} has no soname libkorvandel.so.2:\n${dynamic}")
endif()

execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE code)
if(code)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
# One name a line, the symbol version dropped; the version node itself is
# no symbol of the interface.
string(REGEX REPLACE "@+[A-Z_0-9]+" "" listing "${listing}")
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(exported "")
foreach(line ${lines})
  string(REGEX REPLACE " .*" "" name "${line}")
  if(NOT name STREQUAL "KORVANDEL_1")
    list(APPEND exported ${name})
  endif()
endforeach()

# What the header declares: the C functions marked for export. The header
# is C only; the C++ face (korvandel.hpp) is inline and exports nothing.
file(READ ${HEADER} header)
string(REGEX MATCHALL "KORVANDEL_API[^;(]*\\(" c_declarations "${header}")
set(c_functions "")
foreach(declaration ${c_declarations})
  string(REGEX MATCH "korvandel_[a-z0-9_]+ *\\($" name "${declaration}")
  string(REGEX REPLACE " *\\($" "" name "${name}")
  list(APPEND c_functions ${name})
endforeach()
list(LENGTH c_functions c_count)
if(c_count LESS 20)
  message(FATAL_ERROR "found only ${c_count} C functions in ${HEADER}")
endif()

# Every exported name is a C function of the header: a C++ name (of
# namespace korvandel, the codec's internals or the standard library) is
# wrong whatever it is.
set(wrong "")
set(c_found "")
foreach(symbol ${exported})
  if(symbol MATCHES "^korvandel_")
    list(FIND c_functions ${symbol} at)
    if(at EQUAL -1)
      list(APPEND wrong "${symbol} (not in the header)")
    endif()
    list(APPEND c_found ${symbol})
    continue()
  endif()
  execute_process(COMMAND ${CXXFILT} ${symbol} OUTPUT_VARIABLE demangled
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND wrong "${demangled} (no C name of the interface)")
endforeach()
foreach(function ${c_functions})
  list(FIND c_found ${function} at)
  if(at EQUAL -1)
    list(APPEND wrong "${function} (declared, not exported)")
  endif()
endforeach()
file(STRINGS ${SYMBOLS} listed_lines REGEX "^korvandel_")
set(listed "")
foreach(line ${listed_lines})
  string(REGEX REPLACE " .*" "" name "${line}")
  list(APPEND listed ${name})
  list(FIND c_found ${name} at)
  if(at EQUAL -1)
    list(APPEND wrong "${name} (listed in ${SYMBOLS}, no longer exported)")
  endif()
endforeach()
foreach(function ${c_found})
  list(FIND listed ${function} at)
  if(at EQUAL -1)
    list(APPEND wrong "${function} (exported, not listed in ${SYMBOLS} with its version)")
  endif()
endforeach()
if(wrong)
  string(REPLACE ";" "\n  " wrong "${wrong}")
  message(FATAL_ERROR "${LIBRARY} exports what it should not, or lacks what it should:\n  ${wrong}")
endif()
list(LENGTH exported count)
message("${count} exported symbols, all of the public interface")
