/*
 * vemora_c.h - the host contract of the Vemora media playback engine as a
 * plain C interface (C99), for C hosts and for the foreign-function
 * interfaces of other languages (Python's ctypes, Rust, Go's cgo, ...).
 *
 * It is the interface of <vemora/vemora.h> function for function, in the
 * same libvemora.so: vemora_create and vemora_create_ex make an instance for
 * one local media file, the other functions are the IMediaFile calls with the
 * instance handle as their first argument, and vemora_destroy hands it back.
 * Instead of an IMediaFileSink object the host gives a callback and a
 * pointer of its own, which comes back as the last argument of every call.
 * Every rule of <vemora/vemora.h> holds here as it is written there: the
 * events and their threads, what may be called inside the callback, the
 * lifetime of every buffer, the results.
 *
 * Threads. An instance runs three threads of its own while a file is open: a
 * decode thread, a clock thread that ticks every 10 ms and delivers pictures,
 * and, when a subtitle file was found beside the media file, a subtitle
 * thread. The host calls the functions of one instance from one thread at a
 * time, except vemora_get_audio_data, which its audio thread may call
 * concurrently with the others. vemora_destroy must not run concurrently with
 * any other call on the same instance.
 *
 * File names. Paths are wchar_t strings (UTF-32 on Linux), and the engine
 * opens the file whose name is their UTF-8 form. A Linux file name need not
 * be UTF-8, though (a Latin-1 name from an old archive or a FAT stick,
 * "caf\xE9.mp4"): pass each byte of a name that is not part of well-formed
 * UTF-8 as the code point U+DC00 + byte (U+DC80 to U+DCFF, one per byte),
 * the convention of Python's os.fsdecode (exactly: bytes.decode("utf-8",
 * "surrogateescape")), and the engine turns it back into that byte for every
 * use of the file system: the media file, the folder it searches for the
 * subtitle file beside it (whose name may hold such bytes too) and the
 * subtitle file that command 108 (CommandSelectSubtitles of
 * <vemora/vemora.h>) names. Texts that the engine hands back keep what they
 * quote: a log text that names the path carries the same U+DC80 to U+DCFF
 * (show them as U+FFFD, or turn them back into bytes); a track's title,
 * which is UTF-8, has U+FFFD in their place.
 *
 * No function returns by an exception: a failure of the engine's own
 * (memory exhausted, say) gives the function's failure result (0, or null)
 * and one log line at level 1.
 *
 * This header compiles on its own as C99 or later and as C++; it includes
 * only <stddef.h>, <stdint.h> and <wchar.h>.
 */
#ifndef VEMORA_VEMORA_C_H
#define VEMORA_VEMORA_C_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

/* The same version as <vemora/vemora.h>. */
#define VEMORA_VERSION_MAJOR 0
#define VEMORA_VERSION_MINOR 1
#define VEMORA_VERSION_PATCH 0

#if defined(__GNUC__)
#define VEMORA_C_API __attribute__((visibility("default")))
#else
#define VEMORA_C_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One instance, bound for its whole life to one media file and one callback.
 * Opaque: only pointers to it exist. */
typedef struct vemora_instance vemora_instance;

