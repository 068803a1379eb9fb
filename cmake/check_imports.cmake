# cmake -DNM=… -DPROGRAM=… -DSTUBS=<macos/stubs> -DEXPORTS=<macos/exports> -DSLICES="x86_64;arm64"
#       -P check_imports.cmake
# Fails unless every symbol that each slice of PROGRAM imports is exported, by the library it is
# bound to, by the oldest system that slice supports, as Apple's own export list of that system
# says (macOS 10.12 for x86_64, 11.0 for arm64). A toolchain newer than those systems links
# against what it ships, and our stubs are only what we link against, so only this check, run on
# the binary itself, tells.
# NM is nm or llvm-nm (both print "(undefined) external _name (from library)" with -m).
cmake_minimum_required(VERSION 3.22)
include("${CMAKE_CURRENT_LIST_DIR}/apple_exports.cmake")

function(fail what)
  message(FATAL_ERROR "${PROGRAM}: ${what}")
endfunction()

foreach(required NM PROGRAM STUBS EXPORTS SLICES)
  if(NOT ${required})
    fail("check_imports.cmake needs -D${required}=")
  endif()
endforeach()
stubs_load("${STUBS}")

set(problems "")
foreach(slice IN LISTS SLICES)
  apple_exports_load("${EXPORTS}" "${slice}")
  execute_process(COMMAND "${NM}" -m -arch ${slice} "${PROGRAM}"
    RESULT_VARIABLE status OUTPUT_VARIABLE symbol_table ERROR_VARIABLE said)
  if(NOT status EQUAL 0)
    fail("${NM} could not read the ${slice} slice: ${said}")
  endif()
  string(REPLACE "\n" ";" lines "${symbol_table}")
  set(imports 0)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "\\(undefined\\)")
      continue()
    endif()
    math(EXPR imports "${imports} + 1")
    if(NOT line MATCHES "\\(undefined\\) (weak )?external ([^ ]+) \\(from ([^)]+)\\)")
      string(STRIP "${line}" line)
      list(APPEND problems "${slice} slice: '${line}' is bound to no library of the system")
      continue()
    endif()
    set(symbol "${CMAKE_MATCH_2}")
    set(library "${CMAKE_MATCH_3}")
    if(NOT library IN_LIST stub_libraries)
      list(APPEND problems "${symbol} (${slice} slice) comes from ${library}, which the programs may not load")
      continue()
    endif()
    apple_exports_find("${slice}" "${symbol}" "${stub_install_${library}}" found)
    if(NOT found STREQUAL "exported")
      apple_exports_say("${slice}" "${symbol}" "${library}" "${found}" said)
      list(APPEND problems "${said}")
    endif()
  endforeach()
  if(imports EQUAL 0)
    fail("${NM} shows no imports in the ${slice} slice, so nothing was checked")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " listed)
  fail("imports what the oldest supported system does not export:\n  ${listed}")
endif()
