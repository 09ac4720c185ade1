// A pcap or pcapng file opened through libpcap: recognised by its first octets, read packet by
// packet in capture order.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

namespace tracer::pcapin {

class ECaptureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether these first octets open a pcap file (either byte order, micro- or nanosecond times)
// or a pcapng section.
bool IsCaptureMagic(std::span<const uint8_t> head);

struct TCapturedPacket {
  int64_t Seconds = 0;  // since 1970, UTC
  int32_t Microseconds = 0;
  uint32_t OriginalLength = 0;     // on the wire; more than Bytes when the snapshot length cut it
  std::span<const uint8_t> Bytes;  // valid until the next read
};

class TCaptureFile {
 public:
  // Throws ECaptureError "<name>: <reason>" when libpcap cannot read the file.
  explicit TCaptureFile(const std::string& path);
  // Takes over an open stream (standard input, memory).
  TCaptureFile(FILE* stream, const std::string& name);

  int LinkType() const { return pcap_datalink(handle_.get()); }
  std::string LinkTypeName() const;

  // The next packet; false at the end of the file or on a read error, which Error() then names.
  bool Next(TCapturedPacket& packet);
  const std::string& Error() const { return error_; }

 private:
  struct Closer {
    void operator()(pcap_t* handle) const { pcap_close(handle); }
  };
  std::unique_ptr<pcap_t, Closer> handle_;
  std::string error_;
};

}  // namespace tracer::pcapin
