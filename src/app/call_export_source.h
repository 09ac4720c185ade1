// The call export of the HTTP endpoint: each export attaches to the service's database with the
// service's login, reads the call and its messages, and detaches; like the call search it shares
// nothing with the worker's connection.
#pragma once

#include "http/call_export_api.h"
#include "platform/settings.h"

namespace tracer {

http::CallExportFunction DatabaseCallExport(const Settings& settings);

}  // namespace tracer
