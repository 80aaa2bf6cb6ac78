/*
 * vemora.h - the whole host contract of the Vemora media playback engine.
 *
 * A host creates one instance per local media file with CreateInstance or
 * CreateInstanceEx, drives it through the IMediaFile interface and hands it
 * back to DestroyInstance. Everything the engine tells the host arrives
 * through IMediaFileSink::Notify: decoded pictures (I420), the end of the
 * stream, a refused file, the start of presentation and log messages.
 * Audio travels the other way: the host pulls 20 ms blocks of interleaved
 * signed 16-bit PCM with IMediaFile::GetAudioData, and those pulls drive the
 * audio/video synchronisation.
 *
 * Threads. An instance runs three threads of its own while a file is open:
 * a decode thread, a clock thread that ticks every 10 ms and delivers
 * pictures, and, when a subtitle file was found beside the media file, a
 * subtitle thread. The host calls IMediaFile from one thread at a time,
 * except GetAudioData, which its audio thread may call concurrently with the
 * other calls. DestroyInstance must not run concurrently with any other call
 * on the same instance.
 *
 * File names. Paths are wchar_t strings (UTF-32 on Linux), and the engine
 * opens the file whose name is their UTF-8 form. A Linux file name need not
 * be UTF-8, though (a Latin-1 name from an old archive or a FAT stick,
 * "caf\xE9.mp4"): pass each byte of a name that is not part of well-formed
 * UTF-8 as the code point U+DC00 + byte (U+DC80 to U+DCFF, one per byte),
 * the convention of Python's os.fsdecode, and the engine turns it back into
 * that byte for every use of the file system: the media file, the folder it
 * searches for the subtitle file beside it (whose name may hold such bytes
 * too) and the subtitle file of CommandSelectSubtitles. So decode the bytes
 * of argv or readdir as UTF-8 and give every byte of an ill-formed sequence
 * as U+DC00 + byte. Texts that the engine hands back keep what they quote:
 * an EventLog text that names the path carries the same U+DC80 to U+DCFF
 * (show them as U+FFFD, or turn them back into bytes); TrackInfo::title,
 * which is UTF-8, has U+FFFD in their place.
 *
 * Failures are results: no exception ever leaves the library. A call that
 * fails for a reason of the engine's own (memory exhausted, say) returns its
 * failure result (0, or null) and logs one line at level 1.
 *
 * This header compiles on its own as C++17 or later; it includes only the C
 * headers it needs. C hosts and other languages use <vemora/vemora_c.h>, the
 * same contract as a plain C interface in the same library.
 */
#ifndef VEMORA_VEMORA_H
#define VEMORA_VEMORA_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#define VEMORA_VERSION_MAJOR 0
#define VEMORA_VERSION_MINOR 1
#define VEMORA_VERSION_PATCH 0

class IMediaFile;

/*
 * Event codes of IMediaFileSink::Notify. A parameter without a meaning for
 * the code is 0.
 */
