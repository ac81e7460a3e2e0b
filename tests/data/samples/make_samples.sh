#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Remakes the bundled sample files with Debian 12's ffmpeg (5.1, libx264).
# Needs: scripts/setup.sh --tools (ffmpeg) and python3.
#
# Every file: ffmpeg's mpegts muxer defaults (one program, service id 1,
# program number 1, PMT PID 0x1000, elementary streams from PID 0x100 in
# stream order, PCR on the video PID), 3.0 s long, video from lavfi testsrc2
# at 320x240, 25 frames/s (75 frames, GOP 25), audio from lavfi sine
# (440 Hz, 1320 Hz for the second channel); bit-exact flags set. As ffprobe
# reads them: video starts at 1.48 s (H.264) / 1.44 s (MPEG-2), 3.000 s long.
#
#   h264_aac.ts      188-byte packets. PID 0x100 H.264 High, libx264 -preset
#                    veryfast, 300 kbit/s, yuv420p; PID 0x101 AAC LC (ADTS,
#                    stream type 0x0F), 48000 Hz, 2 channels, 128 kbit/s.
#   mpeg2_mp2.ts     188-byte packets. PID 0x100 MPEG-2 video (stream type
#                    0x02), 600 kbit/s; PID 0x101 MPEG-1 layer II (stream type
#                    0x03), 44100 Hz, 2 channels, 192 kbit/s.
#   h264_ac3.m2ts    192-byte units (4-byte arrival-time prefix, -mpegts_m2ts_mode 1),
#                    which moves the PIDs: PMT PID 0x100, PID 0x1011 H.264 as in
#                    h264_aac.ts, PID 0x1100 AC-3 (stream type 0x81, registration
#                    descriptor "AC-3"), 48000 Hz, 2 channels, 192 kbit/s.
#   mpeg2_ac3_dvb.ts 188-byte packets, DVB signalling (-mpegts_flags system_b):
#                    PID 0x100 MPEG-2 video as in mpeg2_mp2.ts; PID 0x101 AC-3
#                    as stream type 0x06 with a registration descriptor "AC-3"
#                    and an AC-3 descriptor (tag 0x6A),
#                    48000 Hz, 2 channels, 192 kbit/s.
#   junk_prefix.ts   1000 bytes from Python's random.Random(2024) (randbytes)
#                    followed by the whole of h264_aac.ts, so the first packet
#                    starts at byte 1000.
set -euo pipefail
cd "$(dirname "$0")"

common=(-hide_banner -loglevel error -y -fflags +bitexact)
video=(-f lavfi -i "testsrc2=size=320x240:rate=25:duration=3")
audio() { # sample rate
  echo -f lavfi -i "sine=frequency=440:sample_rate=$1:duration=3" \
       -f lavfi -i "sine=frequency=1320:sample_rate=$1:duration=3"
}
stereo=(-filter_complex "[1:a][2:a]amerge=inputs=2[a]" -map 0:v -map "[a]")
h264=(-c:v libx264 -preset veryfast -b:v 300k -maxrate 300k -bufsize 600k -g 25 -pix_fmt yuv420p
      -threads 1 -flags:v +bitexact)
mpeg2=(-c:v mpeg2video -b:v 600k -maxrate 600k -bufsize 1200k -g 25 -pix_fmt yuv420p -flags:v +bitexact)
out=(-t 3 -flags:a +bitexact -f mpegts)

# shellcheck disable=SC2046
ffmpeg "${common[@]}" "${video[@]}" $(audio 48000) "${stereo[@]}" "${h264[@]}" \
  -c:a aac -b:a 128k -ar 48000 -ac 2 "${out[@]}" h264_aac.ts
# shellcheck disable=SC2046
ffmpeg "${common[@]}" "${video[@]}" $(audio 44100) "${stereo[@]}" "${mpeg2[@]}" \
  -c:a mp2 -b:a 192k -ar 44100 -ac 2 "${out[@]}" mpeg2_mp2.ts
# shellcheck disable=SC2046
ffmpeg "${common[@]}" "${video[@]}" $(audio 48000) "${stereo[@]}" "${h264[@]}" \
  -c:a ac3 -b:a 192k -ar 48000 -ac 2 "${out[@]}" -mpegts_m2ts_mode 1 h264_ac3.m2ts
# shellcheck disable=SC2046
ffmpeg "${common[@]}" "${video[@]}" $(audio 48000) "${stereo[@]}" "${mpeg2[@]}" \
  -c:a ac3 -b:a 192k -ar 48000 -ac 2 "${out[@]}" -mpegts_flags system_b mpeg2_ac3_dvb.ts

python3 - <<'PY'
import random
junk = random.Random(2024).randbytes(1000)
with open("h264_aac.ts", "rb") as f:
    body = f.read()
with open("junk_prefix.ts", "wb") as f:
    f.write(junk + body)
PY

ls -l h264_aac.ts mpeg2_mp2.ts h264_ac3.m2ts mpeg2_ac3_dvb.ts junk_prefix.ts
