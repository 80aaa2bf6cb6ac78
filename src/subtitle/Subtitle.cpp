#include "subtitle/Subtitle.h"

#include <cmath>
#include <limits>

#include "base/Log.h"
#include "base/Text.h"
#include "platform/CodePage.h"
#include "present/SubtitleRender.h"

namespace vemora {

namespace {

OverlayPlacement OverlayPlacementOf(SubtitlePlacement placement) {
    switch (placement) {
        case SubtitlePlacement::Top:
            return OverlayPlacement::Top;
        case SubtitlePlacement::Middle:
            return OverlayPlacement::Middle;
        default:
            return OverlayPlacement::Bottom;
    }
}

}  // namespace

Subtitle::Subtitle(std::wstring path) : path(std::move(path)) {}

Subtitle::~Subtitle() {
    Stop();
}

void Subtitle::Configure(int32_t width, int32_t height, double startTime) {
    maxWidth = width;
    fontHeight = height;
    // NaN, infinities and negative or unknown start times give no offset.
    startTimeSec = (std::isfinite(startTime) && startTime > 0.0) ? startTime : 0.0;
}

uint32_t Subtitle::RequestSeek(int32_t targetMs) {
    seekTargetMs.store(targetMs, std::memory_order_relaxed);
    const uint32_t number = requestedSeek.load(std::memory_order_relaxed) + 1;
    requestedSeek.store(number, std::memory_order_release);
    // Publishes the target stored above to the worker's acquire exchange.
    seekPending.store(1, std::memory_order_release);
    Wake();
    return number;
}

uint32_t Subtitle::Run() {
    finished.store(false, std::memory_order_release);
    if (CreateStream() && !HandOverScript()) {
        LoadTable();
        nextIndex = 0;
        PresentEntries();
    }
    finished.store(true, std::memory_order_release);
    return 0;
}

bool Subtitle::CreateStream() {
    // A new Run starts from the file again.
    stream.reset();
    entries = SubtitleTable();
    format = DetectSubtitleFormat(path);
    stream = CreateSubtitleStream(format, path);
    if (!stream) {
        return false;
    }
    // A stop reaches the reads: a file of any size is left at once.
    stream->SetStopFlag(&stopRequested);
    stream->DetectEncoding();
    stream->Open();  // a file that cannot be opened simply gives no entries
    return true;
}

bool Subtitle::HandOverScript() {
    if (format != SubtitleFormatAss || sink == nullptr) {
        return false;
    }
    std::string script;
    if (!stream->ReadWholeText(script, kMaxStyledScriptBytes) || stopRequested.load() != 0) {
        return false;
    }
    if (sink->TakeStyledScript(script, startTimeSec)) {
        return true;
    }
    stream->Open();  // the entries are read after all: from the first one
    return false;
}

void Subtitle::LoadTable() {
    vemora::LoadEntries(*stream, entries, [this] { return stopRequested.load() != 0; });
}

void Subtitle::PresentEntries() {
    for (;;) {
        if (entries.Empty() || stopRequested.load() != 0) {
            return;
        }
        CarryOutSeek();
        if (nextIndex >= entries.Size()) {
            SettleSeek();
            Wait(kIdleWaitMs);
            continue;
        }
        if (!HasRoom()) {
            Wait(kRoomWaitMs);
            continue;
        }
        if (SkipEndedEntry()) {
            continue;
        }
        const SubtitleEntry entry = entries[nextIndex];
        ++nextIndex;
        // An entry that ends at 0 keeps its place in the table but is never shown.
        if (!IsPresentable(entry)) {
            continue;
        }
        HandOver(RenderItem(entry));
    }
}

void Subtitle::CarryOutSeek() {
    // Pairs with the release store in RequestSeek: clearing the flag first
    // means a seek that lands after this exchange is seen on the next pass.
    if (seekPending.exchange(0, std::memory_order_acquire) == 0) {
        return;
    }
    carriedSeek = requestedSeek.load(std::memory_order_acquire);
    const int32_t target = seekTargetMs.load(std::memory_order_relaxed);
    nextIndex = static_cast<uint32_t>(entries.FindIndex(target));
    // The index found may lie well before the target (up to 10 s): the
    // entries that ended by then are skipped rather than handed over, so that
    // the entry current at the target comes out first.
    seekFloorMs = target;
}

bool Subtitle::SkipEndedEntry() {
    if (seekFloorMs < 0) {
        return false;
    }
    const SubtitleEntry& entry = entries[nextIndex];
    if (entry.startMs > seekFloorMs) {
        SettleSeek();  // every entry current at the target is out
        return false;
    }
    if (int64_t{entry.endMs} <= seekFloorMs) {
        ++nextIndex;
        return true;
    }
    return false;
}

void Subtitle::SettleSeek() {
    seekFloorMs = -1;
    settledSeek.store(carriedSeek, std::memory_order_release);
}

bool Subtitle::HasRoom() {
    return sink == nullptr || sink->CanAcceptSubtitle();
}

SubtitleOverlayPtr Subtitle::RenderItem(const SubtitleEntry& entry) const {
    // Computed wide: the difference of two 32-bit times can exceed 32 bits.
    const int64_t durationMs = int64_t{entry.endMs} - entry.startMs;
    // An entry that ends before it starts has no display window; its
    // difference, taken as the unsigned display end, would keep it on screen
    // until the next item replaced it.
    if (durationMs < 0 || durationMs > std::numeric_limits<uint32_t>::max()) {
        return nullptr;
    }
    // Cut before it is converted and laid out: the work per item stays
    // bounded whatever the entry holds.
    const std::wstring text = Utf8ToWide(BoundedSubtitleText(entry.text));
    if (text.empty() || text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return nullptr;
    }

    SubtitleOverlayPtr item = MakeSubtitleOverlay();
    if (!item || !AllocateSubtitleRects(item.get(), 1)) {
        return nullptr;
    }
    item->pts = entry.startMs / 1000.0 + startTimeSec;
    item->seek = carriedSeek;
    item->sub.start_display_time = 0;
    item->sub.end_display_time = static_cast<uint32_t>(durationMs);
    item->placement = OverlayPlacementOf(entry.placement);

    const std::unique_ptr<DibSection> bitmap = RenderSubtitleText(
        text.data(), static_cast<int32_t>(text.size()), maxWidth, fontHeight, &stopRequested);
    // No bitmap (nothing drawable, or no font) or no memory for the rect:
    // an item without a drawn rect would only take a place in the list.
    if (!bitmap || !BitmapToSubtitleRect(*bitmap, item->sub.rects[0])) {
        return nullptr;
    }
    item->draw[0] = 1;

    Log(LogError, L"Subtilte  run ::  %u %u", static_cast<uint32_t>(entry.startMs),
        static_cast<uint32_t>(durationMs));
    return item;
}

void Subtitle::HandOver(SubtitleOverlayPtr item) {
    if (!item) {
        return;
    }

    // Made for the position before a seek that arrived while it was rendered.
    if (seekPending.load(std::memory_order_acquire) != 0) {
        return;
    }
    if (stopRequested.load() != 0) {
        return;  // the instance is closing
    }
    if (sink == nullptr) {
        return;
    }
    sink->OnSubtitle(item.release());
}

}  // namespace vemora
