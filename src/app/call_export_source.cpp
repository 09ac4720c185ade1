// The call export of the HTTP endpoint.
#include "app/call_export_source.h"

#include <stdexcept>

#include "callsearch/call_export.h"
#include "store/fb_client.h"
#include "store/store_factory.h"

namespace tracer {

http::CallExportFunction DatabaseCallExport(const Settings& settings) {
  // The choice is made once, here; with PostgreSQL the returned function throws on each call, so
  // building it still succeeds.
  if (IsPostgresUri(settings.DBFile))
    return [](int64_t) -> std::vector<uint8_t> {
      throw std::runtime_error(NotWithPostgres("the call export"));
    };
  const fb::ConnectParams login{settings.DBUser, settings.DBPass, settings.DBLang,
                                settings.DbTimeoutS};
  // File and login are captured by value, so the function does not depend on the settings object
  // staying alive.
  return [file = settings.DBFile, login](int64_t call_id) {
    fb::Attachment attachment = fb::Attachment::Open(file, login);
    callsearch::CallCapture capture = callsearch::ExportCalls(attachment, {call_id});
    attachment.Detach();
    // A member of a local is not moved implicitly on return; without the move the file's bytes
    // would be copied.
    return std::move(capture.file);
  };
}

}  // namespace tracer
