// Binary COPY rows and the day-number conversions they need.
#include "store/pg_copy.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace tracer::pg {

namespace {

constexpr char kSignature[] = "PGCOPY\n\377\r\n";  // 11 octets with its final '\0'
constexpr int64_t kDaysFrom1899To2000 = 36526;     // 1899-12-30 .. 2000-01-01
constexpr int64_t kMsPerDay = 86'400'000;

// Both the binary timestamps and the texts go through this rounding, so they agree to the
// millisecond: 0.5 gives 43,200,000. Halves round away from zero.
int64_t DayNumberToMs(double days) {
  return static_cast<int64_t>(std::llround(days * static_cast<double>(kMsPerDay)));
}

}  // namespace

void CopyBuffer::Clear() {
  data_.assign(kSignature, sizeof kSignature);  // with the '\0'
  Put32(0);                                     // flags: no OIDs
  Put32(0);                                     // header extension length
  rows_ = 0;
}

// The shifts put the high octet first whatever the host's byte order: 0x0102 is written as 01 02.
// Put32 and Put64 are built on this and inherit the order.
void CopyBuffer::Put16(uint16_t v) {
  data_ += static_cast<char>(v >> 8);
  data_ += static_cast<char>(v & 0xff);
}

void CopyBuffer::Put32(uint32_t v) {
  Put16(static_cast<uint16_t>(v >> 16));
  Put16(static_cast<uint16_t>(v & 0xffff));
}

void CopyBuffer::Put64(uint64_t v) {
  Put32(static_cast<uint32_t>(v >> 32));
  Put32(static_cast<uint32_t>(v & 0xffffffffu));
}

// The count must equal the number of field calls that follow before the next BeginRow. Nothing
// here checks it, and a mismatch makes the server misread the stream.
void CopyBuffer::BeginRow(int16_t fields) {
  Put16(static_cast<uint16_t>(fields));
  ++rows_;
}

// Length -1 and no octets. An empty Text writes length 0 instead, so NULL and the empty string
// stay distinct.
void CopyBuffer::Null() {
  Put32(0xffffffffu);
}

// The server checks the field's length against the column's type, so the caller picks Int16, Int32
// or Int64 by the column and not by the size of the value.
void CopyBuffer::Int16(int16_t v) {
  Put32(2);
  Put16(static_cast<uint16_t>(v));
}

void CopyBuffer::Int32(int32_t v) {
  Put32(4);
  Put32(static_cast<uint32_t>(v));
}

void CopyBuffer::Int64(int64_t v) {
  Put32(8);
  Put64(static_cast<uint64_t>(v));
}

void CopyBuffer::Timestamp(int64_t microseconds_since_2000) {
  Int64(microseconds_since_2000);
}

void CopyBuffer::Octets(std::span<const uint8_t> bytes) {
  Put32(static_cast<uint32_t>(bytes.size()));
  data_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void CopyBuffer::Text(std::string_view text) {
  Put32(static_cast<uint32_t>(text.size()));
  data_.append(text);
}

// The trailer goes on a copy, in the place of a next row's field count, so further rows can still
// be appended to the buffer afterwards.
std::string CopyBuffer::Stream() const {
  std::string s = data_;
  s += static_cast<char>(0xff);  // trailer: a field count of -1
  s += static_cast<char>(0xff);
  return s;
}

int64_t DayNumberToPgMicroseconds(double days) {
  // The epoch is subtracted in whole milliseconds, so no floating-point error enters: 36526.5
  // leaves 43,200,000 ms, hence 43,200,000,000 microseconds. Days before 2000 come out negative.
  return (DayNumberToMs(days) - kDaysFrom1899To2000 * kMsPerDay) * 1000;
}

namespace {

struct Civil {
  int year;
  unsigned month, day;
  int64_t ms_of_day;
};

Civil CivilOf(double days) {
  using namespace std::chrono;
  const int64_t ms = DayNumberToMs(days);
  int64_t day = ms / kMsPerDay;
  int64_t rest = ms % kMsPerDay;
  // Integer division truncates towards zero, so times before the epoch need the day moved back.
  // For -0.25, day is 0 and rest is -21,600,000; corrected, this is day -1 at 64,800,000 ms, or
  // 1899-12-29 18:00.
  if (rest < 0) {
    rest += kMsPerDay;
    --day;
  }
  const year_month_day ymd{sys_days{year{1899} / December / 30} + std::chrono::days{day}};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day()), rest};
}

}  // namespace

std::string DayNumberDate(double days) {
  const Civil c = CivilOf(days);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", c.year, c.month, c.day);
  return text;
}

std::string DayNumberTimestampText(double days) {
  const Civil c = CivilOf(days);
  // Split by division: 3,723,004 ms is 3723 s, which gives hour 1, minute 62 % 60 = 2, second 3
  // and 004 milliseconds.
  const int64_t s = c.ms_of_day / 1000;
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d.%03d", c.year, c.month, c.day,
                static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60), static_cast<int>(s % 60),
                static_cast<int>(c.ms_of_day % 1000));
  return text;
}

}  // namespace tracer::pg
