// Writes the benchmark capture: COUNT ISUP IAMs in M3UA DATA (RFC 4666 Protocol Data) over
// SCTP/IPv4/Ethernet, one a millisecond, each with its own CIC, SLS and called number.
//   m3ua_iam_capture FILE [COUNT]   (default 100000)
#include <pcap/dlt.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "support/capture_writer.h"

using namespace tracer::testing;

namespace {

// A real IAM (SIO, label, CIC, type and parameters), OPC 1024, DPC 0.
const uint8_t kIam[] = {
    0xC5, 0x00, 0x00, 0x00, 0x01, 0xA9, 0x00, 0x01, 0x10, 0x20, 0x01, 0x0A, 0x00, 0x02, 0x0A, 0x08,
    0x03, 0x10, 0x26, 0x18, 0x85, 0x03, 0x25, 0xF8, 0x0A, 0x08, 0x83, 0x13, 0x98, 0x26, 0x48, 0x22,
    0x46, 0x19, 0xFE, 0x01, 0x00, 0x1D, 0x03, 0x80, 0x90, 0xA3, 0x31, 0x02, 0x00, 0x5A, 0x3D, 0x01,
    0x1E, 0x03, 0x04, 0x7D, 0x02, 0x91, 0x81, 0x39, 0x06, 0xFE, 0xD0, 0x31, 0xC0, 0x3D, 0xC0, 0x00};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: m3ua_iam_capture FILE [COUNT]\n");
    return 1;
  }
  const long count = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 100000;
  std::vector<TPacket> packets;
  packets.reserve(static_cast<size_t>(count));
  for (long i = 0; i < count; ++i) {
    Bytes iam(std::begin(kIam), std::end(kIam));
    const auto cic = static_cast<uint16_t>(i % 4096);
    iam[4] = static_cast<uint8_t>((iam[4] & 0x0F) | (i % 16) << 4);  // SLS
    iam[5] = static_cast<uint8_t>(cic);
    iam[6] = static_cast<uint8_t>(cic >> 8);
    iam[18] = static_cast<uint8_t>(0x10 * (i % 10) + (i / 10) % 10);  // two called digits
    const int64_t ms = 1700000000000 + i;
    packets.push_back({ms / 1000, static_cast<int32_t>(ms % 1000 * 1000),
                       Ethernet(0x0800, IPv4(132, Sctp(SctpData(static_cast<uint16_t>(i % 8),
                                                                kPpidM3ua, M3uaData(iam)))))});
  }
  try {
    WritePcap(argv[1], DLT_EN10MB, packets);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  std::printf("%s: %ld IAMs\n", argv[1], count);
  return 0;
}
