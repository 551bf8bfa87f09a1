# Our own targets build with warnings as errors; dependency code keeps its own flags.
function(zp_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wno-missing-field-initializers -Werror)
  # GCC 12's -Wrestrict reports false positives inside libstdc++'s std::string at -O2/-O3
  # (GCC bug 105329), e.g. for plain string assignments in Release builds.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
  endif()
endfunction()
