/*
 * Builds three media formats byte by byte on top of OutputFile: raw video as Y4M, 16-bit PCM as
 * WAV, and one RGB picture as PNG. The two stream writers take their format from the first data
 * they accept and count later data of another format as skipped. After a failed write they ignore
 * further data, and the failure is left for Close to report. The WAV header is written twice,
 * because its sizes are known only at the end, while a PNG is assembled whole in memory before its
 * file is opened.
 */
#include "MediaWriters.h"

#include <cstring>

#include "Crc32.h"

namespace vplay {

namespace {

// Low byte first, as RIFF fields and the lengths of stored deflate blocks need: 0x1234 becomes 34
// 12. Bits above the lowest 16 are dropped.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(v & 0xFF);
    out.push_back((v >> 8) & 0xFF);
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// High byte first, the order of PNG's integers and of the checksum that ends a zlib stream.
void Put32Be(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(v >> 24);
    out.push_back((v >> 16) & 0xFF);
    out.push_back((v >> 8) & 0xFF);
    out.push_back(v & 0xFF);
}

// Appends a PNG chunk: length, type, data, CRC of type and data.
void PutChunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
    Put32Be(out, static_cast<uint32_t>(data.size()));
    // An index and not a pointer, since the inserts below may reallocate the buffer. The CRC
    // starts here because it leaves out the length field; the 4 added to its size is the type.
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    Put32Be(out, Crc32(0, out.data() + typeAt, data.size() + 4));
}

}  // namespace

// ---- Y4mWriter ----------------------------------------------------------------

bool Y4mWriter::Open(const std::string& path, std::string* error) {
    return file_.Open(path, "wb", error);
}

void Y4mWriter::Write(const uint8_t* data, uint32_t size, int width, int height) {
    if (!file_.open() || file_.failed()) {
        return;
    }
    const size_t lumaBytes = size_t(width) * height;
    const size_t chromaW = width / 2;
    const size_t chromaH = height / 2;
    // Chroma sizes are rounded down, so a 5x3 picture needs 15 luma bytes and two planes of 2x1,
    // 19 bytes in all.
    if (width <= 0 || height <= 0 || size < lumaBytes + 2 * chromaW * chromaH) {
        ++skipped_;
        return;
    }
    // The first picture accepted fixes the size for the whole stream, as the single header holds
    // only one.
    if (frames_ == 0 && width_ == 0) {
        // The host API reports no frame rate, so the header carries a nominal
        // 25 fps; every picture is one frame of the stream.
        width_ = width;
        height_ = height;
        if (std::fprintf(file_.get(), "YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420jpeg\n", width, height) <
            0) {
            file_.WriteFailed();
            return;
        }
    }
    if (width != width_ || height != height_) {
        ++skipped_;
        return;
    }
    bool ok = std::fputs("FRAME\n", file_.get()) >= 0;
    ok = ok && std::fwrite(data, 1, lumaBytes, file_.get()) == lumaBytes;
    // With even sides the source planes already have the file's layout and lie back to back, so
    // one write covers both.
    if ((width & 1) == 0 && (height & 1) == 0) {
        ok = ok && std::fwrite(data + lumaBytes, 1, 2 * chromaW * chromaH, file_.get()) ==
                       2 * chromaW * chromaH;
    } else {
        // Y4M rounds odd chroma sizes up while the source rounds them down. For 5x3 each 2x1 plane
        // grows to 3x2 by repeating its last column and row.
        const size_t outW = (width + 1) / 2;
        const size_t outH = (height + 1) / 2;
        row_.resize(outW);
        for (int plane = 0; plane < 2 && ok; ++plane) {
            const uint8_t* src = data + lumaBytes + plane * chromaW * chromaH;
            for (size_t y = 0; y < outH && ok; ++y) {
                // With chromaH 0 the subtraction wraps round, but srcY then goes unused because
                // the grey branch below is taken.
                const size_t srcY = y < chromaH ? y : chromaH - 1;
                for (size_t x = 0; x < outW; ++x) {
                    if (chromaW == 0 || chromaH == 0) {
                        row_[x] = 128;  // no chroma sample at all: neutral grey
                    } else {
                        row_[x] = src[srcY * chromaW + (x < chromaW ? x : chromaW - 1)];
                    }
                }
                ok = std::fwrite(row_.data(), 1, outW, file_.get()) == outW;
            }
        }
    }
    if (!ok) {
        file_.WriteFailed();
        return;
    }
    ++frames_;
}

bool Y4mWriter::Close(std::string* error) {
    return file_.Close(error);
}

// ---- WavWriter ----------------------------------------------------------------

WavWriter::~WavWriter() {
    // Closing here still puts the final sizes in the header when the owner never called Close; an
    // error has nobody to go to.
    std::string ignored;
    Close(&ignored);
}

