#!/usr/bin/env bash
# Makes the seed files of the media fuzz target with the ffmpeg tool: tiny
# clips (64x48, under half a second) in the common containers. Each seed is
# one byte naming the extension (its index in media_fuzz.cpp's list; bit 4 set
# for the audio-only seeds made through CreateInstanceEx) followed by the file. Run it again after changing the list; the seeds are committed.
set -euo pipefail
out=$(dirname "$0")/corpus/media
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

video=(-f lavfi -i "testsrc=size=64x48:rate=10:duration=0.4")
audio=(-f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.4")
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }

# seed NAME INDEX FILE: writes the seed for FILE with extension index INDEX.
seed() {
  { printf "\\x$(printf %02x "$2")"; cat "$3"; } > "$out/$1"
}

ff "${video[@]}" "${audio[@]}" -c:v libx264 -preset ultrafast -c:a aac -b:a 16k "$work/a.mp4"
seed h264-aac.mp4 1 "$work/a.mp4"
ff "${video[@]}" "${audio[@]}" -c:v mpeg4 -q:v 20 -c:a mp2 -b:a 32k "$work/a.avi"
seed mpeg4-mp2.avi 2 "$work/a.avi"
ff "${video[@]}" "${audio[@]}" -c:v mpeg2video -q:v 20 -c:a mp2 -b:a 32k "$work/a.ts"
seed mpeg2-mp2.ts 3 "$work/a.ts"
ff "${video[@]}" "${audio[@]}" -c:v flv1 -q:v 20 -c:a pcm_s16le "$work/a.flv"
seed flv1-pcm.flv 4 "$work/a.flv"
ff "${video[@]}" "${audio[@]}" -c:v libvpx -b:v 20k -c:a libopus -b:a 8k -ar 48000 "$work/a.webm"
seed vp8-opus.webm 6 "$work/a.webm"
printf '1\n00:00:00,000 --> 00:00:00,300\n<b>hi</b>\n' > "$work/a.srt"
ff "${video[@]}" "${audio[@]}" -i "$work/a.srt" -map 0 -map 1 -map 2 \
   -c:v mpeg4 -q:v 20 -c:a pcm_s16le -c:s ass "$work/a.mkv"
seed mpeg4-pcm-ass.mkv 0 "$work/a.mkv"
ff "${audio[@]}" -c:a libmp3lame -b:a 8k "$work/a.mp3"
seed audio.mp3 7 "$work/a.mp3"
ff "${audio[@]}" -c:a pcm_s16le "$work/a.wav"
seed audio.wav 8 "$work/a.wav"
# Audio with a cover picture: played as audio-only, with the cover as its
# picture through CreateInstanceEx. (Audio without any picture stream is refused.)
ff -f lavfi -i "testsrc=size=32x32:duration=0.1" -frames:v 1 "$work/cover.png"
ff "${audio[@]}" -i "$work/cover.png" -map 0 -map 1 -c:a libmp3lame -b:a 8k -c:v mjpeg \
   -disposition:v attached_pic "$work/cover.mp3"
seed cover.mp3 7 "$work/cover.mp3"
seed pictures-cover.mp3 $((7 | 16)) "$work/cover.mp3"
