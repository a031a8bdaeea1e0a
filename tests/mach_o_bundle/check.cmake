# Tessal.app's libraries step (cmake/bundle_libraries.cmake) run on Mach-O files made here: arm64
# programs, modules and libraries (one universal, with an x86_64 slice), Homebrew-like libraries
# with absolute install names and run paths in a Homebrew prefix made in WORK (Cellar, opt and
# lib links). CMake's dependency reading is told the files are a Mac's and which otool reads them;
# otool and install_name_tool are LLVM's, codesign records its calls.
#
# The main bundle, in a build folder whose name holds brackets: a program, its window module, one
# library of ours and the update framework, loading libraries built for macOS 13 to 15 (one named
# with ++, one with parentheses), one re-exporting another, one loaded weakly, a universal one
# whose arm64 slice needs a newer macOS than its first, and a framework's binary; run paths listed
# twice in the program, in a Homebrew library and (the bundle's own) in our library. Checked with
# LLVM's otool after each run: every load resolves inside the bundle or the system's folders, no
# absolute path remains outside those, no run path is listed twice,
# LSMinimumSystemVersion is the newest macOS a file needs, the bundle is signed last after each
# nested file once, and a second run changes nothing. Then: a relinked module loading libraries
# built for macOS 26.9 and 26.10; a new Info.plist; a Homebrew upgrade of a carried library that
# keeps its size, nothing of ours relinked; the same library rebuilt in place, keeping its size
# and time.
#
# Small bundles the step must stop on, naming what is wrong, before copying anything: a Homebrew
# library named like ours; two Homebrew libraries of one name; a folder whose path holds a ';';
# and before signing anything: a framework copied in that loads a Homebrew library.
#
#   cmake -DWORK=<folder> -DSOURCE_DIR=<repository> -DCLANG=... -DLD64=... -DOTOOL=...
#     -DOBJDUMP=... -DINSTALL_NAME_TOOL=... -DLIPO=... -DPYTHON=... -P check.cmake
cmake_minimum_required(VERSION 3.25)
foreach(tool CLANG LD64 OTOOL OBJDUMP INSTALL_NAME_TOOL LIPO PYTHON)
  if(NOT EXISTS "${${tool}}")
    message(FATAL_ERROR "${tool} is missing (\"${${tool}}\"): scripts/setup installs it (tests/mach_o_bundle/packages)")
  endif()
endforeach()
set(here ${CMAKE_CURRENT_LIST_DIR})
set(brew ${WORK}/homebrew)
set(objects ${WORK}/objects)
set(tools ${WORK}/tools)
set(log ${WORK}/tools.log)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${objects} ${tools} ${brew}/lib ${brew}/opt)
foreach(tool otool install_name_tool codesign)
  file(CREATE_LINK ${here}/${tool} ${tools}/${tool} SYMBOLIC)
endforeach()
file(TOUCH ${log})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}: ${result}\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

foreach(part CORE CORE_UPGRADED CORE_REBUILT TEXT IMAGE BASE INNER OUTER WEAK UNIVERSAL FRAMEWORK LATE LATER USES LAUNCHER
    WINDOW WINDOW_CHANGED CALLS_CORE CALLS_USES)
  run(${CLANG} --target=arm64-apple-macos13 -D${part} -c ${here}/parts.c -o ${objects}/${part}.o)
endforeach()
run(${CLANG} --target=x86_64-apple-macos13 -DUNIVERSAL -c ${here}/parts.c -o ${objects}/UNIVERSAL.x86_64.o)

# link(<output> <minos> <ld64 arguments>...)
function(link output minos)
  run(${LD64} -arch arm64 -platform_version macos ${minos} ${minos} -o ${output} ${ARGN} ${here}/libSystem.tbd)
endfunction()
# homebrew(<formula> <file name> <minos> <ld64 arguments>...): a formula's library in its Cellar,
# reached through opt/<formula> and lib/<file name>, read-only as Homebrew keeps them.
function(homebrew formula name minos)
  set(folder ${brew}/Cellar/${formula}/1.0/lib)
  file(MAKE_DIRECTORY ${folder})
  link(${folder}/${name} ${minos} -dylib ${ARGN})
  file(CHMOD ${folder}/${name} PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)
  if(NOT IS_SYMLINK ${brew}/opt/${formula})
    file(CREATE_LINK ../Cellar/${formula}/1.0 ${brew}/opt/${formula} SYMBOLIC)
  endif()
  file(CREATE_LINK ../Cellar/${formula}/1.0/lib/${name} ${brew}/lib/${name} SYMBOLIC)
