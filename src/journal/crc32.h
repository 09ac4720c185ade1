// CRC-32 (the IEEE polynomial, as zlib and Ethernet compute it) of a byte range; a journal
// record carries it so a torn or damaged tail is recognised after a crash.
#pragma once

#include <cstdint>
#include <span>

namespace tracer::journal {

uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc = 0);

}  // namespace tracer::journal
