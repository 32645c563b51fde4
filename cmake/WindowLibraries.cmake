# Writes OUTPUT, a C++ list of the shared libraries PROGRAM loads, largest first, as the dynamic
# linker finds them on the build machine: what the first process reads ahead for the window's.
# Run as cmake -DPROGRAM=... -DOUTPUT=... [-DLIST=OFF] -P WindowLibraries.cmake; with LIST=OFF (a
# cross build, whose programs cannot be run here) the list is empty.
set(rows "")
if(NOT LIST STREQUAL "OFF")
  execute_process(COMMAND ldd "${PROGRAM}" OUTPUT_VARIABLE found RESULT_VARIABLE failed
                  ERROR_QUIET)
  if(failed)
    message(WARNING "ldd could not list the libraries of ${PROGRAM}: nothing is read ahead")
    set(found "")
  endif()
  # "libfoo.so.1 => /usr/lib/libfoo.so.1 (0x...)": the linker itself and the vDSO have no "=>".
  string(REGEX MATCHALL "=> (/[^ \n]+) \\(" paths "${found}")
  foreach(match IN LISTS paths)
    string(REGEX REPLACE "^=> (/[^ \n]+) \\($" "\\1" path "${match}")
    if(EXISTS "${path}")
      file(SIZE "${path}" size)
      # Zero-padded, so that sorting the text sorts by size.
      string(LENGTH "${size}" digits)
      math(EXPR pad "16 - ${digits}")
      string(REPEAT "0" ${pad} zeros)
      list(APPEND rows "${zeros}${size} ${path}")
    endif()
  endforeach()
  list(SORT rows ORDER DESCENDING)
endif()

list(LENGTH rows count)
set(text "// Made by the build from the window program's libraries, largest first.\n")
string(APPEND text "#include <array>\n\n")
# An array, not a C array: the list of a cross build is empty.
string(APPEND text "inline constexpr std::array<const char*, ${count}> kWindowLibraries = {\n")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^[0-9]+ " "" path "${row}")
  string(APPEND text "    \"${path}\",\n")
endforeach()
string(APPEND text "};\n")
# Rewritten only when it changes, so that the launcher is not rebuilt for nothing.
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "${text}" @ONLY)
