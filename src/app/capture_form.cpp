#include "app/capture_form.h"

#include <asio/post.hpp>
#include <cstring>

#include "log/write_log.h"
#include "metrics/metrics.h"
#include "platform/settings.h"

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

TCaptureForm::TCaptureForm(asio::io_context& loop, std::unique_ptr<StatusSurface> surface,
                           std::chrono::milliseconds heartbeat)
    : loop_(loop),
      surface_(std::move(surface)),
      heartbeat_interval_(heartbeat),
      tmrHeartBeat(loop),
      tray_timer_(loop) {}

TCaptureForm::~TCaptureForm() {
  FormDestroy();
}

void TCaptureForm::FormCreate() {
  SessionEnding = false;
  Status = "Started";
  AddTrayIcon();
  SetTrayTip(kCaption);
  if (SettingsValid) {
    RestartCapture(true);
    InitNetClient();
  } else {
    BalloonKind = 1;
    ShowStatus("Invalid configuration! Please check INI file.");
  }
  surface_->NotifyReady();
}

// ---- status ---------------------------------------------------------------------------------

void TCaptureForm::ShowStatus(const std::string& text, bool log) {
  Status = text;
  // One line wherever the text goes (log, systemd status, page): a line break would be written
  // into the log as the characters "\r\n".
  const std::string suffix = (CaptureThread && CaptureThread->Paused()) ? " (PAUSED)" : "";
  metrics::SetStatus(Status + suffix);
  if (log) WriteLog(Status + suffix, true, false);
  SetTrayTip(Status + suffix);
  ShowBalloon(kCaption, Status + suffix, 3000, BalloonKind);
  BalloonKind = 2;
}

void TCaptureForm::AddTrayIcon() {
  RemoveTrayIcon();
  TrayIconAdded = surface_->Add(kCaption);
  if (TrayIconAdded && surface_->ShellVersion() >= 500) {
    surface_->ShowBalloon(kCaption, CutTo(Status, StatusSurface::kBalloonTextLength), 10000,
                          BalloonIcon::Info);
  }
  TrayWindow = surface_->HostId();
  StartTrayTimer();
}

void TCaptureForm::RemoveTrayIcon() {
  tray_timer_.cancel();
  surface_->Remove();
  TrayIconAdded = false;
}

void TCaptureForm::StartTrayTimer() {
  tray_timer_.expires_after(std::chrono::seconds(1));
  tray_timer_.async_wait([this](const std::error_code& ec) {
    if (ec) return;
    if (TrayIconAdded) CheckTrayWindow();
    if (!destroyed_) StartTrayTimer();
  });
}

void TCaptureForm::CheckTrayWindow() {
  if (!TrayIconAdded) return;
  const uintptr_t host = surface_->HostId();
  if (host != TrayWindow) {
    TrayWindow = host;
    AddTrayIcon();
  }
}

void TCaptureForm::SetTrayTip(const std::string& text) {
  if (!TrayIconAdded) return;
  const std::string tip =
      text == kCaption ? std::string(kCaption) : std::string(kCaption) + "\r\n" + text;
  surface_->SetTip(CutTo(tip, StatusSurface::kTipLength));
}

void TCaptureForm::ShowBalloon(const std::string& title, const std::string& text,
                               uint32_t timeout_ms, uint8_t kind) {
  if (!TrayIconAdded || surface_->ShellVersion() < 500) return;
  if (kind <= 3)
    balloon_icon_ = static_cast<BalloonIcon>(kind);  // any other kind keeps the last icon
  surface_->ShowBalloon(CutTo(title, StatusSurface::kBalloonTitleLength),
                        CutTo(text, StatusSurface::kBalloonTextLength), timeout_ms, balloon_icon_);
}

// ---- worker and link ------------------------------------------------------------------------

void TCaptureForm::RestartCapture(bool recreate) {
  if (CaptureThread) {
    ShowStatus("Closing database queue...");
    CaptureThread->Terminate();
    // A worker inside a database call that does not return (a hung server) must not hold the
    // stop: after the database time-out it is left behind with its frames in the journal.
    if (CaptureThread->WaitFor(std::chrono::seconds(DbTimeoutS))) {
      CaptureThread.reset();
    } else {
      CaptureThread->Abandon();
      (void)CaptureThread.release();  // still used by its thread until the process ends
      worker_abandoned_ = true;
    }
  }
  if (recreate) {
    TCaptureEvents events;
    events.OnControllerInfo = [this](TCapture& sender) { ControllerInfoChanged(sender); };
    events.OnDatabaseState = [this](TCapture& sender) { DatabaseStateChanged(sender); };
    CaptureThread = std::make_unique<TCapture>(CaptureSettings::FromGlobals(), MakeModuleStore(),
                                               std::move(events));
  }
}

void TCaptureForm::InitNetClient() {
  DestroyNetClient();
  ConnectionParams = LocalAddr + ":" + LocalPort + "," + RemoteAddr + ":" + RemotePort;
  WriteLog("SERVICE: InitNetClient: ConnectionParams=" + ConnectionParams, true, false);
  ShowStatus("Connecting to " + RemoteAddr);
  NetClient = std::make_unique<TQOR_TAVUClient>();
  NetClient->SetConnectionParams(ConnectionParams);
  NetClient->WindowHwnd = 0;
  NetClient->SetOnConnected([this](TQOR_TAVUClient& sender) { OnNetConnect(sender); });
  NetClient->SetOnDisconnected([this](TQOR_TAVUClient& sender) { OnNetDisconnect(sender); });
  NetClient->SetOnFrameReceive([this](TQOR_TAVUClient& sender, std::span<const uint8_t> frame) {
    OnNetReceive(sender, frame);
  });
  NetClient->SetOnReceiveBatchEnd([this](TQOR_TAVUClient& sender) { OnNetBatchEnd(sender); });
  NetClient->SetConnected(true);
}

