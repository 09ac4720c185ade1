/*
 * Turns one metrics snapshot into the text a Prometheus scrape reads. PrometheusText walks the
 * snapshot and feeds a local Writer, which appends to one string and gives it up at the end. A
 * family is announced by its HELP and TYPE lines and then followed by its samples, because the
 * format wants the lines of one metric in a single group; this is why tables and routes are looped
 * over again for each family. No state is kept between calls.
 */
#include "http/prometheus_text.h"

#include <charconv>

#include "common/ascii_case.h"

namespace tracer::http {

namespace {

// A label value with backslash, double quote and line feed escaped.
std::string LabelValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The three escapes here are the ones the format defines for label values: a"b becomes a\"b. A
    // carriage return has no escape, so it is left out.
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

// The shortest text that reads back as the same value.
std::string Number(double value) {
  // Fixed notation spells out the zeros: the largest double has 309 digits before the point and
  // the smallest has 324 after it, so 400 characters hold either with its sign and the conversion
  // cannot run out of room.
  char text[400];  // room for any double in fixed notation
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return std::string(text, result.ptr);
}

// Appends lines in call order and checks nothing: the caller must call Family before the samples
// of that name and finish one family before starting the next.
class Writer {
 public:
  // The help text goes out unescaped, so it must hold no line feed or backslash.
  void Family(std::string_view name, std::string_view type, std::string_view help) {
    out_.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
  }
  // Whole counts keep all their digits here, where a double would round above 2^53. A bool or a
  // signed integer matches both overloads equally well and does not compile, so callers convert
  // such values first.
  void Sample(std::string_view name, std::string_view labels, uint64_t value) {
    Line(name, labels, std::to_string(value));
  }
  void Sample(std::string_view name, std::string_view labels, double value) {
    Line(name, labels, Number(value));
  }
  // A family of one sample.
  template <typename Value>
  void One(std::string_view name, std::string_view type, std::string_view help,
           std::string_view labels, Value value) {
    Family(name, type, help);
    Sample(name, labels, value);
  }
  // Writes samples only, so Family must come first. The snapshot counts each bucket separately
  // while the format wants running totals: counts 2, 3 and 1 come out as 2, 5 and 6. There is one
  // more bucket than there are bounds; the last one takes the le value +Inf, and bounds must not
  // be read at that index.
  void Histogram(std::string_view name, const metrics::HistogramSnapshot& h, const double* bounds) {
    uint64_t cumulative = 0;
    for (size_t i = 0; i <= metrics::kBuckets; ++i) {
      cumulative += h.buckets[i];
      const std::string le = i < metrics::kBuckets ? Number(bounds[i]) : "+Inf";
      Sample(std::string(name) + "_bucket", "le=\"" + le + "\"", cumulative);
    }
    Sample(std::string(name) + "_sum", "", h.sum);
    Sample(std::string(name) + "_count", "", h.count);
  }
  // Callable only on an expiring writer, since it moves the text out instead of copying it.
  std::string Text() && { return std::move(out_); }
  // Takes labels already rendered and escaped, and the value as text, so that NaN can be written
  // too. Without labels the braces are left out.
  void Line(std::string_view name, std::string_view labels, const std::string& value) {
    out_.append(name);
    if (!labels.empty()) out_.append("{").append(labels).append("}");
    out_.append(" ").append(value).append("\n");
  }

