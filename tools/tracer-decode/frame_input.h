// The inputs of tracer-decode: a capture file (pcap or pcapng, told by its first octets) or hex
// frame text, from a file or standard input; each yields its frames in order.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace tracer::decode_tool {

using FrameHandler = std::function<void(std::span<const uint8_t> frame)>;

// Calls handle for every frame of the input ("-" = standard input). Bad hex lines, packets
// without signalling and a damaged end are reported on stderr. False when the input could not
// be read, or a capture ended in a read error.
bool ReadFrameInput(const std::string& file, const FrameHandler& handle);

}  // namespace tracer::decode_tool
