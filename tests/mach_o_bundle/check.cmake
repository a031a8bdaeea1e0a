# Tessal.app's libraries step (cmake/bundle_libraries.cmake) run on arm64 Mach-O files made here:
# a program, its window module, one library of ours, the update framework and three Homebrew-like
# libraries with absolute install names and run paths in a Homebrew prefix made in WORK (Cellar,
# opt and lib links), one built for macOS 14 and one for 15, one named with ++ and one with
# parentheses. CMake's dependency reading is told the files are a Mac's and which otool reads
# them; otool and install_name_tool are LLVM's, codesign records its calls. Checked with LLVM's
# otool and objdump: every load resolves inside the bundle or the system's folders, no absolute
# path remains outside those, LSMinimumSystemVersion is the newest macOS a file needs, the bundle
# is signed last after each nested file once, and a second run changes nothing; a relinked module
# is mended and the bundle signed again.
#
#   cmake -DWORK=<folder> -DSOURCE_DIR=<repository> -DCLANG=... -DLD64=... -DOTOOL=...
#     -DOBJDUMP=... -DINSTALL_NAME_TOOL=... -DPYTHON=... -P check.cmake
cmake_minimum_required(VERSION 3.25)
foreach(tool CLANG LD64 OTOOL OBJDUMP INSTALL_NAME_TOOL PYTHON)
  if(NOT EXISTS "${${tool}}")
    message(FATAL_ERROR "${tool} is missing (\"${${tool}}\"): scripts/setup installs it (tests/mach_o_bundle/packages)")
  endif()
endforeach()
set(here ${CMAKE_CURRENT_LIST_DIR})
set(brew ${WORK}/homebrew)
set(app ${WORK}/Tessal.app)
set(contents ${app}/Contents)
set(tools ${WORK}/tools)
set(log ${WORK}/tools.log)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/objects ${tools} ${contents}/MacOS ${contents}/Frameworks ${brew}/lib)
file(CREATE_LINK ${OTOOL} ${tools}/otool SYMBOLIC)
file(CREATE_LINK ${here}/install_name_tool ${tools}/install_name_tool SYMBOLIC)
file(CREATE_LINK ${here}/codesign ${tools}/codesign SYMBOLIC)
file(TOUCH ${log})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}: ${result}\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

foreach(part CORE TEXT IMAGE BASE LAUNCHER WINDOW WINDOW_CHANGED)
  run(${CLANG} --target=arm64-apple-macos13 -D${part} -c ${here}/parts.c -o ${WORK}/objects/${part}.o)
endforeach()

# link(<output> <minos> <ld64 arguments>...)
function(link output minos)
  run(${LD64} -arch arm64 -platform_version macos ${minos} ${minos} -o ${output} ${ARGN} ${here}/libSystem.tbd)
endfunction()
# homebrew(<formula> <file name> <minos> <ld64 arguments>...): a formula's library in its Cellar,
# reached through opt/<formula> and lib/<file name>, read-only as Homebrew keeps them.
function(homebrew formula name minos)
  set(folder ${brew}/Cellar/${formula}/1.0/lib)
  file(MAKE_DIRECTORY ${folder} ${brew}/opt)
  link(${folder}/${name} ${minos} -dylib ${ARGN})
  file(CHMOD ${folder}/${name} PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)
  file(CREATE_LINK ../Cellar/${formula}/1.0 ${brew}/opt/${formula} SYMBOLIC)
  file(CREATE_LINK ../Cellar/${formula}/1.0/lib/${name} ${brew}/lib/${name} SYMBOLIC)
endfunction()
set(core ${brew}/opt/core/lib/libcore.1.dylib)
set(text ${brew}/opt/text/lib/libtext++.dylib)
set(image ${brew}/lib/libimage\(2\).dylib)
homebrew(core libcore.1.dylib 13.0 -install_name ${core} ${WORK}/objects/CORE.o)
homebrew(text libtext++.dylib 14.0 -install_name ${text} -rpath ${brew}/lib ${WORK}/objects/TEXT.o ${core})
homebrew(image libimage\(2\).dylib 15.0 -install_name @rpath/libimage\(2\).dylib -rpath ${brew}/lib
  ${WORK}/objects/IMAGE.o ${core})
# Ours, as the build makes them: libraries named @rpath/<name>, the program and the module with
# the bundle's run path beside the absolute ones a link against Homebrew's libraries leaves.
link(${contents}/Frameworks/libbase.dylib 13.0 -dylib -install_name @rpath/libbase.dylib -rpath @loader_path
  ${WORK}/objects/BASE.o ${core})
link(${contents}/MacOS/launcher 13.0 -execute -rpath @executable_path/../Frameworks -rpath ${brew}/lib
  ${WORK}/objects/LAUNCHER.o ${text} ${image} ${contents}/Frameworks/libbase.dylib)
link(${contents}/MacOS/launcher_window.so 13.0 -bundle -rpath @executable_path/../Frameworks -rpath ${brew}/lib
  ${WORK}/objects/WINDOW.o ${core} ${image})
