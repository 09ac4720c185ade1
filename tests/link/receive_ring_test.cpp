// The receive ring: entries, wrap-around of data and of the length field, full ring.
#include "link/receive_ring.h"

#include <gtest/gtest.h>

#include <numeric>

namespace tracer {
namespace {

std::vector<uint8_t> Bytes(std::size_t count, uint8_t first) {
  std::vector<uint8_t> data(count);
  std::iota(data.begin(), data.end(), first);
  return data;
}

// Moves both positions of a 16-byte ring to `position` by storing and taking one entry.
void Advance(TReceiveRing& ring, uint32_t position) {
  std::vector<uint8_t> out;
  ASSERT_TRUE(ring.Store(Bytes(position - 2, 0xE0)));
  ASSERT_TRUE(ring.Take(out));
  ASSERT_EQ(ring.ReadPosition(), position);
  ASSERT_EQ(ring.WritePosition(), position);
}

struct TWrapCase {
  const char* name;
  uint32_t start;  // read = write position before the entry
  std::size_t data_size;
  uint32_t length_low_at;  // where the two length bytes land
  uint32_t length_high_at;
  uint32_t data_at;
};

class ReceiveRingWrap : public testing::TestWithParam<TWrapCase> {};

TEST_P(ReceiveRingWrap, EntryContinuesAtTheStart) {
  const auto& c = GetParam();
  TReceiveRing ring(16);
  Advance(ring, c.start);
  const auto data = Bytes(c.data_size, 0x41);
  ASSERT_TRUE(ring.Store(data));
  const auto raw = ring.Snapshot();
  const uint32_t length = static_cast<uint32_t>(c.data_size + 2);
  EXPECT_EQ(raw[c.length_low_at], length & 0xFF);
  EXPECT_EQ(raw[c.length_high_at], length >> 8);
  for (std::size_t i = 0; i < data.size(); ++i) EXPECT_EQ(raw[(c.data_at + i) % 16], data[i]) << i;
  EXPECT_EQ(ring.WritePosition(), (c.start + length) % 16);
  std::vector<uint8_t> out;
  ASSERT_TRUE(ring.Take(out));
  EXPECT_EQ(out, data);
  EXPECT_FALSE(ring.Take(out));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiveRingWrap,
                         testing::Values(TWrapCase{"LengthFieldSplit", 15, 4, 15, 0, 1},
                                         TWrapCase{"DataSplit", 12, 5, 12, 13, 14},
                                         TWrapCase{"EndsExactlyAtTheEnd", 10, 4, 10, 11, 12}),
                         [](const auto& info) { return info.param.name; });

TEST(ReceiveRing, StoresOnlyWhatFitsBelowTheFreeSpace) {
  TReceiveRing ring(16);
  EXPECT_FALSE(ring.Store(Bytes(14, 0)));  // 16 octets: not less than the ring size
  EXPECT_TRUE(ring.Store(Bytes(10, 0)));   // 12 octets, 4 left
  EXPECT_FALSE(ring.Store(Bytes(2, 0)));   // 4 octets: not less than the free space
  EXPECT_TRUE(ring.Store(Bytes(1, 0)));    // 3 octets
  EXPECT_EQ(ring.WritePosition(), 15u);

  TReceiveRing big(1 << 17);
  EXPECT_FALSE(big.Store(Bytes(0xFFFE, 0)))
      << "a length that does not fit 16 bits must not be stored";
  EXPECT_TRUE(big.Store(Bytes(0xFFFD, 0)));
}

TEST(ReceiveRing, SignalsEntriesAndTheFirstEntryOfAnEmptyRing) {
  TReceiveRing ring(64);
  EXPECT_FALSE(ring.DataEvent().IsSet());
  ASSERT_TRUE(ring.Store(Bytes(3, 1)));
  EXPECT_TRUE(ring.DataEvent().IsSet());
  ASSERT_TRUE(ring.Store(Bytes(3, 2)));
  EXPECT_TRUE(ring.Semaphore().try_acquire());
  EXPECT_TRUE(ring.Semaphore().try_acquire());
  EXPECT_FALSE(ring.Semaphore().try_acquire());
  std::vector<uint8_t> out;
  ASSERT_TRUE(ring.Take(out));
  EXPECT_TRUE(ring.DataEvent().IsSet());
  ASSERT_TRUE(ring.Take(out));
  EXPECT_FALSE(ring.DataEvent().IsSet());
}

}  // namespace
}  // namespace tracer