bool WavWriter::Open(const std::string& path, std::string* error) {
    if (!file_.Open(path, "wb", error)) {
        return false;
    }
    // Reserves the first 44 bytes so that samples can follow at once; the sizes in it are still
    // zero.
    if (!WriteHeader()) {
        *error = path + ": write failed";
        return false;
    }
    return true;
}

// The 44-byte canonical header. Rewritten by Close once the sizes are known;
// a format still unknown (no audio at all) is written as 44100 Hz stereo.
bool WavWriter::WriteHeader() {
    const uint32_t rate = sampleRate_ != 0 ? sampleRate_ : 44100;
    const uint32_t channels = channels_ != 0 ? channels_ : 2;
    // The RIFF size field holds 36 + data, so data is capped to keep that sum within 32 bits; at
    // the cap the field reads 0xFFFFFFFF.
    const uint32_t data = dataBytes_ > 0xFFFFFFFFu - 36 ? 0xFFFFFFFFu - 36 : uint32_t(dataBytes_);
    std::vector<uint8_t> h;
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    Put32(h, 36 + data);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(h, 16);
    Put16(h, 1);  // PCM
    Put16(h, channels);
    Put32(h, rate);
    // Bytes per second at two bytes a sample: 44100 Hz stereo gives 176400.
    Put32(h, rate * channels * 2);
    Put16(h, channels * 2);
    Put16(h, 16);
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    Put32(h, data);
    std::FILE* f = file_.get();
    // The last seek returns to the end, so that samples written next don't overwrite what is
    // there.
    return std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(h.data(), 1, h.size(), f) == h.size() &&
           std::fseek(f, 0, SEEK_END) == 0;
}

void WavWriter::Write(const uint8_t* pcm, uint32_t bytes, uint32_t sampleRate, uint32_t channels) {
    if (!file_.open() || file_.failed() || bytes == 0) {
        return;
    }
    if (sampleRate_ == 0) {
        sampleRate_ = sampleRate;
        channels_ = channels;
    }
    if (sampleRate != sampleRate_ || channels != channels_) {
        ++skipped_;
        return;
    }
    if (std::fwrite(pcm, 1, bytes, file_.get()) != bytes) {
        file_.WriteFailed();
        return;
    }
    // Counts only blocks written whole, since this total becomes the header's data size.
    dataBytes_ += bytes;
}

// The header gets its sizes before the file closes.
bool WavWriter::Close(std::string* error) {
    if (file_.open() && !file_.failed() && !WriteHeader()) {
        file_.WriteFailed();
    }
    return file_.Close(error);
}

// ---- PNG ----------------------------------------------------------------------

bool WritePng(const std::string& path, const uint8_t* rgb, int width, int height, int pitch,
              std::string* error) {
    if (width <= 0 || height <= 0) {
        *error = path + ": empty picture";
        return false;
    }
    // The filtered scanlines: a filter byte 0 (none) before every row.
    const size_t rowBytes = size_t(width) * 3;
    std::vector<uint8_t> raw;
    raw.reserve((rowBytes + 1) * height);
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        // Rows start pitch bytes apart, but only width * 3 bytes of each are copied, which drops
        // any padding.
        const uint8_t* row = rgb + size_t(y) * pitch;
        raw.insert(raw.end(), row, row + rowBytes);
    }

    // A zlib stream of stored deflate blocks (at most 65535 bytes each).
    constexpr size_t kStoredMax = 65535;
    std::vector<uint8_t> zlib = {0x78, 0x01};
    // A 320x240 picture gives 240 rows of 961 bytes, 230640 in all: three full blocks and a last
    // one of 34035. raw is never empty here, so there is always a block that carries the final
    // flag.
    for (size_t at = 0; at < raw.size(); at += kStoredMax) {
        const size_t n = raw.size() - at < kStoredMax ? raw.size() - at : kStoredMax;
        const bool last = at + n == raw.size();
        zlib.push_back(last ? 1 : 0);  // BFINAL on the last block, BTYPE 00 (stored)
        Put16(zlib, static_cast<uint32_t>(n));
        // Deflate wants the length of a stored block followed by its one's complement.
        Put16(zlib, static_cast<uint32_t>(~n & 0xFFFF));
        zlib.insert(zlib.end(), raw.begin() + at, raw.begin() + at + n);
    }
    // The checksum covers the scanlines with their filter bytes, not the block headers put between
    // them.
    Put32Be(zlib, Adler32(1, raw.data(), raw.size()));

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    Put32Be(ihdr, width);
    Put32Be(ihdr, height);
    ihdr.insert(ihdr.end(),
                {8, 2, 0, 0, 0});  // 8 bits, truecolour, deflate, no filter, no interlace
    PutChunk(png, "IHDR", ihdr);
    PutChunk(png, "IDAT", zlib);
    PutChunk(png, "IEND", {});

    OutputFile file;
    if (!file.Open(path, "wb", error)) {
        return false;
    }
    if (std::fwrite(png.data(), 1, png.size(), file.get()) != png.size()) {
        file.WriteFailed();
    }
    return file.Close(error);
}

}  // namespace vplay
