#!/usr/bin/env bash
# Makes the small clips the tests use into the folder given as $1, with the
# ffmpeg tool, several at a time; $2 is the PGS writer built from
# make-pgs.cpp (FFmpeg decodes Blu-ray subtitles but cannot encode them). Each clip is written under a temporary name
# and moved into place when complete, so two runs into one folder never see a
# half-written clip.
#
# Clips (video 25 fps unless said otherwise; "tone" is a sine wave):
#   h264_aac.mp4        H.264 (B-frames) 320x240, 3 s, AAC 44,100 Hz stereo
#   h264_only.mp4       H.264 (B-frames) 320x240, 2 s, no audio
#   mpeg2_mp2.ts        MPEG-2 320x240 + MP2 48 kHz stereo, 6 s, transport stream
#                       (discontinuous timestamps) starting at about 13.4 s
#   start_12s.mkv       H.264 320x240 + AAC 44,100 Hz, 3 s, container start 12 s
#   ass.mkv             H.264 320x240 + AAC + an ASS subtitle track, 2 s
#   srt.mkv             H.264 320x240 + AAC + an SRT subtitle track, 2 s
#   pgs.mkv             H.264 320x240, 2 s, no audio + a PGS track on a 640x480
#                       canvas (make-pgs.cpp): a box near the bottom from 0.42 s
#                       to 1.02 s, one near the top from 1.42 s to 1.82 s
#   dvdsub.mkv          the same with the PGS track turned into a DVD track
#   dvbsub.mkv          the same with the PGS track turned into a DVB track
#   pgs_letterbox.mkv   H.264 320x120 (padded to 320x180), 2 s + a PGS track on
#                       a 320x120 canvas
#   dvdsub_and_srt.mkv  H.264 160x120, 2 s + the DVD track, then an SRT track
#   white_1280x720.mp4  H.264 1280x720 all white, 1 s at 10 fps, no audio
#   black_1280x720.mp4  H.264 1280x720 all black, 1 s at 10 fps, no audio
#   ass_placed.mkv      H.264 160x120, 1 s, no audio + an ASS track whose
#                       events ask for the top (\an8), the middle (\an5), the
#                       top in the legacy form (\a6) and nothing (bottom)
#   subtitle_only.mkv   a Matroska file holding only an SRT track
#   audio_srt.mkv       AAC 44,100 Hz stereo + an SRT track, 2 s, no video
#   cover.mp3           MP3 44,100 Hz stereo, 2 s, with a 160x160 PNG cover
#                       (attached picture stream)
#   cover_3000.mp3      MP3 44,100 Hz stereo, 1 s, with a 3000x3000 JPEG cover
#   cover_5000x500.mp3  MP3 44,100 Hz stereo, 1 s, with a 5000x500 JPEG cover
#   audio.flac          FLAC 44,100 Hz stereo, 2 s, no picture
#   late_cover.mkv      AAC 44,100 Hz stereo, 3 s, and one 160x160 MJPEG still
#                       at 2.5 s in a track of 1/150 fps (a still: audio-only);
#                       audio-only back-pressure keeps the still from the queue
#                       until about 1.5 s of audio has been pulled
#   late_video.mkv      AAC 44,100 Hz stereo, 7 s, and H.264 320x240 whose
#                       first packet is at 6 s, after 6 s of audio; read
#                       through a FIFO, the file can be held back before its
#                       first video packet (opening needs only 5 s of audio)
#   pcm_48k.mkv         H.264 160x120 + PCM s16le 48 kHz stereo, 1 s
#                       (decoded as the output format: no resampler)
#   aac_48k.mp4         H.264 160x120 + AAC 48 kHz stereo, 1 s
#   aac_22050.mp4       H.264 160x120 + AAC 22,050 Hz stereo, 1 s
#   aac_mono.mp4        H.264 160x120 + AAC 44,100 Hz mono, 1 s
#   aac_51.mp4          H.264 160x120 + AAC 44,100 Hz 5.1, 1 s
#   aac_8ch.mp4         H.264 160x120 + AAC 44,100 Hz 7.1 (8 channels), 1 s
#   size_640x240.mp4    H.264 640x240, 2 frames, no audio
#   size_720x480.mp4    H.264 720x480, 2 frames, no audio
#   size_853x480.mkv    FFV1 853x480 (odd width) YUV 4:2:0, 5 frames, no audio
#   size_3840x2160.mp4  H.264 3840x2160, 2 frames, no audio
#   size_4096x2304.mp4  H.264 4096x2304, 2 frames, no audio
#   rate_3.mp4 rate_5.mp4 rate_250.mp4 rate_251.mp4
#                       H.264 160x120, 1 s at 3, 5, 250 and 251 fps, no audio
#   rate_29_97.mp4      H.264 160x120, 3 s at 30000/1001 fps, no audio
#   yuvj420p.mkv        MJPEG 320x240 full-range YUV 4:2:0 (yuvj420p), 1 s
#   nv12.avi            raw NV12 320x240, 10 frames
#   full_range_vp9.webm VP9 320x240 yuv420p marked full range, 1 s (decoded as
#                       yuv420p with a full colour range, not as yuvj420p)
#   vfr.mkv             H.264 160x120, 2 s, variable timestamps and no frame
#                       rate (average 0/0, base rate 1000/1), no audio
#   short_0_5s.mp4      H.264 160x120 at 10 fps, 0.5 s, no audio
#   no_packets.avi      an MPEG-4 320x240 stream without a single packet
#   size_change.ts      MPEG-2 transport stream: 1 s at 320x240, then 1 s at
#                       480x272, no audio
#   unknown_video.mkv   H.264 160x120 whose codec ID is renamed to one FFmpeg
#                       does not know (V_MPEG4/ISO/XYZ): no decoder, no audio
#   unknown_subtitle.mkv
#                       H.264 160x120 + an SRT track renamed to S_TEXT/XXXX
#   empty.mp4           zero bytes
#   random.mkv          64 KiB of noise bytes
#   truncated.mp4       the first half of h264_aac.mp4 (its index is lost)
#   Seek clips, 160x120 at 25 fps with a stereo chirp (a different sweep on
#   each channel, so that audio one sample off reads differently). The AAC
#   is made without noise substitution, whose noise a decoder that starts
#   anywhere but at the beginning draws differently:
#   seek_h264.mp4       H.264 (B-frames), 12 s, a key frame every 250 pictures
#                       (at 0 and 10 s), AAC 44,100 Hz
#   seek_hevc.mkv       HEVC (B-frames), 4 s, a single key frame, AAC 48 kHz
#   seek_ts10.ts        H.264 (B-frames), a key frame a second, + AAC 48 kHz,
#                       4 s, transport stream whose video starts at 10 s (the
#                       audio's priming puts the container's start at 9.98 s)
#   seek_mpeg4.avi      MPEG-4 part 2, a key frame a second, + MP3 44,100 Hz, 4 s
#   seek_vp9.webm       VP9 (hidden alternate reference frames), a key frame
#                       every 2 s, + Vorbis 48 kHz, 4 s
#   still_10min.mkv     one H.264 320x240 picture (a video stream at 25 fps,
#                       not an attached picture) + 10 min of silent AAC
#                       44,100 Hz stereo: more decoded audio than the queues'
#                       byte limit
#   rotate_90.mp4 rotate_180.mp4 rotate_270.mp4
#                       H.264 160x120, 1 s, no audio, remuxed with the stream
#                       tag rotate=90 / 180 / 270, which the MP4 muxer writes
#                       as a display matrix
#   sar_64_45.mkv       H.264 176x144 with SAR 64:45, BT.709 full range, 1 s
#   sar_32_27.mp4       H.264 176x144 with SAR 32:27, BT.601 (SMPTE 170M)
#                       limited range, 1 s
#   bt2020.mkv          H.264 176x144, square pixels, BT.2020 (non-constant
#                       luminance) limited range, 1 s
#   audio.wav           PCM s16le 44,100 Hz stereo, 2 s, no picture
#   plain.mp3           MP3 44,100 Hz stereo, 2 s, no cover
#   audio.m4a           AAC 44,100 Hz stereo, 1 s, no picture
#   declares_16000.ts   H.264 Baseline 320x240, 2 s, no audio, whose sequence
#                       parameter sets declare 16000x16000 (declare-size.py):
#                       a small file that claims a huge picture
#   jumps_2e31.mp4      H.264 160x120, 10 pictures 2^31 ticks of a 90 kHz clock
#                       apart (hours; the muxer keeps later steps at 1 tick),
#                       no audio
#   jumps_2e31_audio.mp4
#                       the same with 25 pictures + 1 s of AAC 44,100 Hz that
#                       runs on normally
#   libass_external.mp4 H.264 640x360, 3 s, + AAC, with libass_external.ass
#                       beside it: a styled script (two styles, colours, bold,
#                       a fade, a move, two lines at once, a sign at the top)
#   libass_external_ref.yuv
#                       FFmpeg's subtitles filter (libass) over that clip with
#                       that script: pictures 6, 20, 37 and 62 as raw I420
#   libass_track.mkv    the same clip with the script as an ASS track, whose
#                       sign style names "Vemora Serif": a font only the file
#                       carries (DejaVu Serif renamed, rename-font.py), attached
#   libass_track_ref.yuv
#                       the filter over that file (its track and font), the
#                       same four pictures
#   sync_10.mp4 sync_24.mp4 sync_25.mp4 sync_30.mp4 sync_50.mp4 sync_60.mp4
#                       H.264 160x120 at 10, 24, 25, 30, 50 and 60 fps + AAC
#                       44,100 Hz stereo, 3 s
#   sync_vfr.mkv        H.264 160x120 with variable timestamps (54, 54 and
#                       33 ms apart in turn) + AAC 44,100 Hz stereo, 3 s
#   sync_late_audio.mkv H.264 160x120 25 fps, 4 s, + AAC 44,100 Hz stereo
#                       whose sound starts 2 s after the pictures
#   joined_overlap.mkv  H.264 160x120, 2.6 s, + PCM 44,100 Hz stereo, 2 s of
#                       tone whose second second is timed 60 ms early: two
#                       recordings joined with their ends overlapping
#   joined_gap.mkv      the same with the second second timed 500 ms late: a
#                       hole in the sound
#   two_audio.mkv       H.264 320x240 25 fps, 4 s, two AAC 44,100 Hz stereo
#                       tracks: 440 Hz "eng" "First" (default), 997 Hz
#                       "fre" "Second"
#   two_subs.mkv        H.264 320x240 + AAC, 2 s, two SRT tracks: "eng"
#                       whose lines read "First line" / "Second line" and
#                       "ger" whose single line, 0.1 to 1.9 s, reads
#                       "Zweite Spur"
set -euo pipefail