enum MediaFileEvent : uint32_t {
    /* A picture is presented. Clock thread. param1: const VideoFrameInfo*,
     * valid only while Notify runs; copy the picture before returning.
     * While the instance is paused or has ended, the last picture is sent
     * again about every 500 ms with the same geometry.
     * Still pictures: until a video file's first picture is decoded, a
     * 640 x 480 black picture is sent on every tick (about every 10 ms). An
     * instance from CreateInstanceEx gets, for an audio-only file, its cover
     * picture in the cover's own geometry or, while there is none, a
     * 480 x 360 music-note picture, sent again about every 500 ms. No
     * EventStarted comes before a built-in picture. */
    EventVideoFrame = 2049,
    /* The whole input was read and every queued picture and audio block
     * was taken. Decode thread. Sent once; a seek re-arms it. */
    EventEndOfStream = 2050,
    /* Open could not open the input, or its streams are outside the ranges
     * the engine handles. Sent on the thread that called Open, which then
     * returns 0. Directly before it, an EventLog at level 1 says why in
     * plain words ("Open refused PATH: REASON"), for the host to show. */
    EventOpenFailed = 2053,
    /* Presentation has started: sent once in the life of an instance,
     * directly before the first decoded picture's EventVideoFrame (clock
     * thread), or for an audio-only file from the first GetAudioData that
     * returns audio (on that caller's thread). */
    EventStarted = 2054,
    /* A log message. Any thread. param1: 0 information, 1 error;
     * param2: the IMediaFile* whose work produced the message (its own calls
     * and threads, and FFmpeg's messages from them), 0 for a process-wide
     * message; param3: const wchar_t* zero-terminated text, valid only while
     * Notify runs. Every message of the process goes to the live instance
     * with the lowest address, whichever instance produced it: compare
     * param2 with your instances to tell them apart. When that instance's
     * Notify is busy on another thread for more than about 200 ms, the
     * message is held (up to 64 of them) and sent, in order and before its
     * own, by the next message that reaches a host: a host stuck in Notify
     * holds up no thread that logs.
     * FFmpeg's own messages arrive here too, never on the process's stderr:
     * the first instance created sets FFmpeg's log callback for the whole
     * process (av_log_set_callback), so a host that uses FFmpeg itself gets
     * its messages here as well, or sets its own callback after creating
     * the first instance. Its warnings come at level 0 and its errors at
     * level 1, the text prefixed "FFmpeg: ", without the line break; less
     * severe messages are dropped. */
    EventLog = 2055,
};

/* Pixel format codes of VideoFrameInfo::format. The engine delivers I420. */
enum FrameFormat : uint32_t {
    FrameFormatOther = 0,
    FrameFormatRgb24 = 1,
    FrameFormatI420 = 2,
    FrameFormatNv12 = 3,
    FrameFormatI420FullRange = 7,
};

/*
 * The picture of an EventVideoFrame. data points at one contiguous I420
 * block: the Y plane (width x height bytes), then the U and the V planes
 * ((width / 2) x (height / 2) bytes each); size is width x height x 3 / 2.
 * The record and the picture belong to the engine and are valid only while
 * Notify runs. height is the padded height: pictures wider than 16:9 are
 * padded with black rows to 16:9, pictures between 14:9 and 4:3 to 4:3.
 */
struct VideoFrameInfo {
    uint32_t format; /* FrameFormat; always FrameFormatI420 */
    uint8_t* data;
    uint32_t size;
    int32_t width;
    int32_t height;
};

/*
 * What GetMediaInfo fills: exactly 80 bytes, zeroed before filling; the
 * fields of a missing stream stay zero. The codec names are FFmpeg's short
 * decoder names, zero-padded; a name of 32 characters or more fills its
 * field without a terminating zero.
 */
struct MediaInfo {
    uint32_t videoWidth;
    uint32_t videoHeight;
    char videoCodecName[32];
    char audioCodecName[32];
    int64_t fileSize; /* bytes, as FFmpeg's I/O layer reports it */
};
static_assert(sizeof(MediaInfo) == 80, "MediaInfo is 80 bytes");
static_assert(offsetof(MediaInfo, videoCodecName) == 8, "MediaInfo layout");
static_assert(offsetof(MediaInfo, audioCodecName) == 40, "MediaInfo layout");
static_assert(offsetof(MediaInfo, fileSize) == 72, "MediaInfo layout");

/*
 * Numbered commands beyond 100-102 (IMediaFile::Command). Each returns 1 (the
 * number is known) and gives its result through the pointer it takes. A call
 * with a null pointer, an unknown kind or flag, an index out of range or a
 * record whose size is too small changes nothing and logs one line at level 1
 * ("FFmpegMediaFile::Command N: REASON"). Records are plain structs whose
 * first field, size, the host sets to sizeof the record it knows; the engine
 * accepts any size at least as large as the record below and fills only the
 * fields of the record below.
 */