void TCaptureForm::DestroyNetClient() {
  if (!NetClient) return;
  WriteLog("SERVICE: DestroyNetClient: ConnectionParams=" + ConnectionParams, true, false);
  NetClient->SetConnected(false);
  NetClient.reset();
}

// Link thread.
void TCaptureForm::OnNetConnect(TQOR_TAVUClient&) {
  metrics::LinkConnected();
  Post([this] {
    ShowStatus("Connected to " + RemoteAddr);
    ArmHeartBeat();
  });
}

// Link thread (or the main thread when the library could not be loaded).
void TCaptureForm::OnNetDisconnect(TQOR_TAVUClient& sender) {
  const uint32_t error = sender.LastConnectionErr();
  metrics::LinkDisconnected(std::to_string(error) + ": " + ErrorText(error));
  WriteLog("SERVICE: OnNetDisconnect: ConnectionInfo=" + sender.ConnectionInfo() +
               ", LastError=" + std::to_string(error) + " (" + ErrorText(error) + ")",
           true, false);
  Post([this, error] {
    BalloonKind = 3;
    ShowStatus("Disconnected from " + RemoteAddr + ":\r\n" + std::to_string(error) + ": " +
               ErrorText(error));
    StopHeartBeat();
  });
}

// Link thread.
void TCaptureForm::OnNetReceive(TQOR_TAVUClient&, std::span<const uint8_t> frame) {
  if (frame.size() != 9 && Protocol >= 3)
    WriteLog("SERVICE: OnNetReceive: Size=" + std::to_string(frame.size()), true, false);
  HandleFrame(frame);
}

// Link thread: the frames of one read are staged; they reach the journal together.
void TCaptureForm::OnNetBatchEnd(TQOR_TAVUClient&) {
  if (CaptureThread) CaptureThread->FlushFrames();
}

// Link thread: one copy into the batch for the journal, or a watchdog restart handed to the main
// thread.
void TCaptureForm::HandleFrame(std::span<const uint8_t> frame) {
  if (frame.size() < 9) {
    metrics::FrameDropped(metrics::DropReason::Short);
    return;
  }
  if (CaptureThread && frame[0] != 0) CaptureThread->StageFrame(frame);
  if (frame[0] == 0) Post([this] { RestartHeartBeat(); });
}

// Worker thread.
void TCaptureForm::ControllerInfoChanged(TCapture& sender) {
  const std::string warning = sender.PositionWarningText();
  const std::string text = "Connected to " + RemoteAddr + " (" + sender.ControllerText() + ")" +
                           (warning.empty() ? "" : "\r\n" + warning);
  Post([this, text] {
    if (CaptureThread) ShowStatus(text);
  });
}

// Worker thread: the database went away or came back, or lacks the journal position table; the
// status says so (with the backlog) until it is over. Link thread: the journal started or stopped
// turning frames away.
void TCaptureForm::DatabaseStateChanged(TCapture& sender) {
  std::string state = sender.DatabaseStateText();
  if (state.empty()) state = sender.JournalStateText();
  Post([this, state] {
    if (!CaptureThread) return;
    if (!state.empty()) {
      BalloonKind = 1;
      ShowStatus(state, false);  // the worker or the journal logged the change
    } else if (Status.starts_with("Database ") || Status.starts_with("Journal: ") ||
               Status.find("\r\nDatabase without") != std::string::npos) {
      ShowStatus("Connected to " + RemoteAddr + " (" + CaptureThread->ControllerText() + ")");
    }
  });
}

// ---- heartbeat watchdog ---------------------------------------------------------------------

void TCaptureForm::ArmHeartBeat() {
  heartbeat_enabled_ = true;
  const uint64_t generation = ++heartbeat_generation_;
  tmrHeartBeat.expires_after(heartbeat_interval_);
  tmrHeartBeat.async_wait([this, generation](const std::error_code& ec) {
    if (ec || generation != heartbeat_generation_ || !heartbeat_enabled_) return;
    WriteLog("SERVICE: No HeartBeat signal received for 5 minutes!", true, false);
    ArmHeartBeat();  // stays enabled: the line repeats every interval
  });
}

void TCaptureForm::StopHeartBeat() {
  heartbeat_enabled_ = false;
  ++heartbeat_generation_;
  tmrHeartBeat.cancel();
}

void TCaptureForm::RestartHeartBeat() {
  StopHeartBeat();
  ArmHeartBeat();
}

// ---- menu and closing -----------------------------------------------------------------------

void TCaptureForm::miPauseClick() {
  if (CaptureThread) CaptureThread->SetPaused(!CaptureThread->Paused());
  ShowStatus(Status);
}

bool TCaptureForm::FormCloseQuery() {
  if (SessionEnding) return true;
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
  SessionEnding = true;
  Close();
}

void TCaptureForm::HandleEndSession() {
  WriteLog("SERVICE: WM_ENDSESSION", true, false);
  SessionEnding = true;
}

void TCaptureForm::FormClose() {
  surface_->NotifyStopping();
  if (CaptureThread) {
    CaptureThread->SetPaused(true);
    ShowStatus(Status);
  }
  ShowStatus("Closing...");
  DestroyNetClient();
  RestartCapture(false);
  StopHeartBeat();
  tray_timer_.cancel();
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
  tmrHeartBeat.cancel();
}

}  // namespace tracer
