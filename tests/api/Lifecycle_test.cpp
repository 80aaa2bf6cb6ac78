#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/CFFmpegMediaFile.h"
#include "base/InstanceRegistry.h"
#include "base/Log.h"
#include "platform/Threads.h"
#include "support/RecordingSink.h"
#include "vemora/vemora.h"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using test::RecordingSink;

size_t RegistrySize() {
    InstanceRegistry& r = InstanceRegistry::Get();
    r.Lock().LockShared();
    size_t n = r.Size();
    r.Lock().Unlock();
    return n;
}

TEST(CreateInstanceEx, ArgumentRules) {
    RecordingSink sink;
    const wchar_t* path = L"clip.mp4";
    struct Case {
        const char* name;
        uint32_t size;
        const wchar_t* path;
        IMediaFileSink* sink;
        bool created;
    };
    const Case cases[] = {
        {"short size", 8, path, &sink, false},
        {"one byte short", sizeof(CreateParams) - 1, path, &sink, false},
        {"exact size", sizeof(CreateParams), path, &sink, true},
        {"longer block", 100, path, &sink, true},
        {"null path", sizeof(CreateParams), nullptr, &sink, false},
        {"null sink", sizeof(CreateParams), path, nullptr, false},
    };
    for (const Case& c : cases) {
        // A longer block is really longer: only its first bytes are read.
        alignas(CreateParams) unsigned char block[128];
        std::memset(block, 0xAB, sizeof(block));
        CreateParams params{c.size, c.path, c.sink};
        std::memcpy(block, &params, sizeof(params));
        IMediaFile* instance = CreateInstanceEx(reinterpret_cast<CreateParams*>(block));
        EXPECT_EQ(instance != nullptr, c.created) << c.name;
        if (instance != nullptr) {
            EXPECT_EQ(static_cast<CFFmpegMediaFile*>(instance)->PictureForAudioForTesting(), 1)
                << c.name;
        }
        DestroyInstance(instance);
    }
    EXPECT_EQ(CreateInstanceEx(nullptr), nullptr);
}

TEST(CreateInstance, NeverOpenedInstanceHasNoThreadAndLeavesTheRegistry) {
    size_t before = RegistrySize();
    uint32_t forced = platform::PlatformThread::ForcedTerminations();
    RecordingSink sink;
    IMediaFile* instance = CreateInstance(L"never-opened.mp4", &sink);
    ASSERT_NE(instance, nullptr);
    auto* file = static_cast<CFFmpegMediaFile*>(instance);
    EXPECT_EQ(file->PictureForAudioForTesting(), 0);
    EXPECT_EQ(RegistrySize(), before + 1);
    EXPECT_FALSE(file->SharedForTesting().videoModel->IsRunning());
    EXPECT_FALSE(file->SharedForTesting().demuxer->HasThread());
    EXPECT_EQ(instance->Init(12345), 1);
    EXPECT_EQ(instance->IsOpen(), 0);
    DestroyInstance(instance);
    DestroyInstance(nullptr);
    EXPECT_EQ(RegistrySize(), before);
    EXPECT_EQ(platform::PlatformThread::ForcedTerminations(), forced);
    EXPECT_EQ(sink.Events().size(), 0u);
}

struct Pair {
    RecordingSink sinkA, sinkB;
    IMediaFile* a = nullptr;
    IMediaFile* b = nullptr;
    // The lower-addressed instance and its sink, and the other one.
    IMediaFile* low() const { return a < b ? a : b; }
    IMediaFile* high() const { return a < b ? b : a; }
    RecordingSink& lowSink() { return a < b ? sinkA : sinkB; }
    RecordingSink& highSink() { return a < b ? sinkB : sinkA; }
};

TEST(Logging, LevelsReachTheLowestAddressedInstance) {
    Pair p;
    p.a = CreateInstance(L"a.mp4", &p.sinkA);
    p.b = CreateInstance(L"b.mp4", &p.sinkB);

    Log(LogInfo, L"FFMediaFile Pause");
    Log(LogError, L"error %d in %ls", 42, L"\u4e2d\u6587");
    Log(2, L"dropped level");
    Log(LogInfo, nullptr);
    Log(LogInfo, L"");
    Log(LogInfo, L"%ls", L"");

    auto events = p.lowSink().Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].sender, p.low());
    EXPECT_EQ(events[0].code, EventLog);
    EXPECT_EQ(events[0].param1, 0u);
    EXPECT_EQ(events[0].param2, 0u);
    EXPECT_EQ(events[0].param4, 0u);
    EXPECT_EQ(events[0].text, L"FFMediaFile Pause");
    EXPECT_EQ(events[1].param1, 1u);
    EXPECT_EQ(events[1].text, L"error 42 in \u4e2d\u6587");
    EXPECT_TRUE(p.highSink().Events().empty());

    IMediaFile* high = p.high();
    RecordingSink& highSink = p.highSink();
    DestroyInstance(p.low());
    Log(LogInfo, L"after");
    auto later = highSink.Events();
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].sender, high);
    EXPECT_EQ(later[0].text, L"after");
    DestroyInstance(high);
}

