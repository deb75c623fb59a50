# Installs the build into a fresh prefix, as a user does, and checks the tree: exactly the plug-in
# with its rules file for idle controls, the frei0r module with its Kdenlive description and
# Shotcut filter, the OBS module (when OBS_MODULE names it), the copyright file and changelog,
# the two tools and the install notes, and the installed fxhost loading the installed plug-in with
# the version written in project(VERSION).
#   cmake -DBUILD_DIR=build -DPREFIX=/tmp/p -DPLUGIN_DIR=lib/ffgl -DVERSION=1.0 -P CheckInstall.cmake
foreach(var BUILD_DIR PREFIX PLUGIN_DIR VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckInstall: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}")
endif()

file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT installed)
set(expected bin/fxfields bin/fxhost "${PLUGIN_DIR}/QuarnTileShear.so" "${PLUGIN_DIR}/QuarnTileShear.idle.json"
  share/doc/quarn-tileshear/INSTALL.txt
  share/doc/quarn-tileshear/copyright share/doc/quarn-tileshear/changelog.gz
  lib/frei0r-1/quarn_tileshear.so share/kdenlive/effects/frei0r_quarn_tileshear.xml
  share/shotcut/qml/filters/quarn_tileshear/meta_frei0r.qml share/shotcut/qml/filters/quarn_tileshear/ui_frei0r.qml)
if(OBS_MODULE)
  list(APPEND expected "${OBS_MODULE}")
endif()
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed: ${installed}\nexpected:  ${expected}")
endif()

foreach(tool fxhost fxfields)
  execute_process(COMMAND "${PREFIX}/bin/${tool}" --version RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "${tool} ${VERSION}\n")
    message(FATAL_ERROR "${tool} --version gave '${out}' (${rc}), expected '${tool} ${VERSION}'")
  endif()
endforeach()

execute_process(COMMAND "${PREFIX}/bin/fxhost" info "${PREFIX}/${PLUGIN_DIR}/QuarnTileShear.so"
  RESULT_VARIABLE rc OUTPUT_VARIABLE info ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed fxhost cannot load the installed plug-in (${rc}):\n${err}")
endif()
foreach(line "Quarn TileShear" "Version:     ${VERSION}\n")
  string(FIND "${info}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "'fxhost info' does not print '${line}':\n${info}")
  endif()
endforeach()
message(STATUS "installed into ${PREFIX}: ${installed}")
