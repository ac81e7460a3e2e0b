#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs a build into a scratch prefix, checks what landed there, and
# builds the example host out of tree against it twice (find_package with the
# installed toolchain file, and pkg-config), running each on a bundled sample.
#   scripts/check_install.sh [BUILD_DIR]              Linux (default build/lin32)
#   scripts/check_install.sh --windows [BUILD_DIR]    Windows (default build/win32), under Wine;
#                                                     WINEPREFIX defaults to .wine32 in the tree
# Linux also checks that a 64-bit consumer is stopped with a message saying
# what to do.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
windows=0
if [ "${1:-}" = "--windows" ]; then
  windows=1
  shift
fi
if [ "$windows" = 1 ]; then build="${1:-$root/build/win32}"; else build="${1:-$root/build/lin32}"; fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
fail() { echo "FAIL: $*" >&2; exit 1; }
sample="$root/tests/data/samples/h264_aac.ts"

cmake --install "$build" --prefix "$prefix" >/dev/null

headers="include/ormex/abi.h include/ormex/host_io.h include/ormex/media_info.h include/ormex/codec.h
         include/ormex/plugin.h"
package="lib/pkgconfig/ormex.pc lib/cmake/Ormex/OrmexConfig.cmake lib/cmake/Ormex/OrmexConfigVersion.cmake
         lib/cmake/Ormex/OrmexTargets.cmake share/doc/Ormex/host-guide.md
         share/doc/Ormex/LICENSE share/doc/Ormex/THIRD_PARTY_NOTICES.md
         share/doc/Ormex/libdvbpsi/COPYING.LGPL-2.1 share/doc/Ormex/libdvbpsi/patches/0001-pmt-bound-the-program-descriptor-loop-by-the-section.patch
         share/doc/Ormex/examples/simple_host.c share/doc/Ormex/examples/CMakeLists.txt"
if [ "$windows" = 1 ]; then
  files="bin/Ormex.dll bin/Vellum.dll bin/Torvan.dll bin/Kd_Log.DLL bin/ormex.exe bin/simple_host.exe README.md
         LICENSE THIRD_PARTY_NOTICES.md lib/cmake/Ormex/i686-w64-mingw32.cmake"
else
  files="bin/ormex lib/libormex.so lib/libvellum.so lib/libtorvan.so lib/libkdlog.so
         lib/libvellum.so.1 lib/libtorvan.so.1 lib/libkdlog.so.1 lib/cmake/Ormex/i686-linux-gnu.cmake"
fi
for f in $headers $package $files; do
  [ -e "$prefix/$f" ] || fail "install tree lacks $f"
done
# The licence, the notice naming libdvbpsi, and the example as the source tree has them.
version="$(sed -n 's/^project(Ormex VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
grep -q "LGPL-2.1-or-later" "$prefix/share/doc/Ormex/LICENSE" || fail "LICENSE does not name LGPL-2.1-or-later"
grep -q "GNU LESSER GENERAL PUBLIC LICENSE" "$prefix/share/doc/Ormex/LICENSE" || fail "LICENSE lacks the licence text"
grep -q "libdvbpsi" "$prefix/share/doc/Ormex/THIRD_PARTY_NOTICES.md" || fail "the third-party notice does not name libdvbpsi"
cmp -s "$root/examples/simple_host.c" "$prefix/share/doc/Ormex/examples/simple_host.c" ||
  fail "the installed example differs from examples/simple_host.c"
examples="$prefix/share/doc/Ormex/examples"

# run_example EXE...: the example host's command line up to the plug-in path.
check_example() {
  local name="$1" plugin="$2" out
  shift 2
  out="$("$@" "$plugin" "$sample" 0x100 1.0 2>/dev/null </dev/null | tr -d '\r')"
  grep -q "^ program 1 (PMT PID 4096)" <<<"$out" || fail "$name: no program line"
  grep -q "video pid 256 'T264' H.264 Video, 320x240, 25.000 fps" <<<"$out" || fail "$name: no video line"
  grep -q "^pid 256: [1-9][0-9]* packets" <<<"$out" || fail "$name: read no packets"
  grep -Eq "^seek to 1.000 s: [0-9]+$" <<<"$out" || fail "$name: seek failed"
  grep -Eq "^index seek to ([0-9]+): \1, same packet$" <<<"$out" || fail "$name: index seek did not return to the packet"
  # The plug-in's PAT/PMT printouts went to standard error, not into the host's output.
  if grep -q "New PAT" <<<"$out"; then fail "$name: plug-in printouts on standard output"; fi
}

