# What the checks that read the sources share (LayerIncludes.cmake, StateQueries.cmake): the C++
# files of the top-level folders named, and the end of a check.

# Sets `out` to every .h and .cpp file below the folders `ARGN` of QFX_SOURCE_DIR.
function(qfx_scan_sources out)
  set(sources "")
  foreach(folder ${ARGN})
    file(GLOB_RECURSE found "${QFX_SOURCE_DIR}/${folder}/*.h" "${QFX_SOURCE_DIR}/${folder}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# Fails when no file was read, or with "<violations> <failure>" when the check found any;
# otherwise reports "<files_read> files, <success>".
function(qfx_scan_end files_read violations failure success)
  if(files_read EQUAL 0)
    message(FATAL_ERROR "no sources found under ${QFX_SOURCE_DIR}")
  endif()
  if(violations GREATER 0)
    message(FATAL_ERROR "${violations} ${failure}")
  endif()
  message(STATUS "${files_read} files, ${success}")
endfunction()
