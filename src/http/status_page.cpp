/*
 * Serves the status page as one constant HTML text with its styles and script inline, so a browser
 * needs no further files to show it. The page arrives without data: its script calls poll at once
 * and then every two seconds, poll fetches /status.json, and render writes the values into the
 * elements by their id. The two tables are rebuilt whole at each update rather than patched row by
 * row. Values are set through textContent, so markup inside a record or a reason shows as plain
 * text and is not interpreted.
 */
#include "http/status_page.h"

namespace tracer::http {

namespace {

// A raw string, so quotes and backslashes need no escapes; the text must not contain the closing
// delimiter. The ids in the markup must match those the script passes to set, and the keys must
// match the JSON that StatusJson writes. If render meets a missing section such as link, it
// throws, and poll shows the error in the status line; only routes may be absent. Ratios arrive as
// fractions: 0.333 shows as 33.3 %, and null as a dash. The update counter rises at the end of
// render, so it counts only updates that were drawn completely.
constexpr std::string_view kPage = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>tracer status</title>
<style>
body { font-family: sans-serif; margin: 1.5em; color: #222; background: #fafafa; }
h1 { font-size: 1.4em; margin: 0 0 .3em 0; }
#status { white-space: pre-line; font-size: 1.1em; margin-bottom: 1em; }
.grid { display: flex; flex-wrap: wrap; gap: 1em; margin-bottom: 1em; }
.card { background: #fff; border: 1px solid #ddd; border-radius: 6px; padding: .6em 1em; min-width: 12em; }
.card h2 { font-size: .85em; color: #666; margin: 0 0 .3em 0; font-weight: normal; text-transform: uppercase; }
.value { font-size: 1.3em; font-weight: bold; }
.up { color: #1a7f37; } .down { color: #c62828; }
table { border-collapse: collapse; background: #fff; }
th, td { border: 1px solid #ddd; padding: .25em .6em; text-align: left; font-size: .9em; }
th { background: #f0f0f0; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
.small { color: #666; font-size: .85em; }
</style>
</head>
<body>
<h1>tracer <span class="small" id="version"></span></h1>
<div id="status">loading&hellip;</div>
<div class="grid">
  <div class="card"><h2>Controller</h2><div class="value" id="controller">-</div><div class="small" id="controller-id"></div></div>
  <div class="card"><h2>Link</h2><div class="value" id="link">-</div><div class="small" id="link-detail"></div></div>
  <div class="card"><h2>Database</h2><div class="value" id="database">-</div><div class="small" id="database-detail"></div></div>
  <div class="card"><h2>Health</h2><div class="value" id="health">-</div></div>
  <div class="card"><h2>Frames/s (last minute)</h2><div class="value" id="frame-rate">-</div></div>
  <div class="card"><h2>Rows/s (last minute)</h2><div class="value" id="row-rate">-</div></div>
  <div class="card"><h2>Backlog</h2><div class="value" id="backlog">-</div><div class="small" id="backlog-detail"></div></div>
  <div class="card"><h2>Totals</h2><div class="small" id="totals"></div></div>
</div>
<h2 style="font-size:1.1em">Last records stored</h2>
<table>
  <thead><tr><th>Time</th><th>Table</th><th>CIC / call reference</th><th>Digits</th></tr></thead>
  <tbody id="recent"></tbody>
</table>
<h2 style="font-size:1.1em">Routes, last hour (worst answer-seizure ratio first)</h2>
<table>
  <thead><tr><th>Protocol</th><th>Route</th><th>Seizures</th><th>ASR</th><th>NER</th><th>PDD median</th></tr></thead>
  <tbody id="routes"></tbody>
</table>
<p class="small">Updated <span id="updated">never</span> &middot; update <span id="updates">0</span> &middot;
<a href="/metrics">metrics</a> &middot; <a href="/healthz">health</a></p>
<script>
"use strict";
let updates = 0;
function set(id, text, cls) {
  const e = document.getElementById(id);
  e.textContent = text;
  if (cls !== undefined) e.className = "value " + cls;
}
function state(up) { return up ? "up" : "down"; }
function render(s) {
  set("version", s.version);
  set("status", s.status || "-");
  set("controller", s.controller || "not registered");
  set("controller-id", "id " + s.controller_id);
  set("link", state(s.link.connected), state(s.link.connected));
  set("link-detail", "reconnects " + s.link.reconnects + (s.link.last_reason ? ", last loss " + s.link.last_reason : ""));
  set("database", state(s.database.connected), state(s.database.connected));
  set("database-detail", "reconnects " + s.database.reconnects + (s.database.last_reason ? ", last error " + s.database.last_reason : ""));
  set("health", s.health.reason, s.health.ok ? "up" : "down");
  set("frame-rate", s.rates.frames_per_second.toFixed(1));
  set("row-rate", s.rates.rows_per_second.toFixed(1));
  set("backlog", s.backlog.frames + (s.backlog.frames === 1 ? " frame" : " frames"));
  set("backlog-detail", s.backlog.bytes + " bytes, oldest " + s.backlog.oldest_age_seconds.toFixed(1) + " s");
  const t = s.totals;
  set("totals", "frames " + t.frames_received + ", rows " + t.rows_stored + ", rejected " + t.rows_rejected +
      ", decode errors " + t.decode_errors + ", dropped " + t.frames_dropped + ", deleted " + t.rows_deleted);
  const body = document.getElementById("recent");
  const rows = s.recent.map(r => {
    const tr = document.createElement("tr");
    const digits = s.digits_shown ? r.digits : "(needs HttpToken)";
    for (const v of [r.time, r.table, r.key, digits]) {
      const td = document.createElement("td");
      td.textContent = v;
      tr.appendChild(td);
    }
    return tr;
  });
  body.replaceChildren(...rows);
  const percent = v => v === null ? "-" : (100 * v).toFixed(1) + " %";
  const routes = (s.routes || []).map(r => {
    const tr = document.createElement("tr");
    const cells = [[r.protocol, ""], [r.route, ""], [String(r.seizures), "num"], [percent(r.asr), "num"],
                   [percent(r.ner), "num"], [r.pdd_median_ms === null ? "-" : r.pdd_median_ms + " ms", "num"]];
    for (const [v, cls] of cells) {
      const td = document.createElement("td");
      td.textContent = v;
      if (cls) td.className = cls;
      tr.appendChild(td);
    }
    return tr;
  });
  document.getElementById("routes").replaceChildren(...routes);
  updates += 1;
  set("updates", String(updates));
  set("updated", new Date().toLocaleTimeString());
}
async function poll() {
  try {
    const response = await fetch("/status.json", {cache: "no-store"});
    if (response.ok) render(await response.json());
  } catch (e) {
    set("status", "tracer not reachable: " + e);
  }
}
poll();
setInterval(poll, 2000);
</script>
</body>
</html>
)HTML";

}  // namespace

// The view points into a constant that lives as long as the process, so callers may keep it and
// need not copy it. The text is the same for each request and depends on neither the snapshot nor
// the token; what differs between readers, such as whether digits are shown, comes with the polled
// JSON.
std::string_view StatusPageHtml() {
  return kPage;
}

}  // namespace tracer::http
