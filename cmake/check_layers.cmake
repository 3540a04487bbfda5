# Fails when a source file includes a header of a layer above its own.
#
#   cmake -DROOT=<source dir> -P cmake/check_layers.cmake
#
# The layers, bottom first (ARCHITECTURE.md explains them):
#   base  <-  io  <-  filters, deflate, nn  <-  codecs/<family>  <-  engine  <-  cli, gui
# A folder may include its own headers and those of the layers below it;
# folders of one layer never include each other, and one codec family never
# includes another. Tests (*_test.cpp) sit above everything they test, and
# tests/, fuzz/, bench/ and tools/ may include anything; so may the table
# generators (*_tool.cpp) that sit beside the code they write.
#
# Every C and C++ file of the tree is read (.h, .hpp, .inc, .c, .cc, .cpp),
# apart from hidden folders, build trees and, in a git checkout, what git
# ignores. An include is resolved the way the compiler resolves it: a
# quoted name first beside the including file (so "../../engine/engine.h"
# is seen for what it is), then from the repository's root, which is on
# the include path, as an angle-bracket name is too. Names that resolve to
# no file of the tree are the system's and are not judged.
#
# A `testing/` folder holds test helpers: it has the layer of the folder it
# sits in, and only test code (tests, benchmarks, fuzz targets, tools and
# other helpers) includes it. codecs/<family>/dormant/ is code no command
# reaches: only itself and test code include it.
#
# A top-level folder with code that is named nowhere below fails the check
# until it is given a layer here and in ARCHITECTURE.md.
cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source dir> -P check_layers.cmake")
endif()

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
# Test code: may include anything.
set(free_folders tests fuzz bench tools)

set(code_globs *.h *.hpp *.inc *.c *.cc *.cpp)
set(code_name "\\.(h|hpp|inc|c|cc|cpp)$")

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

function(is_test_code path out)
  string(REGEX MATCH "^[^/]+" top "${path}")
  if(top IN_LIST free_folders OR path MATCHES "_test\\.cpp$|_tool\\.cpp$|(^|/)testing/")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The tree's own file an include names, relative to ROOT; empty when it
# names none (a system or library header). `quoted`: "..." rather than <...>.
function(resolve_include source header quoted out)
  set(${out} "" PARENT_SCOPE)
  set(candidates "")
  if(quoted)
    get_filename_component(dir "${source}" DIRECTORY)
    if(dir)
      list(APPEND candidates "${dir}/${header}")
    else()
      list(APPEND candidates "${header}")
    endif()
  endif()
  list(APPEND candidates "${header}")
  foreach(candidate ${candidates})
    cmake_path(SET candidate NORMALIZE "${candidate}")
    if(candidate MATCHES "^\\.\\./|^/|^\\.\\.$")
      continue()
    endif()
    if(EXISTS "${ROOT}/${candidate}" AND NOT IS_DIRECTORY "${ROOT}/${candidate}")
      set(${out} "${candidate}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# The top-level folders to read: not hidden, not a build tree, not ignored.
file(GLOB tops RELATIVE "${ROOT}" LIST_DIRECTORIES true "${ROOT}/*")
set(kept_tops "")
foreach(top ${tops})
  if(top MATCHES "^\\." OR EXISTS "${ROOT}/${top}/CMakeCache.txt")
    continue()
  endif()
  list(APPEND kept_tops "${top}")
endforeach()
if(EXISTS "${ROOT}/.git" AND kept_tops)
  find_program(git_program git)
  if(git_program)
    execute_process(COMMAND "${git_program}" -C "${ROOT}" check-ignore ${kept_tops}
                    OUTPUT_VARIABLE ignored OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
    if(ignored)
      string(REPLACE "\n" ";" ignored "${ignored}")
      list(REMOVE_ITEM kept_tops ${ignored})
    endif()
  endif()
endif()

set(failures "")
foreach(top ${kept_tops})
  if(IS_DIRECTORY "${ROOT}/${top}")
    set(globs "")
    foreach(glob ${code_globs})
      list(APPEND globs "${ROOT}/${top}/${glob}")
    endforeach()
    file(GLOB_RECURSE sources RELATIVE "${ROOT}" ${globs})
  elseif(top MATCHES "${code_name}")
    set(sources "${top}")
  else()
    set(sources "")
  endif()
  if(NOT sources)
    continue()
  endif()
  if(top IN_LIST free_folders)
    continue()
  endif()
  if(NOT top IN_LIST layers)
    list(GET sources 0 first)
    list(APPEND failures
         "${first}: ${top} has no layer (give it one in cmake/check_layers.cmake and ARCHITECTURE.md)")
    continue()
  endif()
  foreach(source ${sources})
    is_test_code("${source}" test_code)
    if(test_code AND NOT source MATCHES "(^|/)testing/")
      continue()
    endif()
    unit_of("${source}" from)
    string(REGEX MATCH "^[^/]+" layer "${from}")
    string(REGEX MATCH "^codecs/[^/]+/dormant/" from_dormant "${source}")
    file(STRINGS "${ROOT}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line ${lines})
      if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(quoted TRUE)
      elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
        set(quoted FALSE)
      else()
        continue()
      endif()
      set(header "${CMAKE_MATCH_1}")
      resolve_include("${source}" "${header}" ${quoted} target)
      if(NOT target)
        continue()
      endif()
      if(target MATCHES "(^|/)testing/" AND NOT test_code)
        list(APPEND failures "${source} includes ${header}, a test helper")
        continue()
      endif()
      string(REGEX MATCH "^codecs/[^/]+/dormant/" to_dormant "${target}")
      if(to_dormant AND NOT to_dormant STREQUAL from_dormant AND NOT test_code)
        list(APPEND failures "${source} includes ${header}, code no command reaches")
        continue()
      endif()
      unit_of("${target}" to)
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