/*
 * Event codes of the callback (the MediaFileEvent codes). A parameter
 * without a meaning for the code is 0.
 *   VEMORA_EVENT_VIDEO_FRAME  a picture is presented; clock thread. param1:
 *       const vemora_video_frame_info*, valid only while the callback runs.
 *       While paused or ended, the last picture again about every 500 ms;
 *       before a video's first decoded picture a 640 x 480 black picture on
 *       every tick; for an audio-only file of vemora_create_ex its cover or
 *       a 480 x 360 music-note picture.
 *   VEMORA_EVENT_END_OF_STREAM  the whole input was read and every queued
 *       picture and audio block was taken; decode thread; once, re-armed by
 *       a seek.
 *   VEMORA_EVENT_OPEN_FAILED  vemora_open could not open the input or
 *       refuses its streams; on the thread that called vemora_open, which
 *       then returns 0.
 *   VEMORA_EVENT_STARTED  once in the life of the instance: directly before
 *       the first decoded picture (clock thread), or for an audio-only file
 *       from the first vemora_get_audio_data that returns audio.
 *   VEMORA_EVENT_LOG  a log message; any thread. param1: 0 information,
 *       1 error; param2: the vemora_instance* whose work produced the
 *       message (its calls and its threads), as vemora_create returned it,
 *       or NULL for a message of no instance (or of an instance made with
 *       the C++ interface); param3: const wchar_t* zero-terminated text,
 *       valid only while the callback runs. Every message of the process
 *       goes to the live instance with the lowest address, whichever
 *       instance produced it: param2, not sender, says whose it is. A
 *       message that finds that instance's callback busy on another thread
 *       for more than about 200 ms is held and sent with the next one.
 */
enum vemora_event {
    VEMORA_EVENT_VIDEO_FRAME = 2049,
    VEMORA_EVENT_END_OF_STREAM = 2050,
    VEMORA_EVENT_OPEN_FAILED = 2053,
    VEMORA_EVENT_STARTED = 2054,
    VEMORA_EVENT_LOG = 2055
};

/* Pixel format codes of vemora_video_frame_info.format (the FrameFormat
 * codes). The engine delivers I420. */
enum vemora_frame_format {
    VEMORA_FRAME_FORMAT_OTHER = 0,
    VEMORA_FRAME_FORMAT_RGB24 = 1,
    VEMORA_FRAME_FORMAT_I420 = 2,
    VEMORA_FRAME_FORMAT_NV12 = 3,
    VEMORA_FRAME_FORMAT_I420_FULL_RANGE = 7
};

/* The numbered commands of vemora_command that every engine knows. The
 * engine's own numbers from 103 on are listed in <vemora/vemora.h>;
 * vemora_command passes any number through unchanged. */
enum vemora_command_number {
    VEMORA_COMMAND_FLUSH_AUDIO = 100, /* vemora_flush_audio() */
    VEMORA_COMMAND_GET_POS_EX = 101,  /* vemora_get_pos_ex((int64_t*)a, (int64_t*)c) */
    VEMORA_COMMAND_SET_POS_EX = 102   /* vemora_set_pos_ex(b << 32 | a), low 32 bits each */
};

/* The largest audio block: 20 ms of 48000 Hz stereo. */
#define VEMORA_AUDIO_BLOCK_MAX 3840

/*
 * The picture of VEMORA_EVENT_VIDEO_FRAME (the VideoFrameInfo record). data
 * points at one contiguous I420 block: the Y plane (width x height bytes),
 * then the U and the V planes ((width / 2) x (height / 2) bytes each); size
 * is width x height x 3 / 2. The record and the picture belong to the engine
 * and are valid only while the callback runs: copy what you keep. height is
 * the padded height: pictures wider than 16:9 are padded with black rows to
 * 16:9, pictures between 14:9 and 4:3 to 4:3.
 */
typedef struct vemora_video_frame_info {
    uint32_t format; /* enum vemora_frame_format; always VEMORA_FRAME_FORMAT_I420 */
    uint8_t* data;
    uint32_t size;
    int32_t width;
    int32_t height;
} vemora_video_frame_info;

/*
 * What vemora_get_media_info fills (the MediaInfo record): exactly 80 bytes,
 * zeroed before filling; the fields of a missing stream stay zero. The codec
 * names are FFmpeg's short decoder names, zero-padded; a name of 32
 * characters or more fills its field without a terminating zero.
 */
typedef struct vemora_media_info {
    uint32_t videoWidth;
    uint32_t videoHeight;
    char videoCodecName[32];
    char audioCodecName[32];
    int64_t fileSize; /* bytes, as FFmpeg's I/O layer reports it */
} vemora_media_info;