# The update framework as it is copied in: a versioned framework, its links kept.
set(framework ${contents}/Frameworks/Sparkle.framework)
file(MAKE_DIRECTORY ${framework}/Versions/B)
link(${framework}/Versions/B/Sparkle 10.13 -dylib -install_name @rpath/Sparkle.framework/Versions/B/Sparkle
  ${WORK}/objects/CORE.o)
file(CREATE_LINK B ${framework}/Versions/Current SYMBOLIC)
file(CREATE_LINK Versions/Current/Sparkle ${framework}/Sparkle SYMBOLIC)

include(${SOURCE_DIR}/cmake/info_plist.cmake)
set(TESSAL_BUNDLE_EXECUTABLE launcher)
set(TESSAL_BUNDLE_IDENTIFIER example.tessal.launcher)
set(TESSAL_VERSION 1.0.0)
set(CMAKE_OSX_DEPLOYMENT_TARGET 13.0)
tessal_info_plist(${contents}/Info.plist)

set(failures "")
function(fail text)
  set(failures "${failures}\n  ${stage}: ${text}" PARENT_SCOPE)
endfunction()

# step(): the bundle step over the bundle; <stage>_output holds what it printed, <stage>_calls the
# tools it called.
macro(step)
  file(STRINGS ${log} calls_before)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PATH=${tools}:$ENV{PATH} TOOL_LOG=${log}
      INSTALL_NAME_TOOL_REAL=${INSTALL_NAME_TOOL}
      ${CMAKE_COMMAND} -DAPP=${app} -DCMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM=macos+macho
      -DCMAKE_GET_RUNTIME_DEPENDENCIES_TOOL=otool -DCMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND=${tools}/otool
      -P ${SOURCE_DIR}/cmake/bundle_libraries.cmake
    RESULT_VARIABLE result OUTPUT_VARIABLE ${stage}_output ERROR_VARIABLE ${stage}_output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "The bundle step left:${failures}\n  ${stage}: the step failed (${result}):\n${${stage}_output}")
  endif()
  file(STRINGS ${log} calls_after)
  list(LENGTH calls_before count)
  list(LENGTH calls_after count_after)
  set(${stage}_calls)
  if(count_after GREATER count)
    list(SUBLIST calls_after ${count} -1 ${stage}_calls)
  endif()
endmacro()

# relative(<variable> <path>): <path> from the bundle's folder, for messages.
function(relative variable path)
  string(REPLACE "${app}/" "" path "${path}")
  set(${variable} "${path}" PARENT_SCOPE)
endfunction()

# expand(<variable> <path> <loader>): @executable_path and @loader_path made folders.
function(expand variable path loader)
  get_filename_component(loader_folder ${loader} DIRECTORY)
  string(REGEX REPLACE "^@executable_path" "${contents}/MacOS" path "${path}")
  string(REGEX REPLACE "^@loader_path" "${loader_folder}" path "${path}")
  set(${variable} "${path}" PARENT_SCOPE)
endfunction()

# rpaths_of(<variable> <file>): the file's run paths, as objdump lists them below the file's name.
function(rpaths_of variable file)
  run(${OBJDUMP} --macho --rpaths ${file})
  string(REPLACE "\n" ";" lines "${output}")
  list(REMOVE_AT lines 0)
  list(FILTER lines EXCLUDE REGEX "^$")
  set(${variable} "${lines}" PARENT_SCOPE)
endfunction()

