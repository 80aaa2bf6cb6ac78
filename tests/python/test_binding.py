"""The Python binding on real clips: playback with pictures and audio, the
probe, refusals, transport, commands, the instance's lifetime, and the
script of python/README.md.

Environment: VEMORA_LIBRARY (the library under test), VEMORA_TEST_MEDIA_DIR
(the clips of tests/media/), VEMORA_SOURCE_DIR (the source tree); python/ on
PYTHONPATH.
"""

import ctypes
import gc
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import wave

import vemora

MEDIA = os.environ.get("VEMORA_TEST_MEDIA_DIR", "")
SOURCE = os.environ.get("VEMORA_SOURCE_DIR", "")


def clip(name):
    return os.path.join(MEDIA, name)


def play_to_end(media, limit=20.0):
    """Pulls audio as a sound card would until the end of the stream; the
    blocks that came."""
    blocks = []
    end = time.monotonic() + limit
    while not media.ended and time.monotonic() < end:
        block = media.get_audio_data()
        if block:
            blocks.append(block)
        time.sleep(0.02)
    return blocks


class TrackInfo(ctypes.Structure):
    """One track of command 106's list (vemora.h's TrackInfo)."""

    _fields_ = [
        ("kind", ctypes.c_uint32),
        ("index", ctypes.c_int32),
        ("codec", ctypes.c_char * 32),
        ("language", ctypes.c_char * 16),
        ("title", ctypes.c_char * 128),
        ("is_default", ctypes.c_uint8),
        ("playing", ctypes.c_uint8),
        ("reserved", ctypes.c_uint8 * 2),
    ]


class TrackList(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("count", ctypes.c_uint32),
        ("total", ctypes.c_uint32),
        ("tracks", TrackInfo * 32),
    ]


COMMAND_GET_TRACK_LIST = 106
TRACK_KIND_SUBTITLE_FILE = 3

SRT = b"1\n00:00:00,500 --> 00:00:02,500\nUn caf\xe9\n"


def subtitle_file_track(media):
    """The subtitle file in use, as command 106 lists it, or None."""
    tracks = TrackList(size=ctypes.sizeof(TrackList))
    if media.command(COMMAND_GET_TRACK_LIST, ctypes.addressof(tracks)) != 1:
        return None
    for track in tracks.tracks[: tracks.count]:
        if track.kind == TRACK_KIND_SUBTITLE_FILE:
            return track
    return None


def pull_until(media, predicate, limit=10.0):
    end = time.monotonic() + limit
    while not predicate():
        if time.monotonic() > end:
            return False
        media.get_audio_data()
        time.sleep(0.02)
    return True


