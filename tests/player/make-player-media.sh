#!/usr/bin/env bash
# Makes the clips of the player's tests into the folder given as $1:
#   av.mp4          4 s, 320x240 at 25 fps, H.264 yuv420p (no padding: 4:3),
#                   AAC 44.1 kHz stereo: a beep every second
#   video-only.mp4  2 s of the same picture, no audio
#   broken.mp4      bytes that are no container at all (a media extension)
#   notes.txt       a text file (not a media extension)
set -euo pipefail
out=$1
mkdir -p "$out"
make() {  # make NAME FFMPEG-ARGS...: writes NAME atomically
  local name=$1
  shift
  ffmpeg -nostdin -hide_banner -loglevel error -y "$@" "$out/.part-$name"
  mv -f "$out/.part-$name" "$out/$name"
}
make av.mp4 -f lavfi -i "testsrc2=size=320x240:rate=25:duration=4" \
  -f lavfi -i "sine=frequency=660:beep_factor=3:sample_rate=44100:duration=4" \
  -map 0:v -map 1:a -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 \
  -c:a aac -b:a 96k -ac 2 -f mp4
make video-only.mp4 -f lavfi -i "testsrc2=size=320x240:rate=25:duration=2" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -f mp4
head -c 20000 /dev/zero | tr '\0' 'x' >"$out/broken.mp4"
printf 'not a media file\n' >"$out/notes.txt"