# check_loads(): every load of every Mach-O file of the bundle found in the bundle (through its
# own run paths, then the program's, as the loader does) or in the system's folders, and no load
# command naming an absolute path elsewhere.
function(check_loads)
  file(REAL_PATH ${app} app_real)
  file(GLOB files ${contents}/MacOS/* ${contents}/Frameworks/*.dylib)
  rpaths_of(program_rpaths ${contents}/MacOS/launcher)
  foreach(file IN LISTS files)
    relative(name ${file})
    run(${OTOOL} -l ${file})
    string(REGEX MATCHALL "\n *(name|path) /[^\n]*" named "${output}")
    foreach(line IN LISTS named)
      string(REGEX REPLACE "^\n *(name|path) (.*) \\(offset [0-9]+\\)$" "\\2" path "${line}")
      if(NOT path MATCHES "^(/usr/lib/|/System/)")
        fail("${name} names ${path}")
      endif()
    endforeach()
    rpaths_of(rpaths ${file})
    foreach(rpath IN LISTS rpaths)
      if(NOT rpath MATCHES "^@")
        fail("${name} keeps the run path ${rpath}")
      endif()
    endforeach()
    list(APPEND rpaths ${program_rpaths})
    run(${OTOOL} -L ${file})
    string(REGEX MATCHALL "\t[^\n]* \\(compatibility version" loads "${output}")
    foreach(load IN LISTS loads)
      string(REGEX REPLACE "^\t(.*) \\(compatibility version$" "\\1" load "${load}")
      if(load MATCHES "^(/usr/lib/|/System/)")
        continue()
      endif()
      set(candidates)
      if(load MATCHES "^@rpath/(.*)$")
        set(rest "${CMAKE_MATCH_1}")
        foreach(rpath IN LISTS rpaths)
          expand(folder "${rpath}" ${file})
          list(APPEND candidates "${folder}/${rest}")
        endforeach()
      else()
        expand(candidates "${load}" ${file})
      endif()
      set(found "")
      foreach(candidate IN LISTS candidates)
        if(EXISTS "${candidate}")
          file(REAL_PATH "${candidate}" found)
          break()
        endif()
      endforeach()
      string(FIND "${found}" "${app_real}/" inside)
      if(found STREQUAL "")
        fail("${name} loads ${load}, found nowhere")
      elseif(NOT inside EQUAL 0)
        fail("${name} loads ${load} from ${found}, outside the bundle")
      endif()
    endforeach()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# check_signing(): in <stage>_calls, every nested Mach-O file signed once, then the bundle, then
# the check of its signature, and nothing after.
function(check_signing)
  set(signings)
  foreach(call IN LISTS ${stage}_calls)
    if(call MATCHES "^codesign --force --sign - (.*)$")
      list(APPEND signings "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(FIND signings ${app} bundle_at)
  list(LENGTH signings count)
  math(EXPR last "${count} - 1")
  if(bundle_at EQUAL -1)
    fail("the bundle is not signed: ${signings}")
    set(failures "${failures}" PARENT_SCOPE)
    return()
  elseif(NOT bundle_at EQUAL last)
    fail("the bundle is not signed last: ${signings}")
  endif()
  file(GLOB nested ${contents}/Frameworks/*.dylib ${contents}/MacOS/* ${contents}/Frameworks/*.framework)
  list(REMOVE_ITEM nested ${contents}/MacOS/launcher)
  foreach(file IN LISTS nested)
    relative(name ${file})
    set(times 0)
    foreach(signed IN LISTS signings)
      if(signed STREQUAL file)
        math(EXPR times "${times} + 1")
      endif()
    endforeach()
    list(FIND signings ${file} at)
    if(NOT times EQUAL 1)
      fail("${name} signed ${times} times")
    elseif(at GREATER bundle_at)
      fail("${name} signed after the bundle")
    endif()
  endforeach()
  list(GET ${stage}_calls -1 closing)
  if(NOT closing MATCHES "^codesign --verify .*--strict.* ${app}$")
    fail("the signed bundle is not checked last: ${closing}")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# check_minimum(<version>): Info.plist parses and says the bundle needs macOS <version>.
function(check_minimum version)
  run(${PYTHON} -c "import plistlib, sys\nprint(plistlib.load(open(sys.argv[1], 'rb'))['LSMinimumSystemVersion'], end='')"
    ${contents}/Info.plist)
  if(NOT output STREQUAL version)
    fail("LSMinimumSystemVersion is ${output}, not ${version}, the newest macOS a carried library needs")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# bundle_files(<variable>): every file of the bundle with its content's hash (the framework's
# links, which nothing rewrites, by name).
function(bundle_files variable)
  file(GLOB_RECURSE files LIST_DIRECTORIES false ${app}/*)
  set(state)
  foreach(file IN LISTS files)
    set(hash "")
    if(NOT IS_SYMLINK ${file})
      file(SHA256 ${file} hash)
    endif()
    relative(name ${file})
    list(APPEND state "${name} ${hash}")
  endforeach()
  set(${variable} "${state}" PARENT_SCOPE)
endfunction()

set(stage first_run)
step()
foreach(library libcore.1.dylib libtext++.dylib libimage\(2\).dylib)
  if(NOT EXISTS ${contents}/Frameworks/${library})
    fail("${library} is not carried")
  endif()
endforeach()
check_loads()
check_minimum(15.0)
if(NOT "${${stage}_output}" MATCHES "needs macOS 15\\.0")
  fail("no warning that the bundle needs a newer macOS than the deployment target:\n${${stage}_output}")
endif()
check_signing()

set(stage second_run)
bundle_files(before)
step()
bundle_files(after)
foreach(entry IN LISTS after)
  if(NOT entry IN_LIST before)
    fail("changed ${entry}")
  endif()
endforeach()
if(${stage}_calls)
  fail("called ${${stage}_calls}")
endif()

# A relink (its source changed) puts Homebrew's paths back in the module: mended, signed again,
# then the bundle.
set(stage relinked_module)
link(${contents}/MacOS/launcher_window.so 13.0 -bundle -rpath @executable_path/../Frameworks -rpath ${brew}/lib
  ${WORK}/objects/WINDOW_CHANGED.o ${core} ${image})
step()
check_loads()
check_minimum(15.0)
check_signing()

if(failures)
  message(FATAL_ERROR "The bundle step left:${failures}")
endif()
