// FindStartIndex over arbitrary tables of start times, and the entry table
// built from the same starts.
//
// Input: 4 bytes of target time, 1 byte of shape, then the start times (4
// bytes each). Shapes: 0 probes the table as it is; 1 makes the probe fail at
// one unit; 2 spreads the table over a huge unit range read from the first
// eight bytes of starts. The search must probe only units up to lastUnit,
// end within a bisection's worth of probes, and return unit 0 or a probed unit
// that starts at or before the target.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "FuzzSupport.h"
#include "subtitle/SubtitleTable.h"

namespace {

// 64 halvings of the unit range, with room to spare.
constexpr size_t kMaxProbes = 130;

enum Shape : uint8_t { kPlain = 0, kFailingProbe = 1, kHugeRange = 2, kShapeCount = 3 };

void CheckSearch(uint64_t lastUnit, int32_t t, const std::vector<int32_t>& starts, Shape shape,
                 uint64_t failAt) {
    std::map<uint64_t, int32_t> probed;
    bool failed = false;
    const auto result = vemora::FindStartIndex(lastUnit, t, [&](uint64_t unit, int32_t& s) {
        VEMORA_FUZZ_CHECK(unit <= lastUnit);
        VEMORA_FUZZ_CHECK(probed.size() < kMaxProbes);
        if (shape == kFailingProbe && unit == failAt) {
            failed = true;
            return false;
        }
        s = starts[unit % starts.size()];
        probed[unit] = s;
        return true;
    });
    if (!result) {
        VEMORA_FUZZ_CHECK(failed);
        return;
    }
    VEMORA_FUZZ_CHECK(*result <= lastUnit);
    if (*result != 0) {
        const auto at = probed.find(*result);
        VEMORA_FUZZ_CHECK(at != probed.end());
        VEMORA_FUZZ_CHECK(at->second <= t);
    }
}

void CheckTable(const std::vector<int32_t>& starts, int32_t t) {
    vemora::SubtitleTable table;
    for (size_t i = 0; i < starts.size(); ++i) {
        // Every third entry has no text and must not be stored.
        table.Add({i % 3 == 2 ? "" : "x", starts[i], starts[i]});
    }
    for (size_t i = 1; i < table.Size(); ++i) {
        VEMORA_FUZZ_CHECK(table[i - 1].startMs <= table[i].startMs);
    }
    const size_t index = table.FindIndex(t);
    VEMORA_FUZZ_CHECK(table.Empty() ? index == 0 : index < table.Size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHeader = sizeof(int32_t) + 1;
    if (size < kHeader) {
        return 0;
    }
    int32_t t = 0;
    std::memcpy(&t, data, sizeof(t));
    const auto shape = static_cast<Shape>(data[sizeof(t)] % kShapeCount);
    std::vector<int32_t> starts((size - kHeader) / sizeof(int32_t));
    if (!starts.empty()) {
        std::memcpy(starts.data(), data + kHeader, starts.size() * sizeof(int32_t));
    }
    CheckTable(starts, t);
    if (starts.empty()) {
        return 0;
    }

    uint64_t lastUnit = starts.size() - 1;
    if (shape == kHugeRange && starts.size() >= 2) {
        std::memcpy(&lastUnit, starts.data(), sizeof(lastUnit));
    }
    // The failing unit comes from the target time, so the fuzzer steers it.
    const uint64_t steer = static_cast<uint32_t>(t);
    const uint64_t failAt = lastUnit == UINT64_MAX ? steer : steer % (lastUnit + 1);
    CheckSearch(lastUnit, t, starts, shape, failAt);
    return 0;
}
