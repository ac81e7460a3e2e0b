#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Configures and builds both flavours from this tree:
#   build/lin32  Linux i386 (ELF 32-bit), with the tests
#   build/win32  Windows i686 (PE32, mingw-w64), Ormex.dll and its companions
# Existing build folders are reused; ninja rebuilds only what changed. The
# patched libdvbpsi of each flavour is (re)built first when it is missing or
# older than the patches (third_party/libdvbpsi/build.sh).
#   scripts/build.sh [lin32|win32]...     (default: both)
# ORMEX_LIN32_DIR / ORMEX_WIN32_DIR put a flavour's build elsewhere.
# ORMEX_WERROR=ON (as scripts/test.sh sets it) builds with warnings as errors,
# =OFF without; unset, a folder keeps what it was configured with.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

flavours=("$@")
[ "${#flavours[@]}" -gt 0 ] || flavours=(lin32 win32)

for f in "${flavours[@]}"; do
  case "$f" in
    lin32) dir="${ORMEX_LIN32_DIR:-build/lin32}"
      third_party/libdvbpsi/build.sh lin32 >/dev/null
      args=(-DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake) ;;
    win32) dir="${ORMEX_WIN32_DIR:-build/win32}"
      third_party/libdvbpsi/build.sh mingw >/dev/null
      args=(-DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake -DMINGW_DEPS="$root/.deps/mingw" -DORMEX_TESTS=OFF) ;;
    *) echo "build.sh: unknown flavour $f (lin32 or win32)" >&2; exit 2 ;;
  esac
  [ -z "${ORMEX_WERROR:-}" ] || args+=(-DORMEX_WERROR="$ORMEX_WERROR")
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja "${args[@]}"
  elif [ -n "${ORMEX_WERROR:-}" ]; then
    cmake -S . -B "$dir" -DORMEX_WERROR="$ORMEX_WERROR" >/dev/null
  fi
  cmake --build "$dir"
done
