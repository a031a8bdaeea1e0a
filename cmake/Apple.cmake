# The build on a Mac, included by the top-level CMakeLists.txt under if(APPLE): our files for
# macOS 13 or later on Arm (CMAKE_OSX_DEPLOYMENT_TARGET and CMAKE_OSX_ARCHITECTURES are set before
# project()), the system's frameworks in place of the stand-in, the macOS layer compiled as
# Objective-C++, and the application bundle Tessal.app, which needs the newest macOS a library it
# carries is built for (the builder's, for Homebrew's). Written for a Mac and reviewed on paper:
# it has not yet run on one (scripts/mac runs it there).
#
# What Linux builds and a Mac does not: the stand-in (macos_services, with X11, FreeType,
# fontconfig and HarfBuzz), whose include/ would shadow the SDK's AppKit/AppKit.h, dlfcn.h,
# spawn.h and dispatch/dispatch.h; the CPU shaders (Metal compiles the shader source at run time,
# lumo_apple/src/shader_source.cpp.in); the stand-in's system programs (the product runs the
# system's /usr/bin/open, /usr/bin/defaults and /usr/sbin/screencapture by those paths); the
# tests that drive the stand-in, the benchmarks and the fuzz targets.

# scripts/portability reads this list: what it leaves of TESSAL_FOLDERS is what a Mac compiles.
list(REMOVE_ITEM TESSAL_FOLDERS macos_services bench fuzz tests)

# The tests the Mac build leaves out, files and folders from the source folder, each with why.
# The folders' CMakeLists drop the files (tessal_drop_linux_only_tests) and the test support's
# folders (tessal_add_subfolders); lumo_macos and lumo_apple stop before their tests. Every other
# test is compiled here, so scripts/portability, which reads this list (one entry or comment a
# line, the closing parenthesis alone on its line), checks it as it checks product code.
set(TESSAL_LINUX_ONLY_TESTS
  # They drive the stand-in: its activities, system programs, Sparkle and X11 windows.
  launcher/tests/awake_test.cpp
  launcher/tests/lang_test.cpp
  launcher/tests/program_test.cpp
  launcher/tests/sparkle_test.cpp
  launcher/tests/window_program_test.cpp
  # It reads the activities the stand-in records.
  launcher/window/tests/start_up_test.cpp
  # Its stand-in game reports the descriptors it inherited and what its standard input is by
  # reading /proc/self/fd, which macOS does not have (its /dev/fd names no targets).
  launcher/window/tests/session_test.cpp
  # They drive the stand-in's windows, displays, text system and Metal.
  lumo_macos/tests
  lumo_apple/tests
  # Test support for the stand-in: its X server, its Objective-C messages, its Sparkle.
  tests/support/objc_messages
  tests/support/sparkle_framework
  tests/support/xvfb
)

# tessal_drop_linux_only_tests(<variable>): the sources in <variable> less the files of
# TESSAL_LINUX_ONLY_TESTS.
function(tessal_drop_linux_only_tests variable)
  set(kept)
  foreach(source IN LISTS ${variable})
    cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE relative)
    if(NOT relative IN_LIST TESSAL_LINUX_ONLY_TESTS)
      list(APPEND kept ${source})
    endif()
  endforeach()
  set(${variable} ${kept} PARENT_SCOPE)
endfunction()

