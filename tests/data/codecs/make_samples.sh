#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Small elementary-stream samples for the codec manager's tests, made with
# Debian's ffmpeg. Each file holds well under a second of content; the
# expected values in torvan/tests/samples_test.cpp follow these commands.
set -e
cd "$(dirname "$0")"
FF="ffmpeg -hide_banner -loglevel error -y"
VSRC="-f lavfi -i testsrc=size=352x288:rate=25"
ASRC="-f lavfi -i sine=frequency=440:sample_rate=48000"

# Video: 352x288 at 25 fps (MPEG-2 and H.264 at 720x576 / 1280x720 to cover other sizes).
$FF $VSRC -t 0.4 -c:v mpeg1video -b:v 800k -maxrate 800k -bufsize 400k -f mpeg1video mpeg1video_352x288_25.m1v
$FF -f lavfi -i testsrc=size=720x576:rate=25 -t 0.4 -c:v mpeg2video -b:v 2000k -maxrate 3000k -bufsize 1000k \
    -f mpeg2video mpeg2video_720x576_25.m2v
$FF -f lavfi -i testsrc=size=640x480:rate=30000/1001 -t 0.3 -c:v mpeg2video -q:v 20 -f mpeg2video mpeg2video_640x480_2997.m2v
$FF $VSRC -t 0.4 -c:v mpeg4 -q:v 20 -f m4v mpeg4_352x288_25.m4v
if ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libx264; then
  # x264 leaves fixed_frame_rate_flag 0, so the rate comes from the stamps of
  # the frames: ten or more of them.
  $FF -f lavfi -i testsrc=size=1280x720:rate=25 -t 0.4 -c:v libx264 -preset ultrafast -crf 40 -pix_fmt yuv420p \
      -f h264 h264_1280x720_25.264
  $FF -f lavfi -i testsrc=size=320x180:rate=30000/1001 -t 0.4 -c:v libx264 -profile:v high444 -pix_fmt yuv444p \
      -preset ultrafast -crf 40 -f h264 h264_high444_320x180_2997.264
  $FF -f lavfi -i testsrc=size=720x576:rate=25 -t 0.4 -c:v libx264 -preset ultrafast -crf 40 -pix_fmt yuv420p \
      -flags +ildct+ilme -x264opts tff=1 -f h264 h264_interlaced_720x576_25.264
fi

# Audio.
$FF $ASRC -t 0.5 -ac 2 -c:a mp2 -b:a 192k -f mp2 mp2_48000_2ch_192k.mp2
$FF -f lavfi -i sine=frequency=440:sample_rate=22050 -t 0.5 -ac 1 -c:a libmp3lame -b:a 64k -f mp3 \
    mp3_22050_1ch_64k.mp3
$FF -f lavfi -i sine=frequency=440:sample_rate=44100 -t 0.5 -ac 2 -c:a libmp3lame -b:a 128k -f mp3 \
    mp3_44100_2ch_128k.mp3
$FF $ASRC -t 0.5 -ac 2 -c:a aac -b:a 128k -f adts aac_48000_2ch_128k.aac
$FF -f lavfi -i sine=frequency=440:sample_rate=44100 -t 0.5 -ac 6 -c:a aac -b:a 144k -f adts aac_44100_6ch_144k.aac
$FF $ASRC -t 0.3 -ac 6 -c:a ac3 -b:a 384k -f ac3 ac3_48000_6ch_384k.ac3
$FF -f lavfi -i sine=frequency=440:sample_rate=44100 -t 0.3 -ac 2 -c:a ac3 -b:a 192k -f ac3 ac3_44100_2ch_192k.ac3
$FF $ASRC -t 0.3 -ac 2 -c:a eac3 -b:a 192k -f eac3 eac3_48000_2ch_192k.eac3
$FF $ASRC -t 0.3 -ac 6 -c:a dca -strict -2 -b:a 1509k -f dts dts_48000_6ch.dts
$FF -f lavfi -i sine=frequency=440:sample_rate=44100 -t 0.3 -ac 2 -c:a dca -strict -2 -f dts dts_44100_2ch.dts

# Codecs beyond the plain stream-type table (ffmpeg with libx265 and libopus).
$FF -f lavfi -i testsrc=size=320x240:rate=25 -t 0.4 -c:v libx265 -preset ultrafast -x265-params log-level=none:crf=40 -pix_fmt yuv420p -f hevc \
    hevc_320x240_25.hevc
$FF $ASRC -t 0.3 -ac 2 -c:a aac -b:a 128k -f latm latm_48000_2ch_128k.latm
$FF $ASRC -t 0.3 -ac 6 -c:a truehd -strict -2 -f truehd truehd_48000_6ch.thd

# Whole transport files for the probe with our codec manager.
#   bluray_hevc_truehd_eac3.m2ts  192-byte units, 'HDMV' registration: HEVC (0x24) 320x240 at 25 fps,
#                                 TrueHD (0x83) and E-AC-3 (0x84), both 48000 Hz, 6 channels.
#   bluray_lpcm.m2ts              Blu-ray LPCM (0x80) 48000 Hz, 2 channels, 16 bits.
#   dvb_eac3_opus.ts              DVB signalling: E-AC-3 (0x06 + descriptor 0x7A) 48000 Hz 2 channels,
#                                 Opus (0x06 + registration 'Opus') 2 channels.
#   hevc_latm.ts                  HEVC (0x24) 320x240 at 25 fps, AAC in LATM (0x11) 44100 Hz 2 channels.
$FF -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.3 \
    -map 0:v -map 1:a -map 1:a -c:v libx265 -preset ultrafast -x265-params log-level=none:crf=40 -pix_fmt yuv420p \
    -c:a:0 truehd -strict -2 -ac:a:0 6 -c:a:1 eac3 -b:a:1 192k -ac:a:1 6 \
    -f mpegts -mpegts_m2ts_mode 1 bluray_hevc_truehd_eac3.m2ts
$FF $ASRC -t 0.2 -c:a pcm_bluray -ac 2 -f mpegts -mpegts_m2ts_mode 1 bluray_lpcm.m2ts
$FF $ASRC -t 0.3 -map 0:a -map 0:a -c:a:0 eac3 -b:a:0 192k -ac:a:0 2 -c:a:1 libopus -b:a:1 96k -ac:a:1 2 \
    -f mpegts -mpegts_flags system_b dvb_eac3_opus.ts
$FF -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 0.5 \
    -c:v libx265 -preset ultrafast -x265-params log-level=none:crf=40 -pix_fmt yuv420p -c:a aac -b:a 96k -ac 2 \
    -f mpegts -mpegts_flags latm hevc_latm.ts