enum MediaFileCommand : uint32_t {
    /* a: VideoProperties*. Fills the record with the properties of the
     * file's picture. Works once Open succeeded (until Close). */
    CommandGetVideoProperties = 104,
    /* a: OpenFlag bits, for the following Open and GetMediaInfo calls (an
     * open file keeps the rules it was opened with). 0, the default, keeps
     * the standard rules. */
    CommandSetOpenFlags = 105,
    /* a: TrackList*. Lists the audio tracks, the embedded subtitle tracks
     * (text and bitmap alike) and the subtitle file in use, and which of
     * them play. Works once Open succeeded. */
    CommandGetTrackList = 106,
    /* a: audio track index (TrackInfo::index of an audio track). Switches
     * the audio track while playing, at the current position: the queued
     * audio is dropped and the new track's decoder takes over from there,
     * in the output format Open chose. The track already playing changes
     * nothing. Works once Open succeeded. */
    CommandSelectAudioTrack = 107,
    /* a: kind, b: value. Subtitles, at once and at the current position:
     * kind 0 off (b unused; the next picture carries none); 1 the embedded
     * subtitle track b (TrackInfo::index of a TrackKindSubtitle entry), text
     * or bitmap: a text track is drawn as text, a bitmap track (PGS, DVD,
     * DVB) shows its own pictures; 2 the subtitle file at b, a
     * const wchar_t* path (SRT, ASS/SSA or SMI, chosen by its extension as
     * for the file beside the media file; the path is copied); 3 back to the
     * automatic choice that Open made (the file beside the media file, else
     * the container's own track: a text track when there is one, else a
     * bitmap track). Works once Open succeeded. */
    CommandSelectSubtitles = 108,
    /* a: the host's audio output latency in ms (0 to 10000): how long after
     * GetAudioData returns a block its first sample is heard. The audio clock
     * counts each block as playing that much later, so a picture is presented
     * with the sound it belongs to, and the position reports what is heard.
     * 0 by default. Any time; takes effect with the next pull. */
    CommandSetAudioLatency = 109,
    /* a: int64_t*. Inside Notify for EventVideoFrame, on the notifying thread:
     * receives the presentation time in ms of the picture being delivered,
     * counted as GetPosEx counts (the container's start time subtracted); a
     * picture sent again while paused or ended gives its own time again.
     * Elsewhere, and for a built-in picture, it receives -1. */
    CommandGetPicturePts = 110,
    /* a: VersionInfo* with its size set. Any instance, open or not, any
     * thread (also inside Notify): the library's own version and the
     * versions of the FFmpeg libraries it runs on, as numbers and as one
     * line of text. */
    CommandGetVersion = 111,
};

/* TrackInfo::kind. */
enum TrackKind : uint32_t {
    TrackKindAudio = 1,
    TrackKindSubtitle = 2,     /* an embedded subtitle track, text or bitmap */
    TrackKindSubtitleFile = 3, /* the subtitle file in use (found or loaded) */
};

/* One track of a TrackList. Texts are UTF-8, zero-terminated, cut to fit. */
struct TrackInfo {
    uint32_t kind;     /* TrackKind */
    int32_t index;     /* number within its kind, for Commands 107 and 108
                          (audio 0..n-1, subtitle tracks 0..m-1); -1 for a file */
    char codec[32];    /* FFmpeg's codec name ("aac", "subrip"); it also tells
                          a bitmap subtitle track from a text one: bitmap
                          tracks have one of FFmpeg's bitmap subtitle codecs
                          ("hdmv_pgs_subtitle" for Blu-ray, "dvd_subtitle",
                          "dvb_subtitle", "xsub"), text tracks any other
                          ("subrip", "ass", "webvtt", "mov_text"); for a
                          file its format ("srt", "ass", "smi") */
    char language[16]; /* the container's language tag ("eng"), "" none */
    char title[128];   /* the container's title, "" none; a file's name */
    uint8_t isDefault; /* the container marks the track as default */
    uint8_t playing;   /* this track is heard (audio) or shown (subtitles),
                          from the moment Command 107 or 108 chose it */
    uint8_t reserved[2];
};

