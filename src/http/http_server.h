// The HTTP endpoint of the service on a thread of its own: /metrics (Prometheus text), / (the
// status page), /status.json (what the page polls) and /healthz (200 or 503 with a one-line
// reason). It only reads the metrics registry; it never touches the worker or the store. A
// second thread samples the totals once a second for the rates and the backlog trend.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "http/rate_window.h"

namespace httplib {
class Server;
}

namespace tracer::http {

struct ListenAddress {
  std::string host;
  uint16_t port = 0;
};
// "ADDRESS:PORT" (port 0 = any free port); throws std::invalid_argument naming the value.
ListenAddress ParseListenAddress(std::string_view text);

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();  // stops
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and starts serving; throws std::runtime_error when the address cannot be bound.
  void Start(const ListenAddress& address);
  void Stop();
  uint16_t Port() const { return port_; }  // the bound port once started

  // The health the endpoint reports now.
  Health CurrentHealth() const;

 private:
  void SampleLoop();
  void TakeSample();

  std::unique_ptr<httplib::Server> server_;
  std::thread serve_thread_;
  std::thread sample_thread_;
  std::mutex stop_lock_;
  std::condition_variable stop_signal_;
  bool stopping_ = false;
  uint16_t port_ = 0;
  RateWindow window_;
};

}  // namespace tracer::http
