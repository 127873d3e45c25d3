# ms_fuzz(NAME LIBS...): the libFuzzer entry NAME.cpp of the calling folder (bench/NAME),
# linked with LIBS. Built as a fuzzer only by clang with -DMS_FUZZ=ON (the entries' run.sh
# scripts make such a build). With the tests, NAME_replay runs the entry on every input of its
# kept corpus (bench/NAME/corpus) and of any crash kept (bench/NAME/crashes): the test
# fuzz.WHAT, NAME being fuzz_WHAT.
function(ms_fuzz name)
  string(REGEX REPLACE "^fuzz_" "" what ${name})
  if(MS_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${name} ${name}.cpp)
    target_compile_options(${name} PRIVATE ${MS_WARNINGS} -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARGN})
  endif()
  if(MS_TESTS)
    add_executable(${name}_replay ${name}.cpp ${PROJECT_SOURCE_DIR}/bench/fuzz_replay.cpp)
    target_compile_options(${name}_replay PRIVATE ${MS_WARNINGS})
    target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name}_replay PRIVATE ${ARGN})
    add_test(NAME fuzz.${what} COMMAND ${name}_replay ${CMAKE_CURRENT_SOURCE_DIR}/corpus
                                       ${CMAKE_CURRENT_SOURCE_DIR}/crashes)
    set_tests_properties(fuzz.${what} PROPERTIES LABELS unit TIMEOUT 300)
  endif()
endfunction()