#define VEMORA_MAX_TRACKS 32

/* Command 106. Audio tracks first, in file order, then the embedded
 * subtitle tracks, text and bitmap together in file order (the order of
 * their streams), then the subtitle file in use. The indices are fixed from
 * Open to Close: subtitle track i is the i-th subtitle stream of the file
 * that is a text or a bitmap subtitle format FFmpeg knows (a stream of an
 * unknown subtitle codec is not listed and takes no index). */
struct TrackList {
    uint32_t size;  /* set by the host: sizeof(TrackList) */
    uint32_t count; /* entries filled in tracks */
    uint32_t total; /* tracks in all; above count when not all fit */
    TrackInfo tracks[VEMORA_MAX_TRACKS];
};

/* Command 111's record: the versions the running library reports. The
 * FFmpeg versions are those of the libraries loaded, in FFmpeg's
 * AV_VERSION_INT form (major << 16 | minor << 8 | micro). */
struct VersionInfo {
    uint32_t size; /* set by the host: sizeof(VersionInfo) */
    uint32_t major, minor, patch;
    uint32_t avformat, avcodec, avutil, swscale, swresample;
    /* "vemora 0.1.0 (libavformat 59.27.100, libavcodec 59.37.100, ...)",
     * UTF-8, zero-terminated. */
    char text[192];
};

/* Command 105 bits. */
enum OpenFlag : uint32_t {
    /* A file with audio and no picture stream at all (a plain WAV, FLAC or
     * MP3) plays as audio-only instead of being refused; an instance from
     * CreateInstanceEx shows the music-note picture for it. */
    OpenFlagAudioWithoutPicture = 1,
    /* These extensions are accepted beside the built-in list: .m4a .opus
     * .wav .flac .aac .mpg .mpeg .m2ts .mts .m4v .mka .oga .weba */
    OpenFlagMoreExtensions = 2,
};

/* VideoProperties::colorMatrix: the matrix the picture's YUV was made with,
 * as the file says (FFmpeg's colour space). */
enum VideoColorMatrix : uint32_t {
    ColorMatrixUnknown = 0,
    ColorMatrixBt601 = 1, /* BT.601 (BT.470 BG, SMPTE 170M) */
    ColorMatrixBt709 = 2,
    ColorMatrixBt2020 = 3, /* BT.2020, constant or non-constant luminance */
};

/* VideoProperties::colorRange. */
enum VideoColorRange : uint32_t {
    ColorRangeUnknown = 0,
    ColorRangeLimited = 1, /* "TV" range: Y 16-235, U and V 16-240 */
    ColorRangeFull = 2,    /* "PC" range: 0-255 (also FFmpeg's yuvj formats) */
};

/*
 * Command 104. The picture fields describe the video stream as decoded: the
 * delivered pictures are width x height (plus any padding rows, see
 * VideoFrameInfo) and are not rotated or stretched by the engine; the host
 * shows them at displayWidth x displayHeight, turned by rotation. An
 * audio-only file (no picture stream, or only a cover) has every picture
 * field 0 except sarNum/sarDen 1/1; durationMs and startMs are filled for
 * every file.
 */
