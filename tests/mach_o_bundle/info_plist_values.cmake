# The values Info.plist takes from the build's options (cmake/info_plist.cmake): a table of cases,
# each configured by this script run again with CASE set. Those refused must stop the configure
# naming their option; those taken must give a plist that parses and holds them as given.
#
#   cmake -DWORK=<folder> -DSOURCE_DIR=<repository> -DPYTHON=<python3> -P info_plist_values.cmake
cmake_minimum_required(VERSION 3.25)
if(DEFINED CASE)
  include(${SOURCE_DIR}/cmake/info_plist.cmake)
  set(TESSAL_BUNDLE_EXECUTABLE launcher)
  set(TESSAL_VERSION 1.0.0)
  tessal_info_plist(${WORK}/${CASE}.plist)
  return()
endif()

file(REMOVE_RECURSE ${WORK})
string(ASCII 1 control)
set(identifier TESSAL_BUNDLE_IDENTIFIER=example.tessal.launcher)
set(target CMAKE_OSX_DEPLOYMENT_TARGET=13.0)
set(sparkle "TESSAL_SPARKLE_FRAMEWORK=/Sparkle.framework|TESSAL_SPARKLE_PUBLIC_KEY=c29tZSBrZXk=")
set(feed https://example.org/appcast.xml?a=1&b=<2>)
# <case>|<what configure must refuse, or - when it takes them>|<option=value>...
set(cases
  "plain|-|${identifier}|${target}"
  "with_updates|-|${identifier}|${target}|${sparkle}|TESSAL_SPARKLE_FEED_URL=${feed}"
  "ampersand_identifier|TESSAL_BUNDLE_IDENTIFIER|TESSAL_BUNDLE_IDENTIFIER=a&b.c|${target}"
  "identifier_adding_a_key|TESSAL_BUNDLE_IDENTIFIER|TESSAL_BUNDLE_IDENTIFIER=a.b</string><key>LSUIElement</key><true/><string>c|${target}"
  "identifier_of_one_word|TESSAL_BUNDLE_IDENTIFIER|TESSAL_BUNDLE_IDENTIFIER=tessal|${target}"
  "identifier_with_space|TESSAL_BUNDLE_IDENTIFIER|TESSAL_BUNDLE_IDENTIFIER=example.tessal launcher|${target}"
  "target_closing_the_string|CMAKE_OSX_DEPLOYMENT_TARGET|${identifier}|CMAKE_OSX_DEPLOYMENT_TARGET=13.0</string>"
  "target_not_a_number|CMAKE_OSX_DEPLOYMENT_TARGET|${identifier}|CMAKE_OSX_DEPLOYMENT_TARGET=13.x"
  "feed_over_http|TESSAL_SPARKLE_FEED_URL|${identifier}|${target}|${sparkle}|TESSAL_SPARKLE_FEED_URL=http://example.org/appcast.xml"
  "feed_with_control|TESSAL_SPARKLE_FEED_URL|${identifier}|${target}|${sparkle}|TESSAL_SPARKLE_FEED_URL=https://example.org/app${control}cast.xml"
  "feed_with_space|TESSAL_SPARKLE_FEED_URL|${identifier}|${target}|${sparkle}|TESSAL_SPARKLE_FEED_URL=https://example.org/app cast.xml"
  "key_not_base64|TESSAL_SPARKLE_PUBLIC_KEY|${identifier}|${target}|TESSAL_SPARKLE_FRAMEWORK=/Sparkle.framework|TESSAL_SPARKLE_PUBLIC_KEY=a<b|TESSAL_SPARKLE_FEED_URL=${feed}")

# plist_value(<variable> <file> <key>): the key's value as a plist parser reads it.
function(plist_value variable file key)
  execute_process(COMMAND ${PYTHON} -c "import plistlib, sys\nprint(plistlib.load(open(sys.argv[1], 'rb')).get(sys.argv[2]), end='')"
    ${file} ${key} RESULT_VARIABLE result OUTPUT_VARIABLE value ERROR_VARIABLE value)
  if(NOT result EQUAL 0)
    set(value "<does not parse: ${value}>")
  endif()
  set(${variable} "${value}" PARENT_SCOPE)
endfunction()

set(failures "")
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" entry "${entry}")
  list(POP_FRONT entry case refused)
  set(definitions)
  foreach(assignment IN LISTS entry)
    list(APPEND definitions "-D${assignment}")
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -DCASE=${case} -DWORK=${WORK} -DSOURCE_DIR=${SOURCE_DIR}
      ${definitions} -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT refused STREQUAL "-")
    if(result EQUAL 0)
      string(APPEND failures "\n  ${case}: taken, where configure must refuse its ${refused}")
    elseif(NOT output MATCHES "${refused}")
      string(APPEND failures "\n  ${case}: refused without naming ${refused}:\n${output}")
    endif()
    continue()
  endif()
  if(NOT result EQUAL 0)
    string(APPEND failures "\n  ${case}: refused:\n${output}")
    continue()
  endif()
  foreach(assignment IN LISTS entry)
    string(REGEX MATCH "^([A-Z_]+)=(.*)$" _ "${assignment}")
    set(given "${CMAKE_MATCH_2}")
    set(key "")
    if(CMAKE_MATCH_1 STREQUAL "TESSAL_BUNDLE_IDENTIFIER")
      set(key CFBundleIdentifier)
    elseif(CMAKE_MATCH_1 STREQUAL "CMAKE_OSX_DEPLOYMENT_TARGET")
      set(key LSMinimumSystemVersion)
    elseif(CMAKE_MATCH_1 STREQUAL "TESSAL_SPARKLE_FEED_URL")
      set(key SUFeedURL)
    elseif(CMAKE_MATCH_1 STREQUAL "TESSAL_SPARKLE_PUBLIC_KEY")
      set(key SUPublicEDKey)
    endif()
    if(key)
      plist_value(read ${WORK}/${case}.plist ${key})
      if(NOT read STREQUAL given)
        string(APPEND failures "\n  ${case}: ${key} reads \"${read}\", not \"${given}\"")
      endif()
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "Info.plist's values:${failures}")
endif()
