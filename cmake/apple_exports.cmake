# Apple's export lists (macos/exports/macos-<version>-<slice>.tsv: one line per symbol,
# "symbol<TAB>install name[<TAB>weak|tlv]", read from the SDKs' own .tbd files; sources in
# macos/exports/SOURCES.md) and our link stubs (macos/stubs/*.tbd), for check_imports.cmake and
# check_stubs.cmake.

# apple_exports_load(<folder> <slice>): sets oldest_<slice> (the system's version, from the
# file's name) and apple_exports_<slice> (the list's text, a newline before every line).
macro(apple_exports_load folder slice)
  file(GLOB _lists "${folder}/macos-*-${slice}.tsv")
  list(LENGTH _lists _count)
  if(NOT _count EQUAL 1)
    message(FATAL_ERROR "${folder} must hold one export list for the ${slice} slice, not ${_count}")
  endif()
  get_filename_component(_name "${_lists}" NAME)
  string(REGEX REPLACE "^macos-(.*)-${slice}\\.tsv$" "\\1" "oldest_${slice}" "${_name}")
  file(READ "${_lists}" _text)
  set("apple_exports_${slice}" "\n${_text}")
endmacro()

# apple_exports_holds(<slice> <result> <text>...): whether the slice's list holds any of the texts.
function(apple_exports_holds slice result)
  set(held FALSE)
  foreach(wanted IN LISTS ARGN)
    string(FIND "${apple_exports_${slice}}" "${wanted}" at)
    if(NOT at EQUAL -1)
      set(held TRUE)
      break()
    endif()
  endforeach()
  set(${result} ${held} PARENT_SCOPE)
endfunction()

# apple_exports_find(<slice> <symbol> <install name> <result>): sets result to "exported",
# "hidden" (listed, but hidden by the linker from programs for that very system), "absent", or
# "unlisted" (the list holds nothing of that library, so it cannot tell). libSystem reaches
# every library under /usr/lib/system/, which it re-exports; the lists keep each symbol under
# the library that defines it.
function(apple_exports_find slice symbol install result)
  # A row's install name ends at a tab or at the line's end; /usr/lib/system/ is a prefix.
  set(rows "\n${symbol}\t${install}\n" "\n${symbol}\t${install}\t")
  set(libraries "\t${install}")
  if(install STREQUAL "/usr/lib/libSystem.B.dylib")
    list(APPEND rows "\n${symbol}\t/usr/lib/system/")
    list(APPEND libraries "\t/usr/lib/system/")
  endif()
  apple_exports_holds(${slice} exported ${rows})
  apple_exports_holds(${slice} hidden "\n\$ld\$hide\$os${oldest_${slice}}\$${symbol}\t")
  apple_exports_holds(${slice} listed ${libraries})
  if(exported AND hidden)
    set(found hidden)
  elseif(exported)
    set(found exported)
  elseif(listed)
    set(found absent)
  else()
    set(found unlisted)
  endif()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

# apple_exports_say(<slice> <symbol> <library> <found> <result>): what is true of the symbol
# for that slice, when it is not simply exported.
function(apple_exports_say slice symbol library found result)
  set(system "macOS ${oldest_${slice}}")
  if(found STREQUAL "hidden")
    set(said "${symbol} (${slice} slice) is hidden by ${system}'s ${library} from programs for ${system}")
  elseif(found STREQUAL "unlisted")
    set(said "${symbol} (${slice} slice): ${system}'s export list holds nothing of ${library}, so it cannot be checked")
  else()
    set(said "${symbol} (${slice} slice) is not exported by ${system}'s ${library}")
  endif()
  set(${result} "${said}" PARENT_SCOPE)
endfunction()

# stubs_load(<folder>): sets stub_libraries (each stub's library, as nm -m names it: the install
# name's last part up to its first dot), and for each library stub_install_<library>,
# stub_file_<library> and stub_exports_<library>_<slice> (the symbols it lists for that slice).
macro(stubs_load folder)
  file(GLOB _stubs "${folder}/*.tbd")
  if(NOT _stubs)
    message(FATAL_ERROR "no stubs in ${folder}")
  endif()
  set(stub_libraries "")
  foreach(_stub IN LISTS _stubs)
    file(READ "${_stub}" _text)
    string(REGEX REPLACE "#[^\n]*" "" _text "${_text}")
    if(NOT _text MATCHES "install-name: '([^']+)'")
      message(FATAL_ERROR "${_stub} has no install-name")
    endif()
    set(_install "${CMAKE_MATCH_1}")
    get_filename_component(_library "${_install}" NAME)
    string(REGEX REPLACE "\\..*" "" _library "${_library}")
    list(APPEND stub_libraries "${_library}")
    set("stub_install_${_library}" "${_install}")
    set("stub_file_${_library}" "${_stub}")
    string(REPLACE "\n" " " _text "${_text}")
    if(_text MATCHES "exports:(.*)")
      set(_exports "${CMAKE_MATCH_1}")
      string(REGEX REPLACE "\\.\\.\\..*" "" _exports "${_exports}")
      set(_block "- +targets: *\\[[^]]*\\] +symbols: *\\[[^]]*\\]")
      string(REGEX MATCHALL "${_block}" _blocks "${_exports}")
      # Anything else there (weak symbols, Objective-C classes, re-exports) is not understood.
      string(REGEX REPLACE "${_block}" "" _rest "${_exports}")
      string(STRIP "${_rest}" _rest)
      if(_rest)
        message(FATAL_ERROR "${_stub}: its exports hold more than target and symbol lists: ${_rest}")
      endif()
      foreach(_one IN LISTS _blocks)
        string(REGEX MATCH "targets: *\\[([^]]*)\\] +symbols: *\\[([^]]*)\\]" _ "${_one}")
        set(_symbols "${CMAKE_MATCH_2}")
        string(REGEX REPLACE "[ ,]+" ";" _targets "${CMAKE_MATCH_1}")
        string(REGEX REPLACE "[ ,]+" ";" _symbols "${_symbols}")
        foreach(_target IN LISTS _targets)
          string(REGEX REPLACE "-macos$" "" _slice "${_target}")
          if(_slice)
            list(APPEND "stub_exports_${_library}_${_slice}" ${_symbols})
          endif()
        endforeach()
      endforeach()
    endif()
  endforeach()
endmacro()
