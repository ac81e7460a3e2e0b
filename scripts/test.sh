#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds both flavours and runs every test:
#   1. the Linux tests natively (ctest in build/lin32), again under ASan +
#      UBSan (build/asan), a short pass of every fuzz target, and the
#      install tree with the example host built against it, and the public
#      headers compiled for a 32-bit MSVC host;
#   2. the binary interface as objdump/nm/readelf see it: the plug-in's only
#      exports, its imports (Torvan and Kd_Log by ordinal, Vellum by name,
#      nothing else but KERNEL32 and msvcrt, nothing of winpthreads), no
#      mingw runtime DLLs, and $ORIGIN alone as the Linux RUNPATH;
#   3. under Wine (own prefix .wine32): the patched libdvbpsi check, the
#      Windows host check, and
#      ormex.exe info --json, packets, seek, extract and extradata on every
#      bundled sample, which must give exactly what the Linux build gives;
#      the Windows package with its simple_host.exe and the example host
#      built against it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

lin="${ORMEX_LIN32_DIR:-build/lin32}"
win="${ORMEX_WIN32_DIR:-build/win32}"
export ORMEX_LIN32_DIR="$lin" ORMEX_WIN32_DIR="$win"
samples=(tests/data/samples/*.ts tests/data/samples/*.m2ts)
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# Our own code builds warning-free: warnings are errors here.
ORMEX_WERROR=ON scripts/build.sh lin32 win32

echo "== Linux tests"
ctest_log="$(mktemp)"
ctest --test-dir "$lin" --output-on-failure -j"$(nproc)" | tee "$ctest_log" || fail "Linux tests"
# ctest's summary, "NN% tests passed, F tests failed out of T", for the closing line.
total="$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$ctest_log" | tail -n1)"
failures="$(sed -n 's/.*passed, \([0-9]*\) tests failed out of.*/\1/p' "$ctest_log" | tail -n1)"
rm -f "$ctest_log"

echo "== The same tests under AddressSanitizer + UndefinedBehaviorSanitizer"
scripts/sanitize.sh || fail "sanitizer run"

echo "== Fuzz smoke pass"
scripts/fuzz.sh --smoke || fail "fuzz smoke pass"

echo "== Install tree and the example host built against it"
scripts/check_install.sh "$lin" || fail "install check"

echo "== Public headers as a 32-bit MSVC host compiles them (C11, C++14)"
scripts/check_headers.sh || fail "header check"

echo "== Exports and imports"
# Linux: the plug-in defines exactly the two exports.
so="$lin/bin/libormex.so"
defined="$(nm -D --defined-only "$so" | awk '{print $NF}' | sort | tr '\n' ' ')"
[ "$defined" = "GetDemuxInfoArray GetFileInfoSupport " ] || fail "libormex.so defines: $defined"
functions="$(objdump -T "$so" | awk '$4 == ".text" {print $NF}' | sort | tr '\n' ' ')"
[ "$functions" = "GetDemuxInfoArray GetFileInfoSupport " ] || fail "libormex.so exports functions: $functions"

# The platform libraries are bound at load time, not opened by the plug-in.
needed="$(readelf -d "$so" | awk '/NEEDED/ {print $NF}' | tr -d '[]' | tr '\n' ' ')"
for lib in libvellum.so libtorvan.so libkdlog.so; do
  [[ " $needed" == *" $lib"* ]] || fail "libormex.so does not link $lib (needs: $needed)"
done

# The build tree's libraries and tool look for their neighbours in their own
# folder and nowhere else: an empty RUNPATH entry would be the current one.
for elf in "$lin"/bin/*.so "$lin/bin/ormex"; do
  runpath="$(readelf -d "$elf" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')"
  [ "$runpath" = '$ORIGIN' ] || fail "$(basename "$elf") has RUNPATH '$runpath', not \$ORIGIN alone"
done

# Windows. The objdump text of each PE file is read once into a variable.
pe_dump() { i686-w64-mingw32-objdump -p "$1"; }
# Export names of a dump (none for an ordinal-only DLL).
pe_exports() {
  sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$1" | awk '/^\t\[/ {print $NF}' | sort | tr '\n' ' '
}
# Imports from one DLL: ordinals as "#N", names as they are.
pe_imports_from() {
  awk -v dll="$2" '
    /^\tDLL Name:/ { inside = (tolower($3) == tolower(dll)); next }
    inside && /<none>/ { print "#" $2; next }
    inside && /^\t[0-9a-f]+\t/ && NF >= 3 { print $3 }
    inside && /^$/ { inside = 0 }' <<<"$1" | sort | tr '\n' ' '
}
ormex_pe="$(pe_dump "$win/bin/Ormex.dll")"
torvan_pe="$(pe_dump "$win/bin/Torvan.dll")"
kdlog_pe="$(pe_dump "$win/bin/Kd_Log.DLL")"
got="$(pe_exports "$ormex_pe")"
[ "$got" = "GetDemuxInfoArray GetFileInfoSupport " ] || fail "Ormex.dll exports: $got"
got="$(pe_imports_from "$ormex_pe" Torvan.dll)"
[ "$got" = "#200 #201 " ] || fail "Ormex.dll imports from Torvan.dll: $got"
got="$(pe_imports_from "$ormex_pe" Kd_Log.DLL)"
[ "$got" = "#1 " ] || fail "Ormex.dll imports from Kd_Log.DLL: $got"
vellum="$(pe_imports_from "$ormex_pe" Vellum.dll)"
case "$vellum" in
  ""|*"#"*) fail "Ormex.dll imports from Vellum.dll, by name only: $vellum" ;;
esac
# Only what the platform's own Vellum.dll offers the plug-in; FreeExtraData is
# ours, for hosts, and a host's Vellum.dll need not have it.
for name in $vellum; do
  case " MFICreate MFIAddProgram MFIAddStream MFIAddSubPicStream MFIRelease MallocExtraData KdMalloc " in
    *" $name "*) ;;
    *) fail "Ormex.dll imports $name from Vellum.dll, which the platform's Vellum need not export" ;;
  esac
done
got="$(pe_exports "$torvan_pe")"
[ -z "$got" ] || fail "Torvan.dll exports names: $got"
got="$(pe_exports "$kdlog_pe")"
[ -z "$got" ] || fail "Kd_Log.DLL exports names: $got"
[[ "$torvan_pe" =~ Ordinal\ Base[[:space:]]+200$'\n' ]] || fail "Torvan.dll ordinal base is not 200"
[[ "$torvan_pe" =~ Export\ Address\ Table[[:space:]]+00000002 ]] || fail "Torvan.dll does not export exactly two ordinals"
[[ "$kdlog_pe" =~ Ordinal\ Base[[:space:]]+1$'\n' ]] || fail "Kd_Log.DLL ordinal base is not 1"
[[ "$kdlog_pe" =~ Export\ Address\ Table[[:space:]]+00000001 ]] || fail "Kd_Log.DLL does not export exactly one ordinal"
# The plug-in needs nothing but the system's KERNEL32 and msvcrt and the
# platform's three libraries, and nothing of winpthreads: its TLS callback
# and its GetTickCount64 import (absent before Vista) come with the
# posix-thread mingw runtime.
got="$(awk '/DLL Name:/ {print $3}' <<<"$ormex_pe" | sort -f | tr '\n' ' ')"
[ "$got" = "Kd_Log.DLL KERNEL32.dll msvcrt.dll Torvan.dll Vellum.dll " ] || fail "Ormex.dll imports from: $got"
! grep -q 'GetTickCount64' <<<"$ormex_pe" || fail "Ormex.dll imports GetTickCount64"
got="$(i686-w64-mingw32-nm "$win/bin/Ormex.dll" 2>/dev/null | grep -i 'pthread' | head -3 || true)"
[ -z "$got" ] || fail "Ormex.dll carries winpthreads (a build folder configured before the switch to the win32-thread compiler keeps the old one: delete $win): $got"
for pe in "$win"/bin/*.dll "$win"/bin/*.DLL "$win"/bin/*.exe; do
  [ -f "$pe" ] || continue
  runtime="$(pe_dump "$pe" | awk '/DLL Name:/ {print $3}' | grep -iE 'libgcc|libstdc|libwinpthread|mingw' || true)"
  [ -z "$runtime" ] || fail "$(basename "$pe") needs mingw runtime DLLs: $runtime"
done
[ "$failed" = 0 ] && echo "exports and imports OK"

echo "== Wine"
export WINEPREFIX="$root/.wine32" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i </dev/null >/dev/null 2>&1 || true
  wineserver -w
fi
# A persistent server with its helpers on /dev/null, so that no helper holds
# our pipes open after a test ends.
wineserver -p 2>/dev/null || true  # already running is fine
trap 'wineserver -k 2>/dev/null || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

# The Windows build links the patched libdvbpsi, as the Linux one does (the
# ctest libdvbpsi.patched): the same check, linked from the same library file.
wine "$win/bin/dvbpsi_patch_check.exe" </dev/null >"$WINEPREFIX/patch_check.out" 2>&1 ||
  fail "dvbpsi_patch_check.exe: Ormex.dll's libdvbpsi is not the patched one"
grep '^libdvbpsi:' "$WINEPREFIX/patch_check.out" | sed 's/^/Windows /' || true

# The plug-in's own PAT/PMT printouts share standard output; keep the check's lines.
for s in "${samples[@]}"; do
  rc=0
  wine "$win/bin/load_check.exe" "$s" </dev/null >"$WINEPREFIX/load_check.out" 2>&1 || rc=$?
  grep -E '^(file info|  (video|audio) |FAIL|HOST OK|[0-9]+ check)' "$WINEPREFIX/load_check.out" || true
  [ "$rc" = 0 ] || fail "load_check.exe $s (exit $rc)"
done

if [ -f "$win/bin/ormex.exe" ]; then
  tmp="$(mktemp -d)"
  for s in "${samples[@]}"; do
    "$lin/bin/ormex" info --json "$s" >"$tmp/lin.json" 2>/dev/null || fail "ormex info --json $s (Linux, exit $?)"
    wine "$win/bin/ormex.exe" info --json "$s" </dev/null >"$tmp/win.json" 2>/dev/null || fail "ormex.exe info --json $s (Wine, exit $?)"
    if cmp -s "$tmp/lin.json" "$tmp/win.json"; then
      echo "same --json output on Linux and Wine: $s"
    else
      fail "ormex info --json $s differs between Linux and Wine"
      diff <(cat -A "$tmp/lin.json") <(cat -A "$tmp/win.json") | head -20 >&2 || true
    fi
  done

  # The demux operations the same way: every packet, seeks by time and by
  # index, the elementary stream and the extra data of each stream (PIDs from
  # the description), each compared with what this tree's Linux build gives.
  # "OUT" in a command stands for the file it writes, one per side.
  same_on_wine() {
    local label="$1" a lin_args=() win_args=(); shift
    for a in "$@"; do
      if [ "$a" = OUT ]; then lin_args+=("$tmp/lin.file"); win_args+=("$tmp/win.file")
      else lin_args+=("$a"); win_args+=("$a"); fi
    done
    rm -f "$tmp/lin.file" "$tmp/win.file"
    "$lin/bin/ormex" "${lin_args[@]}" --quiet >"$tmp/lin.out" 2>/dev/null || { fail "ormex $label (Linux, exit $?)"; return; }
    wine "$win/bin/ormex.exe" "${win_args[@]}" --quiet </dev/null >"$tmp/win.out" 2>/dev/null ||
      { fail "ormex.exe $label (Wine, exit $?)"; return; }
    if ! cmp -s "$tmp/lin.out" "$tmp/win.out"; then
      fail "ormex $label: output differs between Linux and Wine"
      diff <(cat -A "$tmp/lin.out") <(cat -A "$tmp/win.out") | head -10 >&2 || true
    elif [ -e "$tmp/lin.file" ] && ! cmp -s "$tmp/lin.file" "$tmp/win.file"; then
      fail "ormex $label: the file written differs between Linux and Wine"
    fi
  }
  for s in "${samples[@]}"; do
    pids="$("$lin/bin/ormex" info --json --quiet "$s" 2>/dev/null | grep -o '"pid": *[0-9]*' | grep -o '[0-9]*$' || true)"
    [ -n "$pids" ] || fail "no stream PIDs in ormex info --json $s"
    same_on_wine "packets $s" packets "$s" --json
    for pid in $pids; do
      same_on_wine "seek $s --pid $pid --time" seek "$s" --pid "$pid" --time 1.0 --then 20 --json
      same_on_wine "seek $s --pid $pid --index" seek "$s" --pid "$pid" --index 100 --then 20 --json
      same_on_wine "extract $s --pid $pid" extract "$s" --pid "$pid" -o OUT
      same_on_wine "extradata $s --pid $pid" extradata "$s" --pid "$pid"
    done
    echo "same demux output on Linux and Wine: $s (PIDs $(echo $pids))"
  done
  rm -rf "$tmp"
else
  echo "ormex.exe not built yet: skipping the Linux/Wine comparison"
fi

# The Windows install tree: DLLs and ormex.exe side by side, usable as is.
if [ -f "$win/bin/ormex.exe" ]; then
  wprefix="$(mktemp -d)"
  cmake --install "$win" --prefix "$wprefix" >/dev/null || fail "cmake --install of the Windows build"
  for f in bin/Ormex.dll bin/Vellum.dll bin/Torvan.dll bin/Kd_Log.DLL bin/ormex.exe include/ormex/plugin.h \
           include/ormex/media_info.h include/ormex/host_io.h include/ormex/abi.h include/ormex/codec.h; do
    [ -f "$wprefix/$f" ] || fail "Windows install tree lacks $f"
  done
  s="${samples[0]}"
  if wine "$wprefix/bin/ormex.exe" info --json "$s" </dev/null 2>/dev/null | cmp -s - <("$lin/bin/ormex" info --json "$s" 2>/dev/null); then
    echo "installed ormex.exe describes $s as the Linux build does"
  else
    fail "installed ormex.exe on $s"
  fi
  rm -rf "$wprefix"
fi

# The Windows package: its simple_host.exe, and the example host built out of
# tree with mingw against it (find_package and pkg-config), each on a sample.
scripts/check_install.sh --windows "$win" || fail "Windows install check"

if [ "$failed" = 0 ]; then echo "ALL TESTS PASSED"; else echo "SOME TESTS FAILED" >&2; fi
# The script's other checks (sanitizers, fuzzing, interface, install, Wine)
# fail the run through $failed; the count below is the Linux test suite's.
if [ -n "${total:-}" ]; then
  failures="${failures:-0}"
  [ "$failed" = 0 ] || [ "$failures" != 0 ] || failures=1
  echo "$((total - failures)) passed, $failures failed"
fi
exit "$failed"