TEST(Logging, LongMessageIsCutAtTheBuffer) {
    RecordingSink sink;
    IMediaFile* instance = CreateInstance(L"long.mp4", &sink);
    std::wstring path(20000, L'x');
    Log(LogInfo, L"Demuxer::Init: Could not deduce input format from file extension: %ls",
        path.c_str());
    auto texts = sink.LogTexts();
    DestroyInstance(instance);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].size(), 10239u);
    EXPECT_EQ(texts[0].rfind(L"Demuxer::Init: Could not", 0), 0u);
}

// An instance made without a sink is listed like any other; a message that
// reaches it goes nowhere, and the process goes on. (Only a crash or a
// sanitizer report can show a message that went somewhere.)
TEST(Logging, NullSinkDropsMessagesWithoutCrashing) {
    const size_t before = RegistrySize();
    IMediaFile* instance = CreateInstance(L"quiet.mp4", nullptr);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(RegistrySize(), before + 1);
    Log(LogInfo, L"nobody hears this");
    DestroyInstance(instance);
    EXPECT_EQ(RegistrySize(), before);
}

// A host that logs again from inside EventLog (as one calling Pause there
// does) while another thread waits to create an instance: the nested
// delivery takes the shared side again and must not wait for the writer.
TEST(Logging, NestedLogInsideEventLogWithWaitingCreatorDoesNotDeadlock) {
    RecordingSink sink;
    IMediaFile* instance = CreateInstance(L"nested.mp4", &sink);
    std::atomic<bool> creatorStarted{false};
    std::atomic<IMediaFile*> created{nullptr};
    std::thread creator;
    std::atomic<int> depth{0};
    sink.onEvent = [&](const test::RecordedEvent& e) {
        if (e.code != EventLog || depth.fetch_add(1) != 0) {
            return;
        }
        creator = std::thread([&] {
            creatorStarted.store(true);
            RecordingSink* none = nullptr;
            created.store(CreateInstance(L"other.mp4", none));
        });
        while (!creatorStarted.load()) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(50ms);  // the creator now waits for the writer side
        Log(LogInfo, L"FFMediaFile Pause");
    };
    Log(LogInfo, L"outer");
    creator.join();
    auto texts = sink.LogTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], L"outer");
    EXPECT_EQ(texts[1], L"FFMediaFile Pause");
    sink.onEvent = nullptr;
    DestroyInstance(created.load());
    DestroyInstance(instance);
}

// Hosts that call the engine from their EventLog handler, and the calls log
// again: one that logs on every call (GetPosEx without an input), one that
// logs on the first only. EventLog is never nested: what the handler's calls
// log arrives once the outer notification has returned, and what they log
// while that arrives is dropped, so the chain ends.
TEST(Logging, LogFromInsideEventLogArrivesAfterItAndNeverRecurses) {
    struct Case {
        const char* name;
        bool onlyFirst;  // the handler calls the engine from the first EventLog only
        std::vector<std::wstring> texts;
    };
    const std::wstring duration = L"Demuxer::GetDuration error: av->context is null";
    const Case cases[] = {
        {"calls from every EventLog", false, {L"outer", duration}},
        {"calls from the first EventLog", true, {L"outer", duration}},
    };
    for (const Case& c : cases) {
        RecordingSink sink;
        IMediaFile* instance = CreateInstance(L"no-input.mp4", &sink);
        std::atomic<int> depth{0};
        std::atomic<int> deepest{0};
        std::atomic<int> calls{0};
        sink.onEvent = [&](const test::RecordedEvent& e) {
            if (e.code != EventLog) {
                return;
            }
            const int d = depth.fetch_add(1) + 1;
            deepest.store(std::max(deepest.load(), d));
            if (!c.onlyFirst || calls.load() == 0) {
                calls.fetch_add(1);
                int64_t position = 0;
                int64_t length = 0;
                instance->GetPosEx(&position, &length);  // logs: no input
            }
            depth.fetch_sub(1);
        };
        Log(LogInfo, L"outer");
        sink.onEvent = nullptr;
        EXPECT_EQ(sink.LogTexts(), c.texts) << c.name;
        EXPECT_EQ(deepest.load(), 1) << c.name << ": an EventLog arrived inside another";
        DestroyInstance(instance);
    }
}

// Creating an instance while another thread delivers a log message does not
// wait for the host's EventLog: the delivery holds no registry lock while the
// host runs. The new instance is there, and gone again, before the delivery
// ends.
TEST(Logging, CreationDoesNotWaitForADeliveryInProgress) {
    RecordingSink sink;
    IMediaFile* instance = CreateInstance(L"slow.mp4", &sink);
    std::atomic<bool> inNotify{false}, release{false}, deliveryDone{false};
    sink.onEvent = [&](const test::RecordedEvent&) {
        inNotify.store(true);
        while (!release.load()) {
            std::this_thread::sleep_for(1ms);
        }
    };
    std::thread logger([&] {
        Log(LogInfo, L"slow delivery");
        deliveryDone.store(true);
    });
    while (!inNotify.load()) {
        std::this_thread::yield();
    }
    IMediaFile* other = CreateInstance(L"other.mp4", nullptr);
    EXPECT_NE(other, nullptr);
    DestroyInstance(other);
    EXPECT_FALSE(deliveryDone.load());
    release.store(true);
    logger.join();
    sink.onEvent = nullptr;
    EXPECT_EQ(sink.LogTexts(), std::vector<std::wstring>{L"slow delivery"});
    DestroyInstance(instance);
}

}  // namespace
}  // namespace vemora
