// Frames to replay: the hex text format of tracer-decode (one frame per line, 9-byte header and
// payload as hex digit pairs, with or without blanks; blank lines and lines starting with '#'
// are skipped), or a pcap/pcapng capture of SS7 and ISDN links (told by its first octets), whose
// frames keep their packet times.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sim_frame.h"

namespace tracer::sim {

// Parses the text; throws std::runtime_error naming the source and line of a malformed frame.
std::vector<TSimFrame> ParseReplayText(std::string_view text, const std::string& source);
// Reads and parses a file; throws std::runtime_error when it cannot be read, is malformed or
// holds no frame. A capture's summary (packets skipped, a damaged end) goes to stderr.
std::vector<TSimFrame> LoadReplayFile(const std::string& path);

}  // namespace tracer::sim
