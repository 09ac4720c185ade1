// Bit fields inside a 32-bit word: shift 0-31, width 1-31 (callers keep them in range).
#pragma once

#include <cstdint>

namespace tracer {

inline uint32_t BitMask(int width) {
  return (uint32_t{1} << (width & 31)) - 1u;
}

inline uint32_t GetBitField(uint32_t word, int shift, int width) {
  return (word >> (shift & 31)) & BitMask(width);
}

inline void SetBitField(uint32_t& word, int shift, int width, uint32_t value) {
  const uint32_t mask = BitMask(width);
  word = (word & ~(mask << (shift & 31))) | ((value & mask) << (shift & 31));
}

}  // namespace tracer
