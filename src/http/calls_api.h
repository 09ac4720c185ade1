// GET /api/calls: the call search over HTTP. The query parameters are the search's filters
// (an empty value counts as not given, as a form sends it); the answer is a JSON array of the
// calls, newest first, or 400 with {"error": "<parameter>=<value>: <why>"} for a bad filter and
// 503 when the database cannot be read. The numbers in it follow the endpoint's access rules:
// the call search answers only where a token guards it (403 without HttpToken), and shows only
// the last HttpMaskDigits characters of a number when that is set.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "callsearch/call_filter.h"
#include "callsearch/call_search.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace tracer::http {

// Runs a search against the service's database (throws on a database failure).
using CallSearchFunction =
    std::function<std::vector<callsearch::CallRow>(const callsearch::CallFilter&)>;

struct CallsApiAccess {
  bool token_set = false;  // HttpToken is configured (the request has passed it to get here)
  int mask_digits = 0;
};

void ServeCallSearch(const httplib::Request& request, httplib::Response& response,
                     const CallSearchFunction& search, const CallsApiAccess& access);

}  // namespace tracer::http
