/*
 * Serves the metrics, status, health and call routes, and samples the metrics once a second to see
 * whether the backlog grows. Start binds the port, takes a first sample and then runs two threads,
 * one for the listening loop and one for sampling; Stop ends and joins both. A request passes the
 * token check before it reaches a route, and the handlers read the registry when they are called.
 * The sampling thread fills window_, from which the status and health answers are worked out.
 */
#include "http/http_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <stdexcept>

#include "common/int_conv.h"
#include "common/thread_name.h"
#include "http/guarded_server.h"
#include "http/http_access.h"
#include "http/prometheus_text.h"
#include "http/status_json.h"
#include "http/status_page.h"
#include "metrics/metrics.h"

namespace tracer::http {

namespace {

// The backlog counts as growing when it is larger than 30 s ago and its oldest frame has waited
// longer than 10 s: a worker that keeps up empties the queue within milliseconds.
constexpr std::chrono::seconds kGrowthSpan{30};
constexpr double kGrowthAge = 10;

// Only totals are kept, with the frames summed over all entries of frames_received. The steady
// clock keeps the spans between samples right when the system time is changed.
Sample SampleOf(const metrics::Snapshot& s) {
  Sample sample;
  sample.at = std::chrono::steady_clock::now();
  for (uint64_t n : s.frames_received) sample.frames += n;
  sample.rows = s.rows_stored;
  sample.backlog = s.backlog_frames;
  sample.oldest_age = s.backlog_oldest_age;
  return sample;
}

}  // namespace

// Split at the last colon, so an IPv6 host keeps its own: "[::1]:8080" gives host "[::1]",
// brackets included, and port 8080. A port that is no number becomes -1 and fails the range check.
// Port 0 is valid and makes Start take any free port.
ListenAddress ParseListenAddress(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size())
    throw std::invalid_argument("HttpListen=" + std::string(text) + ": expected ADDRESS:PORT");
  const int32_t port = StrToIntDef(std::string(text.substr(colon + 1)), -1);
  if (port < 0 || port > 65535)
    throw std::invalid_argument("HttpListen=" + std::string(text) + ": port must be 0 to 65535");
  return {std::string(text.substr(0, colon)), static_cast<uint16_t>(port)};
}

// server_ is built from options_ after the move, so options_ must be declared before server_ in
// the class. The limits not named here keep the defaults of ConnectionLimits. The handlers capture
// `this`, so the object must outlive the listening loop.
HttpServer::HttpServer(const metrics::Registry& metrics, HttpOptions options)
    : metrics_(metrics),
      options_(std::move(options)),
      server_(std::make_unique<GuardedServer>(ConnectionLimits{
          .max_connections = options_.max_connections,
          .idle_timeout = options_.idle_timeout,
          .request_timeout = options_.request_timeout,
      })) {
  // The library's default also sets SO_REUSEPORT, which would let a second instance on the same
  // address share the port silently; a port in use must be an error instead.
  server_->set_socket_options([](int sock) {
    // SO_REUSEADDR lets a restarted service bind its port while connections of the previous run
    // are still in TIME_WAIT.
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Access control comes before routing, so an unknown path without the token is a 401 too and
  // tells nothing about which paths exist.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // Unhandled lets the library go on to the routes; Handled ends the request with the 401 below.
    if (!NeedsToken(req.path) || Authorizes(req.get_header_value("Authorization"), options_.token))
      return httplib::Server::HandlerResponse::Unhandled;
    res.status = 401;
    // set_header adds to the headers and does not replace, so both schemes are offered; the Basic
    // one makes a browser ask for a password.
    res.set_header("WWW-Authenticate", "Basic realm=\"tracer\", charset=\"UTF-8\"");
    res.set_header("WWW-Authenticate", "Bearer realm=\"tracer\"");
    res.set_content("401 the token is missing or wrong\n", "text/plain; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  });
  server_->Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(PrometheusText(metrics_.Read()), "text/plain; version=0.0.4; charset=utf-8");
  });
  server_->Get("/status.json", [this](const httplib::Request&, httplib::Response& res) {
    // The figures come from this one snapshot, but CurrentHealth reads the registry again, so the
    // health can be slightly newer than the figures beside it.
    const metrics::Snapshot snapshot = metrics_.Read();
    res.set_header("Cache-Control", "no-store");
    // Reaching here with a token configured means the client presented it.
    const DigitsShown digits{.shown = !options_.token.empty(), .last = options_.mask_digits};
    res.set_content(StatusJson(snapshot, window_.Current(), CurrentHealth(), digits),
                    "application/json");
  });
  server_->Get("/api/calls", [this](const httplib::Request& req, httplib::Response& res) {
    ServeCallSearch(req, res, options_.search_calls,
                    {.token_set = !options_.token.empty(), .mask_digits = options_.mask_digits});
  });
  server_->Get("/calls", [this](const httplib::Request& req, httplib::Response& res) {
    ServeCallSearchPage(req, res, options_.search_calls,
                        {.token_set = !options_.token.empty(), .mask_digits = options_.mask_digits},
                        options_.cause_texts);
  });
  // The library matches a pattern against the whole path, so /calls/5.pcap does not land here but
  // in the export route below.
  server_->Get(R"(/calls/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
    ServeCallPage(req, res, options_.view_call,
                  {.token_set = !options_.token.empty(), .mask_digits = options_.mask_digits},
                  options_.cause_texts);
  });
  server_->Get(R"(/calls/(\d+)\.pcap)", [this](const httplib::Request& req,
                                               httplib::Response& res) {
    ServeCallExport(req.matches[1].str(), res, options_.export_call,
                    {.token_set = !options_.token.empty(), .mask_digits = options_.mask_digits});
  });
  server_->Get("/healthz", [this](const httplib::Request&, httplib::Response& res) {
    const Health health = CurrentHealth();
    res.status = health.ok ? 200 : 503;
    res.set_content(health.reason + "\n", "text/plain; charset=utf-8");
  });
  server_->Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(StatusPageHtml()), "text/html; charset=utf-8");
  });
}

