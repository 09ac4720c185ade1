// One call row of TBCALLS read by its CALL_ID, typed as the correlator writes it (for the tools
// and pages that show a call).
#pragma once

#include <cstdint>
#include <optional>

#include "calls/call_row.h"
#include "store/fb_client.h"

namespace tracer {

// The row, or nullopt when there is none (or it names no known protocol or outcome).
// Throws fb::Error.
std::optional<calls::CallRow> ReadCallRow(fb::Attachment& attachment, fb::Transaction& transaction,
                                          int64_t call_id);

}  // namespace tracer