out=$1
make_pgs=$2
mkdir -p "$out"
work=$(mktemp -d "$out/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# Small shared inputs.
video() { echo "testsrc2=s=$1:r=${2:-25}:d=${3:-1}"; }
tone() { echo "sine=f=440:r=$1:d=${2:-1}"; }
# One keyframe a second, so that seeks land near their target.
x264=(-c:v libx264 -preset veryfast -crf 34 -g 25 -pix_fmt yuv420p)
x264_fast=(-c:v libx264 -preset ultrafast -crf 36 -pix_fmt yuv420p)

make_h264_aac() {
    ff -f lavfi -i "$(video 320x240 25 3)" -f lavfi -i "$(tone 44100 3)" -ac 2 \
        "${x264[@]}" -c:a aac -b:a 64k "$1"
}
make_h264_only() { ff -f lavfi -i "$(video 320x240 25 2)" "${x264[@]}" "$1"; }
make_mpeg2_mp2() {
    ff -f lavfi -i "$(video 320x240 25 6)" -f lavfi -i "$(tone 48000 6)" -ac 2 \
        -c:v mpeg2video -b:v 200k -c:a mp2 -b:a 64k -output_ts_offset 12 -f mpegts "$1"
}
make_start_12s() {
    ff -f lavfi -i "$(video 320x240 25 3)" -f lavfi -i "$(tone 44100 3)" -ac 2 \
        "${x264[@]}" -c:a aac -b:a 64k -output_ts_offset 12 -f matroska "$1"
}
write_subtitles() {
    cat >"$work/sub.srt" <<'EOF'
1
00:00:00,200 --> 00:00:00,900
First line

2
00:00:01,000 --> 00:00:01,800
Second line
EOF
    cat >"$work/sub.ass" <<'EOF'
[Script Info]
ScriptType: v4.00+
PlayResX: 320
PlayResY: 240

[V4+ Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding
Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1

[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: 0,0:00:00.20,0:00:00.90,Default,,0000,0000,0000,,Hello
Dialogue: 0,0:00:01.00,0:00:01.80,Default,,0000,0000,0000,,{\i1}Two\Nlines{\i0}
EOF
}
make_sub_mkv() {
    ff -f lavfi -i "$(video 320x240 25 2)" -f lavfi -i "$(tone 44100 2)" -i "$work/sub.$2" \
        -map 0 -map 1 -map 2 -ac 2 "${x264_fast[@]}" -c:a aac -b:a 48k -c:s "$3" \
        -f matroska "$1"
}
write_placed_subtitles() {
    cat >"$work/placed.ass" <<'EOF'
[Script Info]
ScriptType: v4.00+

[V4+ Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding
Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1

[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: 0,0:00:00.10,0:00:00.30,Default,,0,0,0,,{\an8}Top
Dialogue: 0,0:00:00.30,0:00:00.50,Default,,0,0,0,,{\i1\an5}Middle
Dialogue: 0,0:00:00.50,0:00:00.70,Default,,0,0,0,,{\a6}Legacy top
Dialogue: 0,0:00:00.70,0:00:00.90,Default,,0,0,0,,Bottom
EOF
}
make_ass_placed() {
    ff -f lavfi -i "$(video 160x120 25 1)" -i "$work/placed.ass" -map 0 -map 1 \
        "${x264_fast[@]}" -c:s ass -f matroska "$1"
}
# $1 canvas width, $2 canvas height
write_pgs() { "$make_pgs" "$work/pgs_$1x$2.sup" "$1" "$2"; }
# $2 picture size, $3 canvas (WxH), $4 subtitle codec. The subtitle input
# keeps its own times (-copyts); a track turned into another bitmap format
# takes each picture's end from the display set that clears it.
make_bitmap_sub() {
    ff -copyts -f lavfi -i "$(video "$2" 25 2)" -fix_sub_duration -i "$work/pgs_$3.sup" \
        -map 0 -map 1 "${x264_fast[@]}" -c:s "$4" -f matroska "$1"
}
make_dvdsub_and_srt() {
    ff -copyts -f lavfi -i "$(video 160x120 25 2)" -fix_sub_duration -i "$work/pgs_640x480.sup" \
        -i "$work/sub.srt" -map 0 -map 1 -map 2 "${x264_fast[@]}" -c:s:0 dvdsub -c:s:1 srt \
        -f matroska "$1"
}
# $2 colour
make_plain_720p() {
    ff -f lavfi -i "color=c=$2:s=1280x720:r=10:d=1" "${x264_fast[@]}" -f mp4 "$1"
}
make_subtitle_only() { ff -i "$work/sub.srt" -c:s srt -f matroska "$1"; }
make_audio_srt() {
    ff -f lavfi -i "$(tone 44100 2)" -i "$work/sub.srt" -map 0 -map 1 -ac 2 -c:a aac -b:a 48k \
        -c:s srt -f matroska "$1"
}
make_cover() {
    ff -f lavfi -i "$(tone 44100 2)" -f lavfi -i "testsrc=s=160x160:d=1" -map 0 -map 1 \
        -frames:v 1 -ac 2 -c:a libmp3lame -b:a 64k -c:v png -disposition:v attached_pic \
        -id3v2_version 3 -f mp3 "$1"
}
# $2 is the cover's size: covers as large as photos are common.
make_big_cover() {
    ff -f lavfi -i "$(tone 44100 1)" -f lavfi -i "testsrc2=s=$2:d=1" -map 0 -map 1 \
        -frames:v 1 -ac 2 -c:a libmp3lame -b:a 64k -c:v mjpeg -pix_fmt yuvj420p -q:v 8 \
        -disposition:v attached_pic -id3v2_version 3 -f mp3 "$1"
}
make_flac() { ff -f lavfi -i "$(tone 44100 2)" -ac 2 -c:a flac -f flac "$1"; }
# The still keeps the track's 1/150 frame rate; setts moves its packet to 2.5 s
# and gives it a short duration, so that the file lasts as long as its audio.
make_late_cover() {
    ff -f lavfi -i "$(tone 44100 3)" -f lavfi -i "testsrc=s=160x160:r=1/150:d=150" -map 0 -map 1 \
        -frames:v 1 -ac 2 -c:a aac -b:a 48k -c:v mjpeg -pix_fmt yuvj420p \
        -bsf:v "setts=ts=2500:duration=40" -f matroska "$1"
}
make_late_video() {
    ff -f lavfi -i "$(tone 44100 7)" -itsoffset 6 -f lavfi -i "$(video 320x240 25 1)" \
        -map 0 -map 1 -ac 2 "${x264_fast[@]}" -c:a aac -b:a 48k -f matroska "$1"
}
# $2 container, $3 rate, $4 channel layout, $5 audio codec
make_audio_format() {
    ff -f lavfi -i "$(video 160x120 25 1)" -f lavfi -i "$(tone "$3" 1)" \
        -af "aformat=channel_layouts=$4" "${x264_fast[@]}" -c:a "$5" -b:a 96k -f "$2" "$1"
}
make_pcm_48k() {
    ff -f lavfi -i "$(video 160x120 25 1)" -f lavfi -i "$(tone 48000 1)" -ac 2 \
        "${x264_fast[@]}" -c:a pcm_s16le -f matroska "$1"
}
# $2 size, $3 frames
make_size() { ff -f lavfi -i "$(video "$2" 25 1)" -frames:v "$3" "${x264_fast[@]}" -f mp4 "$1"; }
make_odd_width() {
    ff -f lavfi -i "testsrc=s=853x480:r=25:d=1" -frames:v 5 -c:v ffv1 -pix_fmt yuv420p \
        -f matroska "$1"
}
make_rate() { ff -f lavfi -i "$(video 160x120 "$2" "${3:-1}")" "${x264_fast[@]}" -f mp4 "$1"; }
make_yuvj420p() {
    ff -f lavfi -i "$(video 320x240 25 1)" -c:v mjpeg -q:v 8 -pix_fmt yuvj420p -f matroska "$1"
}
make_nv12() { ff -f lavfi -i "$(video 320x240 25 1)" -frames:v 10 -c:v rawvideo -pix_fmt nv12 -f avi "$1"; }
# Timestamps 0, 47, 94, 120, 167, ... ms: the deltas have no common divisor, and
# at a nominal 2000 fps the muxer writes no default duration, so FFmpeg knows
# no average rate and only the 1 ms time base as the base rate.
make_vfr() {
    ff -f lavfi -i "$(video 160x120 25 2)" -vf "settb=1/1000,setpts='N*40+7*mod(N\,3)'" \
        -fps_mode passthrough -r 2000 "${x264_fast[@]}" -f matroska "$1"
}
make_sync() {
    ff -f lavfi -i "$(video 160x120 "$2" 3)" -f lavfi -i "$(tone 44100 3)" -ac 2 \
        "${x264_fast[@]}" -c:a aac -b:a 48k -f mp4 "$1"
}
make_sync_vfr() {
    ff -f lavfi -i "$(video 160x120 25 3)" -f lavfi -i "$(tone 44100 3)" -ac 2 \
        -vf "settb=1/1000,setpts='N*47+7*mod(N\,3)'" -fps_mode passthrough \
        "${x264_fast[@]}" -c:a aac -b:a 48k -t 3 -f matroska "$1"
}
make_sync_late_audio() {
    ff -f lavfi -i "$(video 160x120 25 4)" -itsoffset 2 -f lavfi -i "$(tone 44100 2)" \
        -map 0 -map 1 -ac 2 "${x264_fast[@]}" -c:a aac -b:a 48k -f matroska "$1"
}
# $2 the shift of the second second of sound (seconds, + late, - early)
make_joined() {
    ff -f lavfi -i "$(video 160x120 25 2.6)" -f lavfi -i "$(tone 44100 2)" -ac 2 \
        -af "asetpts='if(gte(T\,1)\,PTS+($2)/TB\,PTS)'" "${x264_fast[@]}" -c:a pcm_s16le \
        -f matroska "$1"
}
make_short() { ff -f lavfi -i "$(video 160x120 10 0.5)" "${x264_fast[@]}" -f mp4 "$1"; }
make_no_packets() {
    ff -f lavfi -i "$(video 320x240 25 1)" -frames:v 0 -c:v mpeg4 -f avi "$1"
}
make_size_change() {
    ff -f lavfi -i "$(video 320x240 25 1)" -c:v mpeg2video -b:v 300k -f mpegts "$1.a.ts" &&
        ff -f lavfi -i "$(video 480x272 25 1)" -c:v mpeg2video -b:v 300k -output_ts_offset 1 \
            -f mpegts "$1.b.ts" &&
        cat "$1.a.ts" "$1.b.ts" >"$1"
}
# Renames a Matroska codec ID ($2 to $3, same length) in the file made by
# maker $4, so that FFmpeg finds no decoder for that track.
rename_codec() {
    "$4" "$1.src.mkv" && LC_ALL=C sed "s|$2|$3|" "$1.src.mkv" >"$1" && ! cmp -s "$1.src.mkv" "$1"
}
make_plain_video() { ff -f lavfi -i "$(video 160x120 25 1)" "${x264_fast[@]}" -f matroska "$1"; }
make_video_srt() {
    ff -f lavfi -i "$(video 160x120 25 1)" -i "$work/sub.srt" -map 0 -map 1 "${x264_fast[@]}" \
        -c:s srt -f matroska "$1"
}
make_unknown_video() { rename_codec "$1" V_MPEG4/ISO/AVC V_MPEG4/ISO/XYZ make_plain_video; }
make_unknown_subtitle() { rename_codec "$1" S_TEXT/UTF8 S_TEXT/XXXX make_video_srt; }
make_empty() { : >"$1"; }
make_random() { ff -f lavfi -i "anoisesrc=seed=7:r=8000:d=4" -f s16le "$1"; }
make_still_long() {
    ff -f lavfi -i "$(video 320x240 25 0.04)" -f lavfi -i "anullsrc=r=44100:cl=stereo:d=600" \
        -map 0:v -map 1:a "${x264_fast[@]}" -c:a aac -b:a 24k -max_interleave_delta 0 \
        -f matroska "$1"
}
# $2 the rotate tag: the muxer turns it into a display matrix on a remux.
make_rotated() {
    ff -f lavfi -i "$(video 160x120 25 1)" "${x264_fast[@]}" -f mp4 "$1.plain.mp4" &&
        ff -i "$1.plain.mp4" -c copy -metadata:s:v:0 rotate="$2" -f mp4 "$1"
}
# $2 SAR, $3 container, then the colour options
make_sar() {
    local out=$1 sar=$2 format=$3
    shift 3
    ff -f lavfi -i "$(video 176x144 25 1)" -vf "setsar=$sar" "${x264_fast[@]}" "$@" \
        -f "$format" "$out"
}
make_wav() { ff -f lavfi -i "$(tone 44100 2)" -ac 2 -c:a pcm_s16le -f wav "$1"; }
make_plain_mp3() { ff -f lavfi -i "$(tone 44100 2)" -ac 2 -c:a libmp3lame -b:a 64k -f mp3 "$1"; }
make_m4a() { ff -f lavfi -i "$(tone 44100 1)" -ac 2 -c:a aac -b:a 64k -f ipod "$1"; }
make_two_audio() {
    ff -f lavfi -i "$(video 320x240 25 4)" -f lavfi -i "sine=f=440:r=44100:d=4" \
        -f lavfi -i "sine=f=997:r=44100:d=4" -map 0 -map 1 -map 2 -ac 2 "${x264[@]}" \
        -c:a aac -b:a 64k -metadata:s:a:0 language=eng -metadata:s:a:0 title=First \
        -metadata:s:a:1 language=fre -metadata:s:a:1 title=Second \
        -disposition:a:0 default -disposition:a:1 0 -f matroska "$1"
}
make_two_subs() {
    printf '1\n00:00:00,100 --> 00:00:01,900\nZweite Spur\n' >"$1.second.srt"
    ff -f lavfi -i "$(video 320x240 25 2)" -f lavfi -i "$(tone 44100 2)" -i "$work/sub.srt" \
        -i "$1.second.srt" -map 0 -map 1 -map 2 -map 3 -ac 2 "${x264_fast[@]}" -c:a aac \
        -b:a 48k -c:s srt -metadata:s:s:0 language=eng -metadata:s:s:1 language=ger \
        -f matroska "$1"
}
chirp() {
    echo "aevalsrc=0.2*sin(2*PI*(200+300*t)*t)|0.2*sin(2*PI*(300+200*t)*t):s=$1:d=$2"
}
make_seek_h264() {
    ff -f lavfi -i "$(video 160x120 25 12)" -f lavfi -i "$(chirp 44100 12)" \
        -c:v libx264 -preset veryfast -crf 32 -g 250 -pix_fmt yuv420p -c:a aac -aac_pns 0 -b:a 64k "$1"
}
make_seek_hevc() {
    ff -f lavfi -i "$(video 160x120 25 4)" -f lavfi -i "$(chirp 48000 4)" \
        -c:v libx265 -preset veryfast -crf 32 -x265-params log-level=error:keyint=1000:scenecut=0 \
        -pix_fmt yuv420p -c:a aac -aac_pns 0 -b:a 64k -f matroska "$1"
}
make_seek_ts10() {
    ff -f lavfi -i "$(video 160x120 25 4)" -f lavfi -i "$(chirp 48000 4)" \
        "${x264[@]}" -c:a aac -aac_pns 0 -b:a 64k -output_ts_offset 10 -muxdelay 0 -muxpreload 0 \
        -f mpegts "$1"
}
make_seek_mpeg4() {
    ff -f lavfi -i "$(video 160x120 25 4)" -f lavfi -i "$(chirp 44100 4)" \
        -c:v mpeg4 -q:v 5 -g 25 -bf 0 -c:a libmp3lame -b:a 64k -f avi "$1"
}
make_full_range_vp9() {
    ff -f lavfi -i "$(video 320x240 25 1)" -c:v libvpx-vp9 -deadline good -cpu-used 5 \
        -b:v 300k -pix_fmt yuv420p -color_range pc -f webm "$1"
}
make_seek_vp9() {
    ff -f lavfi -i "$(video 160x120 25 4)" -f lavfi -i "$(chirp 48000 4)" \
        -c:v libvpx-vp9 -deadline good -cpu-used 5 -lag-in-frames 25 -auto-alt-ref 1 -g 50 \
        -b:v 150k -c:a libvorbis -q:a 3 -f webm "$1"
}
make_declares_16000() {
    ff -f lavfi -i "$(video 320x240 25 2)" -c:v libx264 -profile:v baseline -preset veryfast \
        -pix_fmt yuv420p -g 25 -f h264 "$1.h264" &&
        python3 "$(dirname "$0")/declare-size.py" "$1.h264" "$1.big.h264" 16000 16000 &&
        ff -v fatal -r 25 -f h264 -i "$1.big.h264" -c copy -f mpegts "$1"
}
# $2 pictures; $3 "audio" for a second of sound beside them
make_jumps() {
    local audio=()
    if [ "${3:-}" = audio ]; then
        audio=(-f lavfi -i "$(tone 44100 1)" -ac 2 -c:a aac -b:a 48k)
    fi
    ff -f lavfi -i "$(video 160x120 25 1)" "${audio[@]}" -frames:v "$2" \
        -vf "settb=1/90000,setpts=N*2147483648" -fps_mode passthrough \
        -c:v libx264 -preset ultrafast -bf 0 -pix_fmt yuv420p -video_track_timescale 90000 \
        -f mp4 "$1"
}
write_styled() {
    cat >"$work/styled.ass" <<'EOF'
[Script Info]
ScriptType: v4.00+
PlayResX: 640
PlayResY: 360
WrapStyle: 0

[V4+ Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding
Style: Default,DejaVu Sans,28,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,2,1,2,20,20,20,1
Style: Sign,Vemora Serif,22,&H0000FFFF,&H000000FF,&H00400000,&H00000000,1,1,0,0,100,100,0,0,1,3,0,8,20,20,20,1

[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: 0,0:00:00.20,0:00:02.80,Default,,0,0,0,,Outer line {\c&H0000FF&}red{\r} and {\b1}bold{\b0}
Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Inner line
Dialogue: 0,0:00:00.20,0:00:02.80,Sign,,0,0,0,,{\fad(300,300)}A SIGN AT THE TOP
Dialogue: 0,0:00:00.20,0:00:02.80,Default,,0,0,0,,{\move(40,200,600,200)\fs18}moving
EOF
    python3 "$(dirname "$0")/rename-font.py" /usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf \
        "$work/VemoraSerif.ttf" "DejaVu" "Vemora"
}
styled_frames="select='eq(n\,6)+eq(n\,20)+eq(n\,37)+eq(n\,62)'"
make_libass_external() {
    ff -f lavfi -i "$(video 640x360 25 3)" -f lavfi -i "$(tone 44100 3)" -ac 2 \
        "${x264_fast[@]}" -c:a aac -b:a 48k -f mp4 "$1" &&
        cp "$work/styled.ass" "$out/libass_external.ass"
}
make_libass_track() {
    ff -f lavfi -i "$(video 640x360 25 3)" -f lavfi -i "$(tone 44100 3)" -i "$work/styled.ass" \
        -map 0 -map 1 -map 2 -ac 2 "${x264_fast[@]}" -c:a aac -b:a 48k -c:s ass \
        -attach "$work/VemoraSerif.ttf" -metadata:s:t mimetype=application/x-truetype-font \
        -f matroska "$1"
}
# $2 the clip, $3 what the filter reads the subtitles from (made first)
make_styled_ref() {
    ff -i "$out/$2" -vf "subtitles=$3,$styled_frames" -fps_mode passthrough -pix_fmt yuv420p \
        -f rawvideo "$1"
}
make_truncated() {
    make_h264_aac "$1.whole.mp4" &&
        head -c $(($(stat -c %s "$1.whole.mp4") / 2)) "$1.whole.mp4" >"$1"
}

# Runs "MAKER OUTPUT ARGS..." for one clip in the background, at most max_jobs at a
# time: the clip is written to a temporary name and moved into place when its
# maker succeeded; a failure leaves a mark that fails the whole run.
max_jobs=8
clip() {
    local name=$1 maker=$2
    shift 2
    while (($(jobs -rp | wc -l) >= max_jobs)); do
        wait -n || true
    done
    local part="$work/$name.part.${name##*.}"
    (
        if ! { "$maker" "$part" "$@" && mv -f "$part" "$out/$name"; }; then
            echo "make-media.sh: could not make $name" >&2
            : >"$work/failed.$name"
        fi
    ) &
}

write_subtitles
write_placed_subtitles
write_pgs 640 480
write_pgs 320 120
write_styled

clip h264_aac.mp4 make_h264_aac
clip h264_only.mp4 make_h264_only
clip mpeg2_mp2.ts make_mpeg2_mp2
clip start_12s.mkv make_start_12s
clip ass.mkv make_sub_mkv ass ass
clip srt.mkv make_sub_mkv srt srt
clip ass_placed.mkv make_ass_placed
clip pgs.mkv make_bitmap_sub 320x240 640x480 copy
clip dvdsub.mkv make_bitmap_sub 320x240 640x480 dvdsub
clip dvbsub.mkv make_bitmap_sub 320x240 640x480 dvbsub
clip pgs_letterbox.mkv make_bitmap_sub 320x120 320x120 copy
clip dvdsub_and_srt.mkv make_dvdsub_and_srt
clip white_1280x720.mp4 make_plain_720p white
clip black_1280x720.mp4 make_plain_720p black
clip subtitle_only.mkv make_subtitle_only
clip audio_srt.mkv make_audio_srt
clip cover.mp3 make_cover
clip cover_3000.mp3 make_big_cover 3000x3000
clip cover_5000x500.mp3 make_big_cover 5000x500
clip audio.flac make_flac
clip late_cover.mkv make_late_cover
clip late_video.mkv make_late_video
clip pcm_48k.mkv make_pcm_48k
clip aac_48k.mp4 make_audio_format mp4 48000 stereo aac
clip aac_22050.mp4 make_audio_format mp4 22050 stereo aac
clip aac_mono.mp4 make_audio_format mp4 44100 mono aac
clip aac_51.mp4 make_audio_format mp4 44100 5.1 aac
clip aac_8ch.mp4 make_audio_format mp4 44100 7.1 aac
clip size_640x240.mp4 make_size 640x240 2
clip size_720x480.mp4 make_size 720x480 2
clip size_853x480.mkv make_odd_width
clip size_3840x2160.mp4 make_size 3840x2160 2
clip size_4096x2304.mp4 make_size 4096x2304 2
for rate in 3 5 250 251; do
    clip "rate_$rate.mp4" make_rate "$rate"
done
clip rate_29_97.mp4 make_rate 30000/1001 3
clip yuvj420p.mkv make_yuvj420p
clip nv12.avi make_nv12
clip vfr.mkv make_vfr
clip short_0_5s.mp4 make_short
clip no_packets.avi make_no_packets
clip size_change.ts make_size_change
clip unknown_video.mkv make_unknown_video
clip unknown_subtitle.mkv make_unknown_subtitle
clip empty.mp4 make_empty
clip random.mkv make_random
clip truncated.mp4 make_truncated
clip declares_16000.ts make_declares_16000
clip jumps_2e31.mp4 make_jumps 10
clip jumps_2e31_audio.mp4 make_jumps 25 audio
clip still_10min.mkv make_still_long
clip rotate_90.mp4 make_rotated 90
clip rotate_180.mp4 make_rotated 180
clip rotate_270.mp4 make_rotated 270
clip sar_64_45.mkv make_sar 64/45 matroska -colorspace bt709 -color_primaries bt709 \
    -color_trc bt709 -color_range pc
clip sar_32_27.mp4 make_sar 32/27 mp4 -colorspace smpte170m -color_primaries smpte170m \
    -color_trc smpte170m -color_range tv
clip bt2020.mkv make_sar 1/1 matroska -colorspace bt2020nc -color_primaries bt2020 \
    -color_trc bt2020-10 -color_range tv
clip audio.wav make_wav
clip plain.mp3 make_plain_mp3
clip audio.m4a make_m4a
clip two_audio.mkv make_two_audio
clip two_subs.mkv make_two_subs
clip seek_h264.mp4 make_seek_h264
clip seek_hevc.mkv make_seek_hevc
clip seek_ts10.ts make_seek_ts10
clip seek_mpeg4.avi make_seek_mpeg4
clip seek_vp9.webm make_seek_vp9
clip full_range_vp9.webm make_full_range_vp9
for rate in 10 24 25 30 50 60; do
    clip "sync_$rate.mp4" make_sync "$rate"
done
clip sync_vfr.mkv make_sync_vfr
clip sync_late_audio.mkv make_sync_late_audio
clip joined_overlap.mkv make_joined -0.060
clip joined_gap.mkv make_joined 0.5
clip libass_external.mp4 make_libass_external
clip libass_track.mkv make_libass_track

wait
# The references read the clips made above.
clip libass_external_ref.yuv make_styled_ref libass_external.mp4 "$work/styled.ass"
clip libass_track_ref.yuv make_styled_ref libass_track.mkv "$out/libass_track.mkv"
wait
if compgen -G "$work/failed.*" >/dev/null; then
    exit 1
fi
