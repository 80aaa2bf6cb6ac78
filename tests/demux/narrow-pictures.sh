#!/usr/bin/env bash
# Narrow and flat pictures through the scaler, under valgrind: libswscale
# writes whole vectors, past the end of a tight row, inside the library where
# AddressSanitizer does not look. Each clip plays to its end in the real
# player with no invalid access, and every picture arrives.
# Usage: narrow-pictures.sh PLAYER SCRATCH SUPPRESSIONS
set -euo pipefail
player=$1
dir=$2
supp=$3
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"

ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }

# name, size, kind (cover: a PNG cover of a short MP3; mjpeg, png: a video of
# ten pictures)
cases=(
  "cover_1x300 1x300 cover" "cover_3x2000 3x2000 cover" "cover_6x90 6x90 cover"
  "cover_10x96 10x96 cover" "cover_300x1 300x1 cover"
  "mjpeg_1x96 1x96 mjpeg" "mjpeg_3x96 3x96 mjpeg" "mjpeg_10x96 10x96 mjpeg"
  "mjpeg_96x1 96x1 mjpeg" "png_6x90 6x90 png" "png_3x64 3x64 png" "png_90x1 90x1 png"
)
failed=0
for entry in "${cases[@]}"; do
  read -r name size kind <<<"$entry"
  case $kind in
    cover)
      ff -f lavfi -i "testsrc=s=$size:r=1" -frames:v 1 "$name.png"
      ff -f lavfi -i sine=d=0.5 -i "$name.png" -map 0 -map 1 -c:a libmp3lame -c:v png \
        -disposition:v attached_pic "$name.mp3"
      file=$name.mp3 expected="1 pictures"
      ;;
    mjpeg)
      ff -f lavfi -i "testsrc=s=$size:r=25" -frames:v 10 -c:v mjpeg -pix_fmt yuvj420p "$name.avi"
      file=$name.avi expected="10 pictures"
      ;;
    png)
      ff -f lavfi -i "testsrc=s=$size:r=25" -frames:v 10 -c:v png "$name.mkv"
      file=$name.mkv expected="10 pictures"
      ;;
  esac
  if ! out=$(valgrind -q --error-exitcode=99 --suppressions="$supp" \
    "$player" --headless --speed max "$file" 2>&1); then
    echo "FAILED $name: the player under valgrind:"
    echo "$out" | head -40
    failed=1
    continue
  fi
  if ! grep -q "summary: $expected" <<<"$out"; then
    echo "FAILED $name: expected $expected:"
    echo "$out" | tail -5
    failed=1
  fi
done
exit $failed
