# cmake -DCODESIGN=… -DPLUTIL=… -DPROGRAM=… [-DSLICES="x86_64;arm64"] -P verify_signature.cmake
# Fails unless PROGRAM's signature is valid under the strict rules and, in each slice of SLICES
# (codesign -d shows only the host's slice unless told another), carries the hardened runtime
# and holds exactly the five entitlements below, each true: never whatever plist was signed in,
# so an entitlement added there fails the build. Without SLICES: the host's slice.
cmake_minimum_required(VERSION 3.22)

function(fail what)
  message(FATAL_ERROR "${PROGRAM}: ${what}")
endfunction()

execute_process(COMMAND "${CODESIGN}" --verify --strict --verbose=2 "${PROGRAM}"
  RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT status EQUAL 0)
  fail("the signature does not verify: ${said}")
endif()

set(five_entitlements [=[{
  "com.apple.security.cs.allow-jit": true,
  "com.apple.security.cs.allow-unsigned-executable-memory": true,
  "com.apple.security.cs.disable-library-validation": true,
  "com.apple.security.device.audio-input": true,
  "com.apple.security.device.camera": true
}]=])

# Each entitlement of a JSON dictionary as "key=value", sorted.
function(entries_of json what out)
  string(JSON count ERROR_VARIABLE problem LENGTH "${json}")
  if(problem)
    fail("${what} is not a dictionary: ${problem}")
  endif()
  set(entries "")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
      string(JSON key MEMBER "${json}" ${index})
      string(JSON value GET "${json}" "${key}")
      list(APPEND entries "${key}=${value}")
    endforeach()
  endif()
  list(SORT entries)
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

function(read_entitlements plist out)
  execute_process(COMMAND "${PLUTIL}" -convert json -o - "${plist}"
    RESULT_VARIABLE status OUTPUT_VARIABLE json ERROR_VARIABLE said)
  if(NOT status EQUAL 0)
    fail("${plist} is not a property list: ${said}")
  endif()
  entries_of("${json}" "${plist}" entries)
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

# What codesign -d shows of one slice (ARCH empty: the host's), checked.
function(check_slice arch)
  set(which "")
  set(slice "")
  if(arch)
    set(which --arch ${arch})
    set(slice " (${arch} slice)")
  endif()
  # codesign -d writes what it displays to standard error.
  execute_process(COMMAND "${CODESIGN}" -d ${which} --verbose=2 "${PROGRAM}"
    RESULT_VARIABLE status OUTPUT_VARIABLE details ERROR_VARIABLE details)
  if(NOT status EQUAL 0 OR NOT details MATCHES "flags=0x[0-9a-fA-F]*\\([^)\n]*runtime")
    fail("the signature${slice} lacks the hardened runtime: ${details}")
  endif()

  get_filename_component(folder "${PROGRAM}" DIRECTORY)
  get_filename_component(name "${PROGRAM}" NAME)
  set(signed "${folder}/${name}.signed-entitlements${arch}.plist")
  execute_process(COMMAND "${CODESIGN}" -d ${which} --entitlements - --xml "${PROGRAM}"
    RESULT_VARIABLE status OUTPUT_FILE "${signed}" ERROR_QUIET)
  if(NOT status EQUAL 0)
    # Before macOS 12, codesign has no --xml; ":-" asks for the bare property list.
    execute_process(COMMAND "${CODESIGN}" -d ${which} --entitlements :- "${PROGRAM}"
      RESULT_VARIABLE status OUTPUT_FILE "${signed}" ERROR_QUIET)
  endif()
  if(NOT status EQUAL 0)
    fail("codesign could not show the entitlements${slice}")
  endif()
  entries_of("${five_entitlements}" "the five entitlements" wanted)
  read_entitlements("${signed}" carried)
  if(NOT wanted STREQUAL carried)
    fail("the signature${slice} carries the entitlements [${carried}], not the five [${wanted}]")
  endif()
  file(REMOVE "${signed}")
endfunction()

if(SLICES)
  foreach(arch IN LISTS SLICES)
    check_slice(${arch})
  endforeach()
else()
  check_slice("")
endif()
