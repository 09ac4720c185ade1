// TQOR_TAVUClient: the server link. Loads the transport library, owns its termination, passes the
// connection parameters to it and turns its callbacks into events: connected, disconnected, data
// received, data sent. Events run on the library's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "link/manual_reset_event.h"
#include "link/transport_library.h"

namespace tracer {

// One received (or sent) unit in a heap block of its own. A handler that keeps the data moves
// the block out; otherwise the link frees it when the handler returns.
using TDataBlock = std::unique_ptr<uint8_t[]>;

class TQOR_TAVUClient;
using TQOR_TAVUClientConnectProc = std::function<void(TQOR_TAVUClient& sender)>;
using TQOR_TAVUClientDisconnectedProc = std::function<void(TQOR_TAVUClient& sender)>;
using TQOR_TAVUClientData =
    std::function<void(TQOR_TAVUClient& sender, TDataBlock& data, uint32_t size)>;
// A received frame, borrowed: the bytes are valid only during the call.
using TQOR_TAVUClientFrame =
    std::function<void(TQOR_TAVUClient& sender, std::span<const uint8_t> frame)>;
using TQOR_TAVUClientBatchEnd = std::function<void(TQOR_TAVUClient& sender)>;
using TQOR_TAVUClientLoadInfo =
    std::function<void(TQOR_TAVUClient& sender, int32_t value, uint8_t flag)>;

class TQOR_TAVUClient {
 public:
  static constexpr int32_t kLoadError = 5;

  // library: the transport library's file name, found by the normal library search.
  explicit TQOR_TAVUClient(std::string library = transport::kLibraryName);
  ~TQOR_TAVUClient();
  TQOR_TAVUClient(const TQOR_TAVUClient&) = delete;
  TQOR_TAVUClient& operator=(const TQOR_TAVUClient&) = delete;

  const std::string& ConnectionParams() const { return connection_params_; }
  void SetConnectionParams(std::string params) { connection_params_ = std::move(params); }

  // Read: the connection is up. Write: connect (load the library, create the termination,
  // request the connection) or disconnect; the change shows when the library reports it.
  bool Connected() const { return connected_event_.IsSet(); }
  void SetConnected(bool value);

  int32_t LastError() const { return last_error_.load(); }
  uint32_t LastConnectionErr() const { return last_connection_err_.load(); }

  void SetOnConnected(TQOR_TAVUClientConnectProc handler);
  void SetOnDisconnected(TQOR_TAVUClientDisconnectedProc handler);
  // Set before connecting; the handlers run on the library's thread. Without a receive handler
  // received data is dropped.
  void SetOnDataReceive(TQOR_TAVUClientData handler) { on_data_receive_ = std::move(handler); }
  void SetOnDataSend(TQOR_TAVUClientData handler) { on_data_send_ = std::move(handler); }
  // Frames without a copy of their own, in place of the data-receive handler, and the end of a
  // batch of them: the batch end follows the frames of one read from the socket when the library
  // reports it (SetReceiveBatchEndEvent), else every frame. No frame waits for a later one.
  void SetOnFrameReceive(TQOR_TAVUClientFrame handler) { on_frame_receive_ = std::move(handler); }
  void SetOnReceiveBatchEnd(TQOR_TAVUClientBatchEnd handler) { on_batch_end_ = std::move(handler); }
  // The library reports the end of every read (known once it is loaded).
  bool LibraryReportsBatches() const { return library_.Entries().SetReceiveBatchEndEvent; }
  void SetOnSendLoadInfo(TQOR_TAVUClientLoadInfo handler) {
    on_send_load_info_ = std::move(handler);
  }

  // The library's description of the connection; empty when it cannot give one.
  std::string ConnectionInfo() const;
  // Name of the connected server; the parameter text while not connected.
  std::string ConnectedServerWS() const;

  int32_t Termination() const { return termination_; }
  bool LibraryLoaded() const { return library_.Loaded(); }

 private:
  static void ReceiveProc(int32_t handle, const void* data, int32_t size, void* user);
  static void SentProc(int32_t handle, const void* data, int32_t size, void* user);
  static void ConnectedProc(int32_t handle, void* user);
  static void DisconnectedProc(int32_t handle, void* user);
  static void BatchEndProc(int32_t handle, void* user);
  static void LoadInfoProc(int32_t handle, int32_t value, uint8_t flag, void* user);

  void RaiseData(const TQOR_TAVUClientData& handler, const void* data, int32_t size);
  void LoadLibrary();

  const std::string library_name_;
  std::string connection_params_;
  TTransportLibrary library_;
  std::atomic<TavuGetDesconnectReason> get_desconnect_reason_{nullptr};
  int32_t termination_ = -1;
  std::atomic<int32_t> last_error_{0};
  std::atomic<uint32_t> last_connection_err_{0};
  TManualResetEvent connected_event_;
  int32_t load_info_param_ = 0;

  // The connect and disconnect handlers are cleared by the destructor while the library's thread
  // may be raising them, so they are read and written under a lock.
  mutable std::mutex handlers_mutex_;
  TQOR_TAVUClientConnectProc on_connected_;
  TQOR_TAVUClientDisconnectedProc on_disconnected_;
  TQOR_TAVUClientData on_data_receive_;
  TQOR_TAVUClientData on_data_send_;
  TQOR_TAVUClientFrame on_frame_receive_;
  TQOR_TAVUClientBatchEnd on_batch_end_;
  TQOR_TAVUClientLoadInfo on_send_load_info_;
};

}  // namespace tracer