struct VideoProperties {
    uint32_t size;         /* set by the host: sizeof(VideoProperties) */
    int32_t width;         /* decoded picture width, pixels */
    int32_t height;        /* decoded picture height, pixels */
    int32_t displayWidth;  /* width to show: width x SAR, then turned by rotation */
    int32_t displayHeight; /* height to show: height, then turned by rotation */
    int32_t rotation;      /* 0, 90, 180 or 270: degrees to turn the picture
                              clockwise to show it upright (the display matrix) */
    int32_t sarNum;        /* sample (pixel) aspect ratio, 1/1 when the file */
    int32_t sarDen;        /* gives none */
    uint32_t colorMatrix;  /* VideoColorMatrix */
    uint32_t colorRange;   /* VideoColorRange */
    double frameRate;      /* frames per second (30000/1001 = 29.97...), 0 unknown */
    int64_t durationMs;    /* the container's duration in ms, -1 unknown */
    int64_t startMs;       /* the container's start time in ms (0 when none) */
};
static_assert(sizeof(VideoProperties) == 64, "VideoProperties layout");
static_assert(sizeof(TrackInfo) == 188, "TrackInfo layout");
static_assert(sizeof(TrackList) == 12 + VEMORA_MAX_TRACKS * sizeof(TrackInfo), "TrackList layout");

/*
 * The host's sink. The engine calls only Notify, never deletes the sink and
 * ignores Notify's result. The sink must stay valid until DestroyInstance of
 * every instance that uses it has returned.
 *
 * One instance never calls Notify twice at the same time, but calls may be
 * nested on one thread: a call made from inside Notify that logs produces an
 * EventLog inside the outer Notify. EventLog itself is never nested: a
 * message logged on a thread while it is inside EventLog (a call made from
 * the handler that logs) is kept back and sent on that thread right after
 * the outer EventLog returns, and a message logged while those kept-back
 * messages are sent is dropped. So a handler that calls the engine, even one
 * that logs each time, never recurses.
 *
 * Inside Notify the host may call, on the notifying instance, the calls that
 * do not wait for the engine's threads: Pause, Resume, IsPaused, IsOpen,
 * IsAudioOnly, GetPos and GetPosEx, and the Commands 104, 109 and 110.
 * It must not call Open or Close, and must
 * not create or destroy any instance: those wait for threads (the notifying
 * thread may be one of them) or for the process-wide instance registry.
 * The engine refuses them there, on any instance and on any thread inside
 * a Notify: Open returns 0, Close does nothing, CreateInstance and
 * CreateInstanceEx return null, DestroyInstance does nothing (the instance
 * stays whole; destroy it after Notify has returned), Command 108 changes
 * nothing; each logs one line at level 1, "FFmpegMediaFile::CALL: called
 * from inside Notify; refused".
 *
 * For EventVideoFrame the clock thread waits for Notify: return promptly.
 * An engine thread inside Notify is never cancelled: the host's code runs
 * to its end (its catch and cleanup blocks included). A Notify that does not
 * return does not hold up Close or DestroyInstance beyond their bound (see
 * Close); the engine then keeps what that thread may still use, for the life
 * of the process. An exception thrown out of Notify ends there; it is
 * logged at level 1 and the engine goes on.
 */
class IMediaFileSink {
public:
    virtual ~IMediaFileSink() = default;
    virtual int32_t Notify(IMediaFile* sender, uint32_t code, uintptr_t param1, uintptr_t param2,
                           uintptr_t param3, uintptr_t param4) = 0;
};

/*
 * One instance, bound for its whole life to one media file and one sink.
 * Results: 1 for success or true, 0 for failure or false.
 */
class IMediaFile {
public:
    /* Use DestroyInstance, not delete. */
    virtual ~IMediaFile() = default;

    /* Wires the engine's workers to the instance; done at creation. Any flag
     * is accepted; a later call changes nothing. Returns 1. */
    virtual int32_t Init(uint32_t flag) = 0;

    /* Opens the file and starts playback at once. Returns 1 when playback
     * has started. A file whose extension is not a media extension returns
     * 0 with no event. A file that cannot be opened, or whose streams are
     * outside the ranges the engine handles (picture up to 4096 x 2160,
     * frame rate unknown or 5 to 250, at most 6 audio channels, a picture
     * stream present), sends EventOpenFailed and returns 0; the instance
     * then reports open without running threads: call Close or destroy it.
     * Calling Open on an open instance first closes it, then opens again.
     * Each Open plays from the start; a pause carries over (the instance
     * stays paused until Resume), EventStarted is never sent twice. */
    virtual int32_t Open() = 0;

