#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Remakes the files with time stamp joints with Debian 12's ffmpeg (5.1).
# Needs: scripts/setup.sh --tools (ffmpeg).
#
# Each file is 2-second segments, each written by ffmpeg's mpegts muxer on
# its own with -output_ts_offset, then joined byte for byte (so every
# segment starts with its own PAT and PMT, the same PIDs: PMT 0x1000, MPEG-2
# video 0x100, MPEG-1 layer II audio 0x101). Video: lavfi testsrc2 at
# 320x240, 25 frames/s, GOP 25, 400 kbit/s; audio: lavfi sine 440 Hz,
# 48000 Hz mono, 64 kbit/s; bit-exact flags set.
#
#   splices.ts  three segments at offsets 0 s, 3600 s and 20 s: a joint
#               forward by an hour, then one backward; 6 s played.
#   wrap.ts     one 6-second segment at offset 95441 s, whose stamps cross
#               2^33 ticks (95443.72 s) after about 4 s.
set -euo pipefail
cd "$(dirname "$0")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

segment() { # seconds offset output
  ffmpeg -hide_banner -loglevel error -y -fflags +bitexact \
    -f lavfi -i "testsrc2=size=320x240:rate=25:duration=$1" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$1" \
    -c:v mpeg2video -b:v 400k -maxrate 400k -bufsize 800k -g 25 -pix_fmt yuv420p -flags:v +bitexact \
    -c:a mp2 -b:a 64k -ar 48000 -ac 1 -flags:a +bitexact \
    -output_ts_offset "$2" -t "$1" -f mpegts "$3"
}

segment 2 0 "$tmp/a.ts"
segment 2 3600 "$tmp/b.ts"
segment 2 20 "$tmp/c.ts"
cat "$tmp/a.ts" "$tmp/b.ts" "$tmp/c.ts" > splices.ts
segment 6 95441 wrap.ts
