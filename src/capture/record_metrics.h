// What the worker tells the metrics about a message record: decoded or a decode error, and for a
// row the store took, the short description the status page lists (table, time, CIC or call
// reference, digits). The store itself counts the rows stored and rejected per table.
#pragma once

#include <chrono>
#include <cstdint>

#include "decode/message_record.h"
#include "metrics/metrics.h"
#include "store/record_view.h"

namespace tracer {

// A record that carries the builders' "Decode Error" description counts as a decode error,
// any other as decoded.
void CountDecoded(metrics::Registry& metrics, const TMessageRecord& record, uint8_t system_type);
// The record's row was taken by the store (committed, or in the open batch); `received` is the
// frame's receive time, the row's LocalTime.
void NoteStored(metrics::Registry& metrics, const RecordView& record,
                std::chrono::system_clock::time_point received);

}  // namespace tracer
