# The libraries Tessal.app carries: every library the program, its window module and our shared
# libraries load that is not part of the system, found by CMake's own dependency reading
# (file(GET_RUNTIME_DEPENDENCIES)), so that the bundle runs on a Mac without Homebrew.
#
#   cmake -DAPP=<Tessal.app> -P cmake/bundle_libraries.cmake
#     On a Mac (the build's target tessal_app runs it): copies each into Contents/Frameworks,
#     gives it the install name @rpath/<its file name> and the run path @loader_path, points
#     every load of it in the bundle there and deletes every run path outside the bundle
#     (install_name_tool), writes the newest macOS any file of the bundle is built for into
#     Info.plist's LSMinimumSystemVersion, and, when anything of the bundle changed since it was
#     last signed, signs it again inside-out (codesign --force --sign -): an arm64 program whose
#     signature no longer matches is killed at start. Again on a built bundle it changes nothing.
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

if(APP)
  set(contents ${APP}/Contents)
  file(GLOB executables ${contents}/MacOS/launcher)
  file(GLOB modules ${contents}/MacOS/*.so)
  file(GLOB ours ${contents}/Frameworks/*.dylib)
  set(ours_folder ${contents}/Frameworks)
  set(system_names "^/usr/lib/" "^/System/")
  set(system_paths "^/usr/lib/" "^/System/")
elseif(TREE)
  get_filename_component(TREE ${TREE} ABSOLUTE)
  set(executables ${TREE}/bin/launcher)
  set(modules ${TREE}/bin/launcher_window.so)
  file(GLOB ours ${TREE}/lib/*.so)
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
# original, which a relinked file of ours loads again: the original, to copy again if newer.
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
  list(REMOVE_DUPLICATES originals)
  list(LENGTH originals count)
  if(count GREATER 1)
    message(FATAL_ERROR "bundle_libraries: two libraries named ${name}: ${originals}")
  endif()
  list(APPEND resolved ${originals})
endforeach()
list(SORT resolved)

if(TREE)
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

# The libraries carried: each under the file name its users load it by. A copy is taken again
# when its original is another file or changed since (an upgrade that kept the name), as told
# by a note per library kept beside the bundle (in the build tree, not in the signed bundle).
foreach(library IN LISTS resolved)
  get_filename_component(name ${library} NAME)
  set(copy ${contents}/Frameworks/${name})
  file(REAL_PATH ${library} original)
  file(TIMESTAMP ${original} changed "%Y-%m-%dT%H:%M:%S" UTC)
  file(SIZE ${original} size)
  set(note ${APP}.libraries/${name})
  set(noted "")
  if(EXISTS ${note})
    file(READ ${note} noted)
  endif()
  if(NOT EXISTS ${copy} OR NOT noted STREQUAL "${original} ${changed} ${size}")
    file(COPY_FILE ${library} ${copy})
    # Homebrew's files are read-only; install_name_tool writes in place.
    file(CHMOD ${copy} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(WRITE ${note} "${original} ${changed} ${size}")
    message(STATUS "Carrying ${library}")
  endif()
endforeach()

# macho_commands(<file>): what the step reads of a Mach-O file's load commands (otool -l), into
# macho_id (a library's own install name), macho_loads (the libraries it loads), macho_rpaths
# (its run paths) and macho_minos (the oldest macOS it is built for). Names are compared as
# strings, never as patterns: a library's file name may hold + or parentheses.
function(macho_commands file)
  execute_process(COMMAND ${OTOOL} -l ${file} OUTPUT_VARIABLE output COMMAND_ERROR_IS_FATAL ANY)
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

# Every Mach-O file of the bundle loads what Contents/Frameworks holds through @rpath; a carried
# library is named @rpath/<name> and finds its neighbours through @loader_path. A run path outside
# the bundle goes: on a player's Mac with Homebrew it would load Homebrew's copy before ours.
file(GLOB carried RELATIVE ${contents}/Frameworks ${contents}/Frameworks/*.dylib)
file(GLOB bundle_files ${contents}/MacOS/* ${contents}/Frameworks/*.dylib)
# The program is built for the deployment target.
macho_commands(${executables})
set(deployment_target ${macho_minos})
if(deployment_target STREQUAL "")
  message(FATAL_ERROR "bundle_libraries: ${executables} names no macOS it is built for (LC_BUILD_VERSION)")
endif()
set(minimum ${deployment_target})
set(newer)
foreach(file IN LISTS bundle_files)
  macho_commands(${file})
  set(arguments)
  get_filename_component(name ${file} NAME)
  if(name IN_LIST carried)
    if(NOT macho_id STREQUAL "@rpath/${name}")
      list(APPEND arguments -id @rpath/${name})
    endif()
    if(NOT "@loader_path" IN_LIST macho_rpaths)
      list(APPEND arguments -add_rpath @loader_path)
    endif()
  endif()
  foreach(loaded IN LISTS macho_loads)
    get_filename_component(loaded_name ${loaded} NAME)
    if(loaded_name IN_LIST carried AND NOT loaded STREQUAL "@rpath/${loaded_name}")
      list(APPEND arguments -change ${loaded} @rpath/${loaded_name})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES macho_rpaths)
  foreach(rpath IN LISTS macho_rpaths)
    if(NOT rpath MATCHES "^(@|/usr/lib/|/System/)")
      list(APPEND arguments -delete_rpath ${rpath})
    endif()
  endforeach()
  if(arguments)
    execute_process(COMMAND ${INSTALL_NAME_TOOL} ${arguments} ${file} COMMAND_ERROR_IS_FATAL ANY)
  endif()
  # A Homebrew bottle is built for the macOS it was poured on, which may be newer than ours.
  if(macho_minos VERSION_GREATER minimum)
    set(minimum ${macho_minos})
  endif()
  if(macho_minos VERSION_GREATER deployment_target)
    list(APPEND newer "${name} (${macho_minos})")
  endif()
endforeach()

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
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${APP} ${APP}/*)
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
  file(GLOB nested ${contents}/Frameworks/*.dylib ${contents}/MacOS/* ${contents}/Frameworks/*.framework)
  list(REMOVE_ITEM nested ${executables})
  foreach(file IN LISTS nested)
    execute_process(COMMAND ${CODESIGN} --force --sign - ${file} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  execute_process(COMMAND ${CODESIGN} --force --sign - ${APP} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CODESIGN} --verify --deep --strict ${APP} COMMAND_ERROR_IS_FATAL ANY)
  bundle_state(state)
  file(WRITE ${sealed_note} "${state}")
endif()
