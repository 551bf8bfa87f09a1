# Cross-compiles for 64-bit Windows with mingw-w64 (posix threads); tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZP_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZP_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZP_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZP_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ZP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Windows executables run under Wine with a private prefix inside the build tree.
# Through bash, so a checkout that lost the executable bit still works.
set(CMAKE_CROSSCOMPILING_EMULATOR /bin/bash ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