enable_language(OBJCXX)
if(CCACHE_PROGRAM)
  set(CMAKE_OBJCXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()
# Objective-C++ without ARC: the layer counts its references by hand, as the stand-in does.
# Blocks on everywhere (Apple's clang has them by default), so that every unit sees the same
# BlockPtr (lumo_apple/block_ptr.hpp).
add_compile_options(-fblocks $<$<COMPILE_LANGUAGE:OBJCXX>:-fno-objc-arc>
  $<$<COMPILE_LANGUAGE:OBJCXX>:-fsized-deallocation>)

# Homebrew keeps OpenSSL and ICU out of its shared prefix; CMake and pkg-config look there too.
find_program(TESSAL_BREW brew)
if(TESSAL_BREW)
  foreach(formula openssl@3 icu4c)
    execute_process(COMMAND ${TESSAL_BREW} --prefix ${formula} OUTPUT_VARIABLE prefix
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(prefix)
      list(APPEND CMAKE_PREFIX_PATH ${prefix})
      set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig:$ENV{PKG_CONFIG_PATH}")
    endif()
  endforeach()
endif()

# The macOS services are the system's frameworks, under the stand-in's target names so that the
# modules link them alike. Every class is looked up by name at run time, so a framework is linked
# even when no symbol of it is named (nothing here passes -dead_strip_dylibs): without
# UserNotifications, QuartzCore or Metal their classes would be missing.
add_library(macos_services_core INTERFACE)
target_link_libraries(macos_services_core INTERFACE "-framework Foundation" "-framework CoreFoundation" objc)
add_library(macos_services INTERFACE)
target_link_libraries(macos_services INTERFACE macos_services_core
  "-framework AppKit" "-framework Metal" "-framework QuartzCore" "-framework CoreVideo" "-framework CoreText"
  "-framework CoreGraphics" "-framework ColorSync" "-framework Security" "-framework Carbon"
  "-framework UserNotifications")

# The launcher's sources that include an Objective-C header (Foundation, AppKit, Metal, QuartzCore,
# UserNotifications): on a Mac they are Objective-C++, like every source of lumo_macos and
# lumo_apple. scripts/check-objcxx fails on one missing here.
set(TESSAL_OBJCXX_SOURCES ${CMAKE_SOURCE_DIR}/launcher/src/awake.cpp ${CMAKE_SOURCE_DIR}/launcher/src/sparkle.cpp)

# The bundle's run paths: macOS's loader does not expand $ORIGIN.
set(CMAKE_INSTALL_RPATH "@executable_path/../Frameworks")

# The application bundle, made by the build:
#   Tessal.app/Contents/Info.plist    the executable, identifier, version and oldest macOS
#   Tessal.app/Contents/_CodeSignature/  the ad hoc signature of the whole (the target tessal_app)
#   Tessal.app/Contents/MacOS/        the launcher and its window module
#   Tessal.app/Contents/Frameworks/   our shared libraries, every other library they load that is not
#                                     the system's (the target tessal_app) and, when given,
#                                     Sparkle.framework
set(TESSAL_APP ${CMAKE_BINARY_DIR}/Tessal.app)
set(TESSAL_BUNDLE_IDENTIFIER "example.tessal.launcher" CACHE STRING "The application bundle's identifier")
set(TESSAL_SPARKLE_FRAMEWORK "" CACHE PATH "Sparkle.framework to carry in the bundle (none when empty)")
# What Sparkle reads from Info.plist to start (cmake/info_plist.cmake checks them).
set(TESSAL_SPARKLE_FEED_URL "" CACHE STRING "Sparkle's appcast URL (https), written into Info.plist as SUFeedURL")
set(TESSAL_SPARKLE_PUBLIC_KEY "" CACHE STRING "Sparkle's EdDSA public key (base64), written into Info.plist as SUPublicEDKey")
include(info_plist)
file(STRINGS ${CMAKE_SOURCE_DIR}/launcher/include/launcher/error.hpp TESSAL_VERSION_LINE
  REGEX "LAUNCHER_VERSION = \"v[0-9.]+\"")
string(REGEX REPLACE ".*\"v([0-9.]+)\".*" "\\1" TESSAL_VERSION "${TESSAL_VERSION_LINE}")

# tessal_apple_targets(): what a Mac needs of the targets once the folders have made them.
function(tessal_apple_targets)
  foreach(target lumo_apple lumo_macos)
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES LANGUAGE OBJCXX)
  endforeach()
  # In each folder whose sources the check reads (launcher/, launcher/window/, lumo_platform/).
  set_source_files_properties(${TESSAL_OBJCXX_SOURCES} TARGET_DIRECTORY launcher_lib launcher_window lumo_platform
    PROPERTIES LANGUAGE OBJCXX)

  set(contents ${TESSAL_APP}/Contents)
  set(TESSAL_BUNDLE_EXECUTABLE launcher)
  tessal_info_plist(${contents}/Info.plist)
  # Built in place, so the linker's signature of each file stays whole; each finds the others
  # through its run path, in the build tree as in an installed copy.
  set_target_properties(launcher PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${contents}/MacOS BUILD_WITH_INSTALL_RPATH ON)
  set_target_properties(launcher_window_module PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${contents}/MacOS
    BUILD_WITH_INSTALL_RPATH ON)
  set_target_properties(launcher_lib distrib base PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${contents}/Frameworks
    INSTALL_NAME_DIR @rpath BUILD_WITH_INSTALL_NAME_DIR ON INSTALL_RPATH @loader_path BUILD_WITH_INSTALL_RPATH ON)
  if(TESSAL_SPARKLE_FRAMEWORK)
    # ditto keeps the framework's symbolic links and its helpers' signatures; the bundle step
    # signs the framework again with the bundle.
    add_custom_command(OUTPUT ${contents}/Frameworks/Sparkle.framework/Sparkle
      COMMAND ditto ${TESSAL_SPARKLE_FRAMEWORK} ${contents}/Frameworks/Sparkle.framework
      DEPENDS ${TESSAL_SPARKLE_FRAMEWORK}/Sparkle
      COMMENT "Copying Sparkle.framework into Tessal.app" VERBATIM)
    add_custom_target(tessal_app_sparkle ALL DEPENDS ${contents}/Frameworks/Sparkle.framework/Sparkle)
    add_dependencies(launcher tessal_app_sparkle)
  endif()
  # The libraries that are not the system's, carried in Contents/Frameworks and loaded through
  # @rpath, no run path outside the bundle, the newest macOS they need in Info.plist, and the
  # bundle signed again inside-out when anything of it changed (cmake/bundle_libraries.cmake).
  # Run at every build, after anything of the bundle was linked or copied: a relinked file loads
  # Homebrew's paths again.
  add_custom_target(tessal_app ALL
    COMMAND ${CMAKE_COMMAND} -DAPP=${TESSAL_APP} -P ${CMAKE_SOURCE_DIR}/cmake/bundle_libraries.cmake
    COMMENT "Carrying the libraries Tessal.app loads" VERBATIM)
  add_dependencies(tessal_app launcher launcher_window_module launcher_lib distrib base)
endfunction()
