// The inputs of tracer-decode: a capture file (pcap or pcapng, told by its first octets) or hex
// frame text, from a file or standard input; each yields its frames in order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "decode/wire_format.h"

namespace tracer::decode_tool {

// A frame whose size was checked and header read, its payload borrowed for the call, with the
// packet time of a capture (microseconds since 1970, UTC; none for hex text).
using FrameHandler =
    std::function<void(const TFrameView& frame, std::optional<int64_t> packet_micros)>;

// Calls handle for every frame of the input ("-" = standard input). Bad hex lines, frames
// shorter than their header, packets without signalling and a damaged end are reported on
// stderr. False when the input could not
// be read, or a capture ended in a read error.
bool ReadFrameInput(const std::string& file, const FrameHandler& handle);

}  // namespace tracer::decode_tool
