cmake_minimum_required(VERSION 3.25)

# Checks the include directions between the layers: ffgl/ -> diagnostics/ -> framework/ (with
# shaders/, the GLSL library effects are written against) -> effect/. A file may include its own
# layer and the layers below, never one above, and no plug-in layer includes host/.
#   cmake -DQFX_SOURCE_DIR=<source tree> -P LayerIncludes.cmake
# Prints every include that points the wrong way, with its file, and fails if any does.
if(NOT QFX_SOURCE_DIR)
  message(FATAL_ERROR "QFX_SOURCE_DIR is not set")
endif()

# Folder -> the top-level folders its files must not include.
set(forbidden_ffgl diagnostics framework shaders effect host frei0r obs)
set(forbidden_diagnostics framework shaders effect host frei0r obs)
set(forbidden_framework effect host frei0r obs)
set(forbidden_shaders effect host frei0r obs)
set(forbidden_effect host frei0r obs)
# The frei0r and OBS modules are hosts of the plug-in: they reach the effect through plugMain
# only, and nothing of the host (or of the other module) includes them.
set(forbidden_frei0r ffgl diagnostics framework shaders effect obs)
set(forbidden_obs ffgl diagnostics framework shaders effect frei0r)
set(forbidden_host frei0r obs)

include("${CMAKE_CURRENT_LIST_DIR}/SourceScan.cmake")

set(violations 0)
set(files_read 0)
foreach(layer ffgl diagnostics framework shaders effect frei0r obs host)
  qfx_scan_sources(sources ${layer})
  foreach(source ${sources})
    math(EXPR files_read "${files_read} + 1")
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    file(RELATIVE_PATH name "${QFX_SOURCE_DIR}" "${source}")
    foreach(line ${lines})
      if(NOT line MATCHES "#[ \t]*include[ \t]*[\"<]([^/\">]+)/")
        continue()
      endif()
      set(target "${CMAKE_MATCH_1}")
      if(target IN_LIST forbidden_${layer})
        message("${name}: ${layer}/ includes ${target}/: ${line}")
        math(EXPR violations "${violations} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

qfx_scan_end(${files_read} ${violations} "include(s) point up the layers" "every include points down the layers")
