#include "app/capture_form.h"

#include <asio/post.hpp>
#include <cstring>

#include "log/write_log.h"
#include "metrics/metrics.h"
#include "store/store_factory.h"

namespace tracer {

namespace {
std::string ErrorText(uint32_t error) {
  return std::strerror(static_cast<int>(error));
}
}  // namespace

template <typename Fn>
void TCaptureForm::Post(Fn fn) {
  asio::post(loop_, std::move(fn));
}

TCaptureForm::TCaptureForm(asio::io_context& loop, Settings settings, metrics::Registry& metrics,
                           std::unique_ptr<StatusSurface> surface,
                           std::shared_ptr<const decode::FrameDecoder> decoder,
                           std::chrono::milliseconds heartbeat)
    : loop_(loop),
      settings_(std::move(settings)),
      metrics_(metrics),
      surface_(std::move(surface)),
      decoder_(std::move(decoder)),
      heartbeat_interval_(heartbeat),
      heartbeat_timer_(loop) {}

TCaptureForm::~TCaptureForm() {
  FormDestroy();
}

void TCaptureForm::FormCreate() {
  session_ending_ = false;
  status_ = "Started";
  AddTrayIcon();
  SetTrayTip(kCaption);
  if (settings_.Valid) {
    RestartCapture(true);
    InitNetClient();
  } else {
    balloon_kind_ = 1;
    ShowStatus("Invalid configuration! Please check INI file.");
  }
  surface_->NotifyReady();
}

// ---- status ---------------------------------------------------------------------------------

void TCaptureForm::ShowStatus(const std::string& text, bool log) {
  status_ = text;
  // One line wherever the text goes (log, systemd status, page): a line break would be written
  // into the log as the characters "\r\n".
  const std::string suffix = (worker_ && worker_->Paused()) ? " (PAUSED)" : "";
  metrics_.SetStatus(status_ + suffix);
  if (log) WriteLog(status_ + suffix, true, false);
  SetTrayTip(status_ + suffix);
  ShowBalloon(kCaption, status_ + suffix, 3000, balloon_kind_);
  balloon_kind_ = 2;
}

void TCaptureForm::AddTrayIcon() {
  RemoveTrayIcon();
  tray_icon_added_ = surface_->Add(kCaption);
  if (tray_icon_added_) {
    surface_->ShowBalloon(kCaption, CutTo(status_, StatusSurface::kBalloonTextLength), 10000,
                          BalloonIcon::Info);
  }
}

void TCaptureForm::RemoveTrayIcon() {
  surface_->Remove();
  tray_icon_added_ = false;
}

void TCaptureForm::SetTrayTip(const std::string& text) {
  if (!tray_icon_added_) return;
  const std::string tip =
      text == kCaption ? std::string(kCaption) : std::string(kCaption) + "\r\n" + text;
  surface_->SetTip(CutTo(tip, StatusSurface::kTipLength));
}

void TCaptureForm::ShowBalloon(const std::string& title, const std::string& text,
                               uint32_t timeout_ms, uint8_t kind) {
  if (!tray_icon_added_) return;
  if (kind <= 3)
    balloon_icon_ = static_cast<BalloonIcon>(kind);  // any other kind keeps the last icon
  surface_->ShowBalloon(CutTo(title, StatusSurface::kBalloonTitleLength),
                        CutTo(text, StatusSurface::kBalloonTextLength), timeout_ms, balloon_icon_);
}

// ---- worker and link ------------------------------------------------------------------------

void TCaptureForm::RestartCapture(bool recreate) {
  if (worker_) {
    ShowStatus("Closing database queue...");
    worker_->Terminate();
    // A worker inside a database call that does not return (a hung server) must not hold the
    // stop: after the database time-out it is left behind with its frames in the journal.
    if (worker_->WaitFor(std::chrono::seconds(settings_.DbTimeoutS))) {
      worker_.reset();
    } else {
      worker_->Abandon();
      (void)worker_.release();  // still used by its thread until the process ends
      worker_abandoned_ = true;
    }
  }
  if (recreate) {
    TCaptureEvents events;
    events.OnControllerInfo = [this](TCapture& sender) { ControllerInfoChanged(sender); };
    events.OnDatabaseState = [this](TCapture& sender) { DatabaseStateChanged(sender); };
    worker_ = std::make_unique<TCapture>(decoder_, CaptureSettings::From(settings_), metrics_,
                                         MakeStore(StoreConfigFrom(settings_, &metrics_)),
                                         std::move(events));
  }
}

void TCaptureForm::InitNetClient() {
  DestroyNetClient();
  connection_params_ = settings_.LocalAddr + ":" + settings_.LocalPort + "," +
                       settings_.RemoteAddr + ":" + settings_.RemotePort;
  WriteLog("SERVICE: InitNetClient: ConnectionParams=" + connection_params_, true, false);
  ShowStatus("Connecting to " + settings_.RemoteAddr);
  net_client_ = std::make_unique<TQOR_TAVUClient>();
  net_client_->SetConnectionParams(connection_params_);
  net_client_->SetOnConnected([this](TQOR_TAVUClient& sender) { OnNetConnect(sender); });
  net_client_->SetOnDisconnected([this](TQOR_TAVUClient& sender) { OnNetDisconnect(sender); });
  net_client_->SetOnFrameReceive([this](TQOR_TAVUClient& sender, std::span<const uint8_t> frame) {
    OnNetReceive(sender, frame);
  });
  net_client_->SetOnReceiveBatchEnd([this](TQOR_TAVUClient& sender) { OnNetBatchEnd(sender); });
  net_client_->SetConnected(true);
}

void TCaptureForm::DestroyNetClient() {
  if (!net_client_) return;
  WriteLog("SERVICE: DestroyNetClient: ConnectionParams=" + connection_params_, true, false);
  net_client_->SetConnected(false);
  net_client_.reset();
}

// Link thread.
void TCaptureForm::OnNetConnect(TQOR_TAVUClient&) {
  metrics_.LinkConnected();
  Post([this] {
    ShowStatus("Connected to " + settings_.RemoteAddr);
    ArmHeartBeat();
  });
}

// Link thread (or the main thread when the library could not be loaded).
void TCaptureForm::OnNetDisconnect(TQOR_TAVUClient& sender) {
  const uint32_t error = sender.LastConnectionErr();
  metrics_.LinkDisconnected(std::to_string(error) + ": " + ErrorText(error));
  WriteLog("SERVICE: OnNetDisconnect: ConnectionInfo=" + sender.ConnectionInfo() +
               ", LastError=" + std::to_string(error) + " (" + ErrorText(error) + ")",
           true, false);
  Post([this, error] {
    balloon_kind_ = 3;
    ShowStatus("Disconnected from " + settings_.RemoteAddr + ":\r\n" + std::to_string(error) +
               ": " + ErrorText(error));
    StopHeartBeat();
  });
}

// Link thread.
void TCaptureForm::OnNetReceive(TQOR_TAVUClient&, std::span<const uint8_t> frame) {
  if (frame.size() != 9 && settings_.Protocol >= 3)
    WriteLog("SERVICE: OnNetReceive: Size=" + std::to_string(frame.size()), true, false);
  HandleFrame(frame);
}

// Link thread: the frames of one read are staged; they reach the journal together.
void TCaptureForm::OnNetBatchEnd(TQOR_TAVUClient&) {
  if (worker_) worker_->FlushFrames();
}

// Link thread: one copy into the batch for the journal, or a watchdog restart handed to the main
// thread.
void TCaptureForm::HandleFrame(std::span<const uint8_t> frame) {
  if (frame.size() < 9) {
    metrics_.FrameDropped(metrics::DropReason::Short);
    return;
  }
  if (worker_ && frame[0] != 0) worker_->StageFrame(frame);
  if (frame[0] == 0) Post([this] { RestartHeartBeat(); });
}

// Worker thread.
void TCaptureForm::ControllerInfoChanged(TCapture& sender) {
  const std::string warning = sender.PositionWarningText();
  const std::string text = "Connected to " + settings_.RemoteAddr + " (" + sender.ControllerText() +
                           ")" + (warning.empty() ? "" : "\r\n" + warning);
  Post([this, text] {
    if (worker_) ShowStatus(text);
  });
}

// Worker thread: the database went away or came back, or lacks the journal position table; the
// status says so (with the backlog) until it is over. Link thread: the journal started or stopped
// turning frames away.
void TCaptureForm::DatabaseStateChanged(TCapture& sender) {
  std::string state = sender.DatabaseStateText();
  if (state.empty()) state = sender.JournalStateText();
  Post([this, state] {
    if (!worker_) return;
    if (!state.empty()) {
      balloon_kind_ = 1;
      ShowStatus(state, false);  // the worker or the journal logged the change
    } else if (status_.starts_with("Database ") || status_.starts_with("Journal: ") ||
               status_.find("\r\nDatabase without") != std::string::npos) {
      ShowStatus("Connected to " + settings_.RemoteAddr + " (" + worker_->ControllerText() + ")");
    }
  });
}

// ---- heartbeat watchdog ---------------------------------------------------------------------

void TCaptureForm::ArmHeartBeat() {
  heartbeat_enabled_ = true;
  const uint64_t generation = ++heartbeat_generation_;
  heartbeat_timer_.expires_after(heartbeat_interval_);
  heartbeat_timer_.async_wait([this, generation](const std::error_code& ec) {
    if (ec || generation != heartbeat_generation_ || !heartbeat_enabled_) return;
    WriteLog("SERVICE: No HeartBeat signal received for 5 minutes!", true, false);
    ArmHeartBeat();  // stays enabled: the line repeats every interval
  });
}

void TCaptureForm::StopHeartBeat() {
  heartbeat_enabled_ = false;
  ++heartbeat_generation_;
  heartbeat_timer_.cancel();
}

void TCaptureForm::RestartHeartBeat() {
  StopHeartBeat();
  ArmHeartBeat();
}

// ---- menu and closing -----------------------------------------------------------------------

void TCaptureForm::miPauseClick() {
  if (worker_) worker_->SetPaused(!worker_->Paused());
  ShowStatus(status_);
}

bool TCaptureForm::FormCloseQuery() {
  if (session_ending_) return true;
  // Only an interactive surface can ask "Do you really want to stop the service?"; there is none.
  WriteLog("SERVICE: Close refused: no one to confirm \"Do you really want to stop the service?\"",
           true, false);
  return false;
}

void TCaptureForm::Close() {
  if (closed_ || !FormCloseQuery()) return;
  FormClose();
}

void TCaptureForm::HandleQueryEndSession() {
  WriteLog("SERVICE: WM_QUERYENDSESSION", true, false);
  session_ending_ = true;
  Close();
}

void TCaptureForm::HandleEndSession() {
  WriteLog("SERVICE: WM_ENDSESSION", true, false);
  session_ending_ = true;
}

void TCaptureForm::FormClose() {
  surface_->NotifyStopping();
  if (worker_) {
    worker_->SetPaused(true);
    ShowStatus(status_);
  }
  ShowStatus("Closing...");
  DestroyNetClient();
  RestartCapture(false);
  StopHeartBeat();
  closed_ = true;
}

void TCaptureForm::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  // A window destroyed without closing still takes its link and worker down in order.
  if (!closed_) {
    DestroyNetClient();
    RestartCapture(false);
  }
  WriteLog("SERVICE: Closed.", true, false);
  RemoveTrayIcon();
  heartbeat_timer_.cancel();
}

}  // namespace tracer
