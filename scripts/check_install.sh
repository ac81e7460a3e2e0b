#!/usr/bin/env bash
# Installs the Linux build into a scratch prefix, checks what landed there,
# and builds the example host out of tree against it twice (find_package and
# pkg-config), running each on a bundled sample.
#   scripts/check_install.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/lin32}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/ormex lib/libormex.so lib/libvellum.so lib/libtorvan.so lib/libkdlog.so \
         lib/libvellum.so.1 lib/libtorvan.so.1 lib/libkdlog.so.1 \
         include/ormex/abi.h include/ormex/host_io.h include/ormex/media_info.h include/ormex/codec.h \
         include/ormex/plugin.h lib/pkgconfig/ormex.pc lib/cmake/Ormex/OrmexConfig.cmake \
         lib/cmake/Ormex/OrmexTargets.cmake; do
  [ -e "$prefix/$f" ] || fail "install tree lacks $f"
done
for lib in vellum torvan kdlog; do
  soname="$(readelf -d "$prefix/lib/lib$lib.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')"
  [ "$soname" = "lib$lib.so.1" ] || fail "lib$lib.so has soname '$soname'"
done

sample="$root/tests/data/samples/h264_aac.ts"
"$prefix/bin/ormex" info --quiet "$sample" | grep -q "H.264 Video, 320x240" || fail "installed ormex cannot describe $sample"

check_example() {
  local exe="$1" out
  out="$("$exe" "$prefix/lib/libormex.so" "$sample" 0x100 1.0 2>/dev/null)"
  grep -q "^ program 1 (PMT PID 4096)" <<<"$out" || fail "$exe: no program line"
  grep -q "video pid 256 'T264' H.264 Video, 320x240, 25.000 fps" <<<"$out" || fail "$exe: no video line"
  grep -q "^pid 256: [1-9][0-9]* packets" <<<"$out" || fail "$exe: read no packets"
  grep -Eq "^seek to 1.000 s: [0-9]+$" <<<"$out" || fail "$exe: seek failed"
}

# find_package(Ormex)
cmake -S "$root/examples" -B "$work/ex-cmake" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-linux-gnu.cmake" \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/ex-cmake" >/dev/null
check_example "$work/ex-cmake/simple_host"

# pkg-config
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" gcc -m32 -std=c11 -Wall -Wextra -Werror \
  "$root/examples/simple_host.c" $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs ormex) \
  -o "$work/simple_host_pc"
check_example "$work/simple_host_pc"
echo "install check: ok"
