# Checks what the build leaves of the payload password where others could find it (run with
# cmake -P as a test; it never prints the password):
#   BUILD_DIR    the build folder: its owner's alone (mode 700)
#   CACHE_FILE   the build's cache and
#   HEADER       the generated header, which hold the password: no access for group or others
#   STAT         stat, for the modes
#   EXE          with RELEASE ON: the installer as it ships, which must carry no debug data, no
#                symbols (one would name the password's bytes) and no path of the build machine
#   OBJDUMP      the toolchain's objdump
#   SOURCE_DIR   absolute folders of the build that must not appear in EXE: the sources, the
#   DEPS_DIR     dependency sources (where a link leads) and BUILD_DIR
cmake_minimum_required(VERSION 3.25)

foreach(_file IN ITEMS "${CACHE_FILE}" "${HEADER}")
  execute_process(COMMAND "${STAT}" -c %a "${_file}" OUTPUT_VARIABLE _mode OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "cannot read the mode of ${_file}")
  endif()
  if(NOT _mode MATCHES "^[0-7]00$")
    message(FATAL_ERROR "${_file} has mode ${_mode}: others can read the payload password there")
  endif()
endforeach()
execute_process(COMMAND "${STAT}" -c %a "${BUILD_DIR}" OUTPUT_VARIABLE _mode OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _mode STREQUAL "700")
  message(FATAL_ERROR "the build folder ${BUILD_DIR} has mode ${_mode}, not 700")
endif()

if(NOT RELEASE)
  return()
endif()
execute_process(COMMAND "${OBJDUMP}" -h "${EXE}" OUTPUT_VARIABLE _sections RESULT_VARIABLE _result)
if(NOT _result EQUAL 0 OR NOT _sections MATCHES "\\.text")
  message(FATAL_ERROR "${OBJDUMP} cannot list the sections of ${EXE}")
endif()
if(_sections MATCHES "\\.(debug|zdebug|stab)[a-z_]*")
  message(FATAL_ERROR "${EXE} carries debug data (section ${CMAKE_MATCH_0})")
endif()
execute_process(COMMAND "${OBJDUMP}" -t "${EXE}" OUTPUT_VARIABLE _symbols RESULT_VARIABLE _result)
if(NOT _result EQUAL 0 OR NOT _symbols MATCHES "no symbols")
  message(FATAL_ERROR "${EXE} carries a symbol table")
endif()
file(STRINGS "${EXE}" _strings)
string(JOIN "\n" _strings ${_strings})
foreach(_text IN ITEMS KalvoPayloadPassword "${SOURCE_DIR}" "${DEPS_DIR}" "${BUILD_DIR}")
  string(FIND "${_strings}" "${_text}" _at)
  if(NOT _at EQUAL -1)
    message(FATAL_ERROR "${EXE} holds \"${_text}\", a name of the build or a path of its machine")
  endif()
endforeach()
message(STATUS "${EXE}: no debug data, no symbols, no build paths")