if [ "$windows" = 1 ]; then
  export WINEPREFIX="${WINEPREFIX:-$root/.wine32}" WINEDEBUG="${WINEDEBUG:--all}"
  exe() { wine "$@"; }
  check_example "installed simple_host.exe" "$prefix/bin/Ormex.dll" exe "$prefix/bin/simple_host.exe"
  for f in LICENSE THIRD_PARTY_NOTICES.md; do
    cmp -s "$prefix/$f" "$prefix/share/doc/Ormex/$f" || fail "$f at the top differs from share/doc/Ormex/$f"
  done
  # The version resource of Ormex.dll, as the installed tool reads it.
  out="$(exe "$prefix/bin/ormex.exe" --version </dev/null 2>&1 | tr -d '\r')"
  grep -qx "ormex $version" <<<"$out" || fail "ormex.exe --version: $out"
  grep -q "^plug-in $version (.*Ormex.dll)$" <<<"$out" || fail "ormex.exe --version names no plug-in version: $out"

  # find_package(Ormex) with the package's own toolchain file and no other hint.
  cmake -S "$examples" -B "$work/ex-cmake" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Ormex/i686-w64-mingw32.cmake" >/dev/null
  cmake --build "$work/ex-cmake" >/dev/null
  check_example "simple_host.exe (find_package)" "$prefix/bin/Ormex.dll" exe "$work/ex-cmake/simple_host.exe"

  PKG_CONFIG_PATH="$prefix/lib/pkgconfig" i686-w64-mingw32-gcc -std=c11 -Wall -Wextra -Werror \
    "$examples/simple_host.c" $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs ormex) \
    -o "$work/simple_host_pc.exe"
  # The package's variable plugin names the DLL to load.
  plugin="$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --variable=plugin ormex)"
  [ "$(readlink -f "$plugin")" = "$(readlink -f "$prefix/bin/Ormex.dll")" ] || fail "pkg-config plugin is '$plugin'"
  check_example "simple_host.exe (pkg-config)" "$plugin" exe "$work/simple_host_pc.exe"
  echo "Windows install check: ok"
  exit 0
fi

for lib in vellum torvan kdlog; do
  soname="$(readelf -d "$prefix/lib/lib$lib.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')"
  [ "$soname" = "lib$lib.so.1" ] || fail "lib$lib.so has soname '$soname'"
done

"$prefix/bin/ormex" info "$sample" | grep -q "H.264 Video, 320x240" || fail "installed ormex cannot describe $sample"
# libormex.so links to the versioned file, whose soname carries the major version.
[ "$(readlink -f "$prefix/lib/libormex.so")" = "$(readlink -f "$prefix/lib/libormex.so.$version")" ] ||
  fail "lib/libormex.so is not a link to libormex.so.$version"
soname="$(readelf -d "$prefix/lib/libormex.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')"
[ "$soname" = "libormex.so.${version%%.*}" ] || fail "libormex.so has soname '$soname'"
out="$("$prefix/bin/ormex" --version)"
[ "$out" = "ormex $version"$'\n'"plug-in $version ($(readlink -f "$prefix/lib/libormex.so.$version"))" ] ||
  fail "installed ormex --version: $out"

# find_package(Ormex) with the toolchain file installed beside the package.
cmake -S "$examples" -B "$work/ex-cmake" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Ormex/i686-linux-gnu.cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/ex-cmake" >/dev/null
check_example "simple_host (find_package)" "$prefix/lib/libormex.so" "$work/ex-cmake/simple_host"

# pkg-config alone: its flags carry -m32.
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" gcc -std=c11 -Wall -Wextra -Werror \
  "$examples/simple_host.c" $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs ormex) \
  -o "$work/simple_host_pc"
plugin="$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --variable=plugin ormex)"
[ "$(readlink -f "$plugin")" = "$(readlink -f "$prefix/lib/libormex.so")" ] || fail "pkg-config plugin is '$plugin'"
check_example "simple_host (pkg-config)" "$plugin" "$work/simple_host_pc"

# A 64-bit consumer is stopped by the package, pointing at the toolchain file.
if out="$(cmake -S "$root/examples" -B "$work/ex-64" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" 2>&1)"; then
  fail "a 64-bit configure of the example found Ormex"
fi
out="$(tr -s ' \n' '  ' <<<"$out")"  # CMake wraps its messages
grep -q "Ormex is a 32-bit plug-in: configure the host with -m32 (or the toolchain file" <<<"$out" ||
  fail "a 64-bit configure does not say what to do: $out"
grep -q "lib/cmake/Ormex/i686-linux-gnu.cmake)" <<<"$out" || fail "the 64-bit message names no toolchain file: $out"
echo "install check: ok"
