// TCP client of one termination: connection attempts, framing, reconnection and callbacks.
#include "transport/termination.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <future>

#include "transport/frame_split.h"

namespace tracer::transport {
namespace {

constexpr std::size_t kInitialReadBuffer = 256 * 1024;
// A read smaller than this means the frames trickle in: the next read waits kReadGather so that
// it takes many frames at once instead of waking the thread for every frame. Bursts (larger
// reads) are read again at once.
constexpr std::size_t kSmallRead = 16 * 1024;
constexpr std::chrono::microseconds kReadGather{500};

std::string NowText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Gives an errno value for DisconnectReason. Only system errors carry one; codes of asio's other
// categories have their own numbering and become ECONNABORTED.
uint32_t ReasonOf(const asio::error_code& ec) {
  if (ec == asio::error::eof) return ECONNRESET;  // the server closed the connection
  if (ec.category() == asio::system_category()) return static_cast<uint32_t>(ec.value());
  return ECONNABORTED;
}

void SetKeepAlive(asio::ip::tcp::socket& socket) {
  const int fd = socket.native_handle();
  // A silent connection is probed after 30 seconds, then every 10 seconds, and given up after 3
  // unanswered probes, so a dead peer is noticed after about 30 + 3 * 10 = 60 seconds. Errors in
  // setting these options are ignored.
  const int on = 1, idle = 30, interval = 10, count = 3;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

std::string EndpointText(const asio::ip::tcp::endpoint& endpoint) {
  return transport::EndpointText(endpoint.address().to_string(), endpoint.port());
}

}  // namespace

TTermination::TTermination(int32_t handle, TConnectionParams params,
                           TTerminationCallbacks callbacks)
    : handle_(handle),
      params_(std::move(params)),
      callbacks_(callbacks),
      work_(asio::make_work_guard(io_)),
      resolver_(io_),
      socket_(io_),
      retry_timer_(io_),
      connect_timer_(io_),
      read_gather_timer_(io_),
      read_buffer_(kInitialReadBuffer) {
  remote_text_ = transport::EndpointText(params_.Remote.Host, params_.Remote.Port);
  state_text_ = "idle";
  // Started last, when the members and texts it uses are set. The work guard keeps run() from
  // returning while nothing is pending. Handlers and callbacks all run on this one thread, so
  // state_, generation_ and the socket need no lock; the mutex covers what other threads read.
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "link-io");
    io_.run();
  });
}

TTermination::~TTermination() {
  Shutdown();
}

// Must not run on the I/O thread, which it joins. closed_ is set under the mutex that RunOnIo
// holds while posting, so a task is either queued ahead of this shutdown and still runs, or is
// refused. Without that a caller could wait forever for a task that never runs.
void TTermination::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
  }
  asio::post(io_, [this] {
    silent_ = true;
    want_connected_ = false;
    CloseSocket();
    retry_timer_.cancel();
    resolver_.cancel();
  });
  // With the guard gone, run() returns once the cancelled operations have called their handlers.
  // Those handlers use this object, so the join must come before it is destroyed.
  work_.reset();
  if (thread_.joinable()) thread_.join();
}

// Runs the task on the I/O thread and waits for its result. On that thread it runs at once, since
// waiting for itself would deadlock; this lets a callback call Connect, Disconnect or Send. The
// posted lambda may refer to locals because the caller stays here until it is done.
int32_t TTermination::RunOnIo(std::function<int32_t()> task) {
  if (OnIoThread()) return task();
  std::promise<int32_t> done;
  auto result = done.get_future();
  {
    std::lock_guard lock(mutex_);
    if (closed_) return EBADF;
    asio::post(io_, [&] { done.set_value(task()); });
  }
  return result.get();
}

// Only starts the attempt; the outcome comes through the callbacks. Outside Idle an attempt, a
// connection or a retry already exists, so the call changes nothing but the wish to be connected
// and does not shorten a running retry delay.
int32_t TTermination::Connect() {
  return RunOnIo([this] {
    if (silent_) return int32_t{EBADF};
    want_connected_ = true;
    if (state_ == TState::Idle) {
      reported_down_ = false;
      retry_delay_ = kFirstRetryDelay;
      StartAttempt();
    }
    return int32_t{kResultOk};
  });
}

