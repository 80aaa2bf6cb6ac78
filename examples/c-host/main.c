/*
 * c-host: a Vemora host in plain C99 on <vemora/vemora_c.h>. Opens a media
 * file, counts the pictures the engine pushes, pulls the audio on a thread
 * of its own as a sound card would, pauses, seeks to the middle, plays to
 * the end and closes.
 *
 *   c-host FILE
 *
 * Exit status: 0 played to the end, 1 usage or engine failure, 2 refused.
 */
#define _POSIX_C_SOURCE 200809L

#include <vemora/vemora_c.h>

#include <locale.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* What the callback and the audio thread share with main, under one lock:
 * the callback runs on the engine's threads. */
struct host {
    pthread_mutex_t lock;
    long pictures; /* from VEMORA_EVENT_STARTED on: before it, a video file
                    * shows a black stand-in while its first picture is
                    * decoded */
    int started, ended, failed, stop;
    long audio_ms;
    vemora_instance* media;
};

static void sleep_ms(long ms) {
    struct timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = (ms % 1000) * 1000000L;
    nanosleep(&t, NULL);
}

static long now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long)t.tv_sec * 1000 + t.tv_nsec / 1000000L;
}

/* Runs on the engine's threads: keep it short, copy what you need. */
static void on_event(vemora_instance* sender, uint32_t code, uintptr_t param1, uintptr_t param2,
                     uintptr_t param3, uintptr_t param4, void* user_data) {
    struct host* host = user_data;
    (void)sender, (void)param2, (void)param4;
    pthread_mutex_lock(&host->lock);
    switch (code) {
        case VEMORA_EVENT_STARTED:
            host->started = 1;
            break;
        case VEMORA_EVENT_VIDEO_FRAME: {
            /* The picture is valid only until the callback returns. */
            const vemora_video_frame_info* frame = (const vemora_video_frame_info*)param1;
            if (!host->started) {
                break;
            }
            if (host->pictures++ == 0) {
                printf("first picture: %dx%d I420, %u bytes\n", (int)frame->width,
                       (int)frame->height, (unsigned)frame->size);
            }
            break;
        }
        case VEMORA_EVENT_END_OF_STREAM:
            host->ended = 1;
            break;
        case VEMORA_EVENT_OPEN_FAILED:
            host->failed = 1;
            break;
        case VEMORA_EVENT_LOG:
            if (param1 == 1) { /* errors only; 0 is information */
                printf("engine: %ls\n", (const wchar_t*)param3);
            }
            break;
    }
    pthread_mutex_unlock(&host->lock);
}

/* The audio thread: one 20 ms block every 20 ms. Each block moves the clock
 * that paces the pictures. */
static void* pull_audio(void* arg) {
    struct host* host = arg;
    uint8_t block[VEMORA_AUDIO_BLOCK_MAX];
    for (;;) {
        uint32_t size, rate, channels;
        int stop;
        if (vemora_get_audio_data(host->media, block, &size, &rate, &channels, 0, 0) > 0) {
            /* a real host hands block (size bytes) to its sound device here */
            pthread_mutex_lock(&host->lock);
            host->audio_ms += 20;
            pthread_mutex_unlock(&host->lock);
        }
        pthread_mutex_lock(&host->lock);
        stop = host->stop;
        pthread_mutex_unlock(&host->lock);
        if (stop) {
            return NULL;
        }
        sleep_ms(20);
    }
}

/* Reads one of the shared fields under the lock. */
static long get(struct host* host, const long* field) {
    long value;
    pthread_mutex_lock(&host->lock);
    value = *field;
    pthread_mutex_unlock(&host->lock);
    return value;
}

static int get_flag(struct host* host, const int* flag) {
    int value;
    pthread_mutex_lock(&host->lock);
    value = *flag;
    pthread_mutex_unlock(&host->lock);
    return value;
}

