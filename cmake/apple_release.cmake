# The macOS release: what proves a build for the oldest supported systems, and signing with the
# hardened runtime and our entitlements, verified as part of the build.

include_guard(GLOBAL)

# The oldest macOS that Apple's toolchain still supports, by the major version of its macOS SDK
# (Xcode 14-16 ship SDKs 13-15, Xcode 26 SDK 26, Xcode 27 SDK 27); empty where it reaches 10.12.
# Apple's Xcode support page, as cited in llvm/llvm-project#167988 (as of December 2026).
function(helpers_oldest_supported_macos sdk_version compiler_id compiler_version out)
  set(oldest "")
  if(sdk_version)
    if(sdk_version VERSION_GREATER_EQUAL 27)
      set(oldest 12.0)
    elseif(sdk_version VERSION_GREATER_EQUAL 26)
      set(oldest 11.0)
    elseif(sdk_version VERSION_GREATER_EQUAL 13)
      set(oldest 10.13)
    endif()
  elseif(compiler_id STREQUAL "AppleClang" AND compiler_version VERSION_GREATER_EQUAL 14)
    set(oldest 10.13)  # Xcode 14 or later, SDK unknown: at least this
  endif()
  set(${out} "${oldest}" PARENT_SCOPE)
endfunction()

# The macOS SDK's version: xcrun's answer, else the SDK's own settings file.
function(helpers_macos_sdk_version sysroot out)
  set(version "")
  if(sysroot AND EXISTS "${sysroot}/SDKSettings.json")
    file(READ "${sysroot}/SDKSettings.json" settings)
    string(JSON version ERROR_VARIABLE problem GET "${settings}" Version)
    if(problem)
      set(version "")
    endif()
  endif()
  if(NOT version)
    find_program(HELPERS_XCRUN xcrun)
    if(HELPERS_XCRUN)
      execute_process(COMMAND "${HELPERS_XCRUN}" --sdk macosx --show-sdk-version
        OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

# A toolchain that no longer supports the oldest systems still builds for them (clang and ld
# write the minimum into each slice); what it links against is then proven by the import check
# after each link. One line says so.
function(helpers_note_deployment_support sdk_version compiler_id compiler_version deployment_target)
  helpers_oldest_supported_macos("${sdk_version}" "${compiler_id}" "${compiler_version}" oldest)
  if(NOT oldest OR deployment_target VERSION_GREATER_EQUAL oldest)
    return()
  endif()
  set(below "macOS ${deployment_target}")
  if(11.0 VERSION_LESS oldest)
    set(below "${below} (x86_64) and 11.0 (arm64) are")
  else()
    set(below "${below} is")
  endif()
  string(REGEX MATCH "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?" shown "${compiler_version}")
  set(toolchain "Apple clang ${shown}")
  if(sdk_version)
    set(toolchain "${toolchain} with the macOS ${sdk_version} SDK")
  endif()
  message(STATUS "Note: ${below} below what ${toolchain} supports (macOS ${oldest}); building "
    "anyway, and the import check after each link proves that every slice uses only what "
    "macOS 10.12 (x86_64) and 11.0 (arm64) export")
endfunction()

# The slices a program is built with: those asked for, else the host's.
function(helpers_program_slices out)
  set(slices "${HELPERS_PROGRAM_ARCHITECTURES}")
  if(NOT slices)
    set(slices "${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  set(${out} "${slices}" PARENT_SCOPE)
endfunction()

# After each link, before signing: every slice imports only what its oldest system exports,
# as Apple's export lists say.
function(helpers_check_imports target)
  helpers_program_slices(slices)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DNM=${CMAKE_NM}" "-DPROGRAM=$<TARGET_FILE:${target}>"
            "-DSTUBS=${CMAKE_SOURCE_DIR}/macos/stubs" "-DEXPORTS=${CMAKE_SOURCE_DIR}/macos/exports"
            "-DSLICES=${slices}"
            -P "${CMAKE_SOURCE_DIR}/cmake/check_imports.cmake"
    COMMENT "Checking what ${target} imports against macOS 10.12 (x86_64) and 11.0 (arm64)"
    VERBATIM)
endfunction()

# After each link: sign with the hardened runtime and the entitlements (a secure timestamp
# with a real identity, as notarization requires), then verify, failing the build on any
# difference.
function(helpers_sign_and_verify target)
  helpers_program_slices(slices)
  set(timestamp "")
  if(NOT HELPERS_CODESIGN_IDENTITY STREQUAL "-")
    set(timestamp --timestamp)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${HELPERS_CODESIGN}" --force --options runtime ${timestamp}
            --entitlements "${HELPERS_ENTITLEMENTS}" --sign "${HELPERS_CODESIGN_IDENTITY}"
            "$<TARGET_FILE:${target}>"
    COMMAND "${CMAKE_COMMAND}" "-DCODESIGN=${HELPERS_CODESIGN}" "-DPLUTIL=${HELPERS_PLUTIL}"
            "-DPROGRAM=$<TARGET_FILE:${target}>" "-DSLICES=${slices}"
            -P "${CMAKE_SOURCE_DIR}/cmake/verify_signature.cmake"
    COMMENT "Signing and verifying ${target}"
    VERBATIM)
endfunction()
