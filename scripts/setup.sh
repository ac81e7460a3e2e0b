#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs everything the project needs on Debian 12 (run as root).
# Safe to run again: installs are skipped when already done.
#   scripts/setup.sh            build and test dependencies
#   scripts/setup.sh --tools    also ffmpeg and python3, for remaking the bundled sample files,
#                               and llvm-14 for scripts/fuzz.sh --coverage
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

want_tools=0
for a in "$@"; do
  case "$a" in
    --tools) want_tools=1 ;;
    *) echo "setup.sh: unknown option $a" >&2; exit 2 ;;
  esac
done

pkgs=(
  cmake ninja-build pkg-config dpkg-dev patch file clang libclang-rt-14-dev
  g++-multilib libgtest-dev:i386 libc6-dbg:i386
  libavformat-dev:i386 libbenchmark-dev:i386
  g++-mingw-w64-i686-win32 wine wine32:i386
  librsvg2-bin valgrind zlib1g-dev:i386
)
[ "$want_tools" = 1 ] && pkgs+=(ffmpeg python3 llvm-14)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  if [ ! -f /etc/apt/sources.list.d/debian-src.sources ] && [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      > /etc/apt/sources.list.d/debian-src.sources
  fi
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# libdvbpsi for both flavours: built static from Debian's own source package
# with our patches (third_party/libdvbpsi), outside the repo in .deps/.
"$here/third_party/libdvbpsi/build.sh" lin32 mingw >/dev/null
echo "setup: done"
