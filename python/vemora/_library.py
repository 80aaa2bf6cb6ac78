"""The C interface of libvemora (vemora_c.h), declared for ctypes.

Nothing here is compiled: the functions are looked up in the shared library
at run time. load() finds the library, in this order:

1. the path given to it;
2. the path in the environment variable VEMORA_LIBRARY (a build tree's
   src/libvemora.so.0, for example);
3. libvemora.so.0 through the dynamic linker, which searches LD_LIBRARY_PATH
   and then the system folders (the library of the libvemora0 package).
"""

import ctypes
import os
import threading

SONAME = "libvemora.so.0"

# uintptr_t is as wide as size_t on every platform the engine builds for.
uintptr_t = ctypes.c_size_t

# void (*)(vemora_instance*, uint32_t, uintptr_t x 4, void*)
CALLBACK = ctypes.CFUNCTYPE(
    None,
    ctypes.c_void_p,
    ctypes.c_uint32,
    uintptr_t,
    uintptr_t,
    uintptr_t,
    uintptr_t,
    ctypes.c_void_p,
)


class VideoFrameInfo(ctypes.Structure):
    """vemora_video_frame_info: the picture record of EVENT_VIDEO_FRAME."""

    _fields_ = [
        ("format", ctypes.c_uint32),
        ("data", ctypes.c_void_p),
        ("size", ctypes.c_uint32),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
    ]


class MediaInfoRecord(ctypes.Structure):
    """vemora_media_info: what vemora_get_media_info fills (80 bytes)."""

    _fields_ = [
        ("videoWidth", ctypes.c_uint32),
        ("videoHeight", ctypes.c_uint32),
        ("videoCodecName", ctypes.c_char * 32),
        ("audioCodecName", ctypes.c_char * 32),
        ("fileSize", ctypes.c_int64),
    ]


class VersionInfo(ctypes.Structure):
    """VersionInfo: what command 111 (COMMAND_GET_VERSION) fills."""

    _fields_ = [
        ("size", ctypes.c_uint32),
        ("major", ctypes.c_uint32),
        ("minor", ctypes.c_uint32),
        ("patch", ctypes.c_uint32),
        ("avformat", ctypes.c_uint32),
        ("avcodec", ctypes.c_uint32),
        ("avutil", ctypes.c_uint32),
        ("swscale", ctypes.c_uint32),
        ("swresample", ctypes.c_uint32),
        ("text", ctypes.c_char * 192),
    ]


class CreateParams(ctypes.Structure):
    """vemora_create_params: the parameter block of vemora_create_ex."""

    _fields_ = [
        ("size", ctypes.c_uint32),
        ("path", ctypes.c_wchar_p),
        ("callback", CALLBACK),
        ("user_data", ctypes.c_void_p),
    ]


assert ctypes.sizeof(MediaInfoRecord) == 80

_handle = ctypes.c_void_p
_i64p = ctypes.POINTER(ctypes.c_int64)
_u32p = ctypes.POINTER(ctypes.c_uint32)

# name: (result, argument types)
_FUNCTIONS = {
    "vemora_create": (_handle, [ctypes.c_wchar_p, CALLBACK, ctypes.c_void_p]),
    "vemora_create_ex": (_handle, [ctypes.POINTER(CreateParams)]),
    "vemora_destroy": (None, [_handle]),
    "vemora_init": (ctypes.c_int32, [_handle, ctypes.c_uint32]),
    "vemora_open": (ctypes.c_int32, [_handle]),
    "vemora_is_open": (ctypes.c_int32, [_handle]),
    "vemora_close": (None, [_handle]),
    "vemora_pause": (None, [_handle]),
    "vemora_is_paused": (ctypes.c_int32, [_handle]),
    "vemora_resume": (ctypes.c_int32, [_handle]),
    "vemora_get_pos": (ctypes.c_int32, [_handle, _i64p, _i64p]),
    "vemora_set_pos": (ctypes.c_int32, [_handle, ctypes.c_int64]),
    "vemora_is_audio_only": (ctypes.c_int32, [_handle]),
    "vemora_get_audio_data": (
        ctypes.c_uint32,
        [_handle, ctypes.c_void_p, _u32p, _u32p, _u32p, ctypes.c_uint32, ctypes.c_uint32],
    ),
    "vemora_get_media_info": (
        ctypes.c_int32,
        [_handle, ctypes.c_uint32, _u32p, ctypes.POINTER(MediaInfoRecord)],
    ),
    "vemora_command": (
        ctypes.c_int32,
        [_handle, ctypes.c_uint32, uintptr_t, uintptr_t, uintptr_t, uintptr_t],
    ),
    "vemora_flush_audio": (None, [_handle]),
    "vemora_get_pos_ex": (ctypes.c_int32, [_handle, _i64p, _i64p]),
    "vemora_set_pos_ex": (ctypes.c_int32, [_handle, ctypes.c_int64]),
}

_loaded = {}
_lock = threading.Lock()


def load(path=None):
    """The library (a ctypes.CDLL with every C function declared).

    Loaded once per path; raises OSError when it cannot be found or is not a
    Vemora library.
    """
    if path is None:
        path = os.environ.get("VEMORA_LIBRARY") or SONAME
    path = os.fspath(path)
    with _lock:
        library = _loaded.get(path)
        if library is not None:
            return library
        # CDLL releases the GIL around every call, so the engine's threads
        # can run the Python callback while a call waits for them.
        library = ctypes.CDLL(path)
        for name, (result, arguments) in _FUNCTIONS.items():
            try:
                function = getattr(library, name)
            except AttributeError:
                raise OSError(f"{path}: not a Vemora library with the C interface (no {name})")
            function.restype = result
            function.argtypes = arguments
        _loaded[path] = library
        return library
