#!/usr/bin/env bash
# Makes the demo clip into the folder given as $1: demo.mp4 (10 s of a moving
# test picture, 1280x720 at 25 fps, H.264, with a 440 Hz tone that beeps every
# second, AAC stereo) and demo.srt beside it, which the engine finds by name.
# Both are written under temporary names first, so an interrupted run never
# leaves a half-made clip behind.
set -euo pipefail
out=$1
mkdir -p "$out"

tmp_srt="$out/.demo.srt.part"
cat >"$tmp_srt" <<'SRT'
1
00:00:00,500 --> 00:00:04,000
Vemora demo: a test picture and a 440 Hz tone

2
00:00:04,500 --> 00:00:07,000
Space pauses, the arrow keys seek

3
00:00:07,500 --> 00:00:09,800
f toggles full screen, q quits
SRT

tmp_mp4="$out/.demo.part.mp4"
ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=10" \
  -f lavfi -i "sine=frequency=440:beep_factor=2:sample_rate=48000:duration=10" \
  -map 0:v -map 1:a \
  -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p -g 25 \
  -c:a aac -b:a 128k -ac 2 \
  -movflags +faststart "$tmp_mp4"

mv -f "$tmp_mp4" "$out/demo.mp4"
mv -f "$tmp_srt" "$out/demo.srt"
