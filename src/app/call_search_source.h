// The call search and the call pages of the HTTP endpoint: each search (or call read) attaches to
// the service's database with the service's login (DBFile, DBUser, DBPass, DBLang, DbTimeoutS),
// runs, and detaches; it shares nothing with the worker's connection.
#pragma once

#include "http/call_pages.h"
#include "http/calls_api.h"
#include "platform/settings.h"

namespace tracer {

http::CallSearchFunction DatabaseCallSearch(const Settings& settings);
// A call and its messages, for GET /calls/<id>.
http::CallViewFunction DatabaseCallView(const Settings& settings);

}  // namespace tracer
