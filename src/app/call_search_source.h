// The call search of the HTTP endpoint: each search attaches to the service's database with the
// service's login (DBFile, DBUser, DBPass, DBLang, DbTimeoutS), runs, and detaches; it shares
// nothing with the worker's connection.
#pragma once

#include "http/calls_api.h"
#include "platform/settings.h"

namespace tracer {

http::CallSearchFunction DatabaseCallSearch(const Settings& settings);

}  // namespace tracer
