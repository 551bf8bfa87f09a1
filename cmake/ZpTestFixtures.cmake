# Build-time test fixtures: each folder under build/<preset>/test-fixtures/ is made by one shell
# script of tests/fixtures/ with the real tools (zip, 7zz, tar, gzip, bzip2, wavpack…), on the build
# host for both builds (the Windows build's tests read the same folders under Wine).

# zp_test_fixtures(<name> OUTPUTS <file>... [TOOLS <program>...] [FOR <target>...] [HELPERS <file>...])
# Runs tests/fixtures/<name>.sh with the folder test-fixtures/<name> as its argument; the script
# makes there every file named under OUTPUTS (relative to that folder), using the programs named
# under TOOLS from PATH. Without one of those programs nothing is made and the suites that read the
# folder skip. The targets under FOR are built after the fixtures. HELPERS names further files of
# tests/fixtures/ that the script runs, so that a change to one makes the fixtures again. Sets
# ZP_<NAME>_FIXTURES to the folder and ZP_<NAME>_FIXTURES_MADE to whether it is made, in the
# caller's scope.
function(zp_test_fixtures name)
  cmake_parse_arguments(ARG "" "" "OUTPUTS;TOOLS;FOR;HELPERS" ${ARGN})
  string(TOUPPER "ZP_${name}_FIXTURES" var)
  set(dir "${CMAKE_BINARY_DIR}/test-fixtures/${name}")
  file(MAKE_DIRECTORY "${dir}")
  set(${var} "${dir}" PARENT_SCOPE)
  set(${var}_MADE FALSE PARENT_SCOPE)
  foreach(tool ${ARG_TOOLS})
    string(MAKE_C_IDENTIFIER "ZP_TOOL_${tool}" tool_var)
    string(TOUPPER "${tool_var}" tool_var)
    find_program(${tool_var} ${tool})
    if(NOT ${tool_var})
      message(STATUS "${tool} not found: the ${name} test fixtures are not made, their tests skip")
      return()
    endif()
  endforeach()
  set(script "${PROJECT_SOURCE_DIR}/tests/fixtures/${name}.sh")
  list(TRANSFORM ARG_OUTPUTS PREPEND "${dir}/" OUTPUT_VARIABLE outputs)
  list(TRANSFORM ARG_HELPERS PREPEND "${PROJECT_SOURCE_DIR}/tests/fixtures/" OUTPUT_VARIABLE helpers)
  # The listing helper that some recipes call counts as part of each.
  add_custom_command(OUTPUT ${outputs}
    COMMAND sh "${script}" "${dir}"
    DEPENDS "${script}" "${PROJECT_SOURCE_DIR}/tests/fixtures/listing.sh" ${helpers}
    COMMENT "Making the ${name} test fixtures"
    VERBATIM)
  add_custom_target(zp_${name}_fixtures ALL DEPENDS ${outputs})
  foreach(target ${ARG_FOR})
    add_dependencies(${target} zp_${name}_fixtures)
  endforeach()
  set(${var}_MADE TRUE PARENT_SCOPE)
endfunction()