/*
 * The host's callback, in place of IMediaFileSink::Notify. sender is the
 * handle that vemora_create or vemora_create_ex returned, user_data the
 * pointer given with the callback. The rules of Notify hold: one instance
 * never calls it twice at the same time, but calls may nest on one thread (a
 * call made from inside it that logs produces a VEMORA_EVENT_LOG inside the
 * outer call). Inside it the host may call, on the notifying instance,
 * vemora_pause, vemora_resume, vemora_is_paused, vemora_is_open,
 * vemora_is_audio_only, vemora_get_pos and vemora_get_pos_ex; never
 * vemora_open or vemora_close, and it must not create or destroy any
 * instance. Those are refused inside any callback, on any instance, with one
 * log line at level 1: vemora_open returns 0, vemora_create and
 * vemora_create_ex return NULL, vemora_close does nothing, and
 * vemora_destroy does nothing (the handle stays valid: destroy it after the
 * callback has returned). For VEMORA_EVENT_VIDEO_FRAME the clock thread
 * waits for it: return promptly. An engine thread inside the callback is
 * never cancelled; a callback that does not return does not hold up
 * vemora_close or vemora_destroy beyond their bound of about 6 s (see
 * IMediaFile::Close and DestroyInstance in <vemora/vemora.h>).
 */
typedef void (*vemora_callback)(vemora_instance* sender, uint32_t code, uintptr_t param1,
                                uintptr_t param2, uintptr_t param3, uintptr_t param4,
                                void* user_data);

/*
 * The parameter block of vemora_create_ex. size is the number of bytes the
 * host filled in: at least sizeof(vemora_create_params). Of a longer block
 * only the fields above are read, so later versions can add fields at the
 * end.
 */
typedef struct vemora_create_params {
    uint32_t size;
    const wchar_t* path;      /* zero-terminated media file path (see File names); copied */
    vemora_callback callback; /* not null */
    void* user_data;          /* handed back to the callback, never touched */
} vemora_create_params;

/* Creates an instance for path (CreateInstance). callback null: no callback
 * is ever made. An audio-only file gets no pictures. The path is copied.
 * Returns null for a null path, and inside a callback. */
VEMORA_C_API vemora_instance* vemora_create(const wchar_t* path, vemora_callback callback,
                                            void* user_data);

/* Like vemora_create, but an audio-only file gets pictures: its cover
 * picture, or a built-in music-note picture (CreateInstanceEx). Returns null
 * for a null block, a size below sizeof(vemora_create_params), or a null
 * path or callback. */
VEMORA_C_API vemora_instance* vemora_create_ex(const vemora_create_params* params);

/* Closes (when open) and destroys an instance (DestroyInstance); null is
 * ignored. No callback of the instance runs after it has returned, unless
 * one was still running when the bound of about 6 s ran out (a callback
 * that does not return): then the engine keeps the instance and its handle
 * for the life of the process, and that callback may still be running.
 * Refused inside a callback: nothing is done and the handle stays valid. */
VEMORA_C_API void vemora_destroy(vemora_instance* instance);

/*
 * The IMediaFile calls. A null instance does nothing and returns 0.
 * Results: 1 for success or true, 0 for failure or false.
 */

/* Wires the engine's workers; done at creation. Any flag; returns 1. */
VEMORA_C_API int32_t vemora_init(vemora_instance* instance, uint32_t flag);

/* Opens the file and starts playback at once; 1 when playback has started.
 * A file whose extension is not a media extension returns 0 with no event.
 * A file that cannot be opened, or whose streams are outside the ranges the
 * engine handles, sends VEMORA_EVENT_OPEN_FAILED and returns 0; the
 * instance then reports open without running threads: call vemora_close or
 * destroy it. */
VEMORA_C_API int32_t vemora_open(vemora_instance* instance);

/* 1 after vemora_open (even a failed one) until vemora_close. */
VEMORA_C_API int32_t vemora_is_open(vemora_instance* instance);

