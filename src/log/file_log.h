// The log classes: a file log that opens, appends to and closes its file for every line, one
// whose file path follows the local date and hour, and one that first offers every line to an
// optional log server library.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/dynamic_library.h"

namespace tracer {

// The clock of the log: local wall time. Tests replace it to cross hours and days.
using LogClock = std::function<std::chrono::system_clock::time_point()>;
void SetLogClock(LogClock clock);  // an empty function restores the system clock
std::chrono::system_clock::time_point LogNow();

// Appends text with every byte outside printable ASCII written as \xHH, so that text from the
// wire (NUL, ESC, line ends) cannot forge or hide log lines nor drive a terminal.
void AppendEscaped(std::string& out, std::string_view text);

inline constexpr size_t kMaxLogWrite = 8191;  // time stamp, text and CR LF together

class tCustomLog {
 public:
  tCustomLog() = default;
  tCustomLog(const tCustomLog&) = delete;
  tCustomLog& operator=(const tCustomLog&) = delete;
  virtual ~tCustomLog() = default;
  virtual bool WriteLine(std::string_view text) = 0;

 protected:
  std::mutex Lock;
};

class tFileLog : public tCustomLog {
 public:
  explicit tFileLog(std::string file_name) : FileName(std::move(file_name)) {}
  bool WriteLine(std::string_view text) override { return WriteLineTo(text, {}); }
  virtual std::string GetFileName() { return FileName; }
  virtual bool WriteLineTo(std::string_view text, std::string_view prefix);
  virtual bool WriteRaw(std::string_view text) { return WriteRawTo(text, {}); }
  virtual bool WriteRawTo(std::string_view text, std::string_view prefix);

 protected:
  bool AppendToFile(std::string_view text, std::string_view prefix, bool stamped);
  std::string FileName;
};

// A date-time format: YYYY, MM, DD, HH, NN, SS and ZZZ are replaced by the local date and time,
// text between double quotes is literal, everything else is copied.
std::string FormatDateTime(std::string_view format, std::chrono::system_clock::time_point when);

class tTimeSeparatedFileLog : public tFileLog {
 public:
  explicit tTimeSeparatedFileLog(std::string format)
      : tFileLog(""), FileNameFormat(std::move(format)) {}
  std::string GetFileName() override;

 protected:
  std::string FileNameFormat;
};

class tUniLog : public tTimeSeparatedFileLog {
 public:
  tUniLog(std::string format, std::string_view server_params);
  ~tUniLog() override;
  bool WriteLine(std::string_view text) override { return WriteLineTo(text, {}); }
  bool WriteLineTo(std::string_view text, std::string_view prefix) override;
  bool WriteRaw(std::string_view text) override { return WriteRawTo(text, {}); }
  bool WriteRawTo(std::string_view text, std::string_view prefix) override;
  bool LastResult() const { return LastResult_; }
  bool ServerLoaded() const { return DLL_MessageToLogServer != nullptr; }

 private:
  using InitializeFn = unsigned char (*)(const char* params, int version);
  using FinalizeFn = void (*)();
  using MessageFn = unsigned char (*)(double time, const char* exe_name, const char* module_name,
                                      const char* prefix, const char* text);

  void LoadLogClient(std::string_view params);
  bool OfferToServer(std::string_view text, std::string_view prefix, bool stamped);

  DynamicLibrary LibHandle;
  InitializeFn DLL_Initialize = nullptr;
  FinalizeFn DLL_Finalize = nullptr;
  MessageFn DLL_MessageToLogServer = nullptr;
  bool LastResult_ = false;
};

}  // namespace tracer
