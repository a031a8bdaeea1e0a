# Shared helpers for the project's folders.

# tessal_compile_in_batches(<target>): the target's files are compiled eight to a source, so the
# headers and templates they share are parsed and compiled once a batch rather than once a file.
# Names local to one file (unnamed namespaces, file-level `using`s) must then differ from those of
# the other files of the target. A type of one file's unnamed namespace meets the templates of the
# next file as if that file were a header, which is harmless here.
function(tessal_compile_in_batches target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # (A GCC warning; clang has no such option and, with -Werror, refuses an unknown one.)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# tessal_test(<name> SOURCES ... LIBS ... [SHARDS n]): one GoogleTest binary, run by CTest as
# n shards (default 4), each a process running every nth test: starting a sanitized program
# costs more than most tests. Nothing without TESSAL_TESTS (what else a folder's CMakeLists
# does with its test program sits in an if(TESSAL_TESTS) of its own).
function(tessal_test name)
  if(NOT TESSAL_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "SHARDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock tessal_test_main)
  tessal_compile_in_batches(${name})
  if(NOT T_SHARDS)
    set(T_SHARDS 4)
  endif()
  math(EXPR last "${T_SHARDS} - 1")
  foreach(i RANGE ${last})
    add_test(NAME ${name}/${i} COMMAND ${name} --shard=${i}/${T_SHARDS} --gtest_brief=1)
    set_tests_properties(${name}/${i} PROPERTIES TIMEOUT 600)
  endforeach()
endfunction()

# tessal_bench(<name> SOURCES ... LIBS ...): a benchmark program, named bench_<name>,
# run by scripts/bench.
function(tessal_bench name)
  if(NOT TESSAL_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(bench_${name} ${B_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt.
function(tessal_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# tessal_all_symbols_defined(<target>): every symbol the target uses must resolve at its own link
# (-z defs), so a piece that reaches where it must not fails the build, not a program's start.
# Not under clang's sanitizers: clang links their runtimes into programs only, so a shared
# library's sanitizer symbols resolve only once a program loads it. Only for ELF's linkers:
# Apple's has no -z (a Mach-O library is linked with all its symbols defined unless told
# otherwise).
function(tessal_all_symbols_defined target)
  if(TESSAL_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  if(NOT CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
    return()
  endif()
  target_link_options(${target} PRIVATE LINKER:-z,defs)
endfunction()
