// CRC-32 (the IEEE polynomial of zlib, PNG and Ethernet) and Adler-32. Pure
// functions; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vplay {

// Continues a CRC-32 over more bytes; start with crc = 0.
uint32_t Crc32(uint32_t crc, const void* data, size_t size);

// Continues an Adler-32 over more bytes; start with adler = 1.
uint32_t Adler32(uint32_t adler, const void* data, size_t size);

}  // namespace vplay