int32_t TTermination::Disconnect() {
  return RunOnIo([this] {
    if (silent_) return int32_t{EBADF};
    want_connected_ = false;
    const bool was_connected = state_ == TState::Connected;
    CloseSocket();
    retry_timer_.cancel();
    resolver_.cancel();
    // Must come before state_ changes, because SetInfo reads the old state to choose between
    // "disconnected at" and "not connected".
    SetInfo(was_connected ? TState::Waiting : TState::Idle);
    state_ = TState::Idle;
    // Only a live connection is reported, with reason 0, and the callback runs before Disconnect
    // returns. Giving up an attempt or a retry is silent. state_ is already Idle here, so the
    // callback may call Connect again.
    if (was_connected) {
      {
        std::lock_guard lock(mutex_);
        last_reason_ = 0;
      }
      reported_down_ = true;
      if (callbacks_.Disconnected) callbacks_.Disconnected(handle_, callbacks_.User);
    }
    return int32_t{kResultOk};
  });
}

int32_t TTermination::Send(std::span<const uint8_t> frame) {
  if (frame.empty() || frame.size() > kMaxFrameSize) return EINVAL;
  std::vector<uint8_t> message(frame.size() + 4);
  const auto size = static_cast<uint32_t>(frame.size());
  // The length goes in front, lowest byte first: 300 becomes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) message[i] = static_cast<uint8_t>(size >> (8 * i));
  std::memcpy(message.data() + 4, frame.data(), frame.size());
  return RunOnIo([this, &message] {
    if (state_ != TState::Connected) return int32_t{ENOTCONN};
    write_queue_.push_back(std::move(message));
    StartWrite();
    return int32_t{kResultOk};
  });
}

std::string TTermination::Info() const {
  std::lock_guard lock(mutex_);
  std::string text;
  // The local part is missing until the first connection and then stays after a disconnect. Once
  // connected, the remote part shows the address reached instead of the configured host.
  if (!local_text_.empty()) text.append("local ").append(local_text_).append(", ");
  return text.append("remote ").append(remote_text_).append(", ").append(state_text_);
}

uint32_t TTermination::DisconnectReason() const {
  std::lock_guard lock(mutex_);
  return last_reason_;
}

void TTermination::SetLoadInfo(int32_t param, TavuLoadInfoProc proc) {
  // Registered only; this library has no load information to report.
  std::lock_guard lock(mutex_);
  load_info_param_ = param;
  load_info_proc_ = proc;
}

void TTermination::SetInfo(TState state) {
  std::lock_guard lock(mutex_);
  switch (state) {
    case TState::Idle:
      state_text_ = "idle";
      break;
    case TState::Connecting:
      state_text_ = "connecting";
      break;
    case TState::Connected:
      state_text_ = "connected since " + NowText();
      break;
    case TState::Waiting:
      // state_ still holds the previous state here, so callers set it afterwards. The time of a
      // lost connection shows only until the next attempt overwrites it with "connecting"; if that
      // attempt fails, the text is "not connected".
      if (state_ == TState::Connected) {
        state_text_ = "disconnected at " + NowText();
      } else if (state_text_.rfind("disconnected", 0) != 0) {
        state_text_ = "not connected";
      }
      break;
  }
}

void TTermination::StartAttempt() {
  state_ = TState::Connecting;
  SetInfo(TState::Connecting);
  // Each handler keeps the generation it was started in. CloseSocket raises the number, so a late
  // or cancelled handler sees a difference and does nothing, even if a new attempt is already
  // under way.
  const uint64_t generation = generation_;
  resolver_.async_resolve(
      params_.Remote.Host, std::to_string(params_.Remote.Port),
      asio::ip::resolver_base::numeric_service,
      [this, generation](const asio::error_code& ec,
                         asio::ip::tcp::resolver::results_type results) {
        if (generation != generation_ || silent_ || state_ != TState::Connecting) return;
        if (ec || results.empty()) {
          Fail(EHOSTUNREACH);
          return;
        }
        endpoints_.clear();
        for (const auto& entry : results) endpoints_.push_back(entry.endpoint());
        next_endpoint_ = 0;
        ConnectTo(endpoints_[next_endpoint_++]);
      });
}