    /* 1 after Open (even a failed one) until Close. */
    virtual int32_t IsOpen() = 0;

    /* Stops every thread of the instance and releases the input and its
     * buffers. Harmless on a closed instance. Open may be called again.
     * Bounded: a thread that does not end within 5 s is ended by force, and
     * one that still runs a second later (or one that is inside the host's
     * Notify, which is never ended) is given up on: a log line at level 1
     * says so, the instance keeps what that thread may use, and from then
     * on Open fails with EventOpenFailed. So Close returns within about
     * 6 s whatever the host's Notify does. */
    virtual void Close() = 0;

    /* Pauses playback: no new picture, no audio; the last picture is sent
     * again about every 500 ms. Logs "FFMediaFile Pause". */
    virtual void Pause() = 0;
    virtual int32_t IsPaused() = 0;
    /* Resumes where Pause stopped. Returns 1. It does not leave the end of
     * the stream: after EventEndOfStream only a seek plays again. */
    virtual int32_t Resume() = 0;

    /* Position and duration in whole seconds, both counted from the start of
     * the media (a container start time above 0 is subtracted from the
     * position). The position is never below 0 and, when the duration is
     * known, never above it. Returns 0, writing nothing, when a pointer is
     * null.
     * duration is the container's duration truncated to whole seconds, minus
     * one: a 3.4 s file reports 2, a 0.5 s file -1. -2 means the duration is
     * unknown: the container does not know it, or no input is open. */
    virtual int32_t GetPos(int64_t* position, int64_t* duration) = 0;
    /* Asks for a seek to the given second, counted like GetPos's position;
     * carried out on the decode thread. A target below 0 is taken as 0, one
     * beyond the duration (when it is known) as the duration. Queued
     * pictures and audio are dropped, and none from before the seek is
     * delivered once SetPos has returned. The position (GetPos and GetPosEx)
     * reads the target at once, until audio and pictures from beyond it move
     * it. A seek lands exactly (unless Command 103 asks for key frames): the
     * first picture sent is the one on screen at the target, also when the
     * target lies between two key frames (the pictures in between are
     * decoded, not shown), with the subtitle of that moment; the first audio
     * block starts at the target's sample. A seek to 0 shows the file's first
     * picture. While paused, the picture at the target is sent once (within
     * a fraction of a second) and then again as the paused picture; the
     * instance stays paused and hands out no audio until Resume. After the
     * end of the stream a seek plays again (and the end is reported again);
     * a second seek before the first has landed lands on the second target.
     * Returns 1. */
    virtual int32_t SetPos(int64_t seconds) = 0;

    /* 1 when the file has no real video: its picture stream is a cover
     * picture or a single still. Such a file is judged by its audio alone:
     * a cover of any size is accepted, and one larger than 1920 x 1080 is
     * delivered scaled down to fit (aspect kept, both sides even). */
    virtual int32_t IsAudioOnly() = 0;

    /* Pulls one 20 ms block of interleaved signed 16-bit PCM into dest.
     * dest must hold at least one 20 ms block of the current format: 3840
     * bytes always suffice. The host never passes a capacity: size,
     * sampleRate and channels are outputs only, and what they hold on entry
     * is not read. *size receives the bytes written, *sampleRate and
     * *channels the block's format (8000, 16000, 32000, 44100 or 48000 Hz;
     * 1 or 2 channels). A block is
     * (sampleRate / 50) x channels x 2 bytes. Returns the bytes written; 0
     * when no block is ready, while paused and for a file without audio, and
     * then *size, *sampleRate and *channels are left as they were. Less than
     * 20 ms left at the end of the audio is dropped. Each block moves the
     * audio clock that paces the pictures: pull at the rate you play. May be
     * called on the host's audio thread concurrently with the other calls.
     * The reserved arguments are ignored. */
    virtual uint32_t GetAudioData(uint8_t* dest, uint32_t* size, uint32_t* sampleRate,
                                  uint32_t* channels, uint32_t reserved1, uint32_t reserved2) = 0;

