#include "http/guarded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tracer::http {

namespace {

using Clock = std::chrono::steady_clock;

enum class Phase { Idle, Reading, Responding };

struct Connection {
  socket_t sock;
  Phase phase = Phase::Idle;
  Clock::time_point since = Clock::now();
  bool evicted = false;
};

// The library hands each accepted socket over as a task that calls process_and_close_socket.
// The accepting thread runs a task with t_identify set to learn its socket (the call only stores
// it in t_identified), and with t_refuse set to close the connection at once.
thread_local bool t_identify = false;
thread_local socket_t t_identified = INVALID_SOCKET;
thread_local bool t_refuse = false;

// Waits until `sock` has one of `events` or `deadline` passes; false on time-out.
bool WaitUntil(socket_t sock, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{sock, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

void AddressOf(int (*query)(int, sockaddr*, socklen_t*), socket_t sock, std::string& ip,
               int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (query(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  }
  ip = text;
}

// A connection's socket as the library reads and writes it: every wait ends at the deadline of
// the current phase, so no read or write outlasts it however slowly the peer trickles.
class DeadlineStream : public httplib::Stream {
 public:
  explicit DeadlineStream(socket_t sock) : sock_(sock) {}
  void SetDeadline(Clock::time_point deadline) { deadline_ = deadline; }

  bool is_readable() const override { return WaitUntil(sock_, POLLIN, deadline_); }
  bool is_writable() const override { return WaitUntil(sock_, POLLOUT, deadline_); }
  ssize_t read(char* ptr, size_t size) override {
    if (!is_readable()) return -1;
    ssize_t n;
    do n = ::recv(sock_, ptr, size, 0);
    while (n < 0 && errno == EINTR);
    return n;
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    AddressOf(::getpeername, sock_, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    AddressOf(::getsockname, sock_, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  socket_t sock_;
  Clock::time_point deadline_ = Clock::now();
};

}  // namespace

// The connections being served, shared by the accepting thread (which may take a slot over)
// and the pool's threads. A descriptor is shut down only while it is registered, and it is
// closed only after it is unregistered, so no shutdown can reach a reused descriptor number.
class ConnectionTable {
 public:
  using Entry = std::list<Connection>::iterator;

  Entry Register(socket_t sock) {
    std::lock_guard guard(mutex);
    live_.push_back(Connection{sock});
    if (stopping) ::shutdown(sock, SHUT_RDWR);
    return std::prev(live_.end());
  }
  void Enter(Entry entry, Phase phase) {
    std::lock_guard guard(mutex);
    entry->phase = phase;
    entry->since = Clock::now();
  }
  void Unregister(Entry entry) {
    std::lock_guard guard(mutex);
    live_.erase(entry);
  }
  // Shuts the connection idle longest down, else the one reading its request longest; false
  // when every connection is sending a response. Caller holds `mutex`.
  bool EvictOne() {
    Entry chosen = live_.end();
    for (Phase phase : {Phase::Idle, Phase::Reading}) {
      for (Entry e = live_.begin(); e != live_.end(); ++e) {
        if (!e->evicted && e->phase == phase && (chosen == live_.end() || e->since < chosen->since))
          chosen = e;
      }
      if (chosen != live_.end()) break;
    }
    if (chosen == live_.end()) return false;
    chosen->evicted = true;
    ::shutdown(chosen->sock, SHUT_RDWR);
    return true;
  }
  // From now on every connection ends at once. Caller holds `mutex`.
  void StopAll() {
    stopping = true;
    for (const Connection& c : live_) ::shutdown(c.sock, SHUT_RDWR);
  }

  std::mutex mutex;
  size_t running = 0;  // connections on a pool thread
  size_t waiting = 0;  // connections waiting for a pool thread
  bool stopping = false;

 private:
  std::list<Connection> live_;
};

namespace {

// What a socket's receive side holds without waiting: a request, nothing yet, or an end.
enum class Arrival { Request, Nothing, Gone };

Arrival Peek(socket_t sock) {
  char byte;
  const ssize_t n = ::recv(sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 1) return Arrival::Request;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Arrival::Nothing;
  return Arrival::Gone;
}

// The library's task queue: a fixed pool of max_connections threads and a waiting room of at
// most max_waiting connections. When every slot is taken:
// - a connection whose request is already there (a probe, as opposed to a client that connects
//   and says nothing) takes a slot over, or the place of a waiting connection that had sent
//   nothing; so a flood of silent connections cannot keep a probe out;
// - a connection that has sent nothing yet gets `triage` time (at most max_triage of them, on
//   one thread) for its request to arrive, and is then treated as above or closed with 503.
class ConnectionQueue : public httplib::TaskQueue {
 public:
  ConnectionQueue(std::shared_ptr<ConnectionTable> table, const ConnectionLimits& limits)
      : table_(std::move(table)), limits_(limits) {
    for (size_t i = 0; i < limits_.max_connections; ++i) threads_.emplace_back([this] { Work(); });
    triage_thread_ = std::thread([this] { Triage(); });
  }
  ~ConnectionQueue() override { shutdown(); }
  ConnectionQueue(const ConnectionQueue&) = delete;
  ConnectionQueue& operator=(const ConnectionQueue&) = delete;

  void enqueue(std::function<void()> task) override {
    const socket_t sock = SocketOf(task);
    const bool ready = Peek(sock) == Arrival::Request;
    std::function<void()> refused;
    {
      std::unique_lock lock(table_->mutex);
      if (!Place(task, ready, refused)) {
        if (ready) {
          refused = std::move(task);
        } else {
          if (triage_.size() >= limits_.max_triage) {
            refused = std::move(triage_.front().task);
            triage_.pop_front();
          }
          triage_.push_back(Pending{std::move(task), sock, Clock::now() + limits_.triage});
          triage_wake_.notify_one();
        }
      }
    }
    wake_.notify_one();
    if (refused) Refuse(refused);
  }

  void shutdown() override {
    {
      std::lock_guard guard(table_->mutex);
      table_->StopAll();
      stop_ = true;
    }
    wake_.notify_all();
    triage_wake_.notify_all();
    if (triage_thread_.joinable()) triage_thread_.join();
    for (Pending& p : triage_) Refuse(p.task);
    triage_.clear();
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  struct Job {
    std::function<void()> task;
    bool ready;  // its request had arrived when it was accepted
  };
  struct Pending {
    std::function<void()> task;
    socket_t sock;
    Clock::time_point until;
  };

  // Queues the task when a slot is free or can be taken over; a ready task may instead take the
  // place of a waiting silent one, which goes to `displaced`. False, and the task left alone,
  // when there is no room. Caller holds the table's mutex.
  bool Place(std::function<void()>& task, bool ready, std::function<void()>& displaced) {
    const bool slot = table_->running + jobs_.size() < limits_.max_connections;
    if (!slot && !(jobs_.size() < limits_.max_waiting && table_->EvictOne())) {
      const auto silent =
          ready ? std::find_if(jobs_.begin(), jobs_.end(), [](const Job& j) { return !j.ready; })
                : jobs_.end();
      if (silent == jobs_.end()) return false;
      displaced = std::move(silent->task);
      jobs_.erase(silent);
    }
    jobs_.push_back(Job{std::move(task), ready});
    table_->waiting = jobs_.size();
    return true;
  }

  void Work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(table_->mutex);
        wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        task = std::move(jobs_.front().task);
        jobs_.pop_front();
        table_->waiting = jobs_.size();
        ++table_->running;
      }
      task();
      std::lock_guard guard(table_->mutex);
      --table_->running;
    }
  }

  // Waits (10 ms at a time) for the requests of the silent connections that found no room.
  void Triage() {
    std::unique_lock lock(table_->mutex);
    for (;;) {
      triage_wake_.wait(lock, [this] { return stop_ || !triage_.empty(); });
      if (stop_) return;
      std::vector<pollfd> watched;
      for (const Pending& p : triage_) watched.push_back(pollfd{p.sock, POLLIN, 0});
      lock.unlock();
      ::poll(watched.data(), watched.size(), 10);
      lock.lock();
      // The set may have changed meanwhile: each socket is looked at again, under the lock.
      std::vector<std::function<void()>> refused;
      bool queued = false;
      const Clock::time_point now = Clock::now();
      for (auto p = triage_.begin(); p != triage_.end();) {
        const Arrival arrival = Peek(p->sock);
        std::function<void()> displaced;
        if (arrival == Arrival::Request && Place(p->task, true, displaced)) {
          queued = true;
        } else if (arrival == Arrival::Gone || now >= p->until) {
          refused.push_back(std::move(p->task));
        } else {
          ++p;
          continue;
        }
        if (displaced) refused.push_back(std::move(displaced));
        p = triage_.erase(p);
      }
      lock.unlock();
      if (queued) wake_.notify_all();
      for (const auto& task : refused) Refuse(task);
      lock.lock();
    }
  }

  // Runs the task in the mode where the server only names the socket.
  static socket_t SocketOf(const std::function<void()>& task) {
    t_identify = true;
    task();
    t_identify = false;
    return t_identified;
  }
  static void Refuse(const std::function<void()>& task) {
    t_refuse = true;
    task();
    t_refuse = false;
  }

  std::shared_ptr<ConnectionTable> table_;
  ConnectionLimits limits_;
  std::deque<Job> jobs_;
  std::deque<Pending> triage_;
  std::condition_variable wake_;
  std::condition_variable triage_wake_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
  std::thread triage_thread_;
};

}  // namespace

GuardedServer::GuardedServer(const ConnectionLimits& limits)
    : limits_(limits), table_(std::make_shared<ConnectionTable>()) {
  if (limits_.max_connections == 0) limits_.max_connections = 1;
  if (limits_.max_requests == 0) limits_.max_requests = 1;
  // The library owns the queue it asks for (it deletes it when the listening loop ends).
  new_task_queue = [this]() -> httplib::TaskQueue* {
    return std::make_unique<ConnectionQueue>(table_, limits_).release();
  };
  set_payload_max_length(64 * 1024);  // every route is a GET; no request needs a body
}

GuardedServer::~GuardedServer() = default;

void GuardedServer::WidenBacklog(int backlog) {
  const socket_t sock = svr_sock_;
  if (sock != INVALID_SOCKET) ::listen(sock, backlog);
}

size_t GuardedServer::OpenConnections() const {
  std::lock_guard guard(table_->mutex);
  return table_->running + table_->waiting;
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  if (t_identify) {
    t_identified = sock;
    return true;
  }
  if (t_refuse) {
    // What the client has sent is read first, or closing would reset the connection before the
    // client could read the answer.
    char discard[4096];
    for (int i = 0; i < 16 && ::recv(sock, discard, sizeof discard, MSG_DONTWAIT) > 0; ++i) {
    }
    static constexpr char kBusy[] =
        "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    (void)::send(sock, kBusy, sizeof kBusy - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(sock, SHUT_WR);
  } else {
    Serve(sock);
  }
  ::close(sock);
  return true;
}

void GuardedServer::Serve(socket_t sock) {
  const ConnectionTable::Entry entry = table_->Register(sock);
  DeadlineStream stream(sock);
  for (size_t n = 0; n < limits_.max_requests; ++n) {
    table_->Enter(entry, Phase::Idle);
    if (!WaitUntil(sock, POLLIN, Clock::now() + limits_.idle_timeout)) break;
    table_->Enter(entry, Phase::Reading);
    stream.SetDeadline(Clock::now() + limits_.request_timeout);
    bool closed = false;
    const bool ok = process_request(stream, n + 1 == limits_.max_requests, closed,
                                    [&](httplib::Request& request) {
                                      table_->Enter(entry, Phase::Responding);
                                      stream.SetDeadline(Clock::now() + limits_.write_timeout);
                                      // Several ranges would multiply the document; the whole
                                      // document is the answer then.
                                      if (request.ranges.size() > 1) request.ranges.clear();
                                    });
    if (!ok || closed) break;
  }
  table_->Unregister(entry);
}

}  // namespace tracer::http
