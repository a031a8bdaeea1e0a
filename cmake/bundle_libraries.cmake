# The libraries Tessal.app carries: every library the program, its window module and our shared
# libraries load that is not part of the system, found by CMake's own dependency reading
# (file(GET_RUNTIME_DEPENDENCIES)) and by the step's own reading of the loads CMake does not
# follow (a re-exported library), so that the bundle runs on a Mac without Homebrew.
#
#   cmake -DAPP=<Tessal.app> -P cmake/bundle_libraries.cmake
#     On a Mac (the build's target tessal_app runs it): copies each into Contents/Frameworks,
#     gives it the install name @rpath/<its file name> and the run path @loader_path, points
#     every load of it in the bundle there and deletes every run path outside the bundle and
#     every second copy of one (install_name_tool), stops when a load of a file of the bundle
#     still resolves outside it and the system, writes the newest macOS any file of the bundle is
#     built for into Info.plist's LSMinimumSystemVersion, and, when anything of the bundle
#     changed since it was last signed, signs it again inside-out (codesign --force --sign -): an
#     arm64 program whose signature no longer matches is killed at start. Again on a built bundle
#     it changes nothing.
#     Elsewhere (the Mach-O bundle test) CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM and _COMMAND
#     tell CMake's reading it is a Mac's, and PATH gives otool, install_name_tool and codesign.
#   cmake -DTREE=<build tree> -P cmake/bundle_libraries.cmake
#     On any system: lists what the same reading would copy for the tree's bin/launcher,
#     bin/launcher_window.so and lib/ (our libraries), and what it leaves to the system.
#
# The system's part: on a Mac what /usr/lib and /System hold (in the shared cache, not on disk:
# never resolved); on Linux, which has no such folder, what stands for it: the C library and
# GCC's runtime for libSystem and libc++, and libcurl and zlib, which a Mac build takes from the
# SDK (see the Brewfile).

cmake_minimum_required(VERSION 3.25)
set(linux_system "ld-linux[^/]*|linux-vdso|libc|libm|libdl|librt|libpthread|libgcc_s|libstdc\\+\\+|libcurl|libz")

# CMake reads a ';' in a path as a list's separator, everywhere: no script can take such a folder.
if("${APP}${TREE}" MATCHES ";")
  message(FATAL_ERROR "bundle_libraries: the path \"${APP}${TREE}\" holds a ';', which CMake reads as a list "
    "separator: build in a folder whose path has none")
endif()

# literal_glob(<variable> <folder>): <folder> as the start of a glob pattern. A build folder's own
# [, * or ? are letters of its name, not the pattern's.
function(literal_glob variable folder)
  string(REPLACE "[" "[[]" folder "${folder}")
  string(REPLACE "*" "[*]" folder "${folder}")
  string(REPLACE "?" "[?]" folder "${folder}")
  set(${variable} "${folder}" PARENT_SCOPE)
endfunction()

# files_in(<variable> <folder> <pattern>): the files (not folders) in <folder> that <pattern>
# matches.
function(files_in variable folder pattern)
  literal_glob(glob ${folder})
  file(GLOB files LIST_DIRECTORIES false ${glob}/${pattern})
  set(${variable} ${files} PARENT_SCOPE)
endfunction()

# macho_files(<variable> <folder>): the Mach-O files in <folder>, whatever their names (a
# framework's binary has no .dylib), and nothing else (a Finder's .DS_Store, a link to one).
function(macho_files variable folder)
  files_in(files ${folder} *)
  set(kept)
  foreach(file IN LISTS files)
    file(READ ${file} magic LIMIT 4 HEX)
    if(magic MATCHES "^(cffaedfe|cafebabe|cafebabf)$" AND NOT IS_SYMLINK ${file})
      list(APPEND kept ${file})
    endif()
  endforeach()
  set(${variable} ${kept} PARENT_SCOPE)
endfunction()

