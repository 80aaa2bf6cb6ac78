/*
 * Produces expected audio for tests to compare the engine's output with. DecodeReferenceAudio runs
 * one track through FFmpeg's decoder, and Converter appends each decoded frame to a single
 * interleaved S16 buffer. Beside the samples it keeps a list of frames with their time, first
 * sample frame and length, which SampleAt uses to map a time to a position in the buffer.
 * FindSamples locates a run of samples by value, and Ffprobe collects a tool's printed fields as a
 * map.
 */
#include "support/ReferenceAudio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "demux/AvHandles.h"

namespace vemora::test {

namespace {

// Appends decoded frames to a ReferenceAudio as S16. The resampler is set up from the first frame,
// so the frames that follow must share its format, rate and channel layout.
class Converter {
public:
    bool Add(const AVFrame* frame, ReferenceAudio& out) {
        const int channels = frame->ch_layout.nb_channels;
        if (!resampler_) {
            SwrContext* made = nullptr;
            AVChannelLayout layout{};
            av_channel_layout_copy(&layout, &frame->ch_layout);
            // Input and output have the same layout and rate, so only the sample format changes
            // and no samples are held back for rate conversion.
            const int opened = swr_alloc_set_opts2(
                &made, &layout, AV_SAMPLE_FMT_S16, frame->sample_rate, &layout,
                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&layout);
            if (opened < 0 || made == nullptr || swr_init(made) < 0) {
                swr_free(&made);
                return false;
            }
            resampler_.reset(made);
            out.sampleRate = frame->sample_rate;
            out.channels = channels;
        }
        const size_t at = out.samples.size();
        out.samples.resize(at + static_cast<size_t>(frame->nb_samples) * channels);
        // Interleaved output needs one plane pointer. It is taken after the resize, which may move
        // the buffer.
        uint8_t* dest[1] = {reinterpret_cast<uint8_t*>(out.samples.data() + at)};
        const int n =
            swr_convert(resampler_.get(), dest, frame->nb_samples,
                        const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        // Trims to what was really written; a failed conversion restores the length from before
        // the call.
        out.samples.resize(at + static_cast<size_t>(n < 0 ? 0 : n) * channels);
        return n >= 0;
    }

private:
    ResamplerPtr resampler_;
};

}  // namespace

ReferenceAudio DecodeReferenceAudio(const std::string& path, int audioTrack) {
    ReferenceAudio out;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        return out;
    }
    FormatContextPtr input(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0) {
        return out;
    }
    AVStream* stream = nullptr;
    int seen = 0;
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        // seen advances on audio streams only, because && skips the increment for others. With
        // video, audio, audio and audioTrack 1, stream 2 is chosen.
        if (raw->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && seen++ == audioTrack) {
            stream = raw->streams[i];
            break;
        }
    }
    if (stream == nullptr) {
        return out;
    }
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (codec == nullptr || !decoder ||
        avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) {
        return out;
    }
    // The decoder needs the unit of the packet timestamps to correct a frame's time when it
    // discards leading samples.
    decoder->pkt_timebase = stream->time_base;
    decoder->thread_count = 1;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        return out;
    }
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    Converter converter;
    bool first = true;
    double clock = 0.0;  // where the next frame starts by the ones before
    auto drain = [&]() {
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            // A frame without a timestamp starts where the previous one ended: 1024 samples at
            // 48000 Hz from 0.0 put the clock at about 0.0213.
            const double pts =
                frame->pts != AV_NOPTS_VALUE ? frame->pts * av_q2d(stream->time_base) : clock;
            if (first && frame->pts != AV_NOPTS_VALUE) {
                out.startSeconds = pts;
            }
            first = false;
            // Counted in sample frames, not single values. out.channels is still 0 until the first
            // Add succeeds, hence the guard against dividing by zero.
            const size_t before = out.channels > 0 ? out.samples.size() / out.channels : 0;
            if (converter.Add(frame.get(), out) && out.channels > 0) {
                const size_t count = out.samples.size() / out.channels - before;
                if (count > 0) {
                    out.frames.push_back({pts, before, count});
                    clock = pts + static_cast<double>(count) / out.sampleRate;
                }
            }
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(raw, packet.get()) >= 0) {
        // Packets of other streams and those the decoder refuses are skipped. Draining after each
        // packet makes room for the next one.
        if (packet->stream_index == stream->index &&
            avcodec_send_packet(decoder.get(), packet.get()) >= 0) {
            drain();
        }
        av_packet_unref(packet.get());
    }
    // A null packet marks the end of the stream and makes the decoder release the frames it still
    // holds.
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
    return out;
}

// Gives the index of the sample frame nearest to t, taken from the first listed frame that ends
// after t. With pts 1.0, first 48000 and 48000 Hz, t = 1.01 gives 48000 + 480 = 48480. A time
// before that frame, as in a gap, gives its first sample; a time at or past the end of all frames
// gives -1 and leaves tie unset.
long long ReferenceAudio::SampleAt(double t, bool* tie) const {
    for (const Frame& f : frames) {
        const double end = f.pts + static_cast<double>(f.count) / sampleRate;
        if (end <= t) {
            continue;
        }
        const double exact = (t - f.pts) * sampleRate;
        long long offset = std::llround(exact);
        // Rounding near the end can step outside the frame: 1023.7 rounds to 1024, which is
        // brought back to 1023 when count is 1024.
        offset = std::max<long long>(0, std::min<long long>(offset, f.count - 1));
        if (tie != nullptr) {
            *tie = exact > 0.0 && std::abs(exact - std::floor(exact) - 0.5) < 1e-6;
        }
        return static_cast<long long>(f.first) + offset;
    }
    return -1;
}

long FindSamples(const std::vector<int16_t>& haystack, const int16_t* needle, size_t count,
                 int channels, long fromFrame, long toFrame, int tolerance) {
    if (channels <= 0) {
        return -1;
    }
    for (long f = fromFrame < 0 ? 0 : fromFrame; f <= toFrame; ++f) {
        const size_t at = static_cast<size_t>(f) * channels;
        // Later positions need even more samples, so the search can stop here. The result is an
        // index of single samples: a match at frame 10 of stereo audio returns 20.
        if (at + count > haystack.size()) {
            return -1;
        }
        bool same = true;
        for (size_t i = 0; i < count && same; ++i) {
            same = std::abs(haystack[at + i] - needle[i]) <= tolerance;
        }
        if (same) {
            return static_cast<long>(at);
        }
    }
    return -1;
}

std::map<std::string, std::string> Ffprobe(const std::string& args, const std::string& path) {
    std::map<std::string, std::string> fields;
    const std::string command = "ffprobe -v error " + args + " '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return fields;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        const size_t eq = text.find('=');
        // Splits at the first equals sign, so the value may contain more of them: "a=b=c" gives
        // key "a" and value "b=c". Lines without one, such as section headings, are dropped.
        if (eq != std::string::npos) {
            fields.emplace(text.substr(0, eq), text.substr(eq + 1));
        }
    }
    pclose(pipe);
    return fields;
}

}  // namespace vemora::test