    /* Probes the file without playing it and fills *info. Works in every
     * state; on an open instance it leaves playback untouched. Returns 1
     * when the file is acceptable; *audioOnlyOut (may be null) receives 1
     * for an audio-only file. A file outside the ranges logs "invalid file"
     * and returns 0. reserved is ignored. */
    virtual int32_t GetMediaInfo(uint32_t reserved, uint32_t* audioOnlyOut, MediaInfo* info) = 0;

    /* Numbered commands. 100: FlushAudio(). 101: GetPosEx((int64_t*)a,
     * (int64_t*)c). 102: SetPosEx(ms) with ms = (low 32 bits of b) x 2^32 +
     * (low 32 bits of a). 103: how the following seeks land, a = 0 exactly
     * at the target (the default, see SetPos), a = 1 at the key frame at or
     * before the target, playing on from there (faster: nothing is decoded
     * unseen; for a host that seeks often, say while a slider is dragged);
     * returns 0 for another mode. d is not used, and the result of the
     * called operation is not passed on. 104 and up: see MediaFileCommand.
     * Returns 1 for a known command number, else 0. Command 108 stops and
     * starts the subtitle thread: not from inside Notify. */
    virtual int32_t Command(uint32_t command, uintptr_t a, uintptr_t b, uintptr_t c,
                            uintptr_t d) = 0;

    /* Drops every queued audio block; audio decoded afterwards is dropped
     * too, until the next GetAudioData. */
    virtual void FlushAudio() = 0;

    /* Position and duration in milliseconds, counted as GetPos counts them:
     * duration is the container's duration in whole milliseconds minus one
     * (a 0.5 s file reports 499); -2 when it is unknown (the container does
     * not know it, or no input is open). Returns 0, writing nothing, when a
     * pointer is null. */
    virtual int32_t GetPosEx(int64_t* position, int64_t* duration) = 0;
    /* Asks for a seek to the given millisecond, as SetPos does. Returns 1. */
    virtual int32_t SetPosEx(int64_t milliseconds) = 0;
};

/*
 * The parameter block of CreateInstanceEx. size is the number of bytes the
 * host filled in: at least sizeof(CreateParams); the engine copies exactly
 * that many bytes of a longer block.
 */
struct CreateParams {
    uint32_t size;
    const wchar_t* path; /* zero-terminated media file path (see File names) */
    IMediaFileSink* sink;
};

extern "C" {

/* Creates an instance for path, notifying sink (null: no notification is
 * ever sent). An audio-only file gets no pictures. The path is copied.
 * Returns null for a null path, and from inside Notify. */
__attribute__((visibility("default"))) IMediaFile* CreateInstance(const wchar_t* path,
                                                                  IMediaFileSink* sink);

/* Like CreateInstance, but an audio-only file gets pictures: its cover
 * picture, or a built-in music-note picture. Returns null for a null block,
 * a size below sizeof(CreateParams), or a null path or sink, and from inside
 * Notify. */
__attribute__((visibility("default"))) IMediaFile* CreateInstanceEx(const CreateParams* params);

/* Closes (when open) and destroys an instance; null is ignored. No Notify
 * of the instance runs after it has returned, with one exception: a Notify
 * that is still running when its bound (that of Close, about 6 s) has run
 * out. DestroyInstance then returns anyway and keeps the instance's memory
 * for the life of the process; that Notify may still be running on the sink.
 * A log delivery of another instance's thread in progress through this one
 * is waited for in the same bound. Refused from inside Notify (one line at
 * level 1; the instance stays whole). */
__attribute__((visibility("default"))) void DestroyInstance(IMediaFile* instance);
}

#endif /* VEMORA_VEMORA_H */
