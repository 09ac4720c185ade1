#include "app/tracer_main.h"

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <climits>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#include "app/settings_reader.h"
#include "common/int_conv.h"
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

// The end-of-session signals are held back from the first instruction until the event loop
// listens for them, so a stop asked for during start-up still passes the exit sequence.
void HoldEndOfSessionSignals(int how) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(how, &set, nullptr);
}

void RunEventLoop() {
  asio::io_context loop;
  asio::signal_set end_of_session(loop, SIGTERM, SIGINT, SIGHUP);
  HoldEndOfSessionSignals(SIG_UNBLOCK);
  end_of_session.async_wait([&](const std::error_code& ec, int signal) {
    if (!ec) WriteLog("SERVICE: End of session (signal " + std::to_string(signal) + ").", true, false);
    loop.stop();
  });
  loop.run();
}

}  // namespace

int TracerMain(int argc, char** argv) {
  HoldEndOfSessionSignals(SIG_BLOCK);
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

  if (IsAlreadyRunning(InstanceMutexName)) {
    WriteLog("Same service is already running!", true, false);
    ExitSequence(false);
    return kExitAlreadyRunning;
  }
  CreateInstanceMutex(InstanceMutexName);
  if (SettingsValid) MarkRecoveryMode();

  try {
    // Catalogues are loaded here; an error in one ends start-up.
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    WriteLog(e.what(), true, true);
    ExitSequence(SettingsValid);
    return kExitCatalogueError;
  }

  RunEventLoop();

  ExitSequence(SettingsValid);
  return kExitOk;
}

}  // namespace tracer
