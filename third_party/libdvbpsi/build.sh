#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds libdvbpsi, static, from Debian's source package with the patches of
# third_party/libdvbpsi/patches applied, for one flavour of the plug-in's builds:
#   lin32   Linux i386 (gcc -m32)                          -> .deps/lin32
#   mingw   Windows i686 (mingw-w64, win32 threads)        -> .deps/mingw
#   asan    Linux i386, ASan + UBSan with $CC (gcc)         -> .deps/asan32-<cc>
#   fuzz    Linux i386, clang, libFuzzer coverage + ASan/UBSan -> .deps/fuzz32
#   cov     Linux i386, clang, source-based coverage (llvm-cov) -> .deps/cov32
#   third_party/libdvbpsi/build.sh FLAVOUR...
# Prints each flavour's prefix. A prefix whose stamp (source, patches, flags)
# is current is kept; anything else is built afresh. The source comes from
# `apt-get source libdvbpsi` (deb-src must be configured: scripts/setup.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
deps="$root/.deps"
patches=("$root"/third_party/libdvbpsi/patches/*.patch)
jobs="$(nproc)"
# A static library with position-independent code: it ends up in a shared one.
options="--enable-static --disable-shared --with-pic --enable-release"

# Debian's source, as apt-get gives it (Debian's own patches applied).
pristine() {
  mkdir -p "$deps/src"
  if ! ls -d "$deps"/src/libdvbpsi-*/ >/dev/null 2>&1; then
    (cd "$deps/src" && apt-get source -q libdvbpsi >&2)
  fi
  ls -d "$deps"/src/libdvbpsi-*/ | head -n1 | sed 's|/$||'
}

src="$(pristine)"
patch_id="$(basename "$src") $(cat "${patches[@]}" | sha256sum | cut -c1-16)"

# The patched copy, shared by every flavour.
tree="$deps/libdvbpsi-patched"
if [ "$(cat "$tree/.stamp" 2>/dev/null)" != "$patch_id" ]; then
  rm -rf "$tree" && cp -a "$src" "$tree"
  for p in "${patches[@]}"; do
    patch -d "$tree" -p1 -s --no-backup-if-mismatch <"$p" ||
      { echo "build.sh: $(basename "$p") does not apply to $(basename "$src")" >&2; exit 1; }
  done
  echo "$patch_id" >"$tree/.stamp"
fi

# One flavour into its prefix; prints the prefix.
build() {
  local flavour="$1" host=i686-linux-gnu prefix cc cflags c
  case "$flavour" in
    lin32) prefix="$deps/lin32"; cc="gcc -m32"; cflags="-O2 -g" ;;
    mingw) prefix="$deps/mingw"; host=i686-w64-mingw32; cc="i686-w64-mingw32-gcc-win32"; cflags="-O2 -g" ;;
    asan) c="${CC:-gcc}"; prefix="$deps/asan32-$(basename "$c")"; cc="$c -m32"
      cflags="-g -O1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all" ;;
    fuzz) prefix="$deps/fuzz32"; cc="clang -m32"
      cflags="-g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" ;;
    cov) prefix="$deps/cov32"; cc="clang -m32"
      cflags="-g -O1 -fprofile-instr-generate -fcoverage-mapping" ;;
    *) echo "build.sh: unknown flavour $flavour (lin32, mingw, asan, fuzz or cov)" >&2; return 2 ;;
  esac
  local stamp="$patch_id | $host | $cc | $cflags | $options"
  if [ "$(cat "$prefix/.stamp" 2>/dev/null)" != "$stamp" ] || [ ! -f "$prefix/lib/libdvbpsi.a" ]; then
    local obj="$deps/build-dvbpsi-$(basename "$prefix")"
    rm -rf "$obj" "$prefix" && mkdir -p "$obj"
    # -C src: the library and its headers, not the examples.
    (cd "$obj" &&
      "$tree/configure" -q --host="$host" $options CC="$cc" CFLAGS="$cflags" --prefix="$prefix" >configure.log 2>&1 &&
      make -s -j"$jobs" -C src install >make.log 2>&1) ||
      { echo "build.sh: libdvbpsi ($flavour) failed; see $obj/*.log" >&2; return 1; }
    echo "$stamp" >"$prefix/.stamp"
  fi
  echo "$prefix"
}

# Several flavours at once: configure is mostly serial.
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
pids=()
for i in $(seq 1 $#); do
  build "${!i}" >"$out/$i" & pids+=($!)
done
failed=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || failed=1
  cat "$out/$((i + 1))"
done
exit $failed
