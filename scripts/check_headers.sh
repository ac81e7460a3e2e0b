#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Compiles every public header on its own as a 32-bit MSVC host would see it
# (clang's MSVC target, freestanding: no Windows SDK, no <uchar.h>), in C11
# and in C++14, so that the layout assertions in the headers run for that ABI
# too. Then checks that a 64-bit build stops with a message saying what to do.
#   scripts/check_headers.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

headers=("$root"/host/ormex/*.h)
msvc=(clang --target=i686-pc-windows-msvc -fsyntax-only -ffreestanding -Wall -Wextra -Werror -I"$root/host")
for h in "${headers[@]}"; do
  "${msvc[@]}" -x c -std=c11 "$h" || fail "$(basename "$h") in C11 for 32-bit MSVC"
  "${msvc[@]}" -x c++ -std=c++14 "$h" || fail "$(basename "$h") in C++14 for 32-bit MSVC"
done

# Every header includes abi.h, so one 64-bit compile per language is enough.
for lang in "c -std=c11" "c++ -std=c++14"; do
  # shellcheck disable=SC2086
  out="$(clang --target=x86_64-pc-windows-msvc -fsyntax-only -ffreestanding -x $lang -I"$root/host" \
         "$root/host/ormex/plugin.h" 2>&1 || true)"
  grep -q "Ormex is a 32-bit plug-in: build the host with -m32" <<<"$out" ||
    fail "a 64-bit build of plugin.h ($lang) does not say what to do: $out"
done

[ "$failed" = 0 ] && echo "header check: ok (${#headers[@]} headers, C11 and C++14, 32-bit MSVC)"
exit "$failed"
