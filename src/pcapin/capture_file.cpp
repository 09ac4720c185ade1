// libpcap's offline reader behind an owning handle.
#include "pcapin/capture_file.h"

namespace tracer::pcapin {

// Recognises capture files by their first four octets and reads them through libpcap. Either
// constructor ends with an open handle or throws ECaptureError, so the other methods use the
// handle unchecked. Next then fills in one packet per call as a view of libpcap's own buffer, with
// times in the microseconds requested at opening.
bool IsCaptureMagic(std::span<const uint8_t> head) {
  if (head.size() < 4) return false;
  const uint32_t big =
      uint32_t{head[0]} << 24 | uint32_t{head[1]} << 16 | uint32_t{head[2]} << 8 | head[3];
  switch (big) {
    case 0xA1B2C3D4:  // pcap, microseconds
    case 0xD4C3B2A1:
    case 0xA1B23C4D:  // pcap, nanoseconds
    case 0x4D3CB2A1:
    case 0x0A0D0D0A:  // pcapng section header block
      return true;
    default:
      return false;
  }
}

TCaptureFile::TCaptureFile(const std::string& path) {
  char error[PCAP_ERRBUF_SIZE] = {};
  handle_.reset(
      pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_MICRO, error));
  if (!handle_) throw ECaptureError(path + ": " + error);
}

TCaptureFile::TCaptureFile(FILE* stream, const std::string& name) {
  char error[PCAP_ERRBUF_SIZE] = {};
  handle_.reset(
      pcap_fopen_offline_with_tstamp_precision(stream, PCAP_TSTAMP_PRECISION_MICRO, error));
  if (!handle_) {
    // On failure there is no handle to own the stream, so it is closed here before the throw.
    std::fclose(stream);
    throw ECaptureError(name + ": " + error);
  }
}

std::string TCaptureFile::LinkTypeName() const {
  const char* name = pcap_datalink_val_to_name(LinkType());
  return name != nullptr ? name : std::to_string(LinkType());
}

bool TCaptureFile::Next(TCapturedPacket& packet) {
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  const int result = pcap_next_ex(handle_.get(), &header, &data);
  // The end of the file and a read error both return false; the error alone sets error_.
  if (result != 1) {
    if (result == PCAP_ERROR) error_ = pcap_geterr(handle_.get());
    return false;
  }
  packet.Seconds = header->ts.tv_sec;
  packet.Microseconds = static_cast<int32_t>(header->ts.tv_usec);
  packet.OriginalLength = header->len;
  packet.Bytes = {data, header->caplen};
  return true;
}

}  // namespace tracer::pcapin
