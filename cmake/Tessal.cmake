# Shared helpers for the project's folders.

# The headers edited most whose users are many: a target's batches never mix a file that reaches
# one of them with a file that does not, so an edit of one recompiles only its users' batches.
set(TESSAL_BATCH_APART_HEADERS
  lumo/include/lumo/runtime/app.hpp
  lumo/include/lumo/window/window.hpp)

# The files of the tree (below the source folder, outside build folders) whose includes reach
# each of TESSAL_BATCH_APART_HEADERS, read once a configuration from the #include lines: global
# property TESSAL_REACHES_<i> for the i-th header. An include names a file beside its includer
# or, through an include folder, any file whose path ends with it; a name that matches two
# files counts for both, which can only put a file among more users than it has.
function(tessal_read_include_graph)
  get_property(done GLOBAL PROPERTY TESSAL_INCLUDE_GRAPH_READ)
  if(done)
    return()
  endif()
  set_property(GLOBAL PROPERTY TESSAL_INCLUDE_GRAPH_READ TRUE)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/*)
  set(files)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${child} AND NOT child MATCHES "^(build|\\.)")
      file(GLOB_RECURSE found RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${child}/*.hpp
           ${CMAKE_SOURCE_DIR}/${child}/*.h ${CMAKE_SOURCE_DIR}/${child}/*.cpp)
      list(APPEND files ${found})
    endif()
  endforeach()
  # _tessal_includers_<name>: the files with an include spelled <name>, or resolved beside the
  # includer to the file <name> (a path from the source folder).
  foreach(file IN LISTS files)
    file(STRINGS ${CMAKE_SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+[\">]")
    get_filename_component(dir ${file} DIRECTORY)
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*" "\\1" name "${line}")
      if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/${name})
        cmake_path(SET beside NORMALIZE ${dir}/${name})
        set(name ${beside})
      elseif(NOT name MATCHES "/")
        continue()  # a bare name not beside its includer is a system or library header
      endif()
      list(APPEND _tessal_includers_${name} ${file})
    endforeach()
  endforeach()
  set(index 0)
  foreach(header IN LISTS TESSAL_BATCH_APART_HEADERS)
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${header})
      message(FATAL_ERROR "TESSAL_BATCH_APART_HEADERS names ${header}, which does not exist")
    endif()
    set(reached ${header})
    set(queue ${header})
    while(queue)
      list(POP_FRONT queue current)
      # Every spelling that can name the current file: its path's endings.
      set(ending "")
      string(REPLACE "/" ";" components ${current})
      list(REVERSE components)
      foreach(component IN LISTS components)
        if(ending STREQUAL "")
          set(ending ${component})
        else()
          set(ending ${component}/${ending})
        endif()
        foreach(includer IN LISTS _tessal_includers_${ending})
          if(NOT includer IN_LIST reached)
            list(APPEND reached ${includer})
            list(APPEND queue ${includer})
          endif()
        endforeach()
      endforeach()
    endwhile()
    list(TRANSFORM reached PREPEND ${CMAKE_SOURCE_DIR}/)
    set_property(GLOBAL PROPERTY TESSAL_REACHES_${index} ${reached})
    math(EXPR index "${index} + 1")
  endforeach()
endfunction()

# tessal_compile_in_batches(<target> [SIZE n]): the target's files are compiled n to a source
# (default TESSAL_LIBRARY_BATCH), so the headers and templates they share are parsed and compiled
# once a batch rather than once a file.
# Names local to one file (unnamed namespaces, file-level `using`s) must then differ from those of
# the other files of the target. A type of one file's unnamed namespace meets the templates of the
# next file as if that file were a header, which is harmless here.
# The batches are grouped by which of TESSAL_BATCH_APART_HEADERS a file reaches, read again at
# every configuration (a file whose includes changed since only costs time until the next).
# Eight files a batch where a tree optimises fully: past that, the optimiser's work on a batch
# grows faster than the batch. A tree compiled lightly (the sanitized tree at -Og, the libc++
# tree at -O0) takes sixteen (scripts/build): parsing is most of its work there.
set(TESSAL_LIBRARY_BATCH 8 CACHE STRING "Files a batch of a library's compile")
function(tessal_compile_in_batches target)
  cmake_parse_arguments(B "" "SIZE" "" ${ARGN})
  if(NOT B_SIZE)
    set(B_SIZE ${TESSAL_LIBRARY_BATCH})
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # (A GCC warning; clang has no such option and, with -Werror, refuses an unknown one.)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  tessal_read_include_graph()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  list(LENGTH TESSAL_BATCH_APART_HEADERS header_count)
  set(keys)
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
    # The key: one letter a header, "u" when the file reaches it, "n" when not.
    set(key "")
    set(index 0)
    while(index LESS header_count)
      get_property(reached GLOBAL PROPERTY TESSAL_REACHES_${index})
      if(path IN_LIST reached)
        string(APPEND key "u")
      else()
        string(APPEND key "n")
      endif()
      math(EXPR index "${index} + 1")
    endwhile()
    list(APPEND keys ${key})
    list(APPEND _sources_${key} ${path})
  endforeach()
  list(REMOVE_DUPLICATES keys)
  foreach(key IN LISTS keys)
    set(position 0)
    foreach(source IN LISTS _sources_${key})
      math(EXPR batch "${position} / ${B_SIZE}")
      # Named after the target too: a file two targets of a folder share is grouped for the last.
      set_property(SOURCE ${source} TARGET_DIRECTORY ${target} PROPERTY UNITY_GROUP ${target}_${key}_${batch})
      math(EXPR position "${position} + 1")
    endforeach()
  endforeach()
endfunction()

# tessal_compile_build_files_relative(): every compile runs through cmake/relative_compile, which
# names the files of the build folder (the unity batches) relative to it. GCC's sanitizers record
# an object's main source by the path it was compiled by, past any prefix map, so an installed
# library would otherwise hold the build folder whenever the compiler cache is off.
function(tessal_compile_build_files_relative)
  foreach(language CXX C)
    set(CMAKE_${language}_COMPILER_LAUNCHER ${CMAKE_SOURCE_DIR}/cmake/relative_compile ${CMAKE_BINARY_DIR}
      ${CMAKE_${language}_COMPILER_LAUNCHER} PARENT_SCOPE)
  endforeach()
endfunction()

# tessal_compile_unoptimised(<target>): in a sanitized tree, the target's own files compiled
# without optimisation: a test program's files or a fuzz target's replay, whose work is mostly
# the libraries' (which keep their optimisation). Optimising them was most of that tree's
# processor time: a batch of eight of the framework's tests takes 62 s at -O1, 28 s at -O0.
function(tessal_compile_unoptimised target)
  if(TESSAL_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# The limit of every test of the tree, said here alone: only a guard against a hang, far above what
# a shard takes on a loaded machine. It is CTest's default for the tree, which CTest reads from
# the tree's DartConfiguration.tcl (where include(CTest) would write it among a dashboard's
# settings), so no test and no script says another.
set(TESSAL_TEST_TIMEOUT 600)
function(tessal_test_timeout)
  file(WRITE ${CMAKE_BINARY_DIR}/DartConfiguration.tcl "TimeOut: ${TESSAL_TEST_TIMEOUT}\n")
endfunction()

# tessal_test(<name> SOURCES ... LIBS ... [SHARDS n]): one GoogleTest binary, run by CTest as
# n shards (default 4), each a process running every nth test: starting a sanitized program
# costs more than most tests. A program's shards are as many as keep each under about a minute
# on an idle machine, so that a loaded one stays far from the limit. Nothing without TESSAL_TESTS (what else a folder's CMakeLists
# does with its test program sits in an if(TESSAL_TESTS) of its own).
function(tessal_test name)
  if(NOT TESSAL_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "SHARDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock tessal_test_main)
  # Sixteen to a batch: unoptimised, a larger batch costs less than its halves (the framework's
  # tests: 367 s of processor in batches of eight, 236 s in sixteen), while an optimised library's
  # costs more.
  tessal_compile_in_batches(${name} SIZE 16)
  tessal_compile_unoptimised(${name})
  if(NOT T_SHARDS)
    set(T_SHARDS 4)
  endif()
  math(EXPR last "${T_SHARDS} - 1")
  foreach(i RANGE ${last})
    add_test(NAME ${name}/${i} COMMAND ${name} --shard=${i}/${T_SHARDS} --gtest_brief=1)
  endforeach()
endfunction()

# tessal_compile_as_hardware(<target> [SOURCE <file>]): in a sanitized tree, the stand-in's
# rasteriser and the shaders it runs, which stand for the GPU, compiled at -O2 with
# AddressSanitizer alone. Every window the tests open draws each of its frames through them,
# and under UndefinedBehaviorSanitizer at -O1 that was most of the tests' processor time (the
# launcher's screens: 480 s against 290 s); memory errors there are still caught.
function(tessal_compile_as_hardware target)
  cmake_parse_arguments(H "" "SOURCE" "" ${ARGN})
  if(NOT TESSAL_SANITIZE)
    return()
  endif()
  set(options -fno-sanitize=undefined -O2)
  if(H_SOURCE)
    # (A file with options of its own is left out of its target's batches.)
    set_property(SOURCE ${H_SOURCE} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS ${options})
  else()
    target_compile_options(${target} PRIVATE ${options})
  endif()
endfunction()

# tessal_compile_plainly(<target>): the target's own files compiled without sanitizers,
# optimisation or debug information, for what the tree only compiles and never runs. What it
# links keeps its options, and the program links the sanitizers' runtimes as every other does.
function(tessal_compile_plainly target)
  get_target_property(options ${target} COMPILE_OPTIONS)
  list(FILTER options EXCLUDE REGEX "sanitize|omit-frame-pointer")
  list(APPEND options -O0 -g0)
  set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS ${options})
endfunction()

# tessal_bench_program(<target>): what every benchmark program takes. They are run by
# scripts/bench from the release tree; a sanitized tree (scripts/test) only compiles and links
# them, so that none stops building, and so compiles them plainly, for about half the processor
# time a sanitized, optimised compile takes.
function(tessal_bench_program target)
  if(TESSAL_SANITIZE)
    tessal_compile_plainly(${target})
  endif()
endfunction()

# tessal_bench(<name> SOURCES ... LIBS ...): a benchmark program on Google Benchmark, named
# bench_<name>.
function(tessal_bench name)
  if(NOT TESSAL_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(bench_${name} ${B_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  tessal_bench_program(bench_${name})
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt.
function(tessal_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    cmake_path(RELATIVE_PATH CMAKE_CURRENT_SOURCE_DIR BASE_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE folder)
    if("${folder}/${child}" IN_LIST TESSAL_LINUX_ONLY_TESTS)
      continue()  # the Mac build's (cmake/Apple.cmake); empty on Linux
    endif()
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
