// The table of subtitle entries that the subtitle worker builds once from a
// stream, and the bisection by start time that finds where to go on after a
// seek (over table indices here, over byte offsets in the parsers' Seek).
//
// SubtitleTable owns its entries. It is filled on one thread while loading and
// only read afterwards; it takes no lock, so the owner must not read it from
// another thread while it is being filled.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "subtitle/SubtitleStream.h"

namespace vemora {

// Two probed starts closer than this to the target end the bisection at once.
inline constexpr int64_t kStartSearchWindowMs = 10000;
// The bisection settles for its best unit once lo and hi are this close.
inline constexpr uint64_t kStartSearchMinSpan = 5;

// Bisection by start time over units 0 to lastUnit. probe(unit, startMs)
// writes the start time of the entry found at unit and returns false when
// there is none, which ends the search without a result (std::nullopt).
// The result is the first probed unit that starts at most 10 s before t, or
// the latest-starting unit at or before t among those probed; unit 0 when t
// is 0 or precedes every entry.
template <typename Probe>
std::optional<uint64_t> FindStartIndex(uint64_t lastUnit, int32_t t, Probe&& probe) {
    if (t == 0) {
        return 0;
    }
    uint64_t lo = 0;
    uint64_t hi = lastUnit;
    uint32_t best = 0;  // compared unsigned, as the search always has
    uint64_t bestUnit = 0;
    for (;;) {
        const uint64_t mid = lo + (hi - lo) / 2;  // (lo + hi) / 2 without overflow
        int32_t s = 0;
        if (!probe(mid, s)) {
            return std::nullopt;
        }
        if (s > t) {
            hi = mid;
        } else {
            if (static_cast<uint32_t>(s) > best) {
                best = static_cast<uint32_t>(s);
                bestUnit = mid;
            }
            lo = mid;
        }
        if (s <= t && int64_t{t} - s < kStartSearchWindowMs) {
            return mid;
        }
        if (hi - lo < kStartSearchMinSpan) {  // lo never passes hi
            return bestUnit;
        }
    }
}

class SubtitleTable {
public:
    // Adds one entry: empty text is not stored; an entry that does not start
    // after the last one is put in start order, otherwise it is appended.
    void Add(SubtitleEntry entry);

    // The index of the entry to go on from after a seek to t milliseconds:
    // FindStartIndex over the table's indices. 0 for an empty table.
    size_t FindIndex(int32_t t) const;

    const std::vector<SubtitleEntry>& Entries() const { return entries_; }
    size_t Size() const { return entries_.size(); }
    bool Empty() const { return entries_.empty(); }
    const SubtitleEntry& operator[](size_t i) const { return entries_[i]; }

private:
    std::vector<SubtitleEntry> entries_;
};

// True for an entry the worker hands over once it is in the table: it has
// text, it does not end at 0 (such an entry keeps its place but is never
// shown) and its end does not lie before its start.
bool IsPresentable(const SubtitleEntry& entry);

// Pulls every entry out of an opened stream into table, calling GetNext until
// it reports the end. shouldStop is asked once per entry; when it returns
// true loading stops early. Returns the number of entries the table holds.
size_t LoadEntries(SubtitleStream& stream, SubtitleTable& table,
                   const std::function<bool()>& shouldStop = {});

}  // namespace vemora
