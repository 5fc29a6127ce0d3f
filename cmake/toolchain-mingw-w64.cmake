# Shared part of the Windows cross-build toolchains: mingw-w64 with the posix thread model,
# for the target named by PX_MINGW_PREFIX (set by toolchain-i686-mingw32.cmake or
# toolchain-x86_64-mingw32.cmake before including this file).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${PX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${PX_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${PX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
