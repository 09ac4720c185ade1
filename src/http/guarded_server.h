// cpp-httplib's server with the limits a service endpoint needs: at most `max_connections`
// connections at a time (each on a thread of a fixed pool), an idle connection closed after
// `idle_timeout`, a request that must arrive whole within `request_timeout`, a response that must
// be taken within `write_timeout`, and at most `max_requests` requests per connection. When every
// slot is taken, a new connection takes the place of the connection idle longest (or, failing
// that, of the one slowest to send its request); with nothing to take over, it gets 503 and is
// closed (see ConnectionQueue for how a probe is preferred to a silent client). So slow or idle
// clients can neither starve a health probe nor exhaust the process's descriptors: it holds at
// most max_connections + max_waiting + max_triage sockets.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>

namespace tracer::http {

struct ConnectionLimits {
  size_t max_connections = 64;
  size_t max_waiting = 8;  // connections accepted beyond the cap while they take over a slot
  size_t max_triage = 32;  // silent connections given `triage` time when every slot is taken
  std::chrono::milliseconds triage{250};
  std::chrono::milliseconds idle_timeout{5000};
  std::chrono::milliseconds request_timeout{5000};
  std::chrono::milliseconds write_timeout{5000};
  size_t max_requests = 100;
};

class ConnectionTable;

class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(const ConnectionLimits& limits);
  ~GuardedServer() override;
  GuardedServer(const GuardedServer&) = delete;
  GuardedServer& operator=(const GuardedServer&) = delete;

  // After binding: lets the kernel queue more connections than the library's default of 5, so
  // that a burst of connections does not delay a probe by a SYN retransmission. Connections in
  // the kernel's queue cost no descriptor of the process.
  void WidenBacklog(int backlog);

  size_t OpenConnections() const;  // connections being served or waiting for a thread

 private:
  bool process_and_close_socket(socket_t sock) override;
  void Serve(socket_t sock);

  ConnectionLimits limits_;
  std::shared_ptr<ConnectionTable> table_;
};

}  // namespace tracer::http
