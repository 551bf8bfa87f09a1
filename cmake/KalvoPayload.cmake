# Zips a folder into the installer's payload (run with cmake -P at build time):
#   SOURCE_DIR      folder whose contents become the archive's top level
#   OUTPUT          the ZIP file made
#   CACHE_FILE      the build's CMakeCache.txt, where the password is kept
#   PASSWORD_ENTRY  name of the cache entry that holds the password
#   PACKER          the build's packer, tools/kalvo_pack
#   STORE           ON: entries stored instead of deflated (test payloads only)
#   DAMAGE_ENTRY    for test payloads: the entry whose data get 16 bytes overwritten
#   ZIPINFO_TOOL    unzip, for the offsets of DAMAGE_ENTRY (called as "unzip -Z -v")
#   DD              dd, which overwrites the bytes in place
# Folders are stored as entries of their own (also empty ones), files are compressed and
# traditionally encrypted. The password is read here and handed to the packer in its environment,
# which only the build's user can read; no command line carries it (this step's names the cache
# entry, the packer's only the folders), and the messages below never print it.
cmake_minimum_required(VERSION 3.25)

foreach(_required SOURCE_DIR OUTPUT CACHE_FILE PASSWORD_ENTRY PACKER)
  if(NOT DEFINED ${_required})
    message(FATAL_ERROR "KalvoPayload.cmake: ${_required} not given")
  endif()
endforeach()

file(STRINGS "${CACHE_FILE}" _line REGEX "^${PASSWORD_ENTRY}:[A-Z]+=" LIMIT_COUNT 1)
string(REGEX REPLACE "^[^=]*=" "" _password "${_line}")
string(LENGTH "${_password}" _length)
if(NOT _length EQUAL 10)
  message(FATAL_ERROR "KalvoPayload.cmake: the cache entry ${PASSWORD_ENTRY} does not hold a 10-character password")
endif()

set(_store "")
if(STORE)
  set(_store --store)
endif()
file(REMOVE "${OUTPUT}")
set(ENV{KALVO_PAYLOAD_PASSWORD} "${_password}")
execute_process(COMMAND "${PACKER}" ${_store} "${SOURCE_DIR}" "${OUTPUT}"
  RESULT_VARIABLE _result OUTPUT_QUIET ERROR_VARIABLE _errors)
unset(ENV{KALVO_PAYLOAD_PASSWORD})
unset(_password)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "KalvoPayload.cmake: the packer failed (exit ${_result}) on ${SOURCE_DIR}: ${_errors}")
endif()

if(DAMAGE_ENTRY)
  execute_process(COMMAND "${ZIPINFO_TOOL}" -Z -v "${OUTPUT}" OUTPUT_VARIABLE _info RESULT_VARIABLE _result)
  string(FIND "${_info}" "\n  ${DAMAGE_ENTRY}\n" _at)
  if(NOT _result EQUAL 0 OR _at LESS 0)
    message(FATAL_ERROR "KalvoPayload.cmake: ${DAMAGE_ENTRY} not found in ${OUTPUT}")
  endif()
  string(SUBSTRING "${_info}" ${_at} -1 _info)
  string(REGEX MATCH "offset of local header from start of archive: +([0-9]+)" _ "${_info}")
  set(_offset ${CMAKE_MATCH_1})
  string(REGEX MATCH "compressed size: +([0-9]+) bytes" _ "${_info}")
  set(_size ${CMAKE_MATCH_1})
  if(_size LESS 256)
    message(FATAL_ERROR "KalvoPayload.cmake: ${DAMAGE_ENTRY} is too small to damage")
  endif()
  # Halfway into the entry's data: well past its local header and encryption header.
  math(EXPR _seek "${_offset} + ${_size} / 2")
  execute_process(COMMAND "${DD}" if=/dev/zero "of=${OUTPUT}" bs=1 "seek=${_seek}" count=16 conv=notrunc
    RESULT_VARIABLE _result OUTPUT_QUIET ERROR_QUIET)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "KalvoPayload.cmake: dd failed on ${OUTPUT}")
  endif()
endif()
