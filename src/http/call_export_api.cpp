// The call export over HTTP.
#include "http/call_export_api.h"

#include <httplib.h>

#include <charconv>

#include "callsearch/call_export.h"

namespace tracer::http {

namespace {

// Answers with the reason as one line of plain text; callers return its void result, which ends
// the request there.
void Refuse(httplib::Response& response, int status, const std::string& text) {
  response.status = status;
  response.set_content(text + "\n", "text/plain; charset=utf-8");
}

}  // namespace

void ServeCallExport(const std::string& id_text, httplib::Response& response,
                     const CallExportFunction& export_call, const CallsApiAccess& access) {
  response.set_header("Cache-Control", "no-store");
  // Both access rules are checked before the id is looked at, so a refused caller cannot tell
  // whether a call exists.
  if (!access.token_set)
    return Refuse(response, 403, "the export shows numbers: it needs HttpToken");
  if (access.mask_digits > 0)
    return Refuse(response, 403,
                  "HttpMaskDigits hides the numbers, and a capture file holds them whole: no "
                  "export");
  if (!export_call) return Refuse(response, 503, "no database to export from");
  int64_t id = 0;
  // The whole text must be one number: "12x" stops at the x, an empty text or one beyond 64 bits
  // sets error, and each gives 404.
  const auto [end, error] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
  if (error != std::errc() || end != id_text.data() + id_text.size() || id < 0)
    return Refuse(response, 404, "call " + id_text + " not found");
  std::vector<uint8_t> file;
  try {
    file = export_call(id);
  } catch (const callsearch::CallNotFound& e) {
    return Refuse(response, 404, e.what());
  } catch (const callsearch::ExportRefused& e) {
    return Refuse(response, 409, e.what());
  } catch (const std::exception& e) {
    return Refuse(response, 503, std::string("the database cannot be read: ") + e.what());
  }
  // Set only once the whole file is in hand, so refusals carry no attachment name. The name uses
  // the parsed id: "007" gives call-7.pcap.
  response.set_header("Content-Disposition",
                      "attachment; filename=\"call-" + std::to_string(id) + ".pcap\"");
  response.set_content(std::string(file.begin(), file.end()), "application/vnd.tcpdump.pcap");
}

}  // namespace tracer::http
