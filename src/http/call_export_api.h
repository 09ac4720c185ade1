// GET /calls/<id>.pcap: a call's messages as a capture file (see callsearch/call_export.h), as an
// attachment named call-<id>.pcap. The rules of the call search hold: it answers only where a
// token guards it (403 without HttpToken), and not at all where HttpMaskDigits hides digits (the
// frames hold the numbers whole). An unknown call is 404; a call that cannot be exported whole
// is 409 with the reason as text, never a short file; a database that cannot be read is 503.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "http/calls_api.h"

namespace tracer::http {

// The capture file of one call from the service's database; throws callsearch::CallNotFound,
// callsearch::ExportRefused, or anything else when the database cannot be read.
using CallExportFunction = std::function<std::vector<uint8_t>(int64_t call_id)>;

// `id_text` is the id as the path gives it (digits).
void ServeCallExport(const std::string& id_text, httplib::Response& response,
                     const CallExportFunction& export_call, const CallsApiAccess& access);

}  // namespace tracer::http
