# The dynamic linker looks each symbol a library refers to up in every library loaded, in load
# order, until one defines it. The engine's libraries make some 70,000 such lookups at each start,
# and most find their symbol late: one of the engine's speech voices alone refers to itself
# 31,000 times, from the 63rd place. Named first among a program's needed libraries, those most
# looked up in are found at once: the window's program reaches main 12 ms sooner, 30 % of
# that time.
#
# kumoyari_order_engine_libraries(TARGET) counts the lookups of a probe that links the engine
# and puts the libraries that take at least 1 % of them first among TARGET's needed libraries,
# most first. Nothing changes where they cannot be counted (a cross build, a C library without
# LD_DEBUG) or must not move (a sanitizer's runtime comes first); KUMOYARI_ORDERS_LIBRARIES
# says whether the build orders them at all.
if(CMAKE_CROSSCOMPILING OR "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}" MATCHES "-fsanitize")
  set(KUMOYARI_ORDERS_LIBRARIES OFF)
else()
  set(KUMOYARI_ORDERS_LIBRARIES ON)
endif()

function(kumoyari_order_engine_libraries target)
  if(NOT KUMOYARI_ORDERS_LIBRARIES)
    return()
  endif()
  # Counted again when the engine or the compiler changes.
  list(GET WEBKIT_LINK_LIBRARIES 0 engine)
  file(TIMESTAMP "${engine}" engineTime)
  set(key "${CMAKE_CXX_COMPILER};${CMAKE_EXE_LINKER_FLAGS};${WEBKIT_LINK_LIBRARIES};${engineTime}")
  set(first "$CACHE{KUMOYARI_FIRST_LIBRARIES}")
  foreach(library IN LISTS first)
    if(NOT EXISTS "${library}")
      set(first "")
    endif()
  endforeach()
  if(NOT "$CACHE{KUMOYARI_FIRST_LIBRARIES_KEY}" STREQUAL key OR first STREQUAL "")
    set(first "")
    set(dir ${CMAKE_BINARY_DIR}/CMakeFiles/library-order)
    file(WRITE ${dir}/probe.cpp [=[
#include <webkit/webkit.h>
int main() { return webkit_get_major_version() == 0; }
]=])
    try_compile(probed ${dir}/build SOURCES ${dir}/probe.cpp LINK_LIBRARIES PkgConfig::WEBKIT
                COPY_FILE ${dir}/probe)
    if(probed)
      # Each lookup's library, counted, most first: the probe and the linker itself left out.
      execute_process(
        COMMAND sh -c [=[LD_DEBUG=bindings "$1" 2>&1 >/dev/null |
                         sed -n 's/^.* to \([^ ]*\) \[[0-9]*\]: .*$/\1/p' |
                         grep -v -e '/probe$' -e '/ld-linux' -e 'linux-vdso' |
                         sort | uniq -c | sort -rn]=] sh ${dir}/probe
        OUTPUT_VARIABLE counts)
      string(REGEX MATCHALL "[0-9]+ [^\n]+" rows "${counts}")
      set(total 0)
      foreach(row IN LISTS rows)
        string(REGEX MATCH "^[0-9]+" n "${row}")
        math(EXPR total "${total} + ${n}")
      endforeach()
      math(EXPR least "${total} / 100")
      foreach(row IN LISTS rows)
        string(REGEX MATCH "^([0-9]+) (.*)$" _ "${row}")
        if(CMAKE_MATCH_1 GREATER_EQUAL least AND EXISTS "${CMAKE_MATCH_2}")
          list(APPEND first "${CMAKE_MATCH_2}")
        endif()
      endforeach()
    endif()
    list(LENGTH first count)
    message(STATUS "The engine's libraries most looked up in, linked first: ${count}")
    set(KUMOYARI_FIRST_LIBRARIES "${first}" CACHE INTERNAL "")
    set(KUMOYARI_FIRST_LIBRARIES_KEY "${key}" CACHE INTERNAL "")
  endif()
  if(first)
    # Link options come before the objects: these are the first needed libraries.
    list(JOIN first "," joined)
    target_link_options(${target} PRIVATE "LINKER:--push-state,--no-as-needed,${joined},--pop-state")
  endif()
endfunction()
