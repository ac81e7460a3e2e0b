# SPDX-License-Identifier: LGPL-2.1-or-later
# 32-bit x86 Linux via gcc multilib and Debian's i386 multiarch -dev packages.
# The compiler comes from CC/CXX (gcc by default; clang works too).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
# SSE2 math: doubles are computed in double precision, not in x87 80-bit
# registers whose result depends on the host's FPU control word.
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
