// The status page: plain HTML with a small inline script that polls /status.json every 2 s and
// fills the page in place. It loads nothing else, so it works on a machine without internet.
#pragma once

#include <string_view>

namespace tracer::http {

std::string_view StatusPageHtml();

}  // namespace tracer::http
