// The HTTP endpoint of the service on a thread of its own: /metrics (Prometheus text), / (the
// status page), /status.json (what the page polls), /api/calls (the call search, see
// calls_api.h), /calls and /calls/<id> (the call pages, see call_pages.h), /calls/<id>.pcap (a
// call's capture file, see call_export_api.h) and /healthz (200 or 503 with a one-line reason). It
// only reads the metrics registry it is given, and the database through the search it is given
// (its own attachment); it never touches the worker or the store. A second thread samples the
// totals once a second for the rates and the backlog trend. With a token, the page, /status.json
// and any other path answer 401 without it (and /healthz and /metrics too when `token_all`);
// numbers of subscribers are shown only to a client that presented the token.
// Connections are capped and timed (see guarded_server.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "http/call_export_api.h"
#include "http/call_pages.h"
#include "http/calls_api.h"
#include "http/rate_window.h"
#include "metrics/metrics.h"

namespace tracer::http {

class GuardedServer;

struct ListenAddress {
  std::string host;
  uint16_t port = 0;
};
// "ADDRESS:PORT" (port 0 = any free port); throws std::invalid_argument naming the value.
ListenAddress ParseListenAddress(std::string_view text);

struct HttpOptions {
  std::string token{};          // empty: nothing is protected and no number is shown
  bool token_all = false;       // /healthz and /metrics need the token too
  int32_t mask_digits = 0;      // show only the last N characters of a number; 0 = all
  size_t max_connections = 64;  // connections served at a time
  std::chrono::milliseconds idle_timeout{5000};     // a connection without a request is closed
  std::chrono::milliseconds request_timeout{5000};  // a request must arrive whole in this time
  CallSearchFunction search_calls{};                // GET /api/calls; none: it answers 503
  CallViewFunction view_call{};                     // GET /calls/<id>; none: it answers 503
  callsearch::CauseTexts cause_texts{};             // the Q.850 texts of the call pages
  CallExportFunction export_call{};                 // GET /calls/<id>.pcap; none: 503
};

class HttpServer {
 public:
  // `metrics` must outlive the server.
  explicit HttpServer(const metrics::Registry& metrics, HttpOptions options = {});
  ~HttpServer();  // stops
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and starts serving; throws std::runtime_error when the address cannot be bound.
  void Start(const ListenAddress& address);
  void Stop();
  uint16_t Port() const { return port_; }  // the bound port once started

  size_t OpenConnections() const;  // connections being served or waiting for a thread

  // The health the endpoint reports now.
  Health CurrentHealth() const;

 private:
  void SampleLoop();
  void TakeSample();

  bool NeedsToken(const std::string& path) const;

  const metrics::Registry& metrics_;
  HttpOptions options_;
  std::unique_ptr<GuardedServer> server_;
  std::thread serve_thread_;
  std::thread sample_thread_;
  std::mutex stop_lock_;
  std::condition_variable stop_signal_;
  bool stopping_ = false;
  uint16_t port_ = 0;
  RateWindow window_;
};

}  // namespace tracer::http
