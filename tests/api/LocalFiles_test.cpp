// The engine plays local files and nothing else: a file that is really a
// playlist or a concat list naming network addresses opens no connection,
// in Open or in GetMediaInfo (which media scanners call on every file), and
// a URL handed over as the path is refused with its reason.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Paths.h"
#include "support/RecordingSink.h"
#include "vemora/vemora.h"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using test::RecordingSink;

// A loopback server that accepts every connection and never answers: a
// client that reached it would wait on it for ever.
class SilentServer {
public:
    // Binds to port 0, so the system picks a free port and getsockname reads it back. If any step
    // fails, the port stays 0 and no thread starts, which is why the tests assert Port() > 0
    // first.
    SilentServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Accept(); });
    }
    // The join comes before the close because Accept polls listener_ until it sees stop_. Closing
    // first could leave the thread polling a descriptor number that has been reused.
    ~SilentServer() {
        stop_.store(true);
        if (thread_.joinable()) {
            thread_.join();
        }
        ::close(listener_);
    }
    int Port() const { return port_; }
    int Connections() const { return connections_.load(); }

private:
    void Accept() {
        while (!stop_.load()) {
            pollfd wait{listener_, POLLIN, 0};
            // The 20 ms timeout lets the loop look at stop_ again when no client comes. A bare
            // accept would block and the destructor's join would never return.
            if (::poll(&wait, 1, 20) > 0) {
                const int client = ::accept(listener_, nullptr, nullptr);
                if (client >= 0) {
                    connections_.fetch_add(1);
                    held_.push_back(client);  // kept open, never answered
                }
            }
        }
        for (int client : held_) {
            ::close(client);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    // Touched by the accepting thread alone, so it needs no lock; the count that tests read from
    // outside is atomic.
    std::vector<int> held_;
    std::thread thread_;
};

struct DisguisedCase {
    // Becomes part of both the scratch directory and the generated test name, so keep it unique
    // and to letters, digits and underscores.
    const char* name;
    const char* text;  // %s: the server's address
};

class DisguisedInput : public ::testing::TestWithParam<DisguisedCase> {};

TEST_P(DisguisedInput, OpensNoConnection) {
    SilentServer server;
    ASSERT_GT(server.Port(), 0);
    const std::string address = "http://127.0.0.1:" + std::to_string(server.Port());
    std::string text = GetParam().text;
    for (size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s")) {
        text.replace(at, 2, address);
    }
    const std::string path =
        test::ScratchDir(std::string("disguised_") + GetParam().name) + "/clip.mp4";
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before the engine reads it.
    std::ofstream(path, std::ios::binary) << text;

    RecordingSink sink;
    IMediaFile* file = CreateInstance(test::Widen(path).c_str(), &sink);
    MediaInfo info{};
    EXPECT_EQ(file->GetMediaInfo(0, nullptr, &info), 0);
    EXPECT_EQ(file->Open(), 0);
    // The count covers both calls above: together they report exactly one failed open.
    EXPECT_EQ(sink.Count(EventOpenFailed), 1u);
    DestroyInstance(file);
    std::this_thread::sleep_for(100ms);  // a connection under way reaches the server
    // The refusals alone would not prove this, since an input could also fail after it had
    // connected.
    EXPECT_EQ(server.Connections(), 0);
}

const DisguisedCase kDisguised[] = {
    {"hls",
     "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\n%s/a.ts\n"
     "#EXTINF:10.0,\n%s/b.ts\n#EXT-X-ENDLIST\n"},
    {"hls_variants",
     "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\n%s/low.m3u8\n"
     "#EXT-X-STREAM-INF:BANDWIDTH=900000\n%s/high.m3u8\n"},
    {"concat", "ffconcat version 1.0\nfile '%s/a.mp4'\nfile '%s/b.mp4'\n"},
    {"dash",
     "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
     "mediaPresentationDuration=\"PT10S\" profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\">"
     "<BaseURL>%s/</BaseURL><Period><AdaptationSet mimeType=\"video/mp4\"><Representation "
     "id=\"1\" bandwidth=\"100000\" codecs=\"avc1.42c00d\"><BaseURL>v.mp4</BaseURL>"
     "</Representation></AdaptationSet></Period></MPD>\n"},
};

INSTANTIATE_TEST_SUITE_P(Inputs, DisguisedInput, ::testing::ValuesIn(kDisguised),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UrlPath, IsRefusedWithItsReason) {
    SilentServer server;
    ASSERT_GT(server.Port(), 0);
    const std::string port = std::to_string(server.Port());
    // The first two would reach the server if they were followed. The third names a missing file,
    // so it must be refused for being a URL and not for being absent.
    const std::string urls[] = {"http://127.0.0.1:" + port + "/clip.mp4",
                                "tcp://127.0.0.1:" + port + "/clip.mp4",
                                "file:///no/such/folder/clip.mp4"};
    for (const std::string& url : urls) {
        RecordingSink sink;
        IMediaFile* file = CreateInstance(test::Widen(url).c_str(), &sink);
        MediaInfo info{};
        EXPECT_EQ(file->GetMediaInfo(0, nullptr, &info), 0) << url;
        EXPECT_EQ(file->Open(), 0) << url;
        // The sink has gathered the messages of both calls, so the reason may come from either
        // one.
        bool said = false;
        for (const std::wstring& text : sink.LogTexts()) {
            said = said ||
                   text.find(L"URLs are not supported: play a local file") != std::wstring::npos;
        }
        EXPECT_TRUE(said) << url;
        DestroyInstance(file);
    }
    // One wait serves all the URLs, because the server outlives the loop and its count adds up
    // over them.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(server.Connections(), 0);
}

// A missing file says so in words, not as FFmpeg's error.
TEST(UrlPath, MissingLocalFileSaysWhy) {
    RecordingSink sink;
    // Nothing writes gone.mp4; only its directory is asked for.
    const std::string path = test::ScratchDir("missing_local") + "/gone.mp4";
    IMediaFile* file = CreateInstance(test::Widen(path).c_str(), &sink);
    EXPECT_EQ(file->Open(), 0);
    bool said = false;
    for (const std::wstring& text : sink.LogTexts()) {
        // The part in brackets is the system's text for ENOENT, so the expected wording depends on
        // the platform's C library.
        said = said || text.find(L"the file cannot be opened (No such file or directory)") !=
                           std::wstring::npos;
    }
    EXPECT_TRUE(said);
    DestroyInstance(file);
}

}  // namespace
}  // namespace vemora
