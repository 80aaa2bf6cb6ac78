/* Nothing before the header: it must bring what it needs, as plain C. */
#include "vemora/vemora_c.h"

/* The version the build was configured with. */
#if VEMORA_VERSION_MAJOR != EXPECTED_MAJOR || VEMORA_VERSION_MINOR != EXPECTED_MINOR || \
    VEMORA_VERSION_PATCH != EXPECTED_PATCH
#error "vemora_c.h names another version than the project"
#endif

/* A compile-time check that needs no C11: a false condition gives an array of size -1, which the
   compiler rejects. */
typedef char media_info_is_80_bytes[sizeof(vemora_media_info) == 80 ? 1 : -1];
typedef char codes[VEMORA_EVENT_VIDEO_FRAME == 2049 && VEMORA_EVENT_LOG == 2055 ? 1 : -1];

static void on_event(vemora_instance* sender, uint32_t code, uintptr_t param1, uintptr_t param2,
                     uintptr_t param3, uintptr_t param4, void* user_data) {
    (void)sender, (void)param2, (void)param3, (void)param4;
    /* Only under this code is param1 read as a pointer to the frame's description, so the cast has
       to stay behind the test. */
    if (code == VEMORA_EVENT_VIDEO_FRAME) {
        const vemora_video_frame_info* frame = (const vemora_video_frame_info*)param1;
        *(uint32_t*)user_data += frame->size;
    }
}

int main(void) {
    uint32_t bytes = 0;
    /* &bytes comes back to on_event as user_data. It stays valid because the instance is destroyed
       before main returns. */
    vemora_create_params params = {sizeof params, L"clip.mp4", on_event, &bytes};
    vemora_instance* file = vemora_create_ex(&params);
    vemora_destroy(file);
    return 0;
}
