# Plants one include at a time in a copy of the tree's code and runs
# check_layers.cmake over the copy: each case of the table must fail the
# check (naming the planted file) or pass it, as it says.
#
#   cmake -DROOT=<source dir> -DWORK=<scratch folder> -P cmake/check_layers_test.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT ROOT OR NOT WORK)
  message(FATAL_ERROR "usage: cmake -DROOT=<source dir> -DWORK=<scratch folder> -P check_layers_test.cmake")
endif()

set(copy "${WORK}/tree")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${copy}")
foreach(folder base io filters deflate nn codecs engine cli gui)
  file(COPY "${ROOT}/${folder}" DESTINATION "${copy}"
       FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp" PATTERN "*.inc" PATTERN "*.c"
                      PATTERN "*.cc" PATTERN "*.cpp")
endforeach()

# Runs the check over the copy; sets <out> to TRUE when it passed and
# <text> to what it said.
function(run_check out text)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DROOT=${copy} -P "${ROOT}/cmake/check_layers.cmake"
                  RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(result EQUAL 0)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
  set(${text} "${said}" PARENT_SCOPE)
endfunction()

set(problems "")
run_check(passed said)
if(NOT passed)
  list(APPEND problems "the unchanged copy fails the check:\n${said}")
endif()

# One case a line: expected outcome | planted file | its one line.
set(cases
  # A relative path climbing out of its folder.
  "fail|codecs/bwt/zz_planted.cpp|#include \"../../engine/engine.h\""
  "fail|io/zz_planted.h|#include \"../cli/args.h\""
  # Angle brackets find the tree's headers too: the root is on the include path.
  "fail|filters/zz_planted.cpp|#include <engine/engine.h>"
  "fail|base/zz_planted.h|#  include <io/paths.h>"
  # Included fragments are code like any other.
  "fail|codecs/tcm/cm/zz_planted.inc|#include \"engine/engine.h\""
  # Test helpers have the layer of the folder they sit in...
  "fail|nn/testing/zz_planted.h|#include \"engine/engine.h\""
  "fail|codecs/tcm/testing/zz_planted.h|#include \"codecs/bwt/bwt/bwt.h\""
  # ...and only test code includes them.
  "fail|engine/zz_planted.cpp|#include \"nn/testing/feed.h\""
  # A new top-level folder has no layer until it is given one.
  "fail|newtop/zz_planted.cpp|// planted"
  "fail|zz_planted.cpp|// planted"
  # Code no command reaches stays out of the engine and of its own family.
  "fail|engine/zz_planted.cpp|#include \"codecs/tcm/dormant/rolz/vrolz.h\""
  "fail|codecs/tcm/zz_planted.cpp|#include \"codecs/tcm/dormant/archive/archive.h\""
  # The plain forms, still caught.
  "fail|codecs/qelmix/zz_planted.cpp|#include \"codecs/tcm/stream.h\""
  "fail|deflate/zz_planted.cpp|#include \"filters/classify.h\""
  # What the rules allow.
  "pass|engine/zz_planted.cpp|#include <codecs/bwt/bwt/bwt.h>"
  "pass|codecs/tcm/cm/zz_planted.h|#include \"../stream.h\""
  "pass|codecs/tcm/dormant/zz_planted.cpp|#include \"codecs/tcm/stream.h\""
  "pass|io/zz_planted_test.cpp|#include \"engine/engine.h\""
  "pass|nn/testing/zz_planted.h|#include \"io/large_pages.h\""
  "pass|engine/zz_planted_test.cpp|#include \"nn/testing/feed.h\""
  "pass|tests/zz_planted.cpp|#include \"codecs/tcm/dormant/rolz/vrolz.h\""
  "pass|filters/zz_planted.cpp|#include <zlib.h>"
  # Build trees and hidden folders are not part of the tree.
  "pass|build-zz/zz_planted.cpp|#include \"engine/engine.h\""
  "pass|.zz/zz_planted.cpp|#include \"engine/engine.h\""
)

foreach(case IN LISTS cases)
  string(REGEX MATCH "^(fail|pass)\\|([^|]+)\\|(.*)$" parsed "${case}")
  if(NOT parsed)
    list(APPEND problems "a case the test cannot read: '${case}'")
    continue()
  endif()
  set(expected "${CMAKE_MATCH_1}")
  set(file "${CMAKE_MATCH_2}")
  set(line "${CMAKE_MATCH_3}")
  string(REGEX MATCH "^[^/]+" top "${file}")
  set(created_top FALSE)
  if(NOT EXISTS "${copy}/${top}")
    set(created_top TRUE)
  endif()
  file(WRITE "${copy}/${file}" "${line}\n")
  if(top MATCHES "^build-")
    file(WRITE "${copy}/${top}/CMakeCache.txt" "")
  endif()
  run_check(passed said)
  if(expected STREQUAL "fail")
    if(passed)
      list(APPEND problems "not caught: ${file}: ${line}")
    elseif(NOT said MATCHES "${file}")
      list(APPEND problems "${file}: ${line}: the check failed without naming it:\n${said}")
    endif()
  elseif(NOT passed)
    list(APPEND problems "refused: ${file}: ${line}:\n${said}")
  endif()
  if(created_top)
    file(REMOVE_RECURSE "${copy}/${top}")
  else()
    file(REMOVE "${copy}/${file}")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
if(problems)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "every planted case was judged as expected")
