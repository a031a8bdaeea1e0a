# The libraries Tessal.app carries: every library the program, its window module and our shared
# libraries load that is not part of the system, found by CMake's own dependency reading
# (file(GET_RUNTIME_DEPENDENCIES)), so that the bundle runs on a Mac without Homebrew.
#
#   cmake -DAPP=<Tessal.app> -P cmake/bundle_libraries.cmake
#     On a Mac (the build's target tessal_app runs it): copies each into Contents/Frameworks,
#     gives it the install name @rpath/<its file name> and the run path @loader_path, points
#     every load of it in the bundle there (install_name_tool), and signs every changed file
#     again (codesign --force --sign -): an arm64 program whose signature no longer matches is
#     killed at start. Again on a built bundle it changes nothing.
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

# Every Mach-O file of the bundle loads what Contents/Frameworks holds through @rpath; a carried
# library is named @rpath/<name> and finds its neighbours through @loader_path.
file(GLOB carried RELATIVE ${contents}/Frameworks ${contents}/Frameworks/*.dylib)
file(GLOB bundle_files ${contents}/MacOS/* ${contents}/Frameworks/*.dylib)
foreach(file IN LISTS bundle_files)
  set(arguments)
  get_filename_component(name ${file} NAME)
  if(name IN_LIST carried)
    execute_process(COMMAND ${OTOOL} -D ${file} OUTPUT_VARIABLE id COMMAND_ERROR_IS_FATAL ANY)
    if(NOT id MATCHES "\n@rpath/${name}\n")
      list(APPEND arguments -id @rpath/${name})
    endif()
    execute_process(COMMAND ${OTOOL} -l ${file} OUTPUT_VARIABLE commands COMMAND_ERROR_IS_FATAL ANY)
    if(NOT commands MATCHES "path @loader_path \\(offset")
      list(APPEND arguments -add_rpath @loader_path)
    endif()
  endif()
  # otool -L: the file's own name (for a library), then one loaded library a line.
  execute_process(COMMAND ${OTOOL} -L ${file} OUTPUT_VARIABLE loads COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" loads "${loads}")
  foreach(line IN LISTS loads)
    if(NOT line MATCHES "^[ \t]+([^ \t].*) \\(compatibility version")
      continue()
    endif()
    set(loaded ${CMAKE_MATCH_1})
    get_filename_component(loaded_name ${loaded} NAME)
    if(loaded_name IN_LIST carried AND NOT loaded STREQUAL "@rpath/${loaded_name}")
      list(APPEND arguments -change ${loaded} @rpath/${loaded_name})
    endif()
  endforeach()
  if(arguments)
    execute_process(COMMAND ${INSTALL_NAME_TOOL} ${arguments} ${file} COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${CODESIGN} --force --sign - ${file} COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
