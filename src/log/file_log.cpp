/*
 * Turns text into escaped log lines and appends them to files, or hands them to a log server
 * library when one is loaded. tUniLog offers a line to the server first and falls back to the file
 * when that fails. AppendToFile asks the virtual GetFileName for the path at each write, so a
 * dated path follows the clock without a separate switch. Paths and stamps both take their time
 * from LogNow. The object's Lock covers the file work, but not the call to the server.
 */
#include "log/file_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "common/date_time.h"
#include "log/service_log.h"
#include "platform/program_dir.h"

namespace tracer {

namespace {
// A local static is built on first use, so a line logged while other globals are still being
// initialised finds a working lock.
std::mutex& ClockLock() {
  static std::mutex lock;
  return lock;
}
LogClock& ClockSlot() {
  static LogClock clock;
  return clock;
}

void AppendNumber(std::string& out, int value, int width) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
  out += buffer;
}
}  // namespace

void AppendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative and index kHex before its start.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      // A line feed, 0x0A, becomes the four characters \x0A; a two-byte UTF-8 letter becomes two
      // such groups.
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
}

void SetLogClock(LogClock clock) {
  std::lock_guard guard(ClockLock());
  ClockSlot() = std::move(clock);
}

std::chrono::system_clock::time_point LogNow() {
  std::lock_guard guard(ClockLock());
  // The replacement clock runs with the lock held, so it must not call LogNow or SetLogClock
  // itself.
  return ClockSlot() ? ClockSlot()() : std::chrono::system_clock::now();
}

std::string FormatDateTime(std::string_view format, std::chrono::system_clock::time_point when) {
  const LocalDateTime t = ToLocal(when);
  std::string out;
  size_t i = 0;
  while (i < format.size()) {
    const std::string_view rest = format.substr(i);
    if (rest.front() == '"') {
      // For "Logs/"YYYY the closing quote is at 6: five characters are copied and seven skipped.
      // Without a closing quote the whole rest is literal.
      const size_t close = rest.find('"', 1);
      const size_t len = close == std::string_view::npos ? rest.size() : close + 1;
      out += rest.substr(1, (close == std::string_view::npos ? rest.size() : close) - 1);
      i += len;
    } else if (rest.starts_with("YYYY")) {
      AppendNumber(out, t.year, 4);
      i += 4;
    } else if (rest.starts_with("ZZZ")) {
      AppendNumber(out, t.millisecond, 3);
      i += 3;
    } else if (rest.starts_with("MM")) {
      // MM is the month wherever it stands; minutes are NN.
      AppendNumber(out, t.month, 2);
      i += 2;
    } else if (rest.starts_with("DD")) {
      AppendNumber(out, t.day, 2);
      i += 2;
    } else if (rest.starts_with("HH")) {
      AppendNumber(out, t.hour, 2);
      i += 2;
    } else if (rest.starts_with("NN")) {
      AppendNumber(out, t.minute, 2);
      i += 2;
    } else if (rest.starts_with("SS")) {
      AppendNumber(out, t.second, 2);
      i += 2;
    } else {
      out += rest.front();
      ++i;
    }
  }
  return out;
}

bool tFileLog::WriteLineTo(std::string_view text, std::string_view prefix) {
  return AppendToFile(text, prefix, true);
}

bool tFileLog::WriteRawTo(std::string_view text, std::string_view prefix) {
  return AppendToFile(text, prefix, false);
}

bool tFileLog::AppendToFile(std::string_view text, std::string_view prefix, bool stamped) {
  // Held over the path lookup too, because an override of GetFileName may change FileName. The
  // mutex is not recursive, so GetFileName must not take it.
  std::lock_guard guard(Lock);
  std::string path = GetFileName();
  if (!prefix.empty() && !path.empty()) {
    // The prefix goes before the file name, not the directory: with prefix 3, 14_app.log becomes
    // 3_14_app.log in the same folder.
    path = ExtractFileDir(path) + std::string(prefix) + "_" + ExtractFileName(path);
  }
  if (path.empty()) return false;
  // Lines carry whole records (calling and called numbers): not for every user to read.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  std::string line;
  // The stamp takes 13 bytes and the line end 2; escapes may still make the string grow.
  line.reserve(text.size() + 16);
  if (stamped) line = FormatDateTime("HH:NN:SS.ZZZ ", LogNow());
  // Escaping comes before the line end is added, otherwise the line's own CR LF would be escaped
  // as well.
  AppendEscaped(line, text);
  line += "\r\n";
  const size_t length = std::min(line.size(), kMaxLogWrite);
  // One write call per line: with O_APPEND, concurrent writers never interleave within a line.
  const bool written = ::write(fd, line.data(), length) == static_cast<ssize_t>(length);
  ::close(fd);
  return written;
}

std::string tTimeSeparatedFileLog::GetFileName() {
  const std::string path = FormatDateTime(FileNameFormat, LogNow());
  std::error_code ec;
  const std::string dir = ExtractFileDir(path);
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);
  // A folder that cannot be created gives an empty path, which AppendToFile reports as a failed
  // write. A folder that already exists is no error.
  FileName = ec ? std::string() : path;
  return FileName;
}

tUniLog::tUniLog(std::string format, std::string_view server_params)
    : tTimeSeparatedFileLog(std::move(format)) {
  if (!server_params.empty()) LoadLogClient(server_params);
}

tUniLog::~tUniLog() {
  // The destructor body runs before the members are destroyed, so LibHandle still exists during
  // this call.
  if (DLL_Finalize != nullptr) DLL_Finalize();
}

void tUniLog::LoadLogClient(std::string_view params) {
  LibHandle = LoadLibraryNearExe("libLogClient.so");
  if (!LibHandle.Loaded()) return;
  DLL_Initialize = LibHandle.Function<InitializeFn>("DLL_Initialize");
  DLL_Finalize = LibHandle.Function<FinalizeFn>("DLL_Finalize");
  DLL_MessageToLogServer = LibHandle.Function<MessageFn>("DLL_MessageToLogServer");
  // All three functions are needed. The result of DLL_Initialize only sets LastResult_; lines are
  // offered to the server even after it returned 0.
  if (DLL_Initialize != nullptr && DLL_Finalize != nullptr && DLL_MessageToLogServer != nullptr) {
    LastResult_ = DLL_Initialize(std::string(params).c_str(), 500) != 0;
    return;
  }
  DLL_Initialize = nullptr;
  DLL_Finalize = nullptr;
  DLL_MessageToLogServer = nullptr;
  LibHandle.Close();
}

bool tUniLog::OfferToServer(std::string_view text, std::string_view prefix, bool stamped) {
  if (DLL_MessageToLogServer == nullptr) return false;
  // A raw line carries time 0.0 in place of a day number.
  const double time = stamped ? ToDayNumber(ToLocal(LogNow())) : 0.0;
  LastResult_ = DLL_MessageToLogServer(time, LogExeName().c_str(), LogModuleName().c_str(),
                                       std::string(prefix).c_str(), std::string(text).c_str()) != 0;
  return LastResult_;
}

bool tUniLog::WriteLineTo(std::string_view text, std::string_view prefix) {
  // A line the server accepts is not written to the file.
  return OfferToServer(text, prefix, true) || tTimeSeparatedFileLog::WriteLineTo(text, prefix);
}

bool tUniLog::WriteRawTo(std::string_view text, std::string_view prefix) {
  return OfferToServer(text, prefix, false) || tTimeSeparatedFileLog::WriteRawTo(text, prefix);
}

}  // namespace tracer
