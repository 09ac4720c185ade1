// The call search of the HTTP endpoint.
#include "app/call_search_source.h"

#include <stdexcept>

#include "store/fb_client.h"
#include "store/store_factory.h"

namespace tracer {

// Picks the search once from DBFile: a PostgreSQL URI yields a function that throws when called,
// anything else one that opens its own attachment per call.
http::CallSearchFunction DatabaseCallSearch(const Settings& settings) {
  if (IsPostgresUri(settings.DBFile))
    return [](const callsearch::CallFilter&) -> std::vector<callsearch::CallRow> {
      throw std::runtime_error(NotWithPostgres("the call search"));
    };
  const fb::ConnectParams login{settings.DBUser, settings.DBPass, settings.DBLang,
                                settings.DbTimeoutS};
  return [file = settings.DBFile, login](const callsearch::CallFilter& filter) {
    fb::Attachment attachment = fb::Attachment::Open(file, login);
    // The rows are collected in full before the detach, so nothing returned depends on the
    // attachment.
    std::vector<callsearch::CallRow> rows = callsearch::SearchCalls(attachment, filter);
    attachment.Detach();
    return rows;
  };
}

// Works like DatabaseCallSearch, but an id without a call gives an empty optional rather than an
// exception.
http::CallViewFunction DatabaseCallView(const Settings& settings) {
  if (IsPostgresUri(settings.DBFile))
    return [](int64_t) -> std::optional<http::CallView> {
      throw std::runtime_error(NotWithPostgres("the call ladder"));
    };
  const fb::ConnectParams login{settings.DBUser, settings.DBPass, settings.DBLang,
                                settings.DbTimeoutS};
  return [file = settings.DBFile, login](int64_t call_id) -> std::optional<http::CallView> {
    fb::Attachment attachment = fb::Attachment::Open(file, login);
    // Declared outside the inner block so that the result outlives the reader, which must be
    // destroyed before the attachment it reads through is detached.
    std::optional<http::CallView> view;
    {
      callsearch::CallMessageReader reader(attachment);  // the call and its rows as of one moment
      if (std::optional<calls::CallRow> call = reader.Call(call_id)) {
        // The messages are read while the call is still intact; it is moved into the view only
        // afterwards.
        std::vector<callsearch::CallMessage> messages = reader.Messages(*call);
        view = http::CallView{std::move(*call), std::move(messages)};
      }
    }
    attachment.Detach();
    return view;
  };
}

}  // namespace tracer