class PlaybackTest(unittest.TestCase):
    def test_pictures_and_audio_of_a_clip(self):
        # h264_aac.mp4: 3 s of 320x240 at 25 fps, AAC 44100 Hz stereo.
        pictures = []
        with vemora.MediaFile(clip("h264_aac.mp4"), on_picture=pictures.append) as media:
            self.assertTrue(media.open())
            self.assertTrue(media.is_open())
            self.assertFalse(media.is_audio_only())
            blocks = play_to_end(media)
            self.assertTrue(media.ended)
            self.assertTrue(media.started)
            position, duration = media.get_pos_ex()
        self.assertEqual(duration, 2999)
        self.assertGreater(position, 2900)

        self.assertTrue(all(b.sample_rate == 44100 and b.channels == 2 for b in blocks))
        self.assertTrue(all(len(b.data) == 3528 for b in blocks))
        self.assertGreaterEqual(len(blocks), 140)
        self.assertLessEqual(len(blocks), 151)

        new = [p for p in pictures if p.new]
        self.assertEqual(media.pictures, len(new))
        self.assertGreaterEqual(len(new), 70)
        self.assertLessEqual(len(new), 75)
        self.assertEqual([p.number for p in new], list(range(1, len(new) + 1)))
        for p in new:
            self.assertEqual((p.width, p.height, p.format), (320, 240, vemora.FRAME_FORMAT_I420))
            self.assertEqual(len(p.data), 320 * 240 * 3 // 2)
        # The black pictures before the first decoded one are not new.
        self.assertFalse(any(p.new for p in pictures if p.width == 640))

    def test_version_at_run_time(self):
        # Any instance, never opened, tells the library's version and its
        # FFmpeg's.
        with vemora.MediaFile(clip("h264_aac.mp4")) as media:
            version = media.version()
        # The library's file name carries its version (libvemora.so.X.Y.Z).
        built = os.path.realpath(os.environ["VEMORA_LIBRARY"]).rsplit(".so.", 1)[1]
        self.assertEqual("%d.%d.%d" % (version["major"], version["minor"], version["patch"]),
                         built)
        self.assertGreaterEqual(version["avformat"] >> 16, 59)
        self.assertTrue(version["text"].startswith("vemora %d.%d.%d (libavformat " % (
            version["major"], version["minor"], version["patch"])))

    def test_a_name_that_is_not_utf8(self):
        # A Latin-1 name from an old archive: the clip and its subtitle file
        # beside it, given as bytes, as the str os.fsdecode makes of them
        # and as a path object.
        with tempfile.TemporaryDirectory() as folder:
            name = os.path.join(os.fsencode(folder), b"caf\xe9.mp4")
            shutil.copyfile(clip("h264_aac.mp4"), name)
            with open(os.path.join(os.fsencode(folder), b"caf\xe9.srt"), "wb") as srt:
                srt.write(SRT)
            for path in (name, os.fsdecode(name), pathlib.Path(os.fsdecode(name))):
                with self.subTest(path=type(path).__name__):
                    with vemora.MediaFile(path) as media:
                        self.assertTrue(media.path.endswith("caf\udce9.mp4"))
                        info = media.get_media_info()
                        self.assertEqual((info.video_width, info.video_height), (320, 240))
                        self.assertTrue(media.open())
                        track = subtitle_file_track(media)
                        self.assertIsNotNone(track)
                        self.assertEqual(track.title.decode(), "caf\ufffd.srt")
                        self.assertEqual(track.playing, 1)
                        if isinstance(path, bytes):
                            play_to_end(media)
                            self.assertTrue(media.ended)
                            self.assertGreaterEqual(media.pictures, 70)

    def test_log_shows_a_name_that_is_not_utf8_readably(self):
        # The file is found and read (FFmpeg judges its bytes); the reason
        # names it with U+FFFD for the byte, and prints as UTF-8.
        logs = []
        with tempfile.TemporaryDirectory() as folder:
            name = os.path.join(os.fsencode(folder), b"d\xe9j\xe0.mkv")
            shutil.copyfile(clip("random.mkv"), name)
            with vemora.MediaFile(name, on_log=lambda level, text: logs.append(text)) as media:
                self.assertFalse(media.open())
                self.assertTrue(media.open_failed)
        shown = os.path.join(os.fsencode(folder), b"d\xef\xbf\xbdj\xef\xbf\xbd.mkv").decode()
        refusals = [text for text in logs if text.startswith("Open refused ")]
        self.assertEqual(len(refusals), 1, logs)
        self.assertEqual(
            refusals[0],
            f"Open refused {shown}: not a media file FFmpeg can read (Invalid data found when "
            "processing input)",
        )
        refusals[0].encode("utf-8")

    def test_picture_data_as_bytes_or_numpy(self):
        modes = [(False, bytes)]
        if vemora.HAVE_NUMPY:
            import numpy

            modes.append((None, numpy.ndarray))
        for numpy_mode, kind in modes:
            with self.subTest(numpy=numpy_mode):
                pictures = []
                with vemora.MediaFile(
                    clip("h264_aac.mp4"), on_picture=pictures.append, numpy=numpy_mode
                ) as media:
                    self.assertTrue(media.open())
                    self.assertTrue(pull_until(media, lambda: media.pictures >= 3))
                picture = next(p for p in pictures if p.new)
                self.assertIsInstance(picture.data, kind)
                y, u, v = picture.planes()
                if kind is bytes:
                    self.assertEqual(y + u + v, picture.data)
                else:
                    self.assertEqual(bytes(y) + bytes(u) + bytes(v), picture.data.tobytes())
                    self.assertEqual(y.shape, (240, 320))
                    self.assertEqual(u.shape, (120, 160))
                    self.assertEqual(v.shape, (120, 160))
                    self.assertTrue(y.flags.writeable)  # a copy of its own

    def test_numpy_required_but_missing(self):
        if vemora.HAVE_NUMPY:
            self.skipTest("NumPy is installed")
        with self.assertRaises(ImportError):
            vemora.MediaFile(clip("h264_aac.mp4"), numpy=True)

    def test_audio_only_pictures_follow_the_creating_rule(self):
        for pictures_for_audio in (False, True):
            with self.subTest(pictures_for_audio=pictures_for_audio):
                pictures = []
                with vemora.MediaFile(
                    clip("cover.mp3"),
                    pictures_for_audio=pictures_for_audio,
                    on_picture=pictures.append,
                ) as media:
                    self.assertTrue(media.open())
                    self.assertTrue(media.is_audio_only())
                    self.assertTrue(pull_until(media, lambda: media.started))
                    pull_until(media, lambda: False, limit=0.7)  # past a 500 ms still tick
                self.assertEqual(bool(pictures), pictures_for_audio)
                if pictures_for_audio:
                    self.assertEqual(media.pictures, 1)  # the cover, re-sent unchanged
                    self.assertEqual((pictures[0].width, pictures[0].height), (160, 160))


class ProbeTest(unittest.TestCase):
    def test_media_info_of_clips(self):
        cases = [
            ("h264_aac.mp4", (320, 240, "h264", "aac", False)),
            ("cover.mp3", (160, 160, "png", "mp3float", True)),
            ("empty.mp4", None),
            ("notes.txt", None),
        ]
        for name, expected in cases:
            with self.subTest(clip=name):
                with vemora.MediaFile(clip(name)) as media:
                    info = media.get_media_info()
                if expected is None:
                    self.assertIsNone(info)
                    continue
                self.assertEqual(
                    (info.video_width, info.video_height, info.video_codec, info.audio_codec,
                     info.audio_only),
                    expected,
                )
                self.assertEqual(info.file_size, os.path.getsize(clip(name)))

    def test_open_refused_or_failed(self):
        # A media extension that FFmpeg cannot open fails with the event; an
        # extension that is not a media one is refused without it.
        for name, failed in (("random.mkv", True), ("empty.mp4", True), ("notes.txt", False)):
            with self.subTest(clip=name):
                with vemora.MediaFile(clip(name)) as media:
                    self.assertFalse(media.open())
                    self.assertEqual(media.open_failed, failed)


class TransportTest(unittest.TestCase):
    def test_pause_seek_and_commands(self):
        logs = []
        events = []
        with vemora.MediaFile(
            clip("h264_aac.mp4"),
            on_log=lambda level, text: logs.append((level, text)),
            on_event=lambda code, *params: events.append(code),
        ) as media:
            self.assertTrue(media.open())
            self.assertTrue(pull_until(media, lambda: media.pictures >= 5))
            media.pause()
            self.assertTrue(media.is_paused())
            self.assertIsNone(media.get_audio_data())
            self.assertEqual(media.resume(), 1)
            self.assertFalse(media.is_paused())

            self.assertEqual(media.set_pos_ex(1500), 1)
            self.assertEqual(media.get_pos_ex()[0], 1500)
            self.assertEqual(media.set_pos(2), 1)
            self.assertEqual(media.get_pos(), (2, 2))

            position, duration = ctypes.c_int64(-1), ctypes.c_int64(-1)
            known = media.command(
                vemora.COMMAND_GET_POS_EX,
                ctypes.addressof(position),
                0,
                ctypes.addressof(duration),
            )
            self.assertEqual((known, duration.value), (1, 2999))
            self.assertEqual(media.command(vemora.COMMAND_SET_POS_EX, 500), 1)
            self.assertEqual(media.get_pos_ex()[0], 500)
            self.assertEqual(media.command(vemora.COMMAND_FLUSH_AUDIO), 1)
            self.assertEqual(media.command(7), 0)
            media.flush_audio()
            self.assertEqual(media.init(3), 1)

            # After the end a seek plays again, and the end comes again.
            play_to_end(media)
            self.assertTrue(media.ended)
            media.set_pos_ex(2500)
            self.assertFalse(media.ended)
            play_to_end(media)
            self.assertTrue(media.ended)
            media.close()
            self.assertFalse(media.is_open())
        self.assertIn((0, "FFMediaFile Pause"), logs)
        self.assertIn(vemora.EVENT_STARTED, events)
        self.assertEqual(events.count(vemora.EVENT_END_OF_STREAM), 2)


class LifetimeTest(unittest.TestCase):
    def test_destroyed_instance_refuses_calls(self):
        media = vemora.MediaFile(clip("h264_aac.mp4"))
        media.destroy()
        media.destroy()  # again: nothing
        with self.assertRaises(ValueError):
            media.open()

    def test_destroy_inside_a_callback_is_refused(self):
        errors = []
        with vemora.MediaFile(clip("h264_aac.mp4")) as media:

            def on_picture(picture):
                try:
                    media.destroy()
                except RuntimeError as e:
                    errors.append(e)

            media.on_picture = on_picture
            self.assertTrue(media.open())
            self.assertTrue(pull_until(media, lambda: bool(errors)))
            self.assertTrue(media.is_open())

    def test_open_and_close_inside_a_callback_are_refused(self):
        # The engine refuses them on its own thread; the instance plays on.
        results = []
        logs = []
        with vemora.MediaFile(
            clip("h264_aac.mp4"), on_log=lambda level, text: logs.append((level, text))
        ) as media:

            def on_picture(picture):
                if not results:
                    media.close()
                    results.append(media.open())

            media.on_picture = on_picture
            self.assertTrue(media.open())
            self.assertTrue(pull_until(media, lambda: media.pictures >= 10))
            self.assertEqual(results, [False])
            self.assertTrue(media.is_open())
        refused = [text for level, text in logs if "called from inside Notify; refused" in text]
        self.assertEqual(len(refused), 2, logs)
        self.assertTrue(all(level == 1 for level, text in logs if text in refused))

    def test_instance_dropped_inside_its_own_callback_is_destroyed_after_it(self):
        # The callback holds the last reference and drops it: the destroy is
        # deferred to the binding's own thread, the callback's finally runs,
        # no callback of that instance comes afterwards, and the log
        # messages of the process still reach the instances they belong to.
        holder = []
        seen = {"finally": False, "calls": 0}

        def on_picture(picture):
            try:
                holder.clear()  # the last reference goes here
            finally:
                seen["finally"] = True

        media = vemora.MediaFile(clip("h264_only.mp4"), on_picture=on_picture)
        callback = media._callback
        self.assertTrue(media.open())
        holder.append(media)
        del media
        end = time.monotonic() + 10
        while holder and time.monotonic() < end:
            time.sleep(0.01)
        self.assertEqual(holder, [])
        self.assertTrue(vemora._deferred.wait(timeout=20))
        self.assertTrue(seen["finally"])
        calls = callback.calls
        time.sleep(0.3)  # a clock thread still running would call again
        self.assertEqual(callback.calls, calls)

        logs = []
        with vemora.MediaFile(
            clip("h264_aac.mp4"), on_log=lambda level, text: logs.append(text)
        ) as other:
            other.pause()
        self.assertEqual(logs, ["FFMediaFile Pause"])

    def test_dropped_instance_goes_with_its_threads(self):
        for _ in range(3):
            media = vemora.MediaFile(clip("h264_aac.mp4"), on_picture=lambda p: None)
            self.assertTrue(media.open())
            pull_until(media, lambda: media.pictures >= 2)
            del media
            gc.collect()
        # A fresh instance still plays.
        with vemora.MediaFile(clip("h264_aac.mp4")) as media:
            self.assertTrue(media.open())
            self.assertTrue(pull_until(media, lambda: media.pictures >= 2))

    def test_missing_library_is_a_clear_error(self):
        with self.assertRaises(OSError):
            vemora.MediaFile(clip("h264_aac.mp4"), library="/nonexistent/libvemora.so.0")


class LogTest(unittest.TestCase):
    def test_each_on_log_gets_its_own_instances_messages(self):
        # The engine sends every message through one instance; each message
        # reaches the on_log of the instance whose call logged it, once.
        logs = {"a": [], "b": []}
        a = vemora.MediaFile(clip("h264_aac.mp4"), on_log=lambda l, t: logs["a"].append(t))
        b = vemora.MediaFile(clip("h264_aac.mp4"), on_log=lambda l, t: logs["b"].append(t))
        try:
            a.pause()
            self.assertEqual(logs, {"a": ["FFMediaFile Pause"], "b": []})
            b.pause()
            b.set_pos_ex(0)
            self.assertEqual(logs["a"], ["FFMediaFile Pause"])
            self.assertEqual(
                logs["b"], ["FFMediaFile Pause", "FFmpegMediaFile::SetPosEx:, llNewPos=0"]
            )
        finally:
            a.destroy()
            b.destroy()


class ReadmeScriptTest(unittest.TestCase):
    def test_readme_script_counts_pictures_and_writes_the_wav(self):
        with open(os.path.join(SOURCE, "python", "README.md"), encoding="utf-8") as f:
            script = re.search(r"```python\n(.*?)```", f.read(), re.S).group(1)
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "count.py")
            with open(path, "w", encoding="utf-8") as f:
                f.write(script)
            out = os.path.join(work, "sound.wav")
            run = subprocess.run(
                [sys.executable, path, clip("h264_aac.mp4"), out],
                capture_output=True,
                text=True,
                timeout=60,
            )
            self.assertEqual(run.returncode, 0, run.stderr)
            match = re.fullmatch(r"(\d+) pictures, ([\d.]+) s of sound\n", run.stdout)
            self.assertIsNotNone(match, run.stdout)
            self.assertGreaterEqual(int(match.group(1)), 70)
            with wave.open(out) as wav:
                self.assertEqual((wav.getnchannels(), wav.getsampwidth()), (2, 2))
                self.assertEqual(wav.getframerate(), 44100)
                self.assertGreater(wav.getnframes(), 44100 * 2.8)


if __name__ == "__main__":
    unittest.main()
