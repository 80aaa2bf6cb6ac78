"""Vemora media playback engine for Python.

A binding with ctypes on the C interface of libvemora (vemora_c.h): nothing
to compile, the Debian python3 is enough. One MediaFile per media file:

    import vemora

    with vemora.MediaFile("movie.mkv", on_picture=lambda p: print(p.width)) as media:
        if media.open():
            while not media.ended:
                block = media.get_audio_data()   # 20 ms of PCM, or None
                ...

Pictures arrive on the engine's clock thread as Picture objects whose data
is bytes, or a NumPy array when NumPy is installed (numpy=False asks for
bytes). Audio is pulled by the host, 20 ms at a time, into bytes; the pulls
are the clock the pictures follow, so pull at the rate you play.

The library is found as _library.load() says: the library= argument, the
environment variable VEMORA_LIBRARY, or libvemora.so.0 through the dynamic
linker (the installed libvemora0 package, or LD_LIBRARY_PATH).
"""

import atexit
import ctypes
import os
import threading
import weakref
import zlib
from typing import NamedTuple, Optional

from . import _library
from ._library import load

try:
    import numpy as _numpy
except ImportError:  # pictures come as bytes
    _numpy = None

__all__ = [
    "MediaFile",
    "Picture",
    "AudioBlock",
    "MediaInfo",
    "load",
    "EVENT_VIDEO_FRAME",
    "EVENT_END_OF_STREAM",
    "EVENT_OPEN_FAILED",
    "EVENT_STARTED",
    "EVENT_LOG",
    "FRAME_FORMAT_I420",
    "COMMAND_FLUSH_AUDIO",
    "COMMAND_GET_POS_EX",
    "COMMAND_SET_POS_EX",
    "AUDIO_BLOCK_MAX",
    "HAVE_NUMPY",
]

EVENT_VIDEO_FRAME = 2049
EVENT_END_OF_STREAM = 2050
EVENT_OPEN_FAILED = 2053
EVENT_STARTED = 2054
EVENT_LOG = 2055

FRAME_FORMAT_I420 = 2

COMMAND_FLUSH_AUDIO = 100
COMMAND_GET_POS_EX = 101
COMMAND_SET_POS_EX = 102
COMMAND_GET_VERSION = 111

AUDIO_BLOCK_MAX = 3840
HAVE_NUMPY = _numpy is not None


