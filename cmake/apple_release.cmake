# The macOS release: which toolchains can build for the oldest supported system, and signing
# with the hardened runtime and our entitlements, verified as part of the build.

include_guard(GLOBAL)

# Xcode 14 (Apple clang 14) and later no longer build for macOS below 10.13: their binaries
# may not start on 10.12. Refused unless the risk is accepted.
function(helpers_check_deployment_target compiler_id compiler_version deployment_target accept_risk)
  if(NOT compiler_id STREQUAL "AppleClang" OR compiler_version VERSION_LESS 14
     OR deployment_target VERSION_GREATER_EQUAL 10.13)
    return()
  endif()
  set(problem "Apple clang ${compiler_version} (Xcode 14 or later) cannot build for macOS "
    "${deployment_target}: the programs might not start there.")
  if(accept_risk)
    message(WARNING ${problem} " Going on, as HELPERS_ACCEPT_DEPLOYMENT_TARGET_RISK asks.")
  else()
    message(FATAL_ERROR ${problem} " Either build with Xcode 13.4.1 or earlier "
      "(DEVELOPER_DIR=/Applications/Xcode_13.4.1.app/Contents/Developer cmake ...), raise the "
      "lowest supported system (-DCMAKE_OSX_DEPLOYMENT_TARGET=10.13), or accept the risk "
      "(-DHELPERS_ACCEPT_DEPLOYMENT_TARGET_RISK=ON).")
  endif()
endfunction()

# After each link: sign with the hardened runtime and the entitlements (a secure timestamp
# with a real identity, as notarization requires), then verify, failing the build on any
# difference.
function(helpers_sign_and_verify target)
  set(timestamp "")
  if(NOT HELPERS_CODESIGN_IDENTITY STREQUAL "-")
    set(timestamp --timestamp)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${HELPERS_CODESIGN}" --force --options runtime ${timestamp}
            --entitlements "${HELPERS_ENTITLEMENTS}" --sign "${HELPERS_CODESIGN_IDENTITY}"
            "$<TARGET_FILE:${target}>"
    COMMAND "${CMAKE_COMMAND}" "-DCODESIGN=${HELPERS_CODESIGN}" "-DPLUTIL=${HELPERS_PLUTIL}"
            "-DPROGRAM=$<TARGET_FILE:${target}>" "-DENTITLEMENTS=${HELPERS_ENTITLEMENTS}"
            -P "${CMAKE_SOURCE_DIR}/cmake/verify_signature.cmake"
    COMMENT "Signing and verifying ${target}"
    VERBATIM)
endfunction()
