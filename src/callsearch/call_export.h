// The export of calls as a capture file (see call_pcap.h): each call's message rows with their
// stored frames, read from the database. A file is complete or not made: a call that is not in
// the call table, a message without its frame (a database that keeps no frames, or rows stored
// before it did) or fewer message rows than the call counted stop the export with the reason.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "store/fb_client.h"

namespace tracer::callsearch {

// A call id that the call table does not hold.
class CallNotFound : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The calls are there but a complete file cannot be made; what() says why and what helps.
class ExportRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CallCapture {
  std::vector<uint8_t> file;  // pcap (pcapng when ISUP and Q.931 calls are mixed)
  size_t calls = 0;
  size_t messages = 0;
};

// The capture file of the calls (a repeated id counts once), messages in time order. Throws
// CallNotFound, ExportRefused, or fb::Error when the database cannot be read.
CallCapture ExportCalls(fb::Attachment& attachment, const std::vector<int64_t>& call_ids);

}  // namespace tracer::callsearch
