# SPDX-License-Identifier: LGPL-2.1-or-later
# For a host built with mingw-w64 against this Ormex package: 32-bit Windows
# (i686), with the package's own folder among the find roots, so that
# find_package(Ormex) needs no further hint.
#   cmake -S HOST -B BUILD -DCMAKE_TOOLCHAIN_FILE=<prefix>/lib/cmake/Ormex/i686-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
get_filename_component(_ormex_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
list(APPEND CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32 "${_ormex_prefix}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# No libgcc DLL beside the host.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc")