int main(int argc, char** argv) {
    struct host host = {PTHREAD_MUTEX_INITIALIZER, 0, 0, 0, 0, 0, 0, NULL};
    vemora_create_params params;
    vemora_media_info info;
    pthread_t audio;
    wchar_t* path;
    size_t length;
    int64_t pos = 0, duration = 0, target;
    long limit, start, before;
    int ok, has_audio;

    if (argc != 2) {
        fprintf(stderr, "usage: c-host FILE\n");
        return 1;
    }
    setlocale(LC_ALL, ""); /* paths and log texts are wide strings */
    length = mbstowcs(NULL, argv[1], 0);
    if (length == (size_t)-1) {
        fprintf(stderr, "%s: not a valid file name in this locale\n", argv[1]);
        return 1;
    }
    path = calloc(length + 1, sizeof *path);
    if (path == NULL) {
        return 1;
    }
    mbstowcs(path, argv[1], length + 1);

    /* vemora_create_ex: an audio-only file gets pictures too (its cover, or a
     * music note). vemora_create(path, on_event, &host) would give it none. */
    params.size = sizeof params;
    params.path = path;
    params.callback = on_event;
    params.user_data = &host;
    host.media = vemora_create_ex(&params);
    free(path); /* the engine keeps a copy */
    if (host.media == NULL) {
        return 1;
    }
    if (!vemora_open(host.media)) {
        int failed = get_flag(&host, &host.failed);
        fprintf(stderr, "%s: %s\n", argv[1], failed ? "cannot be played" : "refused");
        vemora_destroy(host.media);
        return failed ? 1 : 2;
    }
    if (pthread_create(&audio, NULL, pull_audio, &host) != 0) {
        vemora_destroy(host.media);
        return 1;
    }

    vemora_get_media_info(host.media, 0, NULL, &info);
    vemora_get_pos_ex(host.media, &pos, &duration);
    for (start = now_ms(); get(&host, &host.pictures) == 0 && now_ms() - start < 5000;) {
        sleep_ms(10);
    }

    vemora_pause(host.media);
    sleep_ms(600); /* the last picture keeps coming, twice a second */
    printf("paused: %s\n", vemora_is_paused(host.media) ? "yes" : "no");
    vemora_resume(host.media);

    pthread_mutex_lock(&host.lock);
    host.ended = 0;
    pthread_mutex_unlock(&host.lock);
    target = duration > 0 ? duration / 2 : 0;
    before = get(&host, &host.pictures);
    vemora_set_pos_ex(host.media, target);
    /* The position once the first picture from the new place has come. */
    for (start = now_ms(); get(&host, &host.pictures) <= before + 1 && now_ms() - start < 5000;) {
        sleep_ms(10);
    }
    if (get(&host, &host.pictures) > before + 1) {
        int64_t landed = 0;
        vemora_get_pos_ex(host.media, &landed, &duration);
        printf("seek to %lld ms: playing at %lld ms\n", (long long)target, (long long)landed);
    }
    limit = 10000 + 2 * (duration > 0 ? (long)duration : 0);
    for (start = now_ms(); !get_flag(&host, &host.ended) && now_ms() - start < limit;) {
        sleep_ms(10);
    }
    vemora_get_pos_ex(host.media, &pos, &duration);

    pthread_mutex_lock(&host.lock);
    host.stop = 1;
    pthread_mutex_unlock(&host.lock);
    pthread_join(audio, NULL);
    vemora_close(host.media);
    vemora_destroy(host.media);

    has_audio = info.audioCodecName[0] != '\0';
    printf("pictures: %ld, audio: %ld ms, end at %lld of %lld ms\n", host.pictures, host.audio_ms,
           (long long)pos, (long long)duration);
    ok = host.ended && host.pictures > 0 && (!has_audio || host.audio_ms > 0);
    if (!ok) {
        fprintf(stderr, "%s: playback did not complete\n", argv[1]);
    }
    return ok ? 0 : 1;
}