/* Stops every thread of the instance and releases the input. Harmless on a
 * closed instance; vemora_open may follow. */
VEMORA_C_API void vemora_close(vemora_instance* instance);

/* Pauses: no new picture, no audio; the last picture again about every
 * 500 ms. Logs "FFMediaFile Pause". */
VEMORA_C_API void vemora_pause(vemora_instance* instance);
VEMORA_C_API int32_t vemora_is_paused(vemora_instance* instance);
/* Resumes where vemora_pause stopped; returns 1. After the end of the
 * stream only a seek plays again. */
VEMORA_C_API int32_t vemora_resume(vemora_instance* instance);

/* Position and duration in whole seconds, counted from the start of the
 * media. duration is the container's duration truncated to whole seconds,
 * minus one; -2 when unknown. Returns 0, writing nothing, for a null
 * pointer. */
VEMORA_C_API int32_t vemora_get_pos(vemora_instance* instance, int64_t* position,
                                    int64_t* duration);
/* Asks for a seek to the given second; queued pictures and audio are
 * dropped, and after the end of the stream a seek plays again. Returns 1. */
VEMORA_C_API int32_t vemora_set_pos(vemora_instance* instance, int64_t seconds);

/* 1 when the file has no real video (a cover picture or a single still). */
VEMORA_C_API int32_t vemora_is_audio_only(vemora_instance* instance);

/*
 * Pulls one 20 ms block of interleaved signed 16-bit PCM into dest, which
 * must hold at least one block: VEMORA_AUDIO_BLOCK_MAX (3840) bytes always
 * suffice. *size, *sample_rate and *channels only receive: the bytes
 * written and the block's format (8000, 16000, 32000, 44100 or 48000 Hz;
 * 1 or 2 channels); a block is (rate / 50) x channels x 2 bytes. Returns
 * the bytes written; 0 when no block is ready, while paused, for a file
 * without audio, and for a null dest or output pointer, and then the three
 * outputs are left as they were. Each block moves the audio clock that paces
 * the pictures: pull at the rate you play. May be called on the host's audio
 * thread concurrently with the other calls. The reserved arguments are
 * ignored.
 */
VEMORA_C_API uint32_t vemora_get_audio_data(vemora_instance* instance, uint8_t* dest,
                                            uint32_t* size, uint32_t* sample_rate,
                                            uint32_t* channels, uint32_t reserved1,
                                            uint32_t reserved2);

/* Probes the file without playing it and fills *info; works in every state.
 * Returns 1 when the file is acceptable; *audio_only_out (may be null)
 * receives 1 for an audio-only file. reserved is ignored. */
VEMORA_C_API int32_t vemora_get_media_info(vemora_instance* instance, uint32_t reserved,
                                           uint32_t* audio_only_out, vemora_media_info* info);

/* A numbered command (IMediaFile::Command), passed through unchanged: 1 for
 * a number the engine knows, else 0. Arguments that carry a pointer carry it
 * as a uintptr_t. */
VEMORA_C_API int32_t vemora_command(vemora_instance* instance, uint32_t command, uintptr_t a,
                                    uintptr_t b, uintptr_t c, uintptr_t d);

/* Drops every queued audio block; audio decoded afterwards is dropped too,
 * until the next vemora_get_audio_data. */
VEMORA_C_API void vemora_flush_audio(vemora_instance* instance);

/* Position and duration in milliseconds, counted as vemora_get_pos counts
 * them (a 0.5 s file reports a duration of 499). */
VEMORA_C_API int32_t vemora_get_pos_ex(vemora_instance* instance, int64_t* position,
                                       int64_t* duration);
/* Asks for a seek to the given millisecond, as vemora_set_pos does. */
VEMORA_C_API int32_t vemora_set_pos_ex(vemora_instance* instance, int64_t milliseconds);

#ifdef __cplusplus
}
#endif

#endif /* VEMORA_VEMORA_C_H */
