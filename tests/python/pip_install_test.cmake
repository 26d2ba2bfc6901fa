# `pip install` of python/ as its README shows it, offline with the system's
# setuptools (--no-build-isolation --no-index), into a folder of its own
# (--target): the package is built from a copy of the sources (an in-tree
# build writes beside them), and the module imported from the folder loads
# the build's library, at the project's version.
#
# Needs -DSOURCE_DIR -DWORK_DIR -DLIBRARY (the shared library) -DVERSION and
# -DPYTHONS (interpreters to try in order: the first with pip, setuptools and
# wheel runs the test).
set(python "")
foreach(candidate ${PYTHONS})
  if(NOT EXISTS "${candidate}")
    continue()
  endif()
  # setuptools first: pip imported before it breaks its distutils shim.
  execute_process(COMMAND ${candidate} -c "import setuptools, wheel, pip"
                  RESULT_VARIABLE code OUTPUT_QUIET ERROR_QUIET)
  if(code EQUAL 0)
    set(python ${candidate})
    break()
  endif()
endforeach()
if(NOT python)
  message("SKIPPED: no interpreter among '${PYTHONS}' has pip, setuptools and wheel (Debian: "
          "python3-pip, python3-setuptools, python3-wheel), so pip's install was not tested")
  return()
endif()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/source)
file(COPY ${SOURCE_DIR}/python/korvandel.py ${SOURCE_DIR}/python/pyproject.toml
          ${SOURCE_DIR}/python/README.md DESTINATION ${WORK_DIR}/source)
execute_process(COMMAND ${CMAKE_COMMAND} -E env PIP_NO_CACHE_DIR=1 PYTHONDONTWRITEBYTECODE=1
                        ${python} -m pip install --no-build-isolation --no-index --no-deps
                        --disable-pip-version-check --target ${WORK_DIR}/site ${WORK_DIR}/source
                WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE code OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "pip install with ${python} failed (${code}):\n${out}\n${err}")
endif()
file(GLOB metadata ${WORK_DIR}/site/korvandel-*.dist-info/METADATA)
if(NOT metadata OR NOT EXISTS ${WORK_DIR}/site/korvandel.py)
  file(GLOB_RECURSE made RELATIVE ${WORK_DIR}/site ${WORK_DIR}/site/*)
  message(FATAL_ERROR "pip installed no module and metadata: ${made}")
endif()
file(READ ${metadata} fields)
if(NOT fields MATCHES "\nName: korvandel\n" OR NOT fields MATCHES "\nVersion: ${VERSION}\n")
  message(FATAL_ERROR "the installed metadata is not korvandel ${VERSION}:\n${fields}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${WORK_DIR}/site
                        KORVANDEL_LIBRARY=${LIBRARY} PYTHONDONTWRITEBYTECODE=1
                        ${python} -c "import korvandel
data = b'installed by pip ' * 1000
assert korvandel.decompress(korvandel.compress(data, checked=True)) == data
print(korvandel.__file__, korvandel.library_version())"
                WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE code OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT code EQUAL 0 OR NOT out STREQUAL "${WORK_DIR}/site/korvandel.py ${VERSION}\n")
  message(FATAL_ERROR "the module pip installed did not import and run (${code}):\n${out}\n${err}")
endif()
message("pip (${python}) installed korvandel ${VERSION}, which imports and runs")
