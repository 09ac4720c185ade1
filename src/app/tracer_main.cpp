#include "app/tracer_main.h"

#include <sys/resource.h>

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "app/capture_form.h"
#include "app/housekeeping.h"
#include "app/loop_watchdog.h"
#include "app/service_signals.h"
#include "app/settings_reader.h"
#include "app/status_surface.h"
#include "common/int_conv.h"
#include "decode/frame_decoder.h"
#include "http/http_access.h"
#include "http/http_server.h"
#include "journal/frame_journal.h"
#include "log/write_log.h"
#include "platform/instance_lock.h"
#include "platform/program_dir.h"
#include "platform/settings.h"

namespace tracer {

namespace {

std::string InstanceMutexName;

// The instance number from the first argument; INT_MAX (also the conversion's failure value)
// counts as no number.
bool ParseInstanceNumber(int argc, char** argv) {
  if (argc < 2) return false;
  const int32_t value = StrToIntDef(argv[1], INT_MAX);
  if (value == INT_MAX) return false;
  InstanceNumber = value;
  return true;
}

void ExitSequence(bool mark_owner) {
  FreeServiceLog();
  // Only the holder of the instance guard owns the crash marker of its section.
  if (mark_owner) ResetRecoveryMode();
  CloseInstanceMutex();
}

// The watchdog interval; TRACER_HEARTBEAT_MS shortens it for tests.
std::chrono::milliseconds HeartBeatInterval() {
  const char* text = std::getenv("TRACER_HEARTBEAT_MS");
  const int32_t ms = text != nullptr ? StrToIntDef(text, 0) : 0;
  return ms > 0 ? std::chrono::milliseconds(ms) : TCaptureForm::kHeartBeatInterval;
}

// Descriptors the endpoint may use at most: an eighth of the process's limit, so the journal,
// the log, the database and the link always find theirs.
size_t HttpConnectionCap() {
  rlimit limit{};
  size_t cap = static_cast<size_t>(HttpMaxConnections);
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const size_t share = static_cast<size_t>(limit.rlim_cur / 8);
    if (share < cap) {
      WriteLog("HTTP: HttpMaxConnections=" + std::to_string(HttpMaxConnections) + " lowered to " +
                   std::to_string(share) + " (an eighth of the descriptor limit " +
                   std::to_string(limit.rlim_cur) + ")",
               true, true);
      cap = std::max<size_t>(share, 1);
    }
  }
  return cap;
}

// Who may read the endpoint. False with the reason when it must not start: a token file that
// cannot be read, or an address beyond this host without a token (unless HttpInsecure=1).
bool HttpAccess(http::HttpOptions& options, std::string& refusal) {
  if (!SettingsValid || HttpListen.empty()) return true;
  try {
    // A relative path starts at the program directory, like the other files of the service.
    if (!HttpToken.empty())
      options.token =
          http::LoadToken(HttpToken.front() == '/' ? HttpToken : ProgramDir() + HttpToken);
  } catch (const std::exception& e) {
    refusal = e.what();
    return false;
  }
  options.token_all = HttpTokenAll;
  if (HttpTokenAll && options.token.empty())
    WriteLog("HTTP: HttpTokenAll=1 has no effect without HttpToken: every path is open", true,
             true);
  options.mask_digits = HttpMaskDigits;
  options.max_connections = HttpConnectionCap();
  std::string host;
  try {
    host = http::ParseListenAddress(HttpListen).host;
  } catch (const std::exception&) {
    return true;  // StartHttp names the bad value and the service runs without the endpoint
  }
  if (!options.token.empty() || http::IsLoopbackHost(host)) return true;
  if (HttpInsecure) {
    WriteLog("HTTP: HttpListen=" + HttpListen +
                 " serves every host without a token (HttpInsecure=1): the status and the "
                 "metrics are open to anyone who can reach it",
             true, true);
    return true;
  }
  refusal = "HttpListen=" + HttpListen +
            " listens beyond this host without a token; set HttpToken (a file holding the token) "
            "or HttpInsecure=1, or listen on 127.0.0.1";
  return false;
}

// The metrics and status endpoint when HttpListen is set; a bad address or a port in use is
// logged and the service runs without it.
std::unique_ptr<http::HttpServer> StartHttp(const http::HttpOptions& options) {
  if (!SettingsValid || HttpListen.empty()) return nullptr;
  try {
    auto server = std::make_unique<http::HttpServer>(options);
    const http::ListenAddress address = http::ParseListenAddress(HttpListen);
    server->Start(address);
    WriteLog(
        "HTTP: status page at http://" + address.host + ":" + std::to_string(server->Port()) + "/",
        true, false);
    return server;
  } catch (const std::exception& e) {
    WriteLog(std::string("HTTP: ") + e.what(), true, true);
    return nullptr;
  }
}

// Returns true when a thread (the worker, the housekeeping) was left behind in a hung database
// call.
bool RunService(const http::HttpOptions& http_options,
                std::shared_ptr<const decode::FrameDecoder> decoder) {
  const std::unique_ptr<http::HttpServer> http = StartHttp(http_options);
  std::unique_ptr<Housekeeping> housekeeping;
  if (SettingsValid) housekeeping = std::make_unique<Housekeeping>();
  asio::io_context loop;
  auto work = asio::make_work_guard(loop);
  ServiceSignals signals(loop);
  TCaptureForm form(loop, MakeDefaultStatusSurface(), std::move(decoder), HeartBeatInterval());
  const LoopWatchdog watchdog(loop);
  // Signals are the menu and the session: SIGUSR1 = Pause, SIGUSR2 = double click on the icon,
  // SIGTERM / SIGINT / SIGHUP = the end of the session.
  signals.Listen([&](int signal) {
    if (signal == SIGUSR1) {
      if (form.miPauseEnabled()) {
        form.miPauseClick();
      } else {
        WriteLog("SERVICE: Pause is not available before the controller is registered", true,
                 false);
      }
    } else if (signal == SIGUSR2) {
      form.DoubleClick();
    } else {
      form.HandleQueryEndSession();
    }
    if (form.Closed()) {
      signals.Stop();
      loop.stop();
    }
  });
  form.FormCreate();
  loop.run();
  bool abandoned = form.WorkerAbandoned();
  // A retention pass stops between two batches; one caught in a call that a hung server never
  // answers must not hold the stop (its transaction dies with the process).
  if (housekeeping && !housekeeping->Stop(std::chrono::seconds(2))) {
    WriteLog("Retention:: a pass is caught in a database call that does not return; left behind",
             true, true);
    abandoned = true;
  }
  // The window goes with `form` at the return: "SERVICE: Closed.", before the log is released.
  return abandoned;
}

}  // namespace

