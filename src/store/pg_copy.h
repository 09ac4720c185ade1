// The rows of one table in PostgreSQL's binary COPY format: a header, then per row the number of
// fields and each field as its length (-1: NULL) and its octets in network order, then the
// trailer. Values are written as the server's binary receive functions read them: int2, int4,
// int8, timestamp (microseconds since 2000-01-01), bytea and text (in the client encoding).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tracer::pg {

class CopyBuffer {
 public:
  CopyBuffer() { Clear(); }

  void BeginRow(int16_t fields);
  void Null();
  void Int16(int16_t v);
  void Int32(int32_t v);
  void Int64(int64_t v);
  void Timestamp(int64_t microseconds_since_2000);
  void Octets(std::span<const uint8_t> bytes);
  void Text(std::string_view text);

  size_t Rows() const { return rows_; }
  // The whole stream with its trailer (the buffer stays as it is).
  std::string Stream() const;
  void Clear();

 private:
  void Put16(uint16_t v);
  void Put32(uint32_t v);
  void Put64(uint64_t v);

  std::string data_;
  size_t rows_ = 0;
};

// Microseconds since 2000-01-01 00:00 of a day number (days since 30 December 1899, the fraction
// being the time of day), rounded to the millisecond as on Firebird.
int64_t DayNumberToPgMicroseconds(double days);
// "YYYY-MM-DD" of the day a day number falls on.
std::string DayNumberDate(double days);
// "YYYY-MM-DD HH:MM:SS.mmm" of a day number (rounded to the millisecond).
std::string DayNumberTimestampText(double days);

}  // namespace tracer::pg