if(APP)
  get_filename_component(APP ${APP} ABSOLUTE)
  set(contents ${APP}/Contents)
  set(executables ${contents}/MacOS/launcher)
  files_in(modules ${contents}/MacOS *.so)
  set(ours_folder ${contents}/Frameworks)
  # Our libraries and the copies an earlier run carried.
  macho_files(ours ${ours_folder})
  set(system_names "^/usr/lib/" "^/System/")
  set(system_paths "^/usr/lib/" "^/System/")
elseif(TREE)
  get_filename_component(TREE ${TREE} ABSOLUTE)
  set(executables ${TREE}/bin/launcher)
  set(modules ${TREE}/bin/launcher_window.so)
  files_in(ours ${TREE}/lib *.so)
  # The stand-in of the macOS services is a Mac's frameworks: neither read nor carried.
  list(FILTER ours EXCLUDE REGEX "/libmacos_services[^/]*$")
  set(ours_folder ${TREE}/lib)
  set(system_names "^(libmacos_services[^/]*|${linux_system})\\.so")
  set(system_paths "^$")
else()
  message(FATAL_ERROR "bundle_libraries: give APP (the bundle to fill) or TREE (a build tree to list)")
endif()
foreach(file IN LISTS executables modules)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "bundle_libraries: ${file} is missing: build it first")
  endif()
endforeach()

# Our libraries are read for what they load, never copied; a library resolved to their folder
# (ours, or one carried by an earlier run) is the bundle's already.
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${executables}
  LIBRARIES ${ours}
  MODULES ${modules}
  BUNDLE_EXECUTABLE ${executables}
  RESOLVED_DEPENDENCIES_VAR resolved
  UNRESOLVED_DEPENDENCIES_VAR unresolved
  CONFLICTING_DEPENDENCIES_PREFIX conflicting
  PRE_EXCLUDE_REGEXES ${system_names}
  POST_EXCLUDE_REGEXES ${system_paths})
if(unresolved)
  list(JOIN unresolved "\n  " unresolved)
  message(FATAL_ERROR "bundle_libraries: not found, so not carried:\n  ${unresolved}")
endif()
# A library resolved into our folder, however spelled (through a run path), is ours already or
# carried by an earlier run. A name resolved both there and elsewhere is the carried copy and its
# original, which a relinked file of ours loads again: the original, to copy again if changed.
file(REAL_PATH ${ours_folder} ours_real)
function(elsewhere out)
  set(kept)
  foreach(library IN LISTS ARGN)
    file(REAL_PATH ${library} real)
    get_filename_component(folder ${real} DIRECTORY)
    if(NOT folder STREQUAL ours_real)
      list(APPEND kept ${library})
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()
elsewhere(resolved ${resolved})
foreach(name IN LISTS conflicting_FILENAMES)
  elsewhere(originals ${conflicting_${name}})
  list(APPEND resolved ${originals})
endforeach()

# two_of_a_name(<variable> <library>...): each file name two of the libraries share, though
# they are two files (not one reached by two paths), as "two libraries named <name>: <path> and
# <path>". Carried, the second would be copied over the first, and what loads that one would fail
# at start.
function(two_of_a_name variable)
  set(clashes)
  set(names)
  set(firsts)
  foreach(library IN LISTS ARGN)
    get_filename_component(name ${library} NAME)
    list(FIND names ${name} at)
    if(at EQUAL -1)
      list(APPEND names ${name})
      list(APPEND firsts ${library})
    else()
      list(GET firsts ${at} first)
      file(REAL_PATH ${first} first_real)
      file(REAL_PATH ${library} real)
      if(NOT real STREQUAL first_real)
        list(APPEND clashes "two libraries named ${name}: ${first} and ${library}")
      endif()
    endif()
  endforeach()
  set(${variable} "${clashes}" PARENT_SCOPE)
endfunction()

