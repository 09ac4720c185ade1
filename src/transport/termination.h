// One termination of the transport library: a TCP client to the capture server with its own I/O
// thread, length-prefixed framing, automatic reconnection with back-off, and the callbacks that
// report connection changes and every received frame.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "transport/connection_params.h"
#include "transport/tavu_transport.h"

namespace tracer::transport {

struct TTerminationCallbacks {
  TavuReceiveProc Receive = nullptr;
  TavuSentProc Sent = nullptr;
  TavuDisconnectedProc Disconnected = nullptr;
  TavuConnectedProc Connected = nullptr;
  void* User = nullptr;
};

// Back-off between connection attempts: 1 s after a loss, doubling up to 30 s.
inline constexpr std::chrono::seconds kFirstRetryDelay{1};
inline constexpr std::chrono::seconds kMaxRetryDelay{30};
inline constexpr std::chrono::seconds kConnectTimeout{10};

class TTermination {
 public:
  TTermination(int32_t handle, TConnectionParams params, TTerminationCallbacks callbacks);
  ~TTermination();
  TTermination(const TTermination&) = delete;
  TTermination& operator=(const TTermination&) = delete;

  // Starts connecting; the connected callback follows when the connection is up.
  int32_t Connect();
  // Drops the connection and stops reconnecting. Returns after the disconnected callback has run
  // (when the connection was up), unless called on the I/O thread, where it runs inline.
  int32_t Disconnect();
  // Queues one frame; the sent callback follows once it is written.
  int32_t Send(std::span<const uint8_t> frame);
  // Text describing the connection: local and remote endpoints and state.
  std::string Info() const;
  // System error number of the last loss: ECONNREFUSED, ECONNRESET, ETIMEDOUT, EPROTO, ...; 0 after
  // a disconnection that the user asked for.
  uint32_t DisconnectReason() const;
  void SetLoadInfo(int32_t param, TavuLoadInfoProc proc);
  // The callback after the frames of one socket read (see TavuSetReceiveBatchEndEvent).
  void SetReceiveBatchEnd(TavuReceiveBatchEndProc proc) { batch_end_.store(proc); }
  bool OnIoThread() const { return std::this_thread::get_id() == thread_.get_id(); }
  // Closes everything without further callbacks and joins the I/O thread. Not on the I/O thread.
  void Shutdown();

 private:
  enum class TState { Idle, Connecting, Connected, Waiting };

  int32_t RunOnIo(std::function<int32_t()> task);
  void StartAttempt();
  void ConnectTo(const asio::ip::tcp::endpoint& remote);
  void OnConnectedSocket();
  void StartRead();
  void OnRead(std::size_t count);
  void Fail(uint32_t reason);
  void CloseSocket();
  void StartWrite();
  void SetInfo(TState state);

  const int32_t handle_;
  const TConnectionParams params_;
  const TTerminationCallbacks callbacks_;

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::ip::tcp::resolver resolver_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer retry_timer_;
  asio::steady_timer connect_timer_;
  asio::steady_timer read_gather_timer_;  // the pause before the next read after a small one

  // I/O thread state.
  TState state_ = TState::Idle;
  bool want_connected_ = false;
  bool reported_down_ = false;
  bool silent_ = false;
  uint64_t generation_ = 0;  // bumped at every close: handlers of an older socket do nothing
  std::vector<asio::ip::tcp::endpoint> endpoints_;
  std::size_t next_endpoint_ = 0;
  std::chrono::seconds retry_delay_ = kFirstRetryDelay;
  std::vector<uint8_t> read_buffer_;
  std::size_t filled_ = 0;
  std::deque<std::vector<uint8_t>> write_queue_;
  bool writing_ = false;

  // Shared with other threads.
  mutable std::mutex mutex_;
  bool closed_ = false;
  uint32_t last_reason_ = 0;
  std::string local_text_;
  std::string remote_text_;
  std::string state_text_;
  int32_t load_info_param_ = 0;
  TavuLoadInfoProc load_info_proc_ = nullptr;
  std::atomic<TavuReceiveBatchEndProc> batch_end_{nullptr};

  std::thread thread_;
};

}  // namespace tracer::transport
