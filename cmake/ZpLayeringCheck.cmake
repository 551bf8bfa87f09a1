# The layering test: cmake/check_layering.py over the sources, and over a small tree written into the
# build folder with one wrong include per rule, where it must fail and name each file and line.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_zp_layering_script ${PROJECT_SOURCE_DIR}/cmake/check_layering.py)
add_test(NAME layering_check COMMAND ${Python3_EXECUTABLE} ${_zp_layering_script} ${PROJECT_SOURCE_DIR})

set(_zp_bad ${CMAKE_BINARY_DIR}/test-fixtures/layering-violations)
file(REMOVE_RECURSE ${_zp_bad})
# Includes that hold (lower layers, a backend inside its own folder) beside one of each violation.
file(WRITE ${_zp_bad}/platform/strings.h "#pragma once\n#include \"archive/archive.h\"\n")
file(WRITE ${_zp_bad}/platform/posix/files_posix.cpp
  "#include \"platform/posix/host_paths.h\"\n#include \"platform/ui/forms.h\"\n")
file(WRITE ${_zp_bad}/platform/ui/win32/forms.cpp "#include \"platform/ui/win32/wide.h\"\n#include \"platform/files.h\"\n")
file(WRITE ${_zp_bad}/archive/archive.cpp
  "// #include \"unzip/inflate.h\" in a comment holds\n#include \"platform/files.h\"\n#include \"unzip/inflate.h\"\n#ifdef _WIN32\n#endif\n  #  include \"platform/win32/wide.h\"\n")
file(WRITE ${_zp_bad}/unzip/inflate.h "#include \"archive/archive.h\"\n#include \"components/unzipper.h\"\n")
file(WRITE ${_zp_bad}/components/unzipper.cpp "#include \"unzip/inflate.h\"\n#include \"app/installa.h\"\n#include \"tools/zp/zp.h\"\n")
file(WRITE ${_zp_bad}/app/installa.cpp "#include \"components/unzipper.h\"\n")
add_test(NAME layering_check_fails_on_violations COMMAND ${Python3_EXECUTABLE} ${_zp_layering_script} ${_zp_bad})
set_tests_properties(layering_check_fails_on_violations PROPERTIES WILL_FAIL TRUE)
# Every violation named, in order, and nothing else.
string(CONCAT _zp_expected
  "^platform/posix/files_posix\\.cpp:2: platform/ outside ui/ includes the window layer: \"platform/ui/forms\\.h\"\n"
  "platform/strings\\.h:2: platform/ includes a higher layer, archive/: \"archive/archive\\.h\"\n"
  "archive/archive\\.cpp:3: archive/ includes a higher layer, unzip/: \"unzip/inflate\\.h\"\n"
  "archive/archive\\.cpp:4: portable archive/ code must not test _WIN32 [^\n]*\n"
  "archive/archive\\.cpp:6: portable code includes a backend header: \"platform/win32/wide\\.h\"\n"
  "unzip/inflate\\.h:2: unzip/ includes a higher layer, components/: \"components/unzipper\\.h\"\n"
  "components/unzipper\\.cpp:2: components/ includes a higher layer, app/: \"app/installa\\.h\"\n"
  "components/unzipper\\.cpp:3: components/ includes a higher layer, tools/: \"tools/zp/zp\\.h\"\n"
  "check_layering\\.py: 8 layering violation\\(s\\) in 6 files\n$")
add_test(NAME layering_check_names_violations COMMAND ${Python3_EXECUTABLE} ${_zp_layering_script} ${_zp_bad})
set_tests_properties(layering_check_names_violations PROPERTIES PASS_REGULAR_EXPRESSION "${_zp_expected}")
