// The files the player writes: YUV4MPEG2 video, WAV audio and PNG pictures.
// Each writer is used from one thread at a time (the caller serialises);
// none of them is inherently thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OutputFile.h"

namespace vplay {

// Writes I420 pictures as a YUV4MPEG2 stream. The first picture fixes the
// geometry of the stream; a picture of another geometry cannot be put into
// the same stream and is skipped (and counted). Odd widths or heights are
// written with chroma planes of the rounded-up size that YUV4MPEG2 readers
// expect, repeating the last chroma column or row.
class Y4mWriter {
public:
    Y4mWriter() = default;
    Y4mWriter(const Y4mWriter&) = delete;
    Y4mWriter& operator=(const Y4mWriter&) = delete;

    // Creates the file. False with *error set when it cannot be created.
    bool Open(const std::string& path, std::string* error);
    // Appends one picture: width x height I420 in `data` (size bytes).
    void Write(const uint8_t* data, uint32_t size, int width, int height);
    // Flushes and closes; false with *error when a write failed.
    bool Close(std::string* error);

    uint64_t frames() const { return frames_; }
    uint64_t skipped() const { return skipped_; }

private:
    OutputFile file_;
    int width_ = 0;
    int height_ = 0;
    uint64_t frames_ = 0;
    uint64_t skipped_ = 0;
    std::vector<uint8_t> row_;  // one padded chroma row for odd widths
};

// Writes interleaved signed 16-bit PCM as a WAV file. The first block fixes
// the format; blocks of another rate or channel count are skipped (counted).
// The sizes in the header are filled in by Close.
class WavWriter {
public:
    WavWriter() = default;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    ~WavWriter();

    bool Open(const std::string& path, std::string* error);
    void Write(const uint8_t* pcm, uint32_t bytes, uint32_t sampleRate, uint32_t channels);
    bool Close(std::string* error);

    uint64_t skipped() const { return skipped_; }

private:
    bool WriteHeader();

    OutputFile file_;
    uint32_t sampleRate_ = 0;
    uint32_t channels_ = 0;
    uint64_t dataBytes_ = 0;
    uint64_t skipped_ = 0;
};

// Writes a 24-bit RGB picture (rows `pitch` bytes apart) as a PNG file. The
// image data is stored without compression (deflate's stored blocks), which
// every PNG reader accepts and which needs no compression library.
bool WritePng(const std::string& path, const uint8_t* rgb, int width, int height, int pitch,
              std::string* error);

}  // namespace vplay
