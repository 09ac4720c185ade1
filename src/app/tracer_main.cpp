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

#include "app/call_export_source.h"
#include "app/call_search_source.h"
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
#include "metrics/metrics.h"
#include "platform/instance_lock.h"
#include "platform/program_dir.h"
#include "platform/settings.h"

namespace tracer {

namespace {

// The instance number from the first argument; INT_MAX (also the conversion's failure value)
// counts as no number.
bool ParseInstanceNumber(int argc, char** argv, int32_t& instance) {
  if (argc < 2) return false;
  const int32_t value = StrToIntDef(argv[1], INT_MAX);
  if (value == INT_MAX) return false;
  instance = value;
  return true;
}

// mark_owner: this process holds the instance guard and so owns the crash marker of its section.
void ExitSequence(const Settings& settings, bool mark_owner) {
  FreeServiceLog();
  if (mark_owner) ResetRecoveryMode(settings);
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
size_t HttpConnectionCap(const Settings& settings) {
  rlimit limit{};
  size_t cap = static_cast<size_t>(settings.HttpMaxConnections);
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const size_t share = static_cast<size_t>(limit.rlim_cur / 8);
    if (share < cap) {
      WriteLog("HTTP: HttpMaxConnections=" + std::to_string(settings.HttpMaxConnections) +
                   " lowered to " + std::to_string(share) + " (an eighth of the descriptor limit " +
                   std::to_string(limit.rlim_cur) + ")",
               true, true);
      cap = std::max<size_t>(share, 1);
    }
  }
  return cap;
}

// Who may read the endpoint. False with the reason when it must not start: a token file that
// cannot be read, or an address beyond this host without a token (unless HttpInsecure=1).
bool HttpAccess(const Settings& settings, http::HttpOptions& options, std::string& refusal) {
  if (!settings.Valid || settings.HttpListen.empty()) return true;
  const std::string& token_file = settings.HttpToken;
  try {
    // A relative path starts at the program directory, like the other files of the service.
    if (!token_file.empty())
      options.token =
          http::LoadToken(token_file.front() == '/' ? token_file : ProgramDir() + token_file);
  } catch (const std::exception& e) {
    refusal = e.what();
    return false;
  }
  options.token_all = settings.HttpTokenAll;
  if (settings.HttpTokenAll && options.token.empty())
    WriteLog("HTTP: HttpTokenAll=1 has no effect without HttpToken: every path is open", true,
             true);
  options.mask_digits = settings.HttpMaskDigits;
  options.search_calls = DatabaseCallSearch(settings);
  options.view_call = DatabaseCallView(settings);
  options.cause_texts = callsearch::CauseTexts::LoadFromProgramDir(ProgramDir());
  options.export_call = DatabaseCallExport(settings);
  options.max_connections = HttpConnectionCap(settings);
  std::string host;
  try {
    host = http::ParseListenAddress(settings.HttpListen).host;
  } catch (const std::exception&) {
    return true;  // StartHttp names the bad value and the service runs without the endpoint
  }
  if (!options.token.empty() || http::IsLoopbackHost(host)) return true;
  if (settings.HttpInsecure) {
    WriteLog("HTTP: HttpListen=" + settings.HttpListen +
                 " serves every host without a token (HttpInsecure=1): the status and the "
                 "metrics are open to anyone who can reach it",
             true, true);
    return true;
  }
  refusal = "HttpListen=" + settings.HttpListen +
            " listens beyond this host without a token; set HttpToken (a file holding the token) "
            "or HttpInsecure=1, or listen on 127.0.0.1";
  return false;
}

// The metrics and status endpoint when HttpListen is set; a bad address or a port in use is
// logged and the service runs without it.
std::unique_ptr<http::HttpServer> StartHttp(const Settings& settings,
                                            const metrics::Registry& metrics,
                                            const http::HttpOptions& options) {
  if (!settings.Valid || settings.HttpListen.empty()) return nullptr;
  try {
    auto server = std::make_unique<http::HttpServer>(metrics, options);
    const http::ListenAddress address = http::ParseListenAddress(settings.HttpListen);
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
bool RunService(const Settings& settings, metrics::Registry& metrics,
                const http::HttpOptions& http_options,
                std::shared_ptr<const decode::FrameDecoder> decoder) {
  const std::unique_ptr<http::HttpServer> http = StartHttp(settings, metrics, http_options);
  std::unique_ptr<Housekeeping> housekeeping;
  if (settings.Valid) housekeeping = std::make_unique<Housekeeping>(settings, metrics);
  asio::io_context loop;
  auto work = asio::make_work_guard(loop);
  ServiceSignals signals(loop);
  TCaptureForm form(loop, settings, metrics, MakeDefaultStatusSurface(), std::move(decoder),
                    HeartBeatInterval());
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
  // The figures of the whole run, from its first moment; the store records into it too.
  metrics::Registry metrics;

  int32_t instance = 0;
  if (!ParseInstanceNumber(argc, argv, instance)) {
    WriteLog("Invalid usage detected! Terminating.", true, false);
    std::fprintf(stderr, "usage: %s <instance number>\n", argc > 0 ? argv[0] : "tracer");
    FreeServiceLog();
    return kExitInvalidUsage;
  }
  SetLogConfig({.instance = instance});

  const Settings settings =
      ReadSettings(ProgramDir() + ChangeFileExt(ExtractFileName(ProgramPath()), ".ini"), instance);
  SetLogConfig({.instance = instance, .level = settings.Protocol});
  const std::string instance_mutex_name =
      settings.Valid ? MakeInstanceMutexName(settings) : std::string();

  std::string guard_error;
  switch (TakeInstanceMutex(instance_mutex_name, guard_error)) {
    case LockResult::Taken:
      break;
    case LockResult::HeldElsewhere:
      WriteLog("Same service is already running!", true, false);
      ExitSequence(settings, false);
      return kExitAlreadyRunning;
    case LockResult::FolderError:
      WriteLog("Instance guard: " + guard_error, true, true);
      std::fprintf(stderr, "Instance guard: %s\n", guard_error.c_str());
      ExitSequence(settings, false);
      return kExitLockFolderError;
  }
  http::HttpOptions http_options;
  if (std::string refusal; !HttpAccess(settings, http_options, refusal)) {
    WriteLog("HTTP: " + refusal + "; not starting", true, true);
    std::fprintf(stderr, "HTTP: %s; not starting\n", refusal.c_str());
    ExitSequence(settings, false);
    return kExitHttpAccessError;
  }
  if (settings.Valid) MarkRecoveryMode(settings);
  metrics.SetKpiRoutes(static_cast<size_t>(settings.KpiRoutes));

  std::shared_ptr<const decode::FrameDecoder> decoder;
  try {
    decoder = std::make_shared<const decode::FrameDecoder>(
        decode::FrameDecoder::FromFolder(ProgramDir() + "CFG/"));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    WriteLog(e.what(), true, true);
    ExitSequence(settings, settings.Valid);
    return kExitCatalogueError;
  }

  int exit_code = kExitOk;
  bool worker_abandoned = false;
  try {
    worker_abandoned = RunService(settings, metrics, http_options, std::move(decoder));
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
    ExitSequence(settings, settings.Valid);
    std::fflush(nullptr);
    std::_Exit(exit_code);
  }
  ExitSequence(settings, settings.Valid);
  return exit_code;
}

}  // namespace tracer
