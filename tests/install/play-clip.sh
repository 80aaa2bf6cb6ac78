#!/usr/bin/env bash
# Runs the four example-host builds of install-and-build.sh (C++ and C, each
# through pkg-config and find_package) on a short clip with video and audio:
# each must play it to the end and exit 0, report the clip's own first
# picture (not the black stand-in shown before it) and say where its seek
# landed.
#
#   play-clip.sh WORK_DIR
set -euo pipefail
work=$1
clip=$work/clip.mp4
ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i testsrc2=s=320x240:r=25:d=2 -f lavfi -i sine=f=440:r=44100:d=2 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -ac 2 -shortest "$clip"
for host in "$work/minimal-host-pkgconfig" "$work/minimal-host-cmake/minimal-host" \
  "$work/c-host-pkgconfig" "$work/c-host-cmake/c-host"; do
  echo "== $host"
  out=$("$host" "$clip")
  echo "$out"
  grep -q '^first picture: 320x240 I420' <<<"$out" || { echo "no first picture of the clip" >&2; exit 1; }
  grep -q '^seek to [0-9]* ms: playing at [0-9]* ms' <<<"$out" || { echo "no seek report" >&2; exit 1; }
done
