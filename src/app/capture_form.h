// TCaptureForm: the service's main window logic. It owns the worker (TCapture) and the server
// link, routes received frames (heartbeats restart the watchdog, the rest go to the worker),
// shows link and controller changes on the status surface, and shuts everything down in order.
// Everything runs on the main thread's event loop; handlers called on the link's or the worker's
// thread hand their status work to it.
#pragma once

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "app/status_surface.h"
#include "capture/capture.h"
#include "link/qor_tavu_client.h"
#include "metrics/metrics.h"
#include "platform/settings.h"

namespace tracer {

class TCaptureForm {
 public:
  static constexpr const char* kCaption = "Tracer";
  static constexpr std::chrono::milliseconds kHeartBeatInterval{300000};

  // settings: the service's settings (invalid ones leave the service idle with a warning).
  // metrics: where the link's, the worker's and the status figures go; it must outlive the form.
  // decoder: every worker decodes through it. heartbeat: the watchdog interval (5 minutes in
  // service).
  TCaptureForm(asio::io_context& loop, Settings settings, metrics::Registry& metrics,
               std::unique_ptr<StatusSurface> surface,
               std::shared_ptr<const decode::FrameDecoder> decoder,
               std::chrono::milliseconds heartbeat = kHeartBeatInterval);
  ~TCaptureForm();  // FormDestroy
  TCaptureForm(const TCaptureForm&) = delete;
  TCaptureForm& operator=(const TCaptureForm&) = delete;

  void FormCreate();
  // Menu and icon: Pause toggles the worker's pause; a double click shows the status again.
  // Pause is offered only while a worker exists and the controller is registered.
  bool miPauseEnabled() const { return worker_ && worker_->DBConnected(); }
  void miPauseClick();
  void DoubleClick() { ShowStatus(status_); }
  // The end of the session (SIGTERM, SIGINT, SIGHUP): close without a question.
  void HandleQueryEndSession();
  void HandleEndSession();
  // Close asked by the user: goes through FormCloseQuery. Without an interactive surface there is
  // nobody to answer the question, so the close is refused unless the session is ending.
  void Close();

  bool Closed() const { return closed_; }
  // The worker stayed in a hung database call at the stop and was left behind: the process must
  // end without running the rest of its teardown (the worker still uses the store).
  bool WorkerAbandoned() const { return worker_abandoned_; }
  const std::string& CurrentStatus() const { return status_; }
  TCapture* Worker() { return worker_.get(); }

 private:
  // Shows the status (tip, balloon, metrics) and logs it unless `log` is false (the worker has
  // logged the change itself).
  void ShowStatus(const std::string& text, bool log = true);
  void RestartCapture(bool recreate);
  void InitNetClient();
  void DestroyNetClient();
  void OnNetConnect(TQOR_TAVUClient& sender);
  void OnNetDisconnect(TQOR_TAVUClient& sender);
  void OnNetReceive(TQOR_TAVUClient& sender, std::span<const uint8_t> frame);
  void HandleFrame(std::span<const uint8_t> frame);
  void OnNetBatchEnd(TQOR_TAVUClient& sender);
  void ControllerInfoChanged(TCapture& sender);
  void DatabaseStateChanged(TCapture& sender);
  bool FormCloseQuery();
  void FormClose();
  void FormDestroy();

  void AddTrayIcon();
  void RemoveTrayIcon();
  void SetTrayTip(const std::string& text);
  void ShowBalloon(const std::string& title, const std::string& text, uint32_t timeout_ms,
                   uint8_t kind);
  void RestartHeartBeat();
  void StopHeartBeat();
  void ArmHeartBeat();
  // Runs fn on the main thread's loop (at once when already there is not assumed).
  template <typename Fn>
  void Post(Fn fn);

  asio::io_context& loop_;
  const Settings settings_;
  metrics::Registry& metrics_;
  std::unique_ptr<StatusSurface> surface_;
  std::shared_ptr<const decode::FrameDecoder> decoder_;
  std::chrono::milliseconds heartbeat_interval_;
  asio::steady_timer heartbeat_timer_;
  bool heartbeat_enabled_ = false;
  uint64_t heartbeat_generation_ = 0;

  bool session_ending_ = false;
  std::string status_ = "Started";
  uint8_t balloon_kind_ = 0;
  BalloonIcon balloon_icon_ = BalloonIcon::Info;
  std::string connection_params_;
  std::unique_ptr<TCapture> worker_;
  std::unique_ptr<TQOR_TAVUClient> net_client_;

  bool tray_icon_added_ = false;
  bool closed_ = false;
  bool destroyed_ = false;
  bool worker_abandoned_ = false;
};

}  // namespace tracer
