/*
 * Produces the expected pictures and times for a clip with FFmpeg alone. DecodeReferenceFrames
 * feeds the best video stream to a decoder, and Collector brings each picture to limited-range YUV
 * 4:2:0, packs it without padding and stores its checksum and time. Tests can then look up a
 * picture by time with FrameShownAt or by checksum with FindFrame. The container start time and
 * the subtitle times are read from the demuxer without decoding subtitles. Files that cannot be
 * opened give empty lists or 0.0, not an error.
 */
#include "support/ReferenceDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "demux/AvHandles.h"
#include "support/RecordingSink.h"

namespace vemora::test {

namespace {

// Turns decoded frames into ReferenceFrames. The scaler and its target picture are made for the
// first frame that needs conversion and then reused, so such frames must keep one size, format and
// range.
class Collector {
public:
    Collector(AVStream* stream, bool keepPictures)
        : timeBase_(stream->time_base), keepPictures_(keepPictures) {}

    bool Add(const AVFrame* frame, std::vector<ReferenceFrame>& out) {
        const int w = frame->width, h = frame->height;
        const AVFrame* source = frame;
        // Full range is brought to limited range, also when it is marked on
        // a plain yuv420p picture.
        const bool fullRange =
            frame->format == AV_PIX_FMT_YUV420P && frame->color_range == AVCOL_RANGE_JPEG;
        if (frame->format != AV_PIX_FMT_YUV420P || fullRange) {
            if (!scaler_) {
                scaler_.reset(sws_alloc_context());
                if (scaler_) {
                    av_opt_set_int(scaler_.get(), "srcw", w, 0);
                    av_opt_set_int(scaler_.get(), "srch", h, 0);
                    av_opt_set_int(scaler_.get(), "src_format", frame->format, 0);
                    av_opt_set_int(scaler_.get(), "dstw", w, 0);
                    av_opt_set_int(scaler_.get(), "dsth", h, 0);
                    av_opt_set_int(scaler_.get(), "dst_format", AV_PIX_FMT_YUV420P, 0);
                    av_opt_set_int(scaler_.get(), "sws_flags", SWS_BICUBIC, 0);
                    // Source and target may both be plain yuv420p here, so the ranges must be
                    // given explicitly; otherwise the scaler would see nothing to convert. Luma 0
                    // to 255 then becomes 16 to 235.
                    if (fullRange) {
                        av_opt_set_int(scaler_.get(), "src_range", 1, 0);
                        av_opt_set_int(scaler_.get(), "dst_range", 0, 0);
                    }
                    if (sws_init_context(scaler_.get(), nullptr, nullptr) < 0) {
                        scaler_.reset();
                    }
                }
                converted_.reset(av_frame_alloc());
                converted_->format = AV_PIX_FMT_YUV420P;
                converted_->width = w;
                converted_->height = h;
                // Add reports failure without storing a frame. When the scaler could not be made,
                // scaler_ is empty and the next frame tries again.
                if (!scaler_ || av_frame_get_buffer(converted_.get(), 0) < 0) {
                    return false;
                }
            }
            sws_scale(scaler_.get(), frame->data, frame->linesize, 0, h, converted_->data,
                      converted_->linesize);
            source = converted_.get();
        }
        packed_.clear();
        const int rows[3] = {h, h / 2, h / 2};
        const int cols[3] = {w, w / 2, w / 2};
        for (int plane = 0; plane < 3; ++plane) {
            for (int r = 0; r < rows[plane]; ++r) {
                // linesize may include padding after the visible pixels, so rows are copied one at
                // a time. A 4x2 picture packs to 8 luma bytes and 2 for each chroma plane, 12 in
                // all, and the checksum depends on pixels alone.
                const uint8_t* row = source->data[plane] + r * source->linesize[plane];
                packed_.insert(packed_.end(), row, row + cols[plane]);
            }
        }
        ReferenceFrame f;
        f.crc = Crc32(packed_.data(), packed_.size());
        const int64_t ts = frame->best_effort_timestamp;
        // Timestamps count in units of the stream's time base: 3600 at 1/90000 is 0.04 seconds. A
        // frame without one is placed at 0.0.
        f.pts = ts == AV_NOPTS_VALUE ? 0.0 : ts * av_q2d(timeBase_);
        f.width = w;
        f.height = h;
        if (keepPictures_) {
            // Copied, not moved, so packed_ keeps its memory for the next frame.
            f.picture = packed_;
        }
        out.push_back(std::move(f));
        return true;
    }

private:
    AVRational timeBase_;
    bool keepPictures_;
    ScalerPtr scaler_;
    FramePtr converted_;
    std::vector<uint8_t> packed_;
};

}  // namespace

std::vector<ReferenceFrame> DecodeReferenceFrames(const std::string& path, bool keepPictures) {
    std::vector<ReferenceFrame> out;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        return out;
    }
    // From here the context is owned by input and released on each return path. When opening
    // fails, FFmpeg has already freed it.
    FormatContextPtr input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) {
        return out;
    }
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        return out;
    }
    AVStream* stream = input->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!codec || !decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) {
        return out;
    }
    decoder->pkt_timebase = stream->time_base;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        return out;
    }
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    Collector collector(stream, keepPictures);
    // Takes all pictures that are ready. The loop ends both when the decoder wants more input and
    // at the end of the stream.
    auto drain = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            collector.Add(frame.get(), out);
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == index &&
            avcodec_send_packet(decoder.get(), packet.get()) >= 0) {
            drain();
        }
        av_packet_unref(packet.get());
    }
    // Decoders that reorder pictures hold some back; without this flush the last ones would be
    // missing from the list.
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
    return out;
}

// FFmpeg gives the start time in microseconds: 1400000 returns 1.4. An unknown or negative start
// returns 0.0, the same as a failure, so callers cannot tell these apart.
double ContainerStartSeconds(const std::string& path) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        return 0.0;
    }
    FormatContextPtr input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0 ||
        input->start_time == AV_NOPTS_VALUE || input->start_time < 0) {
        return 0.0;
    }
    return static_cast<double>(input->start_time) / AV_TIME_BASE;
}

// Takes start and end times from the packets, so it needs no subtitle decoder and works for text
// and image formats alike. Entries follow the order in the file.
std::vector<ReferenceSubtitle> SubtitlePackets(const std::string& path) {
    std::vector<ReferenceSubtitle> out;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        return out;
    }
    FormatContextPtr input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) {
        return out;
    }
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
    if (index < 0) {
        return out;
    }
    const double timeBase = av_q2d(input->streams[index]->time_base);
    PacketPtr packet(av_packet_alloc());
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == index && packet->pts != AV_NOPTS_VALUE) {
            // With a time base of 1/1000, pts 1500 and duration 2000 give 1.5 and 3.5. A packet
            // without a duration ends where it starts.
            out.push_back({packet->pts * timeBase, (packet->pts + packet->duration) * timeBase});
        }
        av_packet_unref(packet.get());
    }
    return out;
}

int FrameShownAt(const std::vector<ReferenceFrame>& frames, double t) {
    if (frames.empty()) {
        return -1;
    }
    // Half a millisecond of slack absorbs times rounded to whole milliseconds: a frame at 0.0333
    // still counts as shown at t = 0.033.
    constexpr double kTolerance = 0.0005;
    int shown = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].pts <= t + kTolerance) {
            shown = static_cast<int>(i);
        }
    }
    return shown;
}

// Identical pictures share a checksum, so in a still scene this gives the earliest of them; -1
// means no match.
int FindFrame(const std::vector<ReferenceFrame>& frames, uint32_t crc) {
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].crc == crc) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace vemora::test