// The socket must be closed on entry, as an open one cannot be opened again. It is opened for the
// remote's address family, and the default local address has to be of the same family for bind to
// work.
void TTermination::ConnectTo(const asio::ip::tcp::endpoint& remote) {
  asio::error_code ec;
  socket_.open(remote.protocol(), ec);
  if (ec) {
    Fail(ReasonOf(ec));
    return;
  }
  if (!params_.Local.Host.empty() || params_.Local.Port != 0) {
    asio::ip::address local_address = remote.protocol() == asio::ip::tcp::v4()
                                          ? asio::ip::address(asio::ip::address_v4::any())
                                          : asio::ip::address(asio::ip::address_v6::any());
    if (!params_.Local.Host.empty()) {
      local_address = asio::ip::make_address(params_.Local.Host, ec);
      if (ec) {
        Fail(EADDRNOTAVAIL);
        return;
      }
    }
    // Lets a fixed local port be bound again while an earlier connection on it is still in
    // TIME_WAIT. An error here is overwritten by bind, whose result decides.
    socket_.set_option(asio::socket_base::reuse_address(true), ec);
    socket_.bind(asio::ip::tcp::endpoint(local_address, params_.Local.Port), ec);
    if (ec) {
      Fail(ReasonOf(ec));
      return;
    }
  }
  const uint64_t generation = generation_;
  // Each address gets the full timeout. When it expires the whole attempt fails and the host's
  // remaining addresses are not tried; only a connect error moves on to the next one.
  connect_timer_.expires_after(kConnectTimeout);
  connect_timer_.async_wait([this, generation](const asio::error_code& timer_ec) {
    if (timer_ec || generation != generation_ || state_ != TState::Connecting) return;
    Fail(ETIMEDOUT);
  });
  socket_.async_connect(remote, [this, generation](const asio::error_code& connect_ec) {
    if (generation != generation_ || silent_ || state_ != TState::Connecting) return;
    if (connect_ec) {
      if (next_endpoint_ < endpoints_.size()) {  // try the host's next address
        // Closing also cancels the timer of this address and raises the generation, so ConnectTo
        // starts with handlers of its own.
        CloseSocket();
        ConnectTo(endpoints_[next_endpoint_++]);
        return;
      }
      Fail(ReasonOf(connect_ec));
      return;
    }
    OnConnectedSocket();
  });
}

void TTermination::OnConnectedSocket() {
  connect_timer_.cancel();
  asio::error_code ec;
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  SetKeepAlive(socket_);
  {
    std::lock_guard lock(mutex_);
    const auto local = socket_.local_endpoint(ec);
    if (!ec) local_text_ = EndpointText(local);
    const auto remote = socket_.remote_endpoint(ec);
    if (!ec) remote_text_ = EndpointText(remote);
  }
  // Set before the callback so that it can already send. Reading starts after the callback, so no
  // frame arrives before the user knows of the connection.
  state_ = TState::Connected;
  SetInfo(TState::Connected);
  retry_delay_ = kFirstRetryDelay;
  reported_down_ = false;
  filled_ = 0;
  const uint64_t generation = generation_;
  if (callbacks_.Connected) callbacks_.Connected(handle_, callbacks_.User);
  // The callback may have disconnected, or disconnected and started a new attempt, which then does
  // its own reading.
  if (generation == generation_ && state_ == TState::Connected) StartRead();
}

void TTermination::StartRead() {
  const uint64_t generation = generation_;
  // New bytes go behind the unfinished frame. There is always room: OnRead makes the buffer large
  // enough for the whole frame, and the frame is not complete yet.
  socket_.async_read_some(
      asio::buffer(read_buffer_.data() + filled_, read_buffer_.size() - filled_),
      [this, generation](const asio::error_code& ec, std::size_t count) {
        if (generation != generation_ || silent_) return;
        if (ec) {
          Fail(ReasonOf(ec));
          return;
        }
        OnRead(count);
      });
}

