/*
 * Builds and tears down the rect array of an overlay item, with one teardown shared by release,
 * re-allocation and a failed allocation.
 */
#include "present/SubtitleOverlay.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace vemora {

namespace {

void FreeRects(AVSubtitle* sub) {
    if (sub->rects != nullptr) {
        for (unsigned i = 0; i < sub->num_rects; ++i) {
            AVSubtitleRect* rect = sub->rects[i];
            if (rect == nullptr) {
                continue;
            }
            for (uint8_t*& block : rect->data) {
                av_freep(&block);
            }
            av_freep(&rect->text);
            av_freep(&rect->ass);
            av_freep(&sub->rects[i]);
        }
    }
    // Nulling the pointer along with the count makes a repeated call harmless.
    av_freep(&sub->rects);
    sub->num_rects = 0;
}

}  // namespace

void ReleaseSubtitleOverlay(SubtitleOverlay* item) {
    if (item == nullptr) {
        return;
    }
    // AVSubtitle is a plain C struct, so delete alone would leak its blocks.
    FreeRects(&item->sub);
    delete item;
}

bool AllocateSubtitleRects(SubtitleOverlay* item, unsigned count) {
    if (item == nullptr) {
        return false;
    }
    FreeRects(&item->sub);
    if (count == 0) {
        return true;
    }
    auto** rects = static_cast<AVSubtitleRect**>(av_calloc(count, sizeof(AVSubtitleRect*)));
    if (rects == nullptr) {
        return false;
    }
    // Attached while still zeroed, so FreeRects can undo a partial fill: if rect 2 of 3 fails,
    // rects 0 and 1 are freed and the null entry is skipped.
    item->sub.rects = rects;
    item->sub.num_rects = count;
    for (unsigned i = 0; i < count; ++i) {
        rects[i] = static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
        if (rects[i] == nullptr) {
            FreeRects(&item->sub);
            return false;
        }
    }
    return true;
}

}  // namespace vemora