if(TREE)
  two_of_a_name(clashes ${resolved})
  if(clashes)
    list(JOIN clashes "\n  " clashes)
    message(FATAL_ERROR "bundle_libraries: ${clashes}")
  endif()
  list(REMOVE_DUPLICATES resolved)
  list(SORT resolved)
  # What the reading found that is the system's: every file the programs load, less the rest.
  set(all)
  foreach(file IN LISTS executables modules ours)
    file(GET_RUNTIME_DEPENDENCIES
      LIBRARIES ${file}
      RESOLVED_DEPENDENCIES_VAR each
      UNRESOLVED_DEPENDENCIES_VAR each_unresolved
      DIRECTORIES ${ours_folder})
    list(APPEND all ${each} ${each_unresolved})
  endforeach()
  set(system)
  foreach(library IN LISTS all)
    get_filename_component(name ${library} NAME)
    if(name MATCHES "^(${linux_system})\\.so")
      list(APPEND system ${name})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES system)
  list(SORT system)
  list(LENGTH resolved copied_count)
  list(LENGTH system system_count)
  list(JOIN resolved "\n  " copied_list)
  list(JOIN system "\n  " system_list)
  message("Would copy ${copied_count} libraries:\n  ${copied_list}")
  message("Left to the system, ${system_count}:\n  ${system_list}")
  return()
endif()

find_program(INSTALL_NAME_TOOL install_name_tool REQUIRED)
find_program(OTOOL otool REQUIRED)
find_program(CODESIGN codesign REQUIRED)
set(system_load "^(/usr/lib/|/System/)")
# A run path that stays: the bundle's (@executable_path, @loader_path) or the system's.
set(kept_rpath "^(@executable_path|@loader_path|/usr/lib/|/System/)")
file(REAL_PATH ${APP} app_real)

# macho_commands(<file>): what the step reads of a Mach-O file's load commands (otool -l) in its
# arm64 slice, the one that runs (a universal file's slices may differ; otool alone prints the
# host's), into macho_id (a library's own install name), macho_loads (the libraries it loads,
# every kind of load), macho_rpaths (its run paths) and macho_minos (the oldest macOS it is built
# for). Names are compared as strings, never as patterns: a library's file name may hold + or
# parentheses. A file is read once until forget_commands(<file>) (after it is written).
function(macho_commands file)
  get_property(output GLOBAL PROPERTY "otool ${file}")
  if("${output}" STREQUAL "")
    execute_process(COMMAND ${OTOOL} -arch arm64 -l ${file} OUTPUT_VARIABLE output COMMAND_ERROR_IS_FATAL ANY)
    set_property(GLOBAL PROPERTY "otool ${file}" "${output}")
  endif()
  string(REPLACE "\n" ";" lines "${output}")
  set(command "")
  set(id "")
  set(loads)
  set(rpaths)
  set(minos "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^ *cmd ([A-Z0-9_]+)$")
      set(command ${CMAKE_MATCH_1})
    elseif(line MATCHES "^ *(name|path|minos) (.*)$")
      set(field ${CMAKE_MATCH_1})
      string(REGEX REPLACE " \\(offset [0-9]+\\)$" "" value "${CMAKE_MATCH_2}")
      if(command STREQUAL "LC_ID_DYLIB" AND field STREQUAL "name")
        set(id "${value}")
      elseif(command MATCHES "^LC_(LOAD|LOAD_WEAK|REEXPORT|LAZY_LOAD|LOAD_UPWARD)_DYLIB$" AND field STREQUAL "name")
        list(APPEND loads "${value}")
      elseif(command STREQUAL "LC_RPATH" AND field STREQUAL "path")
        list(APPEND rpaths "${value}")
      elseif(command STREQUAL "LC_BUILD_VERSION" AND field STREQUAL "minos")
        set(minos "${value}")
      endif()
    endif()
  endforeach()
  set(macho_id "${id}" PARENT_SCOPE)
  set(macho_loads "${loads}" PARENT_SCOPE)
  set(macho_rpaths "${rpaths}" PARENT_SCOPE)
  set(macho_minos "${minos}" PARENT_SCOPE)
endfunction()

function(forget_commands file)
  set_property(GLOBAL PROPERTY "otool ${file}" "")
endfunction()

