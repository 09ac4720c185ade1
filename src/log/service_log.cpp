/*
 * Owns the process's log object and feeds it. CreateServiceLog takes the names and settings from
 * the running program and leaves the construction to CreateServiceLogIn; WriteLog filters by
 * level, splits or joins the text and passes each line to WriteServiceLog. Exceptions from
 * creating the log or writing a line are caught here, so the program goes on without it. Creation
 * takes no lock and must come before other threads log.
 */
#include "log/service_log.h"

#include <atomic>
#include <mutex>

#include "common/string_list.h"
#include "log/write_log.h"
#include "platform/ini_file.h"
#include "platform/program_dir.h"

namespace tracer {

std::unique_ptr<tUniLog> ServiceLog;

namespace {
std::string g_exe_name;
std::string g_module_name;
// Atomics: a line on any thread reads the configuration the app sets at start.
std::atomic<int32_t> g_instance{LogConfig{}.instance};
std::atomic<int32_t> g_level{LogConfig{}.level};

// LogLock: one WriteLog call, with all its lines, is atomic with respect to the others.
std::mutex& LogLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

const std::string& LogExeName() {
  return g_exe_name;
}
const std::string& LogModuleName() {
  return g_module_name;
}

DynamicLibrary LoadLibraryNearExe(const std::string& name) {
  return DynamicLibrary::OpenNearExe(name);
}

std::string ReadDebugSetting() {
  const TIniFile ini(ProgramDir() + ChangeFileExt(ProgramFileName(), ".ini"));
  return ini.ReadString("Debug", LogModuleName(), "");
}

void CreateServiceLogIn(const std::string& directory, const std::string& module_name,
                        const std::string& server_params) {
  if (ServiceLog) return;
  try {
    g_module_name = module_name;
    if (g_module_name.empty()) return;
    const std::string format =
        "\"" + directory + "Logs/\"YYYY\"_\"MM\"_\"DD\"/\"HH\"_" + module_name + ".log\"";
    ServiceLog = std::make_unique<tUniLog>(format, server_params);
  } catch (...) {
    ServiceLog.reset();
  }
}

void CreateServiceLog(std::string_view argv0) {
  if (ServiceLog) return;
  try {
    g_exe_name = ExtractFileName(argv0.empty() ? ProgramPath() : std::string(argv0));
    // Must be set before ReadDebugSetting below, which uses the module name as its key.
    g_module_name = ProgramFileName();
    if (g_module_name.empty()) return;
    CreateServiceLogIn(ProgramDir(), g_module_name, ReadDebugSetting());
  } catch (...) {
    ServiceLog.reset();
  }
}

void FreeServiceLog() {
  // Waits for a WriteLog in progress; later calls find no log and write nothing.
  std::lock_guard guard(LogLock());
  try {
    ServiceLog.reset();
  } catch (...) {
  }
}

bool WriteServiceLog(std::string_view text, std::string_view prefix) {
  if (!ServiceLog) return false;
  try {
    ServiceLog->WriteLineTo(text, prefix);
  } catch (...) {
    return false;
  }
  return true;
}

void SetLogConfig(const LogConfig& config) {
  g_instance.store(config.instance, std::memory_order_relaxed);
  g_level.store(config.level, std::memory_order_relaxed);
}

void WriteLog(std::string_view text, bool join, bool force) {
  // Checked before the lock, so a filtered line does not wait for other threads.
  if (!force && g_level.load(std::memory_order_relaxed) <= 0) return;
  std::lock_guard guard(LogLock());
  const std::string prefix = std::to_string(g_instance.load(std::memory_order_relaxed));
  // Only CR LF splits a text. A lone line feed stays in its line, and the file log escapes it.
  if (text.find("\r\n") == std::string_view::npos) {
    WriteServiceLog(text, prefix);
    return;
  }
  TStringList lines;
  lines.SetText(text);
  if (join) {
    std::string line;
    for (int i = 0; i < lines.Count(); ++i) {
      // A backslash and an n, both printable, so the file log's escaping leaves them as they are.
      if (i > 0) line += "\\n";
      line += lines[i];
    }
    WriteServiceLog(line, prefix);
  } else {
    for (int i = 0; i < lines.Count(); ++i) WriteServiceLog(lines[i], prefix);
  }
}

}  // namespace tracer