class Picture:
    """One presented picture, copied out of the engine: I420, width x height.

    data holds the Y plane (width x height bytes), then the U and the V
    planes ((width / 2) x (height / 2) bytes each): bytes, or a flat uint8
    NumPy array. new is False for a picture the engine sent again (while
    paused, after the end of the stream, the black picture before a video's
    first decoded one, an audio-only file's unchanged still); number counts
    the new pictures of the instance.
    """

    __slots__ = ("width", "height", "format", "data", "new", "number")

    def __init__(self, width, height, format, data, new, number):
        self.width = width
        self.height = height
        self.format = format
        self.data = data
        self.new = new
        self.number = number

    def planes(self):
        """(Y, U, V): bytes, or NumPy arrays of shape (height, width) and
        (height / 2, width / 2)."""
        w, h = self.width, self.height
        y_size, c_size = w * h, (w // 2) * (h // 2)
        y = self.data[:y_size]
        u = self.data[y_size : y_size + c_size]
        v = self.data[y_size + c_size : y_size + 2 * c_size]
        if _numpy is not None and isinstance(self.data, _numpy.ndarray):
            return y.reshape(h, w), u.reshape(h // 2, w // 2), v.reshape(h // 2, w // 2)
        return y, u, v

    def __repr__(self):
        return f"Picture({self.width}x{self.height}, new={self.new}, number={self.number})"


class AudioBlock(NamedTuple):
    """20 ms of interleaved signed 16-bit little-endian PCM."""

    data: bytes
    sample_rate: int
    channels: int


class MediaInfo(NamedTuple):
    """What get_media_info probes: the sizes of a missing stream are 0 and its
    codec name is empty."""

    video_width: int
    video_height: int
    video_codec: str
    audio_codec: str
    file_size: int
    audio_only: bool


# Instances not yet destroyed: destroyed at interpreter exit, before Python
# can no longer run their callbacks.
_live = weakref.WeakSet()

# Each live MediaFile by its engine handle, for the log messages: the engine
# sends every message of the process to one instance, naming in param2 the
# handle whose work produced it, and the binding hands it to that
# MediaFile's on_log.
_by_handle = {}
_by_handle_lock = threading.Lock()

# How deep this thread is inside callbacks of any instance.
_inside = threading.local()

# Callbacks that may still run after their instance was destroyed (the
# engine kept an instance whose callback did not return in time): they stay
# alive for the life of the process.
_kept_callbacks = []


def _in_callback():
    return getattr(_inside, "depth", 0) > 0


class _DeferredDestroys:
    """Destroys, on a thread of its own, the engine instances whose MediaFile
    went away on a thread inside a callback (the garbage collector may run
    there). The engine refuses a destroy from inside its callbacks, and
    destroying there would wait for the very thread that runs the callback;
    left for later, the instance would keep playing and, with the lowest
    address, receive every log message of the process. The thread starts
    with the first such destroy and takes them in order; the engine waits
    for the callback in progress before it tears the instance down."""

    def __init__(self):
        self._changed = threading.Condition()
        self._queue = []  # (library, handle, callback)
        self._pending = 0
        self._thread = None

    def add(self, library, handle, callback):
        with self._changed:
            self._queue.append((library, handle, callback))
            self._pending += 1
            if self._thread is None:
                self._thread = threading.Thread(
                    target=self._run, name="vemora-deferred-destroy", daemon=True
                )
                self._thread.start()
            self._changed.notify_all()

    def wait(self, timeout=None):
        """Waits until every deferred destroy has been done; True when so."""
        with self._changed:
            return self._changed.wait_for(lambda: self._pending == 0, timeout)

    def _run(self):
        while True:
            with self._changed:
                self._changed.wait_for(lambda: bool(self._queue))
                library, handle, callback = self._queue.pop(0)
            library.vemora_destroy(handle)
            callback.release()
            with self._changed:
                self._pending -= 1
                self._changed.notify_all()


_deferred = _DeferredDestroys()


@atexit.register
def _destroy_all():
    for media in list(_live):
        media.destroy()
    _deferred.wait()


def _owner_of(handle):
    with _by_handle_lock:
        ref = _by_handle.get(handle)
    return ref() if ref is not None else None


class _Callback:
    """The C callback of one MediaFile. It holds the object weakly, so that
    the object goes when the host drops it. Once it has, the callback still
    hands log messages on to the instances they name."""

    def __init__(self, ref):
        self._ref = ref
        self._active = 0  # calls in progress, on any thread (under _lock)
        self.calls = 0  # calls so far (under _lock)
        self._lock = threading.Lock()
        self.function = _library.CALLBACK(self._notify)

    def _notify(self, sender, code, p1, p2, p3, p4, user_data):
        _inside.depth = getattr(_inside, "depth", 0) + 1
        with self._lock:
            self._active += 1
            self.calls += 1
        try:
            media = self._ref()
            if code == EVENT_LOG:
                # param2 names the instance whose work logged (0: the
                # process's own message, kept by the receiving instance).
                owner = _owner_of(p2) if p2 else media
                if owner is not None:
                    owner._log(p1, p3)
                owner = None
            if media is not None:
                media._notify(sender, code, p1, p2, p3, p4)
        finally:
            # The last reference may go here: while still inside the callback,
            # so that its destroy is deferred.
            media = None
            with self._lock:
                self._active -= 1
            _inside.depth -= 1

    def release(self):
        """After the engine has destroyed the instance: a call still in
        progress keeps the callback alive for good."""
        with self._lock:
            if self._active > 0:
                _kept_callbacks.append(self)


def _text(field):
    return field.decode("utf-8", "replace")


def _engine_path(path):
    """The engine's form of a path (str, bytes or os.PathLike): the file
    name's bytes as UTF-8, each byte that is not part of well-formed UTF-8
    as U+DC00 + byte, which is what bytes.decode("utf-8", "surrogateescape")
    gives. os.fsencode finds the bytes of a str as the file system has them,
    whatever the locale's encoding."""
    return os.fsencode(path).decode("utf-8", "surrogateescape")


def _shown(text):
    """Text to show: a lone surrogate (a file name's byte that is not
    UTF-8, quoted in a log message) as U+FFFD, so that printing it cannot
    fail."""
    return "".join("\ufffd" if "\ud800" <= c <= "\udfff" else c for c in text)


class MediaFile:
    """One engine instance, bound to one media file for its whole life.

    path: a str, bytes or os.PathLike. A file name that is not UTF-8 (a
    Latin-1 b"caf\\xe9.mp4") works as bytes, or as the str os.fsdecode or
    os.listdir gives for it; self.path is the str the engine was given
    (b"caf\\xe9.mp4" becomes "caf\\udce9.mp4").

    pictures_for_audio: an audio-only file gets its cover picture or a
    music-note picture (vemora_create_ex); False gives it none
    (vemora_create).

    Callbacks, all called on the engine's threads (keep them short; they
    may call pause, resume, is_paused, is_open, is_audio_only, get_pos and
    get_pos_ex of this instance, nothing else of the engine: open and close
    are refused there, returning False and None, and so is destroy, with
    RuntimeError):
      on_picture(picture)           every presented picture, as a Picture
      on_log(level, text)           this instance's log messages (its calls,
                                    its threads); 0 information, 1 error; a
                                    path in text shows a byte that is not
                                    UTF-8 as U+FFFD. The
                                    engine's messages of no instance go to
                                    the instance that receives them. It may
                                    come on a thread of another instance,
                                    also while another callback of this one
                                    runs
      on_event(code, p1, p2, p3, p4) every notification that reaches this
                                    instance, raw (an EVENT_LOG here may
                                    name another instance in p2)
    numpy: None (default) gives NumPy arrays when NumPy is installed; False
    gives bytes; True requires NumPy.

    Use it as a context manager, or call destroy(), so that the engine's
    threads have ended before the object goes. A MediaFile dropped without
    destroy() is destroyed when it goes; when that happens inside a callback
    (the last reference dropped there, or the garbage collector running
    there), the destroy is done on a thread of the binding's own right after.
    """

    def __init__(
        self,
        path,
        *,
        pictures_for_audio=True,
        on_picture=None,
        on_log=None,
        on_event=None,
        numpy=None,
        library=None,
    ):
        if numpy and _numpy is None:
            raise ImportError("numpy=True, but NumPy is not installed")
        self._numpy = _numpy is not None and numpy is not False
        self._lib = load(library)
        self.path = _engine_path(path)
        self.on_picture = on_picture
        self.on_log = on_log
        self.on_event = on_event

        self._started = threading.Event()
        self._ended = threading.Event()
        self._open_failed = False
        self._audio_only = False
        self._at_end = False
        self._first_after_end = False
        self._last = None  # (size, width, height, crc) of the last picture
        self._pictures = 0

        # The callback object must live as long as the engine instance.
        self._callback = _Callback(weakref.ref(self))
        if pictures_for_audio:
            params = _library.CreateParams(
                ctypes.sizeof(_library.CreateParams), self.path, self._callback.function, None
            )
            self._handle = self._lib.vemora_create_ex(ctypes.byref(params))
        else:
            self._handle = self._lib.vemora_create(self.path, self._callback.function, None)
        if not self._handle:
            raise OSError(f"{self.path}: the engine made no instance")
        with _by_handle_lock:
            _by_handle[self._handle] = weakref.ref(self)
        _live.add(self)

    # ---- life -----------------------------------------------------------

    def destroy(self):
        """Closes (when open) and destroys the instance; no callback runs
        after it has returned. Not from inside a callback. Idempotent."""
        handle = getattr(self, "_handle", None)
        if not handle:
            return
        if _in_callback():
            raise RuntimeError("destroy() from inside a callback of the engine")
        self._handle = None
        self._forget(handle)
        self._lib.vemora_destroy(handle)
        self._callback.release()
        _live.discard(self)

    def _forget(self, handle):
        with _by_handle_lock:
            if _by_handle.get(handle) is not None and _by_handle[handle]() in (self, None):
                del _by_handle[handle]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.destroy()

    def __del__(self):
        handle = getattr(self, "_handle", None)
        if not handle:
            return
        if _in_callback():
            self._handle = None
            self._forget(handle)
            _deferred.add(self._lib, handle, self._callback)
        else:
            self.destroy()

    def _h(self):
        if not self._handle:
            raise ValueError("the instance was destroyed")
        return self._handle

    # ---- what the notifications told ------------------------------------

    @property
    def started(self):
        """EVENT_STARTED has come: presentation has started."""
        return self._started.is_set()

    @property
    def ended(self):
        """EVENT_END_OF_STREAM has come since the last open or seek."""
        return self._ended.is_set()

    @property
    def open_failed(self):
        """The last open() failed with EVENT_OPEN_FAILED (not a refused
        extension)."""
        return self._open_failed

    @property
    def pictures(self):
        """New pictures presented so far (re-sent ones not counted)."""
        return self._pictures

    def wait_until_ended(self, timeout=None):
        """Waits for the end of the stream; True when it came. Pictures of a
        file with audio come only while audio is pulled."""
        return self._ended.wait(timeout)

    # ---- the IMediaFile calls -------------------------------------------

    def init(self, flag=0):
        return self._lib.vemora_init(self._h(), flag)

    def open(self):
        """Opens the file and starts playback; True when it has started."""
        self._open_failed = False
        self._ended.clear()
        self._at_end = False
        opened = self._lib.vemora_open(self._h()) == 1
        if opened:
            self._audio_only = self._lib.vemora_is_audio_only(self._h()) == 1
        return opened

    def is_open(self):
        return self._lib.vemora_is_open(self._h()) == 1

    def close(self):
        self._lib.vemora_close(self._h())

    def pause(self):
        self._lib.vemora_pause(self._h())

    def is_paused(self):
        return self._lib.vemora_is_paused(self._h()) == 1

    def resume(self):
        return self._lib.vemora_resume(self._h())

    def is_audio_only(self):
        return self._lib.vemora_is_audio_only(self._h()) == 1

    def get_pos(self):
        """(position, duration) in whole seconds; duration -2 when unknown."""
        return self._pos(self._lib.vemora_get_pos)

    def get_pos_ex(self):
        """(position, duration) in milliseconds; duration -2 when unknown."""
        return self._pos(self._lib.vemora_get_pos_ex)

    def _pos(self, function):
        position, duration = ctypes.c_int64(), ctypes.c_int64()
        function(self._h(), ctypes.byref(position), ctypes.byref(duration))
        return position.value, duration.value

    def set_pos(self, seconds):
        """Seeks to the given second; after the end of the stream a seek
        plays again."""
        self._seeking()
        return self._lib.vemora_set_pos(self._h(), int(seconds))

    def set_pos_ex(self, milliseconds):
        """Seeks to the given millisecond."""
        self._seeking()
        return self._lib.vemora_set_pos_ex(self._h(), int(milliseconds))

    def _seeking(self):
        self._ended.clear()
        self._at_end = False

    def get_audio_data(self):
        """Pulls one 20 ms block: an AudioBlock, or None when no block is
        ready, while paused and for a file without audio."""
        dest = ctypes.create_string_buffer(AUDIO_BLOCK_MAX)
        size, rate, channels = ctypes.c_uint32(), ctypes.c_uint32(), ctypes.c_uint32()
        n = self._lib.vemora_get_audio_data(
            self._h(), dest, ctypes.byref(size), ctypes.byref(rate), ctypes.byref(channels), 0, 0
        )
        if n == 0:
            return None
        return AudioBlock(dest.raw[:n], rate.value, channels.value)

    def get_media_info(self):
        """Probes the file without playing it: a MediaInfo, or None when the
        file is not acceptable."""
        record = _library.MediaInfoRecord()
        audio_only = ctypes.c_uint32()
        if self._lib.vemora_get_media_info(
            self._h(), 0, ctypes.byref(audio_only), ctypes.byref(record)
        ) != 1:
            return None
        return MediaInfo(
            record.videoWidth,
            record.videoHeight,
            _text(record.videoCodecName),
            _text(record.audioCodecName),
            record.fileSize,
            audio_only.value == 1,
        )

    def command(self, command, a=0, b=0, c=0, d=0):
        """A numbered command, passed through: 1 for a number the engine
        knows, else 0. Arguments that carry a pointer are given as integers
        (ctypes.addressof)."""
        return self._lib.vemora_command(self._h(), command, a, b, c, d)

    def flush_audio(self):
        self._lib.vemora_flush_audio(self._h())

    def version(self):
        """The running library's version and its FFmpeg's (command 111), as
        a dict: major, minor, patch, the FFmpeg libraries' AV_VERSION_INT
        numbers (avformat, avcodec, avutil, swscale, swresample) and text."""
        record = _library.VersionInfo()
        record.size = ctypes.sizeof(record)
        if self.command(COMMAND_GET_VERSION, ctypes.addressof(record)) != 1:
            raise RuntimeError("the engine does not report its version")
        names = ("major", "minor", "patch", "avformat", "avcodec", "avutil", "swscale",
                 "swresample")
        out = {name: int(getattr(record, name)) for name in names}
        out["text"] = _text(record.text)
        return out

    # ---- the callback ---------------------------------------------------

    def _notify(self, sender, code, p1, p2, p3, p4):
        if code == EVENT_VIDEO_FRAME:
            self._on_picture(_library.VideoFrameInfo.from_address(p1), sender)
        elif code == EVENT_END_OF_STREAM:
            self._first_after_end = True
            self._at_end = True
            self._ended.set()
        elif code == EVENT_OPEN_FAILED:
            self._open_failed = True
        elif code == EVENT_STARTED:
            self._started.set()
        if self.on_event is not None:
            self.on_event(code, p1, p2, p3, p4)

    def _log(self, level, text):
        if self.on_log is not None:
            self.on_log(int(level), _shown(ctypes.wstring_at(text)))

    def _on_picture(self, info, sender):
        if not info.data or info.size == 0:
            return
        memory = (ctypes.c_ubyte * info.size).from_address(info.data)
        crc = zlib.crc32(memory)
        shape = (info.size, info.width, info.height, crc)
        new = self._is_new(shape, sender)
        self._last = shape
        if new:
            self._pictures += 1
        if self.on_picture is None:
            return
        if self._numpy:
            data = _numpy.frombuffer(memory, dtype=_numpy.uint8).copy()
        else:
            data = bytes(memory)
        self.on_picture(Picture(info.width, info.height, info.format, data, new, self._pictures))

    # Which pictures are new. The engine re-sends its last picture while it
    # is paused and after it reported the end of the stream, until a seek,
    # and before a video's first decoded picture (announced by
    # EVENT_STARTED) it shows a black still. The last decoded picture can
    # reach the host just after EVENT_END_OF_STREAM; it is new when its
    # bytes differ from the picture before. An audio-only file's stills are
    # re-sent unchanged: there a picture is new when it differs.
    def _is_new(self, shape, sender):
        differs = self._last is None or self._last != shape
        if self._audio_only:
            return self._pictures == 0 or differs
        if not self._started.is_set() or self._lib.vemora_is_paused(sender) == 1:
            return False
        if self._at_end:
            first, self._first_after_end = self._first_after_end, False
            return first and differs
        return True
