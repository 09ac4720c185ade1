// The call search over HTTP.
#include "http/calls_api.h"

#include <httplib.h>

#include "callsearch/call_output.h"
#include "common/date_time.h"
#include "http/http_access.h"

namespace tracer::http {

namespace {

// Quotes and backslashes get a backslash and control characters become blanks, because an error
// text may echo a parameter's value and the answer must stay one valid JSON string: a"b goes out
// as a\"b.
std::string ErrorJson(std::string_view text) {
  std::string out = "{\"error\":\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    out.push_back(c);
  }
  return out + "\"}\n";
}

}  // namespace

void ServeCallSearch(const httplib::Request& request, httplib::Response& response,
                     const CallSearchFunction& search, const CallsApiAccess& access) {
  response.set_header("Cache-Control", "no-store");
  // Checked before the parameters are parsed, so without a token the answer is 403 whatever the
  // query holds, and no search runs.
  if (!access.token_set) {
    response.status = 403;
    response.set_content(ErrorJson("the call search shows numbers: it needs HttpToken"),
                         "application/json");
    return;
  }
  if (!search) {
    response.status = 503;
    response.set_content(ErrorJson("no database to search"), "application/json");
    return;
  }
  callsearch::FilterParams params;
  for (const auto& [name, value] : request.params)
    if (!value.empty()) params.emplace_back(name, value);
  callsearch::CallFilter filter;
  try {
    filter = callsearch::ParseCallFilter(params, NowAsDayNumber());
  } catch (const callsearch::FilterError& e) {
    response.status = 400;
    response.set_content(ErrorJson(e.what()), "application/json");
    return;
  }
  std::vector<callsearch::CallRow> rows;
  try {
    rows = search(filter);
  } catch (const std::exception& e) {
    response.status = 503;
    response.set_content(ErrorJson(std::string("the database cannot be read: ") + e.what()),
                         "application/json");
    return;
  }
  const std::vector<callsearch::CallColumn>& columns = callsearch::ResultColumns();
  // Masking comes after the search, which gets the filter's numbers unmasked. Cell c of a row
  // belongs to column c of ResultColumns(), so the two must keep the same order and length. A cell
  // without a value stays as it is, and mask_digits 0 leaves the rows untouched.
  if (access.mask_digits > 0)
    for (callsearch::CallRow& row : rows)
      for (size_t c = 0; c < columns.size(); ++c)
        if (columns[c].number && row[c]) row[c] = MaskDigits(*row[c], access.mask_digits);
  response.set_content(callsearch::CallsJson(rows), "application/json");
}

}  // namespace tracer::http