 private:
  std::string out_;
};

// Gives one pair without braces, so that callers can join several with commas. The value is
// escaped here, the name is not.
std::string Label(std::string_view name, std::string_view value) {
  return std::string(name) + "=\"" + LabelValue(value) + "\"";
}

// Systems with a count of zero are written too, so their series exist before the first frame. The
// array reference makes the compiler reject an array of another length.
void BySystem(Writer& w, std::string_view name, std::string_view help,
              const uint64_t (&values)[metrics::kSystems]) {
  w.Family(name, "counter", help);
  for (size_t i = 0; i < metrics::kSystems; ++i)
    w.Sample(name, Label("system", metrics::SystemName(static_cast<metrics::System>(i))),
             values[i]);
}

// A quantile of the last hour in seconds, NaN when the hour has no observation.
std::string Quantile(const std::optional<int64_t>& ms) {
  // 1500 ms gives 1.5. NaN keeps the line in place without claiming a delay of zero.
  return ms ? Number(static_cast<double>(*ms) / 1e3) : std::string("NaN");
}

// The per-route KPIs: counters since start, the post-dial delay's median and 95th percentile
// over the last hour (nearest rank), sums and counts for mean delay and hold time.
void Routes(Writer& w, const std::vector<metrics::RouteSnapshot>& routes) {
  const auto labels = [](const metrics::RouteSnapshot& r) {
    return Label("protocol", AsciiLower(r.protocol)) + "," + Label("route", r.route);
  };
  // The field is a pointer to a member of the route snapshot, so one loop serves the three
  // counters.
  const auto counter = [&](std::string_view name, std::string_view help, auto field) {
    w.Family(name, "counter", help);
    for (const auto& r : routes) w.Sample(name, labels(r), r.*field);
  };
  using R = metrics::RouteSnapshot;
  counter("tracer_route_seizures_total", "Calls seized on the route whose outcome is final.",
          &R::seizures);
  counter("tracer_route_answered_total", "Of these, calls answered.", &R::answered);
  counter("tracer_route_ner_total",
          "Of these, calls answered, busy, not answered or rejected (network-effective, E.425).",
          &R::network_effective);
  w.Family("tracer_route_pdd_seconds", "summary",
           "Post-dial delay (seizure to first alerting or answer); quantiles over the last hour.");
  for (const auto& r : routes) {
    // The pairs hold pointers to the optionals, which saves copying them. These lines go through
    // Line because Quantile returns text.
    for (const auto& [q, value] :
         {std::pair{"0.5", &r.hour_pdd_median_ms}, std::pair{"0.95", &r.hour_pdd_p95_ms}})
      w.Line("tracer_route_pdd_seconds", labels(r) + ",quantile=\"" + q + "\"", Quantile(*value));
    // The sum and count run since the start, unlike the quantiles. A sum of 4500 ms over 3 calls
    // is written as 4.5 and 3, a mean of 1.5 s.
    w.Sample("tracer_route_pdd_seconds_sum", labels(r), static_cast<double>(r.pdd_sum_ms) / 1e3);
    w.Sample("tracer_route_pdd_seconds_count", labels(r), r.pdd_count);
  }
  // A summary may have no quantile lines; the sum and count are enough for a mean.
  w.Family("tracer_route_hold_seconds", "summary",
           "Hold time of answered calls (answer to release, or to the end when no release).");
  for (const auto& r : routes) {
    w.Sample("tracer_route_hold_seconds_sum", labels(r), static_cast<double>(r.hold_sum_ms) / 1e3);
    w.Sample("tracer_route_hold_seconds_count", labels(r), r.hold_count);
  }
}

}  // namespace

std::string PrometheusText(const metrics::Snapshot& s) {
  Writer w;
  BySystem(w, "tracer_frames_received_total", "Signalling frames accepted from the link.",
           s.frames_received);
  BySystem(w, "tracer_frames_decoded_total", "Signalling frames decoded into a message record.",
           s.frames_decoded);
  BySystem(w, "tracer_decode_errors_total", "Signalling frames that failed to decode.",
           s.decode_errors);

  w.Family("tracer_frames_dropped_total", "counter", "Frames that never became a row, by reason.");
  // The index is cast to the enum, so the reasons must be numbered from 0 without gaps and in the
  // order of the array.
  for (size_t i = 0; i < metrics::kDropReasons; ++i)
    w.Sample("tracer_frames_dropped_total",
             Label("reason", metrics::DropReasonName(static_cast<metrics::DropReason>(i))),
             s.frames_dropped[i]);

  w.Family("tracer_rows_stored_total", "counter",
           "Rows written, by message table (the record's Table).");
  for (const auto& t : s.tables)
    w.Sample("tracer_rows_stored_total", Label("table", t.table), t.stored);
  w.Family("tracer_rows_rejected_total", "counter",
           "Rows that could not be written, by message table.");
  for (const auto& t : s.tables)
    w.Sample("tracer_rows_rejected_total", Label("table", t.table), t.rejected);
  w.Family("tracer_retention_rows_deleted_total", "counter",
           "Rows removed by retention, by message table.");
  for (const auto& t : s.tables)
    w.Sample("tracer_retention_rows_deleted_total", Label("table", t.table), t.deleted);

  w.Family("tracer_calls_total", "counter",
           "Calls whose end was seen, by protocol and outcome (counted once per call).");
  // Each pair of protocol and outcome gets a line, even at zero. The name lists and the
  // calls_ended array must keep the same order, as the index is all that links them.
  for (size_t p = 0; p < metrics::kCallProtocolCount; ++p)
    for (size_t o = 0; o < metrics::kCallOutcomeCount; ++o)
      w.Sample("tracer_calls_total",
               Label("protocol", AsciiLower(metrics::kCallProtocols[p])) + "," +
                   Label("outcome", AsciiLower(metrics::kCallOutcomes[o])),
               s.calls_ended[p][o]);
  w.Family("tracer_calls_open", "gauge", "Open calls held in memory, by protocol.");
  for (size_t p = 0; p < metrics::kCallProtocolCount; ++p)
    w.Sample("tracer_calls_open", Label("protocol", AsciiLower(metrics::kCallProtocols[p])),
             s.calls_open[p]);
  Routes(w, s.routes);

  w.One("tracer_backlog_frames", "gauge", "Frames waiting for the worker.", "", s.backlog_frames);
  w.One("tracer_backlog_bytes", "gauge", "Bytes of the frames waiting for the worker.", "",
        s.backlog_bytes);
  w.One("tracer_backlog_oldest_age_seconds", "gauge",
        "How long the oldest waiting frame has waited.", "", s.backlog_oldest_age);

  // Both histograms have the same number of buckets but their own bounds; passing the wrong bounds
  // would compile and mislabel the buckets.
  w.Family("tracer_commit_latency_seconds", "histogram", "Time a database commit took.");
  w.Histogram("tracer_commit_latency_seconds", s.commit_latency, metrics::kLatencyBounds);
  w.Family("tracer_commit_rows", "histogram", "Rows carried by one committed transaction.");
  w.Histogram("tracer_commit_rows", s.commit_rows, metrics::kRowsBounds);

  // The braces turn the bool into 0 or 1 and select the integer overload of Sample.
  w.One("tracer_link_connected", "gauge", "1 while the link to the capture server is up.", "",
        uint64_t{s.link_connected});
  w.One("tracer_link_reconnects_total", "counter", "Link connections after the first.", "",
        s.link_reconnects);
  // The text sits in the label and the value stays 1, as a sample can only carry a number. A new
  // reason therefore starts a new series.
  w.One("tracer_link_last_disconnect_info", "gauge", "The reason of the last link loss.",
        Label("reason", s.link_last_reason), uint64_t{1});

  w.One("tracer_database_connected", "gauge", "1 while the worker's database connection is usable.",
        "", uint64_t{s.database_connected});
  w.One("tracer_database_available", "gauge",
        "1 while the worker can store (0 while the database is unreachable or a call hangs).", "",
        uint64_t{s.database_available});
  w.One("tracer_frames_dropping", "gauge", "1 while frames from the link are turned away.", "",
        uint64_t{s.frames_dropping});
  w.One("tracer_database_reconnects_total", "counter",
        "Database connections opened after the first.", "", s.database_reconnects);

  w.One("tracer_retention_runs_total", "counter", "Retention passes over the message tables.", "",
        s.retention_runs);
  w.One("tracer_retention_errors_total", "counter", "Retention passes that met a database error.",
        "", s.retention_errors);
  w.One("tracer_log_days_removed_total", "counter", "Day folders of old logs removed.", "",
        s.log_days_removed);

  // Goes out as a double because the id can be -1, which would wrap to a huge number as an
  // unsigned value.
  w.One("tracer_controller_id", "gauge",
        "The controller's id in the database (-1 before registration).", "",
        static_cast<double>(s.controller_id));
  w.One("tracer_start_time_seconds", "gauge", "Start of the process, Unix time.", "", s.start_time);
  w.One("tracer_build_info", "gauge", "The build's version.", Label("version", s.version),
        uint64_t{1});
  return std::move(w).Text();
}

}  // namespace tracer::http
