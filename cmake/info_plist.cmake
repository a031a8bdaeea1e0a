# tessal_info_plist(<output>): Tessal.app's Info.plist, from cmake/Info.plist.in and the variables
# TESSAL_BUNDLE_EXECUTABLE, TESSAL_BUNDLE_IDENTIFIER, TESSAL_VERSION, CMAKE_OSX_DEPLOYMENT_TARGET
# and, when TESSAL_SPARKLE_FRAMEWORK is given, TESSAL_SPARKLE_FEED_URL and
# TESSAL_SPARKLE_PUBLIC_KEY. The values are the builder's options and go into the plist as they
# are, so each is refused unless it can only be the one string it stands for: a value with a
# markup character would not parse, or would add keys of its own. Used by cmake/Apple.cmake and
# by the Mach-O bundle test (script mode).

function(tessal_info_plist output)
  if(NOT TESSAL_BUNDLE_IDENTIFIER MATCHES "^[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+$")
    message(FATAL_ERROR "TESSAL_BUNDLE_IDENTIFIER is not a reverse-DNS name (letters, digits and "
      "hyphens between dots): \"${TESSAL_BUNDLE_IDENTIFIER}\"")
  endif()
  if(NOT CMAKE_OSX_DEPLOYMENT_TARGET MATCHES "^[0-9]+(\\.[0-9]+)*$")
    message(FATAL_ERROR "CMAKE_OSX_DEPLOYMENT_TARGET is not a macOS version (dotted numbers): "
      "\"${CMAKE_OSX_DEPLOYMENT_TARGET}\"")
  endif()
  # What the update framework reads to start: where the appcast is (SUFeedURL) and the EdDSA
  # public key the updates are signed with (SUPublicEDKey, base64 of 32 bytes, as the framework's
  # key tool prints it). Without them it refuses to start, so a bundle that carries it needs both.
  set(TESSAL_SPARKLE_KEYS "")
  if(TESSAL_SPARKLE_FRAMEWORK)
    if(TESSAL_SPARKLE_FEED_URL STREQUAL "" OR TESSAL_SPARKLE_PUBLIC_KEY STREQUAL "")
      message(FATAL_ERROR "TESSAL_SPARKLE_FRAMEWORK needs TESSAL_SPARKLE_FEED_URL and TESSAL_SPARKLE_PUBLIC_KEY: "
        "Sparkle does not start without its feed and public key in Info.plist")
    endif()
    # Updates come only over TLS; a URL holds no space or control character (those are
    # percent-encoded), and XML 1.0 cannot carry most control characters at all.
    if(NOT TESSAL_SPARKLE_FEED_URL MATCHES "^https://[!-~]+$")
      message(FATAL_ERROR "TESSAL_SPARKLE_FEED_URL is not an https URL of printable characters: "
        "\"${TESSAL_SPARKLE_FEED_URL}\"")
    endif()
    if(NOT TESSAL_SPARKLE_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/]+=*$")
      message(FATAL_ERROR "TESSAL_SPARKLE_PUBLIC_KEY is not base64: \"${TESSAL_SPARKLE_PUBLIC_KEY}\"")
    endif()
    # A URL's & is XML's escape character.
    string(REPLACE "&" "&amp;" feed "${TESSAL_SPARKLE_FEED_URL}")
    string(REPLACE "<" "&lt;" feed "${feed}")
    string(REPLACE ">" "&gt;" feed "${feed}")
    set(TESSAL_SPARKLE_KEYS "\t<key>SUFeedURL</key>\n\t<string>${feed}</string>\n\t<key>SUPublicEDKey</key>\n\t<string>${TESSAL_SPARKLE_PUBLIC_KEY}</string>\n")
  endif()
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/Info.plist.in ${output} @ONLY)
endfunction()
