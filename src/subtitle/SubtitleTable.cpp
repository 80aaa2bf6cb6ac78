#include "subtitle/SubtitleTable.h"

#include <algorithm>
#include <limits>

namespace vemora {

void SubtitleTable::Add(SubtitleEntry entry) {
    if (entry.text.empty()) {
        return;
    }
    if (entries_.empty() || entries_.back().startMs < entry.startMs) {
        entries_.push_back(std::move(entry));
        return;
    }
    // The table is always in start order, so appending and sorting comes down
    // to inserting after the last entry that does not start later.
    auto at =
        std::upper_bound(entries_.begin(), entries_.end(), entry.startMs,
                         [](int32_t start, const SubtitleEntry& e) { return start < e.startMs; });
    entries_.insert(at, std::move(entry));
}

size_t SubtitleTable::FindIndex(int32_t t) const {
    if (entries_.empty()) {
        return 0;
    }
    const auto found = FindStartIndex(entries_.size() - 1, t, [this](uint64_t unit, int32_t& s) {
        s = entries_[unit].startMs;
        return true;
    });
    return static_cast<size_t>(found.value_or(0));
}

bool IsPresentable(const SubtitleEntry& entry) {
    const int64_t durationMs = int64_t{entry.endMs} - entry.startMs;
    return !entry.text.empty() && entry.endMs != 0 && durationMs >= 0 &&
           durationMs <= std::numeric_limits<uint32_t>::max();
}

size_t LoadEntries(SubtitleStream& stream, SubtitleTable& table,
                   const std::function<bool()>& shouldStop) {
    for (;;) {
        if (shouldStop && shouldStop()) {
            break;
        }
        SubtitleEntry entry;
        bool atEnd = false;
        bool got = stream.GetNext(entry, atEnd);
        while (!got && !atEnd) {
            // A file of nothing but units that give nothing is as long as
            // the file: the stop is looked at here too.
            if (shouldStop && shouldStop()) {
                break;
            }
            got = stream.GetNext(entry, atEnd);  // a unit that gave nothing: try the next
        }
        if (!got) {
            break;
        }
        table.Add(std::move(entry));
    }
    return table.Size();
}

}  // namespace vemora