int TracerMain(int argc, char** argv) {
  // From the first instruction on, the service signals wait for the event loop.
  BlockServiceSignals();
  CreateServiceLog(argc > 0 ? argv[0] : "");
  IniFileName = ProgramDir() + ChangeFileExt(ExtractFileName(ProgramPath()), ".ini");

  if (!ParseInstanceNumber(argc, argv)) {
    InstanceNumber = 0;
    WriteLog("Invalid usage detected! Terminating.", true, false);
    std::fprintf(stderr, "usage: %s <instance number>\n", argc > 0 ? argv[0] : "tracer");
    FreeServiceLog();
    return kExitInvalidUsage;
  }

  SettingsValid = ReadSettings() == 0;
  if (SettingsValid) InstanceMutexName = MakeInstanceMutexName();

  std::string guard_error;
  switch (TakeInstanceMutex(InstanceMutexName, guard_error)) {
    case LockResult::Taken:
      break;
    case LockResult::HeldElsewhere:
      WriteLog("Same service is already running!", true, false);
      ExitSequence(false);
      return kExitAlreadyRunning;
    case LockResult::FolderError:
      WriteLog("Instance guard: " + guard_error, true, true);
      std::fprintf(stderr, "Instance guard: %s\n", guard_error.c_str());
      ExitSequence(false);
      return kExitLockFolderError;
  }
  http::HttpOptions http_options;
  if (std::string refusal; !HttpAccess(http_options, refusal)) {
    WriteLog("HTTP: " + refusal + "; not starting", true, true);
    std::fprintf(stderr, "HTTP: %s; not starting\n", refusal.c_str());
    ExitSequence(false);
    return kExitHttpAccessError;
  }
  if (SettingsValid) MarkRecoveryMode();

  std::shared_ptr<const decode::FrameDecoder> decoder;
  try {
    decoder = std::make_shared<const decode::FrameDecoder>(
        decode::FrameDecoder::FromFolder(ProgramDir() + "CFG/"));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    WriteLog(e.what(), true, true);
    ExitSequence(SettingsValid);
    return kExitCatalogueError;
  }

  int exit_code = kExitOk;
  bool worker_abandoned = false;
  try {
    worker_abandoned = RunService(http_options, std::move(decoder));
  } catch (const journal::JournalError& e) {
    // The frame journal is where every frame goes first: without it the service cannot run.
    std::fprintf(stderr, "%s\n", e.what());
    WriteLog(std::string("Journal:: ") + e.what(), true, true);
    exit_code = kExitJournalError;
  }

  if (worker_abandoned) {
    // A thread is still inside the database client: no store or static may be torn down
    // under it (the worker it left behind keeps the decoder). The log, the crash marker and the
    // guard are done; end here.
    ExitSequence(SettingsValid);
    std::fflush(nullptr);
    std::_Exit(exit_code);
  }
  ExitSequence(SettingsValid);
  return exit_code;
}

}  // namespace tracer
