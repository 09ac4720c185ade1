// The call search of the HTTP endpoint.
#include "app/call_search_source.h"

#include "store/fb_client.h"

namespace tracer {

http::CallSearchFunction DatabaseCallSearch(const Settings& settings) {
  const fb::ConnectParams login{settings.DBUser, settings.DBPass, settings.DBLang,
                                settings.DbTimeoutS};
  return [file = settings.DBFile, login](const callsearch::CallFilter& filter) {
    fb::Attachment attachment = fb::Attachment::Open(file, login);
    std::vector<callsearch::CallRow> rows = callsearch::SearchCalls(attachment, filter);
    attachment.Detach();
    return rows;
  };
}

}  // namespace tracer
