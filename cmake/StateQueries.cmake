cmake_minimum_required(VERSION 3.25)

# Checks that the plug-in's layers (ffgl/, diagnostics/, framework/, effect/) ask GL for its state
# only through ffgl/GLQueries.h, which counts every query in Stats().stateQueries: a query made
# around it would be missing from the count the frame tests hold down. The debug-stats build's own
# checks (ffgl/DebugChecks.cpp) are exempt.
#   cmake -DQFX_SOURCE_DIR=<source tree> -P StateQueries.cmake
# Prints every direct call with its file and line, and fails if there is any.
if(NOT QFX_SOURCE_DIR)
  message(FATAL_ERROR "QFX_SOURCE_DIR is not set")
endif()

set(exempt ffgl/GLQueries.cpp ffgl/DebugChecks.cpp)
set(query_pattern "(glGet(Integer|Float|Boolean|Double|Integer64)(i_)?v|glIsEnabledi?|glGetFramebufferAttachmentParameteriv|glGetTexLevelParameter[fi]v)[ \t]*\\(")

include("${CMAKE_CURRENT_LIST_DIR}/SourceScan.cmake")

set(violations 0)
set(files_read 0)
qfx_scan_sources(sources ffgl diagnostics framework effect)
foreach(source ${sources})
  file(RELATIVE_PATH name "${QFX_SOURCE_DIR}" "${source}")
  if(name IN_LIST exempt)
    continue()
  endif()
  math(EXPR files_read "${files_read} + 1")
  file(STRINGS "${source}" lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    # Comments may name the functions.
    string(REGEX REPLACE "//.*$" "" code "${line}")
    if(code MATCHES "${query_pattern}")
      message("${name}:${number}: ${CMAKE_MATCH_1} called directly: ${line}")
      math(EXPR violations "${violations} + 1")
    endif()
  endforeach()
endforeach()

qfx_scan_end(${files_read} ${violations} "state queries made around ffgl/GLQueries.h" "every state query counted")
