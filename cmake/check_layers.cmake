# Fails when a source file includes a header of a layer above its own.
#
#   cmake -DROOT=<source dir> -P cmake/check_layers.cmake
#
# The layers, bottom first (ARCHITECTURE.md explains them):
#   base  <-  io  <-  filters, deflate, nn  <-  codecs/<family>  <-  engine  <-  cli, gui
# A folder may include its own headers and those of the layers below it;
# folders of one layer never include each other, and one codec family never
# includes another. Tests (*_test.cpp) sit above everything they test, and
# tests/, fuzz/, bench/ and tools/ may include anything.
cmake_minimum_required(VERSION 3.25)

set(allowed_base "")
set(allowed_io base)
set(allowed_filters base io)
set(allowed_deflate base io)
set(allowed_nn base io)
set(allowed_codecs base io filters deflate nn)
set(allowed_engine base io filters deflate nn codecs)
set(allowed_cli base io filters deflate nn codecs engine)
set(allowed_gui base io filters deflate nn codecs engine)
set(layers base io filters deflate nn codecs engine cli gui)

# The unit of a path: its top folder, or codecs/<family> below codecs/.
function(unit_of path out)
  string(REGEX MATCH "^codecs/[^/]+/" family "${path}")
  if(family)
    string(REGEX REPLACE "/$" "" family "${family}")
    set(${out} "${family}" PARENT_SCOPE)
  else()
    string(REGEX MATCH "^[^/]+" top "${path}")
    set(${out} "${top}" PARENT_SCOPE)
  endif()
endfunction()

set(failures "")
foreach(layer ${layers})
  file(GLOB_RECURSE sources RELATIVE "${ROOT}" "${ROOT}/${layer}/*.h" "${ROOT}/${layer}/*.cpp")
  foreach(source ${sources})
    if(source MATCHES "_test\\.cpp$|_tool\\.cpp$|/testing/")
      continue()
    endif()
    unit_of("${source}" from)
    file(STRINGS "${ROOT}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" header "${line}")
      if(NOT header MATCHES "/" OR NOT EXISTS "${ROOT}/${header}")
        continue()
      endif()
      unit_of("${header}" to)
      if(to STREQUAL from)
        continue()
      endif()
      string(REGEX MATCH "^[^/]+" to_layer "${to}")
      if(NOT to_layer IN_LIST allowed_${layer})
        list(APPEND failures "${source} includes ${header}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "includes against the layer order:\n  ${text}")
endif()