endfunction()

include(${SOURCE_DIR}/cmake/info_plist.cmake)
set(TESSAL_BUNDLE_EXECUTABLE launcher)
set(TESSAL_BUNDLE_IDENTIFIER example.tessal.launcher)
set(TESSAL_VERSION 1.0.0)
set(CMAKE_OSX_DEPLOYMENT_TARGET 13.0)
# bundle(<path>): an empty Tessal.app at <path> with its Info.plist, the one the checks read.
macro(bundle path)
  set(app ${path})
  set(contents ${app}/Contents)
  set(frameworks ${contents}/Frameworks)
  file(MAKE_DIRECTORY ${contents}/MacOS ${frameworks})
  tessal_info_plist(${contents}/Info.plist)
endmacro()

set(failures "")
function(fail text)
  set(failures "${failures}\n  ${stage}: ${text}" PARENT_SCOPE)
endfunction()

# run_step(): the bundle step over the bundle, into result, <stage>_output (what it printed) and
# <stage>_calls (the tools it called).
macro(run_step)
  file(STRINGS ${log} calls_before)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PATH=${tools}:$ENV{PATH} TOOL_LOG=${log}
      INSTALL_NAME_TOOL_REAL=${INSTALL_NAME_TOOL} OTOOL_REAL=${OTOOL} OBJDUMP_REAL=${OBJDUMP}
      ${CMAKE_COMMAND} "-DAPP=${app}" -DCMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM=macos+macho
      -DCMAKE_GET_RUNTIME_DEPENDENCIES_TOOL=otool -DCMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND=${tools}/otool
      -P ${SOURCE_DIR}/cmake/bundle_libraries.cmake
    RESULT_VARIABLE result OUTPUT_VARIABLE ${stage}_output ERROR_VARIABLE ${stage}_output)
  file(STRINGS ${log} calls_after)
  list(LENGTH calls_before count)
  list(LENGTH calls_after count_after)
  set(${stage}_calls)
  if(count_after GREATER count)
    list(SUBLIST calls_after ${count} -1 ${stage}_calls)
  endif()
endmacro()

# step(): the bundle step, which must succeed.
macro(step)
  run_step()
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "The bundle step left:${failures}\n  ${stage}: the step failed (${result}):\n${${stage}_output}")
  endif()
endmacro()

# glob_in(<variable> <folder> <pattern>): what <pattern> matches in <folder>, whose own brackets
# are letters.
function(glob_in variable folder pattern)
  string(REPLACE "[" "[[]" folder "${folder}")
  file(GLOB found ${folder}/${pattern})
  set(${variable} "${found}" PARENT_SCOPE)
endfunction()

