# Checks the payload the build linked into the installer, with Info-ZIP's unzip and Python's
# zipfile as the oracles (run with cmake -P as a test):
#   PAYLOAD     the ZIP file
#   UNZIP       Info-ZIP unzip
#   PYTHON      python3
#   CACHE_FILE  the build's CMakeCache.txt, where the password is kept (never printed here)
#   SAMPLE      ON when the payload is the sample tree, whose exact listing is known
# Every folder is an entry of its own, stored and not encrypted; every file is traditionally
# encrypted; the whole archive tests clean with the build's password; the sample's two files in
# exe/ are deflated. The password reaches zipfile through the environment, as it reaches the
# packer: no command line of the build carries it.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${UNZIP}" -Z -v "${PAYLOAD}" OUTPUT_VARIABLE _info RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "unzip cannot list ${PAYLOAD}")
endif()
# One list element per entry: the text has its own ';' (in the header), which would split it too.
string(REPLACE ";" "," _info "${_info}")
string(FIND "${_info}" "Central directory entry #" _first)
string(SUBSTRING "${_info}" ${_first} -1 _info)
string(REPLACE "Central directory entry #" ";" _entries "${_info}")
list(REMOVE_AT _entries 0)
set(_names "")
foreach(_entry IN LISTS _entries)
  string(REGEX MATCH "\n  ([^\n]+)\n\n  offset of local header" _ "${_entry}")
  set(_name "${CMAKE_MATCH_1}")
  list(APPEND _names "${_name}")
  string(REGEX MATCH "compression method: +([^\n]+)" _ "${_entry}")
  set(_method "${CMAKE_MATCH_1}")
  string(REGEX MATCH "file security status: +([^\n]+)" _ "${_entry}")
  set(_security "${CMAKE_MATCH_1}")
  if(_name MATCHES "/$")
    if(NOT _method STREQUAL "none (stored)" OR NOT _security STREQUAL "not encrypted")
      message(FATAL_ERROR "folder ${_name}: ${_method}, ${_security}")
    endif()
  elseif(NOT _security STREQUAL "encrypted")
    message(FATAL_ERROR "file ${_name} is not encrypted")
  elseif(SAMPLE AND _name MATCHES "^exe/" AND NOT _method STREQUAL "deflated")
    message(FATAL_ERROR "file ${_name}: ${_method}, expected deflated")
  endif()
endforeach()
list(SORT _names)
message(STATUS "entries: ${_names}")
if(SAMPLE)
  set(_expected email/ esporta/ exe/ exe/KALVO_CLIENT.exe exe/kalvo.cfg stampe/ stampe/LEGGIMI.txt temp/)
  if(NOT _names STREQUAL _expected)
    message(FATAL_ERROR "sample payload holds ${_names}, expected ${_expected}")
  endif()
endif()

file(STRINGS "${CACHE_FILE}" _line REGEX "^KALVO_PAYLOAD_PASSWORD:[A-Z]+=" LIMIT_COUNT 1)
string(REGEX REPLACE "^[^=]*=" "" _password "${_line}")
set(ENV{KALVO_PAYLOAD_PASSWORD} "${_password}")
execute_process(COMMAND "${PYTHON}" -c [=[
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    z.setpassword(os.environ["KALVO_PAYLOAD_PASSWORD"].encode("ascii"))
    sys.exit(0 if z.testzip() is None else 1)
]=] "${PAYLOAD}" RESULT_VARIABLE _result OUTPUT_QUIET ERROR_QUIET)
unset(ENV{KALVO_PAYLOAD_PASSWORD})
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "zipfile does not test ${PAYLOAD} clean with the build's password (exit ${_result})")
endif()
