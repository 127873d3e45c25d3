# Common flags and helpers for the folders' libraries and tests.

set(MS_WARNINGS -Wall -Wextra -Wno-unused-parameter)
# GCC 12's optimiser warns of overlapping copies inside libstdc++ for "text" + std::string(...)
# (GCC bug 105329, fixed in 13): false positives of optimised builds, none in ours.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
   AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  list(APPEND MS_WARNINGS -Wno-restrict)
endif()
if(MS_WERROR)
  list(APPEND MS_WARNINGS -Werror)
endif()

# Release builds keep their debug information and frame pointers, so that a crash report names
# the files and lines of our own frames and a walk by frames works where the unwinder cannot.
set(MS_RELEASE_FLAGS -g -fno-omit-frame-pointer)
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  add_compile_options(${MS_RELEASE_FLAGS})
endif()

if(MS_SANITIZE)
  # The test build's debug information: function names and line tables, what reports and
  # stacks need; no variables' (which take much of the build's time on two cores).
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(CMAKE_CXX_FLAGS_DEBUG "-g1")
    set(CMAKE_C_FLAGS_DEBUG "-g1")
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(MS_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(MS_LOCKCHECK)
  add_compile_definitions(MS_LOCKCHECK=1)
endif()

find_package(Threads REQUIRED)

# ms_library(<name> SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
# A static library named after its folder; its public headers are reached as <folder>/x.h.
function(ms_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${MS_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_DEPS} PRIVATE ${A_DEPS})
endfunction()

# ms_tests(<folder> SOURCES ... [DEPS ...] [LABEL unit] [PROPERTIES ...])
# One test executable per folder; each test case becomes its own CTest test so that ctest -j
# runs them in parallel.
function(ms_tests folder)
  cmake_parse_arguments(A "" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT MS_TESTS)
    return()
  endif()
  if(NOT A_LABEL)
    set(A_LABEL unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  set(exe ${folder}_tests)
  add_executable(${exe} ${A_SOURCES})
  target_compile_options(${exe} PRIVATE ${MS_WARNINGS})
  target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${exe} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock
                                       Threads::Threads)
  target_compile_definitions(${exe} PRIVATE MS_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                            MS_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Listing a sanitizer build's tests can take longer than the default 5 s on a loaded machine,
  # and a listing that times out runs none of them.
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES LABELS ${A_LABEL} TIMEOUT ${A_TIMEOUT})
endfunction()