void TTermination::OnRead(std::size_t count) {
  filled_ += count;
  const uint64_t generation = generation_;
  bool delivered = false;
  // The frames point into read_buffer_, so the receive callback must copy what it wants to keep;
  // the next read overwrites them.
  const FrameSplit split = SplitFrames(
      std::span<const uint8_t>(read_buffer_.data(), filled_), [&](std::span<const uint8_t> frame) {
        delivered = true;
        if (callbacks_.Receive)
          callbacks_.Receive(handle_, frame.data(), static_cast<int32_t>(frame.size()),
                             callbacks_.User);
        return generation == generation_;  // false: the callback dropped the connection
      });
  // The frames of this read are all handed out: the user may now handle them together.
  if (const auto batch_end = batch_end_.load(); delivered && batch_end != nullptr)
    batch_end(handle_, callbacks_.User);
  if (split.error) {
    Fail(EPROTO);
    return;
  }
  if (split.stopped) return;
  if (split.consumed > 0) {
    std::memmove(read_buffer_.data(), read_buffer_.data() + split.consumed,
                 filled_ - split.consumed);
    filled_ -= split.consumed;
  }
  // A frame of 300000 bytes needs 300004, more than the initial 262144, so the buffer grows to
  // that size. It is not made smaller again, and the frame limit caps it at 1 MiB plus 4.
  if (split.needed > read_buffer_.size()) read_buffer_.resize(split.needed);
  if (count >= kSmallRead) {
    StartRead();
    return;
  }
  read_gather_timer_.expires_after(kReadGather);
  read_gather_timer_.async_wait([this, generation](const asio::error_code& ec) {
    if (ec || generation != generation_ || silent_) return;
    StartRead();
  });
}

// Ends an attempt or a connection and plans the next attempt. The order matters: closing first
// disables the old handlers, SetInfo needs the old state_, and the reason is stored before the
// callback so that the user can ask for it there.
void TTermination::Fail(uint32_t reason) {
  CloseSocket();
  SetInfo(TState::Waiting);
  state_ = TState::Waiting;
  {
    std::lock_guard lock(mutex_);
    last_reason_ = reason;
  }
  // The user hears of an outage once, however many retries fail. A new connection or a Connect
  // from Idle clears the flag, so a first attempt that fails is reported too.
  if (!reported_down_) {
    reported_down_ = true;
    if (callbacks_.Disconnected) callbacks_.Disconnected(handle_, callbacks_.User);
  }
  if (!want_connected_ || state_ != TState::Waiting || silent_)
    return;  // the callback may have disconnected
  const uint64_t generation = generation_;
  retry_timer_.expires_after(retry_delay_);
  // The delay doubles with each failure up to the maximum: once, twice, then four times the first
  // delay. A successful connection sets it back.
  retry_delay_ = std::min(retry_delay_ * 2, kMaxRetryDelay);
  retry_timer_.async_wait([this, generation](const asio::error_code& ec) {
    if (ec || generation != generation_ || !want_connected_ || state_ != TState::Waiting) return;
    StartAttempt();
  });
}

// Also works on a socket that is not open, as errors go into ec and are ignored. Frames still
// queued are dropped without a Sent callback.
void TTermination::CloseSocket() {
  ++generation_;
  asio::error_code ec;
  connect_timer_.cancel();
  read_gather_timer_.cancel();
  socket_.shutdown(asio::socket_base::shutdown_both, ec);
  socket_.close(ec);
  write_queue_.clear();
  writing_ = false;
  filled_ = 0;
}

void TTermination::StartWrite() {
  // Only one write runs at a time, because async_write may send in several pieces and a second one
  // could mix its bytes in between. The frame stays at the front of the queue until its handler
  // runs, as the write reads from it.
  if (writing_ || write_queue_.empty()) return;
  writing_ = true;
  const uint64_t generation = generation_;
  asio::async_write(socket_, asio::buffer(write_queue_.front()),
                    [this, generation](const asio::error_code& ec, std::size_t) {
                      if (generation != generation_ || silent_) return;
                      writing_ = false;
                      if (ec) {
                        Fail(ReasonOf(ec));
                        return;
                      }
                      // Taken out of the queue before the callback, which may disconnect and so
                      // clear the queue while it still uses the data. The 4 skipped bytes are the
                      // length.
                      const std::vector<uint8_t> sent = std::move(write_queue_.front());
                      write_queue_.pop_front();
                      if (callbacks_.Sent) {
                        callbacks_.Sent(handle_, sent.data() + 4,
                                        static_cast<int32_t>(sent.size() - 4), callbacks_.User);
                      }
                      // If the callback itself sent a frame, that write is already running and
                      // this call returns at once.
                      if (generation == generation_) StartWrite();
                    });
}

}  // namespace tracer::transport