// Destroying a std::thread that is still joinable ends the process, so both threads are joined
// first.
HttpServer::~HttpServer() {
  Stop();
}

void HttpServer::Start(const ListenAddress& address) {
  // Binding happens on the caller's thread, before any thread starts, so a port in use reaches the
  // caller as an exception and port_ already holds the real port when Start returns.
  const int port = address.port == 0
                       ? server_->bind_to_any_port(address.host)
                       : (server_->bind_to_port(address.host, address.port) ? address.port : -1);
  if (port <= 0)
    throw std::runtime_error("HttpListen=" + address.host + ":" + std::to_string(address.port) +
                             ": cannot listen");
  port_ = static_cast<uint16_t>(port);
  server_->WidenBacklog(SOMAXCONN);
  // The window gets its first sample before the first request can be served.
  TakeSample();
  serve_thread_ = std::thread([this] {
    SetThreadName("http");
    server_->listen_after_bind();
  });
  // Stop must not overtake the start of the listening loop, or it would wait for it forever.
  for (int i = 0; i < 2000 && !server_->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  sample_thread_ = std::thread([this] {
    SetThreadName("http-sample");
    SampleLoop();
  });
}

// Can be called again, or without Start, since only joinable threads are joined. Once the
// listening loop ends, the library shuts its task queue down, which also ends the connections
// still open, so the second join does not wait for idle clients to time out.
void HttpServer::Stop() {
  {
    // Set under the lock, or the change could fall between SampleLoop's test and its wait, and the
    // wake-up would be missed.
    std::lock_guard guard(stop_lock_);
    stopping_ = true;
  }
  stop_signal_.notify_all();
  if (sample_thread_.joinable()) sample_thread_.join();
  server_->stop();
  if (serve_thread_.joinable()) serve_thread_.join();
}

size_t HttpServer::OpenConnections() const {
  return server_->OpenConnections();
}

// Without a configured token every path is open here; the call routes then refuse by themselves
// through token_set. With one, /healthz and /metrics stay open unless token_all is set.
bool HttpServer::NeedsToken(const std::string& path) const {
  if (options_.token.empty()) return false;
  return options_.token_all || (path != "/healthz" && path != "/metrics");
}

void HttpServer::SampleLoop() {
  std::unique_lock lock(stop_lock_);
  // wait_for returns stopping_, so a time-out after one second gives false and runs the body,
  // while a stop ends the loop at once. The lock is released during the sample so that Stop need
  // not wait for it to set the flag.
  while (!stop_signal_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) {
    lock.unlock();
    TakeSample();
    lock.lock();
  }
}

void HttpServer::TakeSample() {
  // SampleOf uses no figures per route, so they are left out of the read.
  window_.Add(SampleOf(metrics_.Read(metrics::RouteFigures::Without)));
}

Health HttpServer::CurrentHealth() const {
  const metrics::Snapshot s = metrics_.Read(metrics::RouteFigures::Without);
  // Frames the journal turns away are lost: with the link and the database up, that is the news.
  if (s.frames_dropping && s.link_connected && s.database_connected)
    return {false, "journal: " + s.frames_dropping_reason};
  // Also decides when frames are dropped while the link or the database is down, so that the
  // journal's reason does not hide that state.
  return EvaluateHealth(s, window_.BacklogGrowing(kGrowthSpan, kGrowthAge));
}

}  // namespace tracer::http
