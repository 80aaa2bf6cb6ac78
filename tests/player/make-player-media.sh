#!/usr/bin/env bash
# Makes the clips of the player's tests into the folder given as $1:
#   av.mp4          4 s, 320x240 at 25 fps, H.264 yuv420p (no padding: 4:3),
#                   AAC 44.1 kHz stereo: a beep every second
#   video-only.mp4  2 s of the same picture, no audio
#   broken.mp4      bytes that are no container at all (a media extension)
#   notes.txt       a text file (not a media extension)
#   rotate-90.mp4   2 s, 640x360 H.264 with the stream tag rotate=90 (a phone
#                   clip held upright: the muxer writes a display matrix)
#   sar.mkv         2 s, 720x576 H.264 with SAR 64:45 (a PAL 16:9 DVD)
#   bars709.mp4     2 s, 1280x720 HD colour bars, BT.709 limited range
#   bars709-full.mkv  the same in BT.709 full range
#   two-audio.mkv   4 s, dark 320x240 picture, two AAC tracks: 440 Hz, 997 Hz
#   two-subs.mkv    3 s, dark 320x240 picture, AAC, two SRT tracks from 0 to
#                   3 s: "First track" (small) and "SECOND TRACK HERE" (long)
#   extra.srt       one entry from 0 to 3 s: "From a file of its own"
#   av30.mp4        4 s, 640x360 at 30 fps H.264, AAC 48 kHz stereo
#   tone.wav tone.flac tone.m4a
#                   2 s of a 660 Hz tone, 44.1 kHz stereo, no picture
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
make av30.mp4 -f lavfi -i "testsrc2=size=640x360:rate=30:duration=4" \
  -f lavfi -i "sine=frequency=660:beep_factor=3:sample_rate=48000:duration=4" \
  -map 0:v -map 1:a -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 30 \
  -c:a aac -b:a 96k -ac 2 -f mp4
make rotate-90.plain.mp4 -f lavfi -i "testsrc2=size=640x360:rate=25:duration=2" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -f mp4
make rotate-90.mp4 -i "$out/rotate-90.plain.mp4" -c copy -metadata:s:v:0 rotate=90 -f mp4
rm -f "$out/rotate-90.plain.mp4"
make sar.mkv -f lavfi -i "testsrc2=size=720x576:rate=25:duration=2" -vf setsar=64/45 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -f matroska
make bars709.mp4 -f lavfi -i "smptehdbars=size=1280x720:rate=25:duration=2" \
  -vf "scale=out_color_matrix=bt709:out_range=tv" -c:v libx264 -preset veryfast -crf 12 \
  -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv \
  -g 25 -f mp4
make bars709-full.mkv -f lavfi -i "smptehdbars=size=1280x720:rate=25:duration=2" \
  -vf "scale=in_range=tv:out_color_matrix=bt709:out_range=pc,format=yuvj420p" -c:v libx264 \
  -preset veryfast -crf 12 -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range pc \
  -g 25 -f matroska
make two-audio.mkv -f lavfi -i "color=c=0x202020:size=320x240:rate=25:duration=4" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=4" \
  -f lavfi -i "sine=frequency=997:sample_rate=44100:duration=4" \
  -map 0:v -map 1:a -map 2:a -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 \
  -c:a aac -b:a 96k -ac 2 -f matroska
printf '1\n00:00:00,000 --> 00:00:03,000\nFirst track\n' >"$out/.first.srt"
printf '1\n00:00:00,000 --> 00:00:03,000\nSECOND TRACK HERE\n' >"$out/.second.srt"
make two-subs.mkv -f lavfi -i "color=c=0x202020:size=320x240:rate=25:duration=3" \
  -f lavfi -i "sine=frequency=660:sample_rate=44100:duration=3" \
  -i "$out/.first.srt" -i "$out/.second.srt" -map 0:v -map 1:a -map 2 -map 3 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -c:a aac -b:a 96k -ac 2 -c:s srt \
  -metadata:s:s:0 language=eng -metadata:s:s:1 language=ger -f matroska
rm -f "$out/.first.srt" "$out/.second.srt"
printf '1\n00:00:00,000 --> 00:00:03,000\nFrom a file of its own\n' >"$out/extra.srt"
for ext in wav flac m4a; do
  codec=pcm_s16le
  [ $ext = flac ] && codec=flac
  [ $ext = m4a ] && codec=aac
  format=$ext
  [ $ext = m4a ] && format=ipod
  make tone.$ext -f lavfi -i "sine=frequency=660:sample_rate=44100:duration=2" -ac 2 \
    -c:a $codec -f $format
done