# bundle_files(<variable>): every file of the bundle with its content's hash (a link by name).
function(bundle_files variable)
  string(REPLACE "[" "[[]" glob "${app}")
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${app} ${glob}/*)
  set(state)
  foreach(file IN LISTS files)
    set(hash "")
    if(NOT IS_SYMLINK ${app}/${file})
      file(SHA256 ${app}/${file} hash)
    endif()
    list(APPEND state "${file} ${hash}")
  endforeach()
  set(${variable} "${state}" PARENT_SCOPE)
endfunction()

# stops(<unchanged|signing nothing> <text>...): the step stops, saying each <text> (spaces and
# line breaks alike), having changed nothing of the bundle, or having signed nothing.
function(stops what)
  bundle_files(before)
  run_step()
  string(REGEX REPLACE "[ \n]+" " " said "${${stage}_output}")
  if(result EQUAL 0)
    fail("the step did not stop:\n${${stage}_output}")
  else()
    foreach(text IN LISTS ARGN)
      string(FIND "${said}" "${text}" at)
      if(at EQUAL -1)
        fail("the step does not say \"${text}\":\n${${stage}_output}")
      endif()
    endforeach()
  endif()
  bundle_files(after)
  if(what STREQUAL "unchanged" AND NOT before STREQUAL after)
    fail("the bundle changed: ${before}\n    became ${after}")
  endif()
  set(signings "${${stage}_calls}")
  list(FILTER signings INCLUDE REGEX "^codesign")
  if(signings)
    fail("signed: ${signings}")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# relative(<variable> <path>): <path> from the bundle's folder, for messages.
function(relative variable path)
  string(REPLACE "${app}/" "" path "${path}")
  set(${variable} "${path}" PARENT_SCOPE)
endfunction()

# expand(<variable> <path> <loader>): @executable_path and @loader_path made folders.
function(expand variable path loader)
  get_filename_component(loader_folder ${loader} DIRECTORY)
  if(path MATCHES "^@executable_path(.*)$")
    set(path "${contents}/MacOS${CMAKE_MATCH_1}")
  elseif(path MATCHES "^@loader_path(.*)$")
    set(path "${loader_folder}${CMAKE_MATCH_1}")
  endif()
  set(${variable} "${path}" PARENT_SCOPE)
endfunction()

# rpaths_in(<variable> <otool -l output>): the run paths its LC_RPATH commands name.
function(rpaths_in variable output)
  string(REGEX MATCHALL "cmd LC_RPATH\n[^\n]*\n *path [^\n]*" commands "${output}")
  set(rpaths)
  foreach(command IN LISTS commands)
    string(REGEX REPLACE ".*\n *path (.*) \\(offset [0-9]+\\)$" "\\1" rpath "${command}")
    list(APPEND rpaths "${rpath}")
  endforeach()
  set(${variable} "${rpaths}" PARENT_SCOPE)
endfunction()

# check_loads(): every load of every Mach-O file of the bundle (the program, the module, what
# Frameworks holds beside the update framework) found in the bundle (through its own run paths,
# then the program's, as the loader does) or in the system's folders, no load command naming an
# absolute path elsewhere, and no run path listed twice.
function(check_loads)
  file(REAL_PATH ${app} app_real)
  glob_in(files ${contents} "MacOS/*")
  glob_in(in_frameworks ${frameworks} "*")
  foreach(file IN LISTS in_frameworks)
    if(NOT IS_DIRECTORY ${file})
      list(APPEND files ${file})
    endif()
  endforeach()
  run(${OTOOL} -l ${contents}/MacOS/launcher)
  rpaths_in(program_rpaths "${output}")
  foreach(file IN LISTS files)
    relative(name ${file})
    run(${OTOOL} -l ${file})
    rpaths_in(rpaths "${output}")
    string(REGEX MATCHALL "\n *(name|path) /[^\n]*" named "${output}")
    foreach(line IN LISTS named)
      string(REGEX REPLACE "^\n *(name|path) (.*) \\(offset [0-9]+\\)$" "\\2" path "${line}")
      if(NOT path MATCHES "^(/usr/lib/|/System/)")
        fail("${name} names ${path}")
      endif()
    endforeach()
    set(seen)
    foreach(rpath IN LISTS rpaths)
      if(NOT rpath MATCHES "^@")
        fail("${name} keeps the run path ${rpath}")
      elseif(rpath IN_LIST seen)
        fail("${name} lists the run path ${rpath} twice")
      endif()
      list(APPEND seen ${rpath})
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
  glob_in(nested ${contents} "MacOS/*")
  glob_in(in_frameworks ${frameworks} "*")
  list(APPEND nested ${in_frameworks})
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
  if(NOT closing STREQUAL "codesign --verify --deep --strict ${app}")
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

# check_carried(<name> <original>): Frameworks/<name> holds <original>'s code (otool -t, below the
# file's name).
function(check_carried name original)
  run(${OTOOL} -t ${frameworks}/${name})
  string(FIND "${output}" "\n" at)
  string(SUBSTRING "${output}" ${at} -1 carried)
  run(${OTOOL} -t ${original})
  string(FIND "${output}" "\n" at)
  string(SUBSTRING "${output}" ${at} -1 code)
  if(NOT carried MATCHES "\t[0-9a-f]+ " OR NOT carried STREQUAL code)
    fail("Frameworks/${name} is not ${original}:\n${carried}\n    but\n${code}")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# Stopped: a Homebrew library named like ours (loaded by another Homebrew library) would be copied
# over ours.
set(stage ours_by_name)
bundle(${WORK}/ours_by_name/Tessal.app)
homebrew(core libcore.1.dylib 13.0 -install_name ${brew}/opt/core/lib/libcore.1.dylib ${objects}/CORE.o)
set(core ${brew}/opt/core/lib/libcore.1.dylib)
homebrew(base libbase.dylib 13.0 -install_name ${brew}/opt/base/lib/libbase.dylib ${objects}/BASE.o ${core})
homebrew(uses libuses.dylib 13.0 -install_name ${brew}/opt/uses/lib/libuses.dylib ${objects}/USES.o
  ${brew}/opt/base/lib/libbase.dylib)
link(${frameworks}/libbase.dylib 13.0 -dylib -install_name @rpath/libbase.dylib -rpath @loader_path
  ${objects}/BASE.o ${core})
link(${contents}/MacOS/launcher 13.0 -execute -rpath @executable_path/../Frameworks ${objects}/CALLS_USES.o
  ${brew}/opt/uses/lib/libuses.dylib ${frameworks}/libbase.dylib)
stops(unchanged ${brew}/opt/base/lib/libbase.dylib ${frameworks}/libbase.dylib)

# Stopped: two Homebrew libraries of one file name, one of which would be copied over the other.
set(stage two_of_a_name)
bundle(${WORK}/two_of_a_name/Tessal.app)
homebrew(first libdup.dylib 13.0 -install_name ${brew}/opt/first/lib/libdup.dylib ${objects}/CORE.o)
file(MAKE_DIRECTORY ${brew}/Cellar/second/1.0/lib)
link(${brew}/Cellar/second/1.0/lib/libdup.dylib 13.0 -dylib -install_name ${brew}/opt/second/lib/libdup.dylib
  ${objects}/CORE.o)
file(CREATE_LINK ../Cellar/second/1.0 ${brew}/opt/second SYMBOLIC)
link(${contents}/MacOS/launcher 13.0 -execute -rpath @executable_path/../Frameworks ${objects}/CALLS_CORE.o
  ${brew}/opt/first/lib/libdup.dylib ${brew}/opt/second/lib/libdup.dylib)
stops(unchanged ${brew}/opt/first/lib/libdup.dylib ${brew}/opt/second/lib/libdup.dylib)

# Stopped: a framework copied in whole, which the step does not rewrite, loads Homebrew's library:
# what the step left is checked before anything is signed.
set(stage framework_loading_homebrew)
bundle(${WORK}/framework_loading_homebrew/Tessal.app)
file(MAKE_DIRECTORY ${frameworks}/Extra.framework/Versions/A)
link(${frameworks}/Extra.framework/Versions/A/Extra 13.0 -dylib -install_name @rpath/Extra.framework/Versions/A/Extra
  ${objects}/FRAMEWORK.o ${core})
file(CREATE_LINK A ${frameworks}/Extra.framework/Versions/Current SYMBOLIC)
file(CREATE_LINK Versions/Current/Extra ${frameworks}/Extra.framework/Extra SYMBOLIC)
link(${contents}/MacOS/launcher 13.0 -execute -rpath @executable_path/../Frameworks ${objects}/CALLS_CORE.o ${core})
stops("signing nothing" "Extra.framework/Extra: ${core}")

# Stopped: CMake reads a ';' as a list's separator, so no script of it can take such a folder.
# (A list cannot carry it to the step either: a shell script does.)
set(stage semicolon)
file(WRITE ${WORK}/semicolon.sh "exec '${CMAKE_COMMAND}' '-DAPP=${WORK}/semi;colon/Tessal.app' -P '${SOURCE_DIR}/cmake/bundle_libraries.cmake'\n")
execute_process(COMMAND sh ${WORK}/semicolon.sh RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE said)
string(REGEX REPLACE "[ \n]+" " " said "${said}")
string(FIND "${said}" "semi;colon/Tessal.app\" holds a ';'" at)
if(result EQUAL 0 OR at EQUAL -1)
  fail("no clear stop (${result}): ${said}")
endif()

# The main bundle.
bundle(${WORK}/build[1]/Tessal.app)
set(text ${brew}/opt/text/lib/libtext++.dylib)
set(image ${brew}/lib/libimage\(2\).dylib)
# Homebrew's run path twice, before the @loader_path the step adds.
homebrew(text libtext++.dylib 14.0 -install_name ${text} -rpath ${brew}/lib -rpath ${brew}/lib ${objects}/TEXT.o ${core})
homebrew(image libimage\(2\).dylib 15.0 -install_name @rpath/libimage\(2\).dylib -rpath ${brew}/lib
  ${objects}/IMAGE.o ${core})
# One formula's two libraries, one re-exporting the other through @rpath: the re-exporting one
# needs no rewriting (LLVM's install_name_tool refuses a file that re-exports), only its neighbour
# carried. LLVM's linker loads what it re-exports as well, which Apple's does not (dropped here),
# and finds no @rpath re-export: the program is linked against the library as it was before it
# re-exported.
homebrew(outer libinner.dylib 13.0 -install_name @rpath/libinner.dylib ${objects}/INNER.o)
homebrew(outer libouter.dylib 13.0 -install_name @rpath/libouter.dylib -rpath @loader_path ${objects}/OUTER.o
  -reexport_library ${brew}/lib/libinner.dylib)
file(CHMOD ${brew}/Cellar/outer/1.0/lib/libouter.dylib PERMISSIONS OWNER_READ OWNER_WRITE)
run(${PYTHON} ${here}/reexport_only.py ${brew}/Cellar/outer/1.0/lib/libouter.dylib)
file(CHMOD ${brew}/Cellar/outer/1.0/lib/libouter.dylib PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)
link(${objects}/libouter.dylib 13.0 -dylib -install_name @rpath/libouter.dylib ${objects}/OUTER.o)
homebrew(weak libweak.dylib 13.0 -install_name ${brew}/opt/weak/lib/libweak.dylib ${objects}/WEAK.o)
# Universal: its first slice (x86_64) built for macOS 13, the one that runs (arm64) for 15.3.
set(universal ${brew}/opt/universal/lib/libuniversal.dylib)
homebrew(universal libuniversal.dylib 15.3 -install_name ${universal} ${objects}/UNIVERSAL.o)
file(RENAME ${brew}/Cellar/universal/1.0/lib/libuniversal.dylib ${objects}/libuniversal.arm64.dylib)
run(${LD64} -arch x86_64 -platform_version macos 13.0 13.0 -dylib -install_name ${universal}
  -o ${objects}/libuniversal.x86_64.dylib ${objects}/UNIVERSAL.x86_64.o ${here}/libSystem.tbd)
run(${LIPO} -create ${objects}/libuniversal.x86_64.dylib ${objects}/libuniversal.arm64.dylib
  -output ${brew}/Cellar/universal/1.0/lib/libuniversal.dylib)
# A framework's binary, whose name has no .dylib.
set(py ${brew}/opt/py/Frameworks/Py.framework/Versions/3.1/Py)
file(MAKE_DIRECTORY ${brew}/Cellar/py/3.1/Frameworks/Py.framework/Versions/3.1)
link(${brew}/Cellar/py/3.1/Frameworks/Py.framework/Versions/3.1/Py 13.0 -dylib -install_name ${py}
  ${objects}/FRAMEWORK.o)
file(CREATE_LINK ../Cellar/py/3.1 ${brew}/opt/py SYMBOLIC)
# Ours, as the build makes them: libraries named @rpath/<name>, the program and the module with
# the bundle's run path beside the absolute ones a link against Homebrew's libraries leaves.
link(${frameworks}/libbase.dylib 13.0 -dylib -install_name @rpath/libbase.dylib -rpath @loader_path
  -rpath @loader_path ${objects}/BASE.o ${core})
link(${contents}/MacOS/launcher 13.0 -execute -rpath @executable_path/../Frameworks -rpath ${brew}/lib
  -rpath ${brew}/lib -rpath @executable_path/../Frameworks ${objects}/LAUNCHER.o ${text} ${image}
  ${frameworks}/libbase.dylib ${objects}/libouter.dylib ${universal} ${py})
link(${contents}/MacOS/launcher_window.so 13.0 -bundle -rpath @executable_path/../Frameworks -rpath ${brew}/lib
  ${objects}/WINDOW.o ${core} ${image} -weak_library ${brew}/opt/weak/lib/libweak.dylib)
# The update framework as it is copied in: a versioned framework, its links kept.
set(sparkle ${frameworks}/Sparkle.framework)
file(MAKE_DIRECTORY ${sparkle}/Versions/B)
link(${sparkle}/Versions/B/Sparkle 10.13 -dylib -install_name @rpath/Sparkle.framework/Versions/B/Sparkle
  ${objects}/CORE.o)
file(CREATE_LINK B ${sparkle}/Versions/Current SYMBOLIC)
file(CREATE_LINK Versions/Current/Sparkle ${sparkle}/Sparkle SYMBOLIC)

set(stage first_run)
step()
foreach(library libcore.1.dylib libtext++.dylib libimage\(2\).dylib libouter.dylib libinner.dylib libweak.dylib
    libuniversal.dylib Py)
  if(NOT EXISTS ${frameworks}/${library})
    fail("${library} is not carried")
  endif()
endforeach()
check_loads()
check_minimum(15.3)
if(NOT "${${stage}_output}" MATCHES "needs macOS 15\\.3")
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

# A relink (its source changed) puts Homebrew's paths back in the module, which now loads
# libraries built for macOS 26.9 and 26.10: mended, signed again, then the bundle; the newest
# macOS compared as a version.
set(stage relinked_module)
homebrew(late liblate.dylib 26.9 -install_name ${brew}/opt/late/lib/liblate.dylib ${objects}/LATE.o)
homebrew(later liblater.dylib 26.10 -install_name ${brew}/opt/later/lib/liblater.dylib ${objects}/LATER.o)
link(${contents}/MacOS/launcher_window.so 13.0 -bundle -rpath @executable_path/../Frameworks -rpath ${brew}/lib
  ${objects}/WINDOW_CHANGED.o ${core} ${image} ${brew}/opt/late/lib/liblate.dylib
  ${brew}/opt/later/lib/liblater.dylib)
step()
check_loads()
check_minimum(26.10)
check_signing()

# A new Info.plist alone (another version; the newest macOS the bundle needs already in it, so
# that the step writes nothing itself) is sealed again.
set(stage new_info_plist)
set(TESSAL_VERSION 1.0.1)
set(CMAKE_OSX_DEPLOYMENT_TARGET 26.10)
tessal_info_plist(${contents}/Info.plist)
step()
check_signing()

# Homebrew's upgrade of a carried library to a fix release of the same size, nothing of ours
# relinked: carried again, signed again.
set(stage upgraded_library)
file(MAKE_DIRECTORY ${brew}/Cellar/core/1.1/lib)
link(${brew}/Cellar/core/1.1/lib/libcore.1.dylib 13.0 -dylib -install_name ${core} ${objects}/CORE_UPGRADED.o)
file(REMOVE ${brew}/opt/core)
file(CREATE_LINK ../Cellar/core/1.1 ${brew}/opt/core SYMBOLIC)
file(SIZE ${brew}/Cellar/core/1.0/lib/libcore.1.dylib old_size)
file(SIZE ${core} new_size)
if(NOT old_size EQUAL new_size)
  fail("the upgrade is not of the same size (${old_size}, ${new_size}): the fixture shows nothing")
endif()
step()
check_carried(libcore.1.dylib ${core})
check_loads()
check_signing()

# The same library rebuilt in place (a reinstall) with the same size and time: its content tells.
set(stage rebuilt_in_place)
link(${objects}/libcore.1.dylib 13.0 -dylib -install_name ${core} ${objects}/CORE_REBUILT.o)
run(touch -r ${core} ${objects}/libcore.1.dylib)
file(RENAME ${objects}/libcore.1.dylib ${brew}/Cellar/core/1.1/lib/libcore.1.dylib)
step()
check_carried(libcore.1.dylib ${core})
check_loads()
check_signing()

if(failures)
  message(FATAL_ERROR "The bundle step left:${failures}")
endif()
