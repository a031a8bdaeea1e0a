# cmake -DBUILD=<tree> -DNINJA=<ninja> -DOUTPUT=<object> -P check.cmake: compiles the probe's
# batch by the tree's own command (launchers included) with the compiler cache off, into OUTPUT,
# and fails when the object names the build folder.
execute_process(COMMAND ${NINJA} -C ${BUILD} -t targets all OUTPUT_VARIABLE targets COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "[^\n:]*/relative_compile_probe\\.dir/Unity/[^\n:]*\\.o" object "${targets}")
if(NOT object)
  message(FATAL_ERROR "no batch of relative_compile_probe among the tree's targets")
endif()
execute_process(COMMAND ${NINJA} -C ${BUILD} -t commands ${object} OUTPUT_VARIABLE commands COMMAND_ERROR_IS_FATAL ANY)
string(STRIP "${commands}" commands)
string(REGEX REPLACE ".*\n" "" command "${commands}")
# The batch is a file of the build folder, named by its absolute path: what the rule rewrites.
string(FIND "${command}" "${BUILD}/" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the probe's command names no file of ${BUILD}: ${command}")
endif()
string(REPLACE "${object}" "${OUTPUT}" command "${command}")
file(REMOVE ${OUTPUT})
execute_process(COMMAND ${CMAKE_COMMAND} -E env CCACHE_DISABLE=1 sh -c "${command}" WORKING_DIRECTORY ${BUILD}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT EXISTS ${OUTPUT})
  message(FATAL_ERROR "the probe's batch did not compile (${result}): ${command}")
endif()
# The build folder as a regular expression: its characters taken literally.
string(REGEX REPLACE "([][+.*()^$?|\\{}])" "\\\\\\1" folder "${BUILD}")
file(STRINGS ${OUTPUT} texts REGEX "${folder}/")
string(REGEX MATCH "${folder}/[^;]*" named "${texts}")
if(named)
  message(FATAL_ERROR "compiled without the cache, the object names the build folder: ${named}\n"
    "(is every compile run through cmake/relative_compile?) by: ${command}")
endif()
message(STATUS "compiled without the cache by: ${command}")
