// The call pages of the endpoint, rendered on the server (no external resources, a small inline
// script only for choosing a message):
//   GET /calls        the call search: a form with the filters of /api/calls and the calls found
//                     as a table, each row linking to its call page;
//   GET /calls/<id>   the call's header and its ladder as inline SVG (one lane per side, one
//                     arrow per message: <g class="msg" data-index="i"> with <text class="offset">
//                     and <text class="label">); choosing an arrow shows the message's row in the
//                     panel (/calls/<id>#msg-<i> opens with message i chosen); a link to
//                     /calls/<id>.pcap.
// They show numbers, so they follow the call search's access rules: 403 without HttpToken, the
// token itself checked before routing (401), and only the last HttpMaskDigits characters of every
// number: the header, the labels and the decoded number fields (fields that may hold a number in
// raw octets, and the frame octets, are left out where numbers are masked).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "calls/call_row.h"
#include "callsearch/call_messages.h"
#include "callsearch/cause_texts.h"
#include "http/calls_api.h"

namespace tracer::http {

struct CallView {
  calls::CallRow call;
  std::vector<callsearch::CallMessage> messages;
};

// Reads a call and its messages (nullopt: no such call; throws on a database failure).
using CallViewFunction = std::function<std::optional<CallView>(int64_t call_id)>;

void ServeCallSearchPage(const httplib::Request& request, httplib::Response& response,
                         const CallSearchFunction& search, const CallsApiAccess& access,
                         const callsearch::CauseTexts& causes);

void ServeCallPage(const httplib::Request& request, httplib::Response& response,
                   const CallViewFunction& view, const CallsApiAccess& access,
                   const callsearch::CauseTexts& causes);

}  // namespace tracer::http
