// The capture reader: a pcap or pcapng file of any content, through libpcap, the link layers,
// IPv4/IPv6, SCTP and the SIGTRAN adaptation layers, to frames in the wire format. Every packet is
// read to the end of the file; a file libpcap refuses is a clean ECaptureError.
#include "pcapin/capture_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // fmemopen reads the input in place; the reader takes the stream over (libpcap closes it).
  FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (stream == nullptr) return 0;
  try {
    tracer::pcapin::TCaptureReader reader(stream, "fuzz");
    tracer::pcapin::TCaptureFrame frame;
    while (reader.Next(frame)) {
      if (frame.Bytes.empty()) __builtin_trap();
    }
    (void)reader.Summary().Text("fuzz");
  } catch (const tracer::pcapin::ECaptureError&) {
  }
  return 0;
}
