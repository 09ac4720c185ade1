// The call search page and the call page (header and SVG ladder).
#include "http/call_pages.h"

#include <httplib.h>

#include "callsearch/call_ladder.h"
#include "common/date_time.h"
#include "common/hex_string.h"
#include "common/json_text.h"
#include "http/http_access.h"

namespace tracer::http {

namespace {

// Escapes text for element content and for quoted attribute values alike. Each character is looked
// at once, so the ampersands it writes are not escaped again: a<b& becomes a&lt;b&amp;. Callers
// must apply it exactly once, to raw text; a second pass would show the entities themselves.
std::string Html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The svg class names are shared with LadderSvg, which writes them, and with kCallScript, which
// toggles "chosen"; rename them together. The .hit fill is transparent and not none, because an
// unfilled shape would not receive the clicks.
constexpr std::string_view kStyle = R"CSS(<style>
body { font-family: sans-serif; margin: 1.5em; color: #222; background: #fafafa; }
h1 { font-size: 1.4em; margin: 0 0 .5em 0; }
table { border-collapse: collapse; background: #fff; margin-bottom: 1em; }
th, td { border: 1px solid #ddd; padding: .25em .6em; text-align: left; font-size: .9em; }
th { background: #f0f0f0; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
form { display: flex; flex-wrap: wrap; gap: .5em 1em; margin-bottom: 1em; align-items: end; }
label { display: flex; flex-direction: column; font-size: .8em; color: #555; }
input { font-size: 1em; padding: .2em; width: 11em; }
.error { color: #c62828; font-weight: bold; }
.small { color: #666; font-size: .85em; }
.layout { display: flex; gap: 1.5em; align-items: flex-start; flex-wrap: wrap; }
svg text { font-family: monospace; font-size: 13px; }
svg .side { font-weight: bold; font-family: sans-serif; }
svg .lane { stroke: #888; stroke-width: 2; }
svg .arrow { stroke: #1565c0; stroke-width: 1.5; }
svg .unknown .arrow { stroke-dasharray: 4 3; stroke: #888; }
svg .head { fill: #1565c0; }
svg .msg { cursor: pointer; }
svg .msg:hover .label, svg .msg.chosen .label { fill: #c62828; }
svg .hit { fill: transparent; }
</style>)CSS";

// Takes the title raw and escapes it here. The body is left open, so each caller has to append the
// closing body and html tags.
std::string PageStart(std::string_view title) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
         Html(title) + "</title>\n" + std::string(kStyle) + "\n</head>\n<body>\n";
}

// Writes a complete page of its own, for the cases where nothing of the requested page can be
// shown. Title and text are passed raw and escaped here.
void Refuse(httplib::Response& response, int status, std::string_view title,
            std::string_view text) {
  response.status = status;
  response.set_content(PageStart(title) + "<h1>" + Html(title) + "</h1>\n<p class=\"error\">" +
                           Html(text) + "</p>\n<p><a href=\"/calls\">Find a call</a></p>\n" +
                           "</body>\n</html>\n",
                       "text/html; charset=utf-8");
}

// A mask_digits of 0 leaves the number whole. Mask before calling Html: an entity such as &#39;
// contains digits that would otherwise be taken for part of the number.
std::string Masked(std::string_view number, const CallsApiAccess& access) {
  return access.mask_digits > 0 ? MaskDigits(number, access.mask_digits) : std::string(number);
}

// ---------------------------------------------------------------------------------------------
// The search page

std::string FilterForm(const callsearch::FilterParams& given) {
  // One input for each name in FilterNames, filled with what the request gave, so a search can be
  // corrected and sent again. Given names outside that list get no input.
  std::string form = "<form id=\"search\" method=\"get\" action=\"/calls\">\n";
  for (std::string_view name : callsearch::FilterNames()) {
    std::string value;
    // There is no break, so when a name was given twice the last value is the one shown.
    for (const auto& [n, v] : given)
      if (n == name) value = v;
    form += "<label>" + Html(name) + "<input name=\"" + Html(name) + "\" value=\"" + Html(value) +
            "\"></label>\n";
  }
  return form + "<button type=\"submit\">Search</button>\n</form>\n";
}

std::string ResultsTable(const std::vector<callsearch::CallRow>& rows,
                         const callsearch::CauseTexts& causes, const CallsApiAccess& access) {
  const std::vector<callsearch::CallColumn>& columns = callsearch::ResultColumns();
  // Finds a column by name, so the table does not depend on the order of ResultColumns. An unknown
  // name gives columns.size(), which lies past the end of a row with one cell per column.
  const auto at = [&](std::string_view name) {
    for (size_t i = 0; i < columns.size(); ++i)
      if (columns[i].name == name) return i;
    return columns.size();
  };
  // An absent column, a row that is too short and a null cell all come out as empty text, so the
  // code below needs no checks of its own.
  const auto text = [&](const callsearch::CallRow& row, std::string_view name) -> std::string {
    const size_t i = at(name);
    return i < row.size() && row[i] ? *row[i] : std::string();
  };
  std::string out =
      "<p class=\"small\" id=\"count\">" + std::to_string(rows.size()) +
      (rows.size() == 1 ? " call" : " calls") +
      "</p>\n<table id=\"results\">\n<thead><tr><th>Call</th><th>Seized</th><th>Protocol</th>"
      "<th>Route</th><th>Calling</th><th>Called</th><th>Outcome</th><th>Cause</th>"
      "<th>Messages</th></tr></thead>\n<tbody>\n";
  for (const callsearch::CallRow& row : rows) {
    const std::string id = text(row, "CALL_ID");
    std::string route;
    // An ISUP call is placed by its two point codes and circuit, as in 100 → 200, CIC 5; a call of
    // another protocol by its channel and call reference.
    if (text(row, "PROTOCOL") == "ISUP")
      route = text(row, "OPC") + " &rarr; " + text(row, "DPC") + ", CIC " + text(row, "CIC");
    else
      route = "channel " + text(row, "CHANNEL") + ", CR " + text(row, "CALLREFERENCE");
    std::string cause = text(row, "RELEASECAUSE");
    // A call without a release cause keeps an empty cell; std::stoi would throw on the empty text.
    if (!cause.empty()) cause = causes.Describe(std::stoi(cause));
    out += "<tr class=\"call\" data-id=\"" + Html(id) + "\"><td><a href=\"/calls/" + Html(id) +
           "\">" + Html(id) + "</a></td><td>" + Html(text(row, "SEIZED")) + "</td><td>" +
           Html(text(row, "PROTOCOL")) + "</td><td>" + route + "</td><td class=\"number\">" +
           Html(Masked(text(row, "CALLINGNUMBER"), access)) + "</td><td class=\"number\">" +
           Html(Masked(text(row, "CALLEDNUMBER"), access)) + "</td><td class=\"outcome\">" +
           Html(text(row, "OUTCOME")) + "</td><td class=\"cause\">" + Html(cause) +
           "</td><td class=\"num\">" + Html(text(row, "MESSAGES")) + "</td></tr>\n";
  }
  return out + "</tbody>\n</table>\n";
}

// ---------------------------------------------------------------------------------------------
// The call page

std::string Num(double v) {
  // One decimal at most, and none for whole numbers: 46 gives "46" and 12.5 gives "12.5".
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  std::string s = text;
  if (s.size() > 2 && s.ends_with(".0")) s.resize(s.size() - 2);
  return s;
}

std::string LadderSvg(const callsearch::CallLadder& ladder) {
  // Each arrow takes a row of kStep below the kTop heading. Three arrows give a height of 46 + 3 *
  // 34 + 10 = 158.
  constexpr double kLeft = 130, kRight = 650, kTop = 46, kStep = 34, kWidth = 700;
  const double height = kTop + kStep * static_cast<double>(ladder.arrows.size()) + 10;
  std::string svg = "<svg id=\"ladder\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    Num(kWidth) + "\" height=\"" + Num(height) + "\" viewBox=\"0 0 " + Num(kWidth) +
                    " " + Num(height) + "\">\n";
  svg += "<text class=\"side\" id=\"side-left\" x=\"" + Num(kLeft) +
         "\" y=\"16\" text-anchor=\"middle\">" + Html(ladder.left) + "</text>\n";
  svg += "<text class=\"side\" id=\"side-right\" x=\"" + Num(kRight) +
         "\" y=\"16\" text-anchor=\"middle\">" + Html(ladder.right) + "</text>\n";
  // The lanes are drawn before the arrows because SVG paints in document order, and the arrows
  // have to lie on top.
  for (double x : {kLeft, kRight})
    svg += "<line class=\"lane\" x1=\"" + Num(x) + "\" y1=\"24\" x2=\"" + Num(x) + "\" y2=\"" +
           Num(height - 4) + "\"/>\n";
  for (size_t i = 0; i < ladder.arrows.size(); ++i) {
    const callsearch::LadderArrow& a = ladder.arrows[i];
    // The height of the arrow's line: 56 for the first message, 90 for the second.
    const double y = kTop + kStep * static_cast<double>(i) + 10;
    // The word serves both as a CSS class and as data-way. A message whose direction is not known
    // gets "unknown": a dashed line without a head.
    const char* way = a.way == callsearch::LadderArrow::LeftToRight   ? "right"
                      : a.way == callsearch::LadderArrow::RightToLeft ? "left"
                                                                      : "unknown";
    // The script uses data-index as an index into the array of FieldsJson, so the arrows must be
    // in the same order as the messages, one for each.
    svg += "<g class=\"msg " + std::string(way) + "\" data-index=\"" + std::to_string(i) +
           "\" data-way=\"" + way + "\">\n";
    // Makes the whole row clickable, not just the thin line. The strip runs from y - 26 to y + 8,
    // so the rows meet without gap or overlap: 30 to 64, then 64 to 98. It comes first in the
    // group to lie beneath the texts.
    svg += "<rect class=\"hit\" x=\"0\" y=\"" + Num(y - kStep + 8) + "\" width=\"" + Num(kWidth) +
           "\" height=\"" + Num(kStep) + "\"/>\n";
    // std::to_string writes a minus but no plus, so the plus is added here: 0 shows as "+0 ms", -5
    // as "-5 ms".
    svg += "<text class=\"offset\" x=\"" + Num(kLeft - 8) + "\" y=\"" + Num(y + 4) +
           "\" text-anchor=\"end\">" + (a.offset_ms >= 0 ? "+" : "") + std::to_string(a.offset_ms) +
           " ms</text>\n";
    svg += "<line class=\"arrow\" x1=\"" + Num(kLeft) + "\" y1=\"" + Num(y) + "\" x2=\"" +
           Num(kRight) + "\" y2=\"" + Num(y) + "\"/>\n";
    // The tip touches the lane the message goes to, and the base lies 10 back towards the sender:
    // for left to right, x = 650 and x = 640.
    if (a.way == callsearch::LadderArrow::LeftToRight)
      svg += "<polygon class=\"head\" points=\"" + Num(kRight) + "," + Num(y) + " " +
             Num(kRight - 10) + "," + Num(y - 4) + " " + Num(kRight - 10) + "," + Num(y + 4) +
             "\"/>\n";
    else if (a.way == callsearch::LadderArrow::RightToLeft)
      svg += "<polygon class=\"head\" points=\"" + Num(kLeft) + "," + Num(y) + " " +
             Num(kLeft + 10) + "," + Num(y - 4) + " " + Num(kLeft + 10) + "," + Num(y + 4) +
             "\"/>\n";
    svg += "<text class=\"label\" x=\"" + Num((kLeft + kRight) / 2) + "\" y=\"" + Num(y - 5) +
           "\" text-anchor=\"middle\">" + Html(a.label) + "</text>\n</g>\n";
  }
  return svg + "</svg>\n";
}

// The messages' rows for the panel, as JSON in the page (no request is needed to show them).
std::string FieldsJson(const std::vector<callsearch::CallMessage>& messages,
                       const CallsApiAccess& access) {
  // Each message becomes an object with its name, its time and a list of [name, value] pairs.
  // Pairs in an array keep the order of the fields and allow a name to occur twice.
  std::string out = "[";
  for (size_t i = 0; i < messages.size(); ++i) {
    const callsearch::CallMessage& m = messages[i];
    out += i ? ",\n{" : "\n{";
    out += "\"message\":" + JsonString(m.message) + ",\"time\":" + JsonString(m.local_time) +
           ",\"fields\":[";
    bool first = true;
    // Appends one pair. The comma depends on first, which starts anew for each message.
    const auto add = [&](std::string_view name, std::string_view value) {
      out += first ? "[" : ",[";
      first = false;
      out += JsonString(name) + "," + JsonString(value) + "]";
    };
    for (const auto& [name, value] : m.fields) {
      // A number column keeps its unmasked part visible. A column that merely may contain a number
      // is replaced whole while masking is on, since there is no telling which of its digits to
      // hide. The order matters: a column that meets both tests is masked, not replaced.
      if (callsearch::IsNumberColumn(name))
        add(name, Masked(value, access));
      else if (callsearch::MayHoldNumber(name) && access.mask_digits > 0)
        add(name, "(not shown: numbers are masked)");
      else
        add(name, value);
    }
    // A message without a stored frame gets no RAWFRAME row. With masking on the octets are
    // withheld too, because the numbers could be read from them.
    if (!m.frame.empty()) {
      std::string hex = HexText(m.frame, true);
      if (!hex.empty() && hex.back() == ' ') hex.pop_back();
      add("RAWFRAME", access.mask_digits > 0 ? "(not shown: numbers are masked)" : hex);
    }
    out += "]}";
  }
  out += "\n]";
  // Inside a script element: "</" would end it.
  std::string safe;
  // Turns "</" into "<\/". JSON reads \/ as a plain slash, so JSON.parse gives back the original
  // text, while the browser no longer sees an end tag. The slash itself is copied on the next
  // round.
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '<' && i + 1 < out.size() && out[i + 1] == '/')
      safe += "<\\";
    else
      safe += out[i];
  }
  return safe;
}

// Runs as soon as the browser reaches it, so the ladder, the panel and the fields-data element
// must stand earlier in the page. Names and values are set through textContent, which shows them
// as text and does not parse them as markup. A click puts the message into the address with
// replaceState, which adds no history entry; a link whose index is out of range selects nothing.
constexpr std::string_view kCallScript = R"JS(<script>
"use strict";
const messages = JSON.parse(document.getElementById("fields-data").textContent);
function choose(index) {
  document.querySelectorAll("g.msg").forEach(g => g.classList.toggle("chosen", +g.dataset.index === index));
  const m = messages[index];
  document.getElementById("fields-title").textContent = m.message + " " + m.time;
  const body = document.getElementById("fields-body");
  body.replaceChildren();
  for (const [name, value] of m.fields) {
    const tr = document.createElement("tr");
    const th = document.createElement("th");
    th.textContent = name;
    const td = document.createElement("td");
    td.textContent = value;
    tr.append(th, td);
    body.append(tr);
  }
}
document.querySelectorAll("g.msg").forEach(g => g.addEventListener("click", () => {
  choose(+g.dataset.index);
  history.replaceState(null, "", "#msg-" + g.dataset.index);
}));
// A link to one message: /calls/<id>#msg-<index>.
const linked = /^#msg-(\d+)$/.exec(location.hash);
if (linked && messages[+linked[1]]) choose(+linked[1]);
</script>
)JS";

}  // namespace

// The result, or the reason there is none, is placed below the form, so a mistyped filter can be
// corrected on the spot. Only a missing token or a missing search function replaces the whole
// page.
void ServeCallSearchPage(const httplib::Request& request, httplib::Response& response,
                         const CallSearchFunction& search, const CallsApiAccess& access,
                         const callsearch::CauseTexts& causes) {
  response.set_header("Cache-Control", "no-store");
  if (!access.token_set)
    return Refuse(response, 403, "Calls", "the call pages show numbers: they need HttpToken");
  if (!search) return Refuse(response, 503, "Calls", "no database to search");
  callsearch::FilterParams params;
  // The form sends every input, filled or not. Dropping the blank ones makes an empty input mean
  // the same as a filter that was not given.
  for (const auto& [name, value] : request.params)
    if (!value.empty()) params.emplace_back(name, value);
  std::string page = PageStart("tracer calls") + "<h1>Calls</h1>\n" + FilterForm(params);
  try {
    const callsearch::CallFilter filter = callsearch::ParseCallFilter(params, NowAsDayNumber());
    // The table is complete before it is appended, so an exception leaves no half-written table in
    // front of the error line.
    page += ResultsTable(search(filter), causes, access);
  } catch (const callsearch::FilterError& e) {
    response.status = 400;
    page += "<p class=\"error\" id=\"error\">" + Html(e.what()) + "</p>\n";
  } catch (const std::exception& e) {
    response.status = 503;
    page +=
        "<p class=\"error\" id=\"error\">the database cannot be read: " + Html(e.what()) + "</p>\n";
  }
  page +=
      "<p class=\"small\">Numbers match by their trailing digits (at least 4). Times are local, "
      "like 2026-12-15T10:00:00; the default is the last hour. <a href=\"/\">status</a></p>\n"
      "</body>\n</html>\n";
  response.set_content(page, "text/html; charset=utf-8");
}

// Checks access first, then the id, then reads the call. The page is put together only when the
// call is there, with the fields of all its messages included, so choosing one needs no further
// request.
void ServeCallPage(const httplib::Request& request, httplib::Response& response,
                   const CallViewFunction& view, const CallsApiAccess& access,
                   const callsearch::CauseTexts& causes) {
  response.set_header("Cache-Control", "no-store");
  if (!access.token_set)
    return Refuse(response, 403, "Call", "the call pages show numbers: they need HttpToken");
  if (!view) return Refuse(response, 503, "Call", "no database to read");
  const std::string id_text = request.matches.size() > 1 ? request.matches[1].str() : "";
  int64_t id = 0;
  try {
    size_t used = 0;
    // std::stoll stops at the first character that does not fit: "12x" gives 12 with used at 2,
    // not 3. The throw below sends that case to the same 404 as an empty text or a number out of
    // range.
    id = std::stoll(id_text, &used);
    if (used != id_text.size()) throw std::invalid_argument(id_text);
  } catch (const std::exception&) {
    return Refuse(response, 404, "Call", "no call " + id_text);
  }
  std::optional<CallView> call;
  try {
    call = view(id);
  } catch (const std::exception& e) {
    return Refuse(response, 503, "Call " + id_text,
                  std::string("the database cannot be read: ") + e.what());
  }
  // An empty result means there is no such call and gives 404; a failed read has thrown and was
  // answered with 503 above.
  if (!call) return Refuse(response, 404, "Call " + id_text, "no call " + id_text);
  // Stays an empty function when nothing is to be masked. Otherwise it holds its own copy of the
  // digit count and gives the ladder's texts the same masking as FieldsJson.
  callsearch::NumberShown shown;
  if (access.mask_digits > 0)
    shown = [digits = access.mask_digits](std::string_view n) { return MaskDigits(n, digits); };
  const callsearch::CallLadder ladder =
      callsearch::BuildLadder(call->call, call->messages, causes, shown);
  std::string page = PageStart("tracer call " + id_text) + "<h1>Call " + Html(id_text) +
                     "</h1>\n<table id=\"header\">\n";
  for (const auto& [name, value] : ladder.header)
    page += "<tr><th>" + Html(name) + "</th><td>" + Html(value) + "</td></tr>\n";
  page += "</table>\n<p><a id=\"pcap\" href=\"/calls/" + Html(id_text) +
          ".pcap\">Messages as pcap</a> &middot; <a href=\"/calls\">Find a call</a></p>\n";
  page += "<div class=\"layout\">\n<div>" + LadderSvg(ladder) +
          "<p class=\"small\">Choose a message to see its row.</p></div>\n";
  page +=
      "<div id=\"fields\"><h2 id=\"fields-title\" style=\"font-size:1em\"></h2>\n"
      "<table><tbody id=\"fields-body\"></tbody></table></div>\n</div>\n";
  // The JSON has to come before the script that reads it. It does not go through Html, because
  // browsers do not decode entities inside a script element; FieldsJson does the escaping needed
  // there.
  page += "<script id=\"fields-data\" type=\"application/json\">" +
          FieldsJson(call->messages, access) + "</script>\n";
  page += std::string(kCallScript) + "</body>\n</html>\n";
  response.set_content(page, "text/html; charset=utf-8");
}

}  // namespace tracer::http