# expand(<variable> <path> <loader folder>): @executable_path (the program's folder) and
# @loader_path (the loading file's) made folders.
function(expand variable path loader_folder)
  if(path MATCHES "^@executable_path(/.*)?$")
    set(path "${contents}/MacOS${CMAKE_MATCH_1}")
  elseif(path MATCHES "^@loader_path(/.*)?$")
    set(path "${loader_folder}${CMAKE_MATCH_1}")
  endif()
  set(${variable} "${path}" PARENT_SCOPE)
endfunction()

# resolve(<variable> <load> <loader> <run path>...): the file the loader takes for <load> of the
# Mach-O file <loader>, trying an @rpath load through the run paths given in order (the file's,
# then the program's); "system" for the system's part, "" when found nowhere.
function(resolve variable load loader)
  file(REAL_PATH ${loader} loader_real)
  get_filename_component(loader_folder ${loader_real} DIRECTORY)
  set(candidates)
  if(load MATCHES "^@rpath/(.*)$")
    set(rest "${CMAKE_MATCH_1}")
    foreach(rpath IN LISTS ARGN)
      expand(folder "${rpath}" ${loader_folder})
      list(APPEND candidates "${folder}/${rest}")
    endforeach()
  else()
    expand(candidates "${load}" ${loader_folder})
  endif()
  foreach(candidate IN LISTS candidates)
    if(candidate MATCHES "${system_load}")
      set(${variable} system PARENT_SCOPE)
      return()
    elseif(EXISTS "${candidate}" AND NOT IS_DIRECTORY "${candidate}")
      set(${variable} "${candidate}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${variable} "" PARENT_SCOPE)
endfunction()

# The program's run paths as built: they find what an @rpath load of a library names when the
# library's own do not, as for the loader.
macho_commands(${executables})
set(program_rpaths ${macho_rpaths})

# The libraries carried: each under the file name its users load it by, with a note beside the
# bundle (in the build tree, not in the signed bundle) saying the hash of the content it was
# copied from and from where. Each run every library is compared with its note: those CMake found,
# those carried before (Homebrew's upgrade of one keeps its name and path, and nothing of ours
# relinks to load it anew). What ours, their carried copies and each new or changed library load,
# through every kind of load (CMake follows no re-export), is carried in turn.
set(notes ${APP}.libraries)
set(carry)
set(changed_libraries)
set(to_read ${executables} ${modules} ${ours} ${resolved})
files_in(noted ${notes} *)
foreach(note IN LISTS noted)
  file(READ ${note} text)
  if(text MATCHES "^[^ ]+ (.+)$" AND EXISTS "${CMAKE_MATCH_1}")
    list(APPEND to_read "${CMAKE_MATCH_1}")
  endif()
endforeach()
set(read_reals)
set(unresolved)
while(to_read)
  list(POP_FRONT to_read file)
  file(REAL_PATH ${file} real)
  get_filename_component(folder ${real} DIRECTORY)
  if(real IN_LIST read_reals)
    continue()
  endif()
  list(APPEND read_reals ${real})
  if(NOT folder STREQUAL ours_real AND NOT file IN_LIST executables AND NOT file IN_LIST modules)
    list(APPEND carry ${file})
    get_filename_component(name ${file} NAME)
    file(SHA256 ${file} hash)
    set(noted "")
    if(EXISTS ${notes}/${name})
      file(READ ${notes}/${name} noted)
    endif()
    if(EXISTS ${ours_folder}/${name} AND noted STREQUAL "${hash} ${file}")
      # Its copy, which is one of ours, is read.
      continue()
    endif()
    list(APPEND changed_libraries ${file})
  endif()
  macho_commands(${file})
  set(rpaths ${macho_rpaths} ${program_rpaths})
  foreach(load IN LISTS macho_loads)
    if(load MATCHES "${system_load}")
      continue()
    endif()
    resolve(found "${load}" ${file} ${rpaths})
    if(found STREQUAL "")
      list(APPEND unresolved "${load} (loaded by ${file})")
    elseif(NOT found STREQUAL "system")
      list(APPEND to_read ${found})
    endif()
  endforeach()
endwhile()
if(unresolved)
  list(REMOVE_DUPLICATES unresolved)
  list(JOIN unresolved "\n  " unresolved)
  message(FATAL_ERROR "bundle_libraries: not found, so not carried:\n  ${unresolved}")
endif()

# One file name, one library: a second library of a name, or one named like ours, would be
# copied over the first. Checked before anything is copied.
two_of_a_name(clashes ${carry})
foreach(library IN LISTS carry)
  get_filename_component(name ${library} NAME)
  if(EXISTS ${ours_folder}/${name} AND NOT EXISTS ${notes}/${name})
    list(APPEND clashes "${library} is named like ${ours_folder}/${name}, which is ours (if that is a copy an earlier run carried, whose note in ${notes} is lost, delete Tessal.app and build again)")
  endif()
endforeach()
if(clashes)
  list(JOIN clashes "\n  " clashes)
  message(FATAL_ERROR "bundle_libraries: one file name, two libraries:\n  ${clashes}")
endif()

foreach(library IN LISTS changed_libraries)
  get_filename_component(name ${library} NAME)
  set(copy ${ours_folder}/${name})
  set(note ${notes}/${name})
  file(SHA256 ${library} hash)
  set(noted "")
  if(EXISTS ${note})
    file(READ ${note} noted)
  endif()
  string(REGEX REPLACE " .*" "" noted_hash "${noted}")
  if(NOT EXISTS ${copy} OR NOT noted_hash STREQUAL hash)
    # Noted first, so that a copy cut short is the bundle's, and taken again.
    file(WRITE ${note} "copying ${library}")
    file(COPY_FILE ${library} ${copy})
    forget_commands(${copy})
    # Homebrew's files are read-only; install_name_tool writes in place.
    file(CHMOD ${copy} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    message(STATUS "Carrying ${library}")
  endif()
  file(WRITE ${note} "${hash} ${library}")
endforeach()

# Every Mach-O file of the bundle loads what Contents/Frameworks holds through @rpath; a carried
# library is named @rpath/<name> and finds its neighbours through @loader_path. A run path outside
# the bundle goes: on a player's Mac with Homebrew it would load Homebrew's copy before ours. A run
# path listed twice goes too: macOS 15.4's loader refuses such a program built with the 15 SDK.
# What is left is then read again and checked: every load found in the bundle or the system.
macho_files(frameworks_files ${ours_folder})
set(carried)
foreach(file IN LISTS frameworks_files)
  get_filename_component(name ${file} NAME)
  list(APPEND carried ${name})
endforeach()
macho_files(macos_files ${contents}/MacOS)
list(REMOVE_ITEM macos_files ${executables})
set(bundle_files ${executables} ${frameworks_files} ${macos_files})

set(left_outside)
# check_inside(<file>): a load or run path of <file> (as macho_commands last read it) that
# resolves outside the bundle and the system, into left_outside.
function(check_inside file)
  set(problems)
  file(REAL_PATH ${file} file_real)
  get_filename_component(folder ${file_real} DIRECTORY)
  set(seen)
  foreach(rpath IN LISTS macho_rpaths)
    expand(expanded "${rpath}" ${folder})
    if(rpath IN_LIST seen)
      list(APPEND problems "the run path ${rpath} twice")
    elseif(NOT rpath MATCHES "${kept_rpath}")
      list(APPEND problems "the run path ${rpath}")
    elseif(NOT expanded MATCHES "${system_load}")
      # A folder that is not there is still somewhere: its .. taken as written.
      get_filename_component(expanded_real "${expanded}" ABSOLUTE)
      if(EXISTS "${expanded_real}")
        file(REAL_PATH "${expanded_real}" expanded_real)
      endif()
      string(FIND "${expanded_real}/" "${app_real}/" inside)
      if(NOT inside EQUAL 0)
        list(APPEND problems "the run path ${rpath}, outside the bundle")
      endif()
    endif()
    list(APPEND seen "${rpath}")
  endforeach()
  foreach(load IN LISTS macho_loads)
    if(load MATCHES "${system_load}")
      continue()
    endif()
    resolve(found "${load}" ${file} ${macho_rpaths} ${final_program_rpaths})
    if(found STREQUAL "")
      list(APPEND problems "${load}, found nowhere")
    elseif(NOT found STREQUAL "system")
      file(REAL_PATH ${found} found_real)
      string(FIND "${found_real}" "${app_real}/" inside)
      if(NOT inside EQUAL 0)
        list(APPEND problems "${load} from ${found_real}, outside the bundle")
      endif()
    endif()
  endforeach()
  foreach(problem IN LISTS problems)
    list(APPEND left_outside "${file}: ${problem}")
  endforeach()
  set(left_outside "${left_outside}" PARENT_SCOPE)
endfunction()

set(deployment_target "")
set(minimum "")
set(newer)
# note_minos(<file>): the newest macOS a file of the bundle needs (macho_commands' last read).
macro(note_minos file)
  if(deployment_target STREQUAL "")
    # The program, read first, is built for the deployment target.
    if(macho_minos STREQUAL "")
      message(FATAL_ERROR "bundle_libraries: ${file} names no macOS it is built for (LC_BUILD_VERSION)")
    endif()
    set(deployment_target ${macho_minos})
    set(minimum ${macho_minos})
  endif()
  # A Homebrew bottle is built for the macOS it was poured on, which may be newer than ours.
  if(macho_minos VERSION_GREATER minimum)
    set(minimum ${macho_minos})
  endif()
  if(macho_minos VERSION_GREATER deployment_target)
    get_filename_component(newer_name ${file} NAME)
    list(APPEND newer "${newer_name} (${macho_minos})")
  endif()
endmacro()

foreach(file IN LISTS bundle_files)
  macho_commands(${file})
  get_filename_component(name ${file} NAME)
  get_filename_component(folder ${file} DIRECTORY)
  set(in_frameworks OFF)
  if(folder STREQUAL ours_folder)
    set(in_frameworks ON)
  endif()
  set(arguments)
  if(in_frameworks AND NOT macho_id STREQUAL "@rpath/${name}")
    list(APPEND arguments -id @rpath/${name})
  endif()
  set(changed)
  foreach(loaded IN LISTS macho_loads)
    get_filename_component(loaded_name ${loaded} NAME)
    if(loaded_name IN_LIST carried AND NOT loaded STREQUAL "@rpath/${loaded_name}"
        AND NOT loaded MATCHES "${system_load}" AND NOT loaded IN_LIST changed)
      list(APPEND arguments -change ${loaded} @rpath/${loaded_name})
      list(APPEND changed ${loaded})
    endif()
  endforeach()
  # The run paths kept: the bundle's and the system's, once each in their order; a carried
  # library's @loader_path. One -delete_rpath takes away one copy, so a path listed twice takes
  # a pass per copy, each read back.
  set(wanted)
  foreach(rpath IN LISTS macho_rpaths)
    if(rpath MATCHES "${kept_rpath}" AND NOT rpath IN_LIST wanted)
      list(APPEND wanted ${rpath})
    endif()
  endforeach()
  if(in_frameworks AND NOT "@loader_path" IN_LIST wanted)
    list(APPEND wanted @loader_path)
  endif()
  list(LENGTH macho_rpaths passes_left)
  math(EXPR passes_left "${passes_left} + 2")
  while(TRUE)
    set(seen)
    set(deleted)
    foreach(rpath IN LISTS macho_rpaths)
      if((rpath IN_LIST seen OR NOT rpath MATCHES "${kept_rpath}") AND NOT rpath IN_LIST deleted)
        list(APPEND arguments -delete_rpath ${rpath})
        list(APPEND deleted ${rpath})
      endif()
      list(APPEND seen ${rpath})
    endforeach()
    foreach(rpath IN LISTS wanted)
      if(NOT rpath IN_LIST macho_rpaths)
        list(APPEND arguments -add_rpath ${rpath})
      endif()
    endforeach()
    if(NOT arguments)
      break()
    endif()
    if(passes_left EQUAL 0)
      message(FATAL_ERROR "bundle_libraries: ${file} keeps the run paths ${macho_rpaths}, not ${wanted}")
    endif()
    math(EXPR passes_left "${passes_left} - 1")
    execute_process(COMMAND ${INSTALL_NAME_TOOL} ${arguments} ${file} COMMAND_ERROR_IS_FATAL ANY)
    forget_commands(${file})
    set(arguments)
    macho_commands(${file})
  endwhile()
  if(file STREQUAL executables)
    set(final_program_rpaths ${macho_rpaths})
  endif()
  check_inside(${file})
  note_minos(${file})
endforeach()
# A framework copied in whole (the update framework) is not rewritten, but checked alike.
files_in(framework_links ${ours_folder} *.framework/*)
foreach(link IN LISTS framework_links)
  get_filename_component(framework ${link} DIRECTORY)
  get_filename_component(name ${framework} NAME_WLE)
  if(link STREQUAL "${framework}/${name}")
    macho_commands(${link})
    check_inside(${link})
    note_minos(${link})
  endif()
endforeach()
if(left_outside)
  list(JOIN left_outside "\n  " left_outside)
  message(FATAL_ERROR "bundle_libraries: loads left outside the bundle and the system, which a Mac without "
    "them does not start:\n  ${left_outside}")
endif()

# The oldest macOS the bundle starts on is the newest any of its files needs.
set(plist ${contents}/Info.plist)
file(READ ${plist} text)
set(key "(<key>LSMinimumSystemVersion</key>[ \t\n]*<string>)([^<]*)(</string>)")
if(NOT text MATCHES "${key}")
  message(FATAL_ERROR "bundle_libraries: ${plist} has no LSMinimumSystemVersion")
endif()
if(NOT CMAKE_MATCH_2 STREQUAL minimum)
  string(REGEX REPLACE "${key}" "\\1${minimum}\\3" text "${text}")
  file(WRITE ${plist} "${text}")
  if(newer)
    list(JOIN newer ", " newer)
    message(WARNING "Tessal.app needs macOS ${minimum}, not ${deployment_target} (the deployment target): "
      "carried libraries are built for a newer macOS: ${newer}. It runs on the builder's macOS and later.")
  endif()
endif()

# bundle_state(<variable>): every file of the bundle (a link: its target) with its content's hash.
function(bundle_state variable)
  literal_glob(glob ${APP})
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${APP} ${glob}/*)
  list(SORT files)
  set(state)
  foreach(file IN LISTS files)
    if(IS_SYMLINK ${APP}/${file})
      file(READ_SYMLINK ${APP}/${file} target)
      list(APPEND state "${file} -> ${target}")
    else()
      file(SHA256 ${APP}/${file} hash)
      list(APPEND state "${file} ${hash}")
    endif()
  endforeach()
  set(${variable} "${state}" PARENT_SCOPE)
endfunction()

# Signed inside-out whenever anything of the bundle changed since it was last signed (this step,
# a relink, a new Info.plist, the update framework copied): every nested Mach-O file first, then
# the bundle, which seals Info.plist and the nested files' signatures and signs the program; never
# --deep, which would sign nested code in no defined order. A bundle signed as a whole is what a
# Mac asks about on first opening instead of calling it damaged.
bundle_state(state)
set(sealed_note ${APP}.sealed)
set(sealed "")
if(EXISTS ${sealed_note})
  file(READ ${sealed_note} sealed)
endif()
if(NOT state STREQUAL sealed)
  set(nested ${bundle_files})
  list(REMOVE_ITEM nested ${executables})
  literal_glob(glob ${ours_folder})
  file(GLOB frameworks LIST_DIRECTORIES true ${glob}/*.framework)
  foreach(file IN LISTS nested frameworks)
    execute_process(COMMAND ${CODESIGN} --force --sign - ${file} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  execute_process(COMMAND ${CODESIGN} --force --sign - ${APP} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CODESIGN} --verify --deep --strict ${APP} COMMAND_ERROR_IS_FATAL ANY)
  bundle_state(state)
  file(WRITE ${sealed_note} "${state}")
endif()
