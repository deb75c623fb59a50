# Cross-compiling for Windows x86-64 with Debian's MinGW-w64 (posix thread model, so that
# std::thread, std::mutex and the monotonic clock come from winpthreads, linked statically).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QFX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QFX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QFX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QFX_MINGW_PREFIX}-windres)
set(CMAKE_AR ${QFX_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${QFX_MINGW_PREFIX}-ranlib CACHE FILEPATH "")

# Headers and libraries come from the MinGW sysroot only, never from the build machine's
# /usr/include or /usr/lib; programs (for the build itself) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QFX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
