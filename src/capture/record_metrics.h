// What the worker tells the metrics about a message record: decoded or a decode error, and for a
// stored row its table and the short description the status page lists (time, CIC or call
// reference, digits).
#pragma once

#include <cstdint>

#include "capture/message_record.h"

namespace tracer {

// A record that carries the builders' "Decode Error" description counts as a decode error,
// any other as decoded.
void CountDecoded(const TMessageRecord& record, uint8_t system_type);
// The outcome of storing the record's row (stored: the database took it).
void CountStored(const TMessageRecord& record, bool stored);

}  // namespace tracer
