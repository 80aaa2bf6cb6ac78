// The external-subtitle worker: loads every entry of the subtitle file found
// beside the media file, renders them ahead of time and hands them to the
// instance through its SubtitleInterface.
//
// Run, on the worker's own thread: picks the parser by the file's extension;
// a styled script (ASS, SSA) goes whole, as UTF-8, to a receiver that draws
// it itself (TakeStyledScript), and the worker ends. Otherwise it reads the
// whole file into the entry table, then renders one item per entry
// (a SubtitleOverlay with one bitmap rect) and hands it over with OnSubtitle
// while CanAcceptSubtitle says the instance has room. It waits 50 ms while
// the instance is full and 100 ms once every entry has gone out; a seek or
// Stop wakes it early. It ends when stopRequested is set, or at once after
// loading when the file gave no entries.
//
// Bounded work whatever the file holds: Stop is seen while the file is read
// (the reader then behaves as at the end of the file) and between the lines
// an item is laid out and drawn in; lines and entries are kept only up to the
// reader's bounds (SubtitleStream.h), and an entry's text is cut to
// kMaxSubtitleTextChars characters and kMaxSubtitleTextLines lines
// (base/Text.h) before it is laid out.
//
// Threads and ownership:
//   - The worker thread alone touches the stream, the table and the next
//     index. It owns every item it makes until OnSubtitle takes it.
//   - SetSink and Configure are called by the host thread before Start (inside
//     the instance's Open); Start publishes them to the worker thread.
//   - RequestSeek may be called from any thread while the worker runs (the
//     instance's SetPos and SetPosEx). The target is handed over through an
//     atomic flag, see RequestSeek.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/Thread.h"
#include "present/SubtitleOverlay.h"
#include "subtitle/SubtitleFormat.h"
#include "subtitle/SubtitleInterface.h"
#include "subtitle/SubtitleStream.h"
#include "subtitle/SubtitleTable.h"

namespace vemora {

class Subtitle : public Thread {
public:
    // Wait while the instance holds as many items as it takes.
    static constexpr uint32_t kRoomWaitMs = 50;
    // Wait once every entry has been handed over.
    static constexpr uint32_t kIdleWaitMs = 100;
    // The most of a styled script handed over whole (a script with embedded
    // fonts is the largest kind).
    static constexpr size_t kMaxStyledScriptBytes = 32 * 1024 * 1024;

    // Stores the subtitle file's path; touches no file.
    explicit Subtitle(std::wstring path);
    // Stops the thread first, then releases the stream and the table.
    ~Subtitle() override;

    // The receiver of the items; not owned. Before Start. Without one, items
    // are made and discarded.
    void SetSink(SubtitleInterface* receiver) { sink = receiver; }

    // Before Start. maxWidth: the picture width the text is wrapped to.
    // fontHeight: the renderer's font height (0 lets the renderer choose).
    // startTimeSec: the container's start time. Entry times count from the
    // start of the media while pictures carry stream times, so every item's
    // time is its entry's start plus this; a start time that is not a
    // positive number counts as 0, as it does for the instance's clock.
    void Configure(int32_t maxWidth, int32_t fontHeight, double startTimeSec);

    // Moves the next item to the entry found for targetMs milliseconds from
    // the start of the media (0: the first entry). Any thread. An item being
    // rendered meanwhile is dropped. Two seeks before the worker looks: the
    // later target wins. The instance's SetPos passes the low 32 bits of its
    // seconds times 1000, SetPosEx the low 32 bits of its milliseconds. A seek
    // is also honoured when it comes before Start or while the file loads.
    // Returns the seek's number (from 1, growing); items made after it carry
    // it (SubtitleOverlay::seek).
    uint32_t RequestSeek(int32_t targetMs);

    // True once the worker has handed over every entry that is current at the
    // target of the last seek (or found none to hand over): the first picture
    // after a seek can carry the subtitle of its time. True before any seek.
    // Any thread.
    bool SeekSettled() const {
        return settledSeek.load(std::memory_order_acquire) ==
               requestedSeek.load(std::memory_order_acquire);
    }

    const std::wstring& Path() const { return path; }

    // True once Run has returned, on its own or after a stop; false again when
    // a new Run begins. Any thread.
    bool HasFinished() const { return finished.load(std::memory_order_acquire); }

protected:
    uint32_t Run() override;

private:
    bool CreateStream();
    // A styled script goes whole to a receiver that draws it itself (true),
    // and then no item is made.
    bool HandOverScript();
    void LoadTable();
    void PresentEntries();
    // Clears a pending seek and moves nextIndex to its entry; nothing if none.
    void CarryOutSeek();
    // After a seek: true when the entry at nextIndex ended at or before the
    // seek's target (it is skipped); marks the seek settled once the entries
    // current at the target are out.
    bool SkipEndedEntry();
    void SettleSeek();
    bool HasRoom();
    // The item for one entry: rendered text in rect 0, timed from the entry.
    // Null when the entry gives nothing to show.
    SubtitleOverlayPtr RenderItem(const SubtitleEntry& entry) const;
    void HandOver(SubtitleOverlayPtr item);

    SubtitleFormat format = SubtitleFormatNone;
    const std::wstring path;
    std::unique_ptr<SubtitleStream> stream;
    // The seek hand-over: the requester stores seekTargetMs, then sets
    // seekPending with release; the worker clears seekPending with an
    // acquire exchange before it loads seekTargetMs, so it sees that target
    // or a later one, and a seek that arrives meanwhile is seen on the next
    // pass instead of lost.
    std::atomic<uint8_t> seekPending{0};
    std::atomic<int32_t> seekTargetMs{0};
    // Seeks are numbered by the requester (one host thread at a time):
    // requestedSeek is stored after seekTargetMs and before seekPending
    // (release), and the worker reads it before seekTargetMs (acquire), so a
    // number it reads never belongs to an older target than the one it
    // carries out. settledSeek: the number of the last seek the worker
    // settled. seekFloorMs (worker only): the target of the seek being
    // settled, -1 none.
    std::atomic<uint32_t> requestedSeek{0};
    std::atomic<uint32_t> settledSeek{0};
    uint32_t carriedSeek = 0;
    int64_t seekFloorMs = -1;
    SubtitleInterface* sink = nullptr;
    int32_t fontHeight = 0;
    int32_t maxWidth = 0;
    double startTimeSec = 0.0;
    SubtitleTable entries;
    uint32_t nextIndex = 0;

    std::atomic<bool> finished{false};
};

}  // namespace vemora
