/*
 * Shows the service's status through systemd notifications and the log. A changed tip goes out as
 * a STATUS= line and a balloon becomes a log line, both only between Add and Remove. The ready and
 * stopping notices do not depend on that state.
 */
#include "app/status_surface.h"

#include <systemd/sd-daemon.h>

#include "log/write_log.h"

namespace tracer {

std::string CutTo(std::string_view text, size_t max) {
  return std::string(text.substr(0, max));
}

namespace {

const char* IconName(BalloonIcon icon) {
  switch (icon) {
    case BalloonIcon::Error:
      return "error";
    case BalloonIcon::Warning:
      return "warning";
    case BalloonIcon::Info:
      return "info";
    // None and values outside the enumeration end up here.
    default:
      return "none";
  }
}

// Status lines for systemd: one line, so the tip's line breaks become " | ".
std::string OneLine(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      // CR LF counts as one break: "A\r\nB" gives "A | B", while two LFs in a row give two
      // separators.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += " | ";
    } else {
      out += text[i];
    }
  }
  return out;
}

class DefaultStatusSurface final : public StatusSurface {
 public:
  bool Add(std::string_view tip) override {
    // Must precede SetTip, which drops the tip while nothing is shown.
    shown_ = true;
    SetTip(tip);
    return true;
  }
  void Remove() override { shown_ = false; }
  void SetTip(std::string_view tip) override {
    // An unchanged tip is not sent again. Since tip_ survives Remove, a later Add with the same
    // tip sends nothing either.
    if (!shown_ || tip == tip_) return;
    tip_ = std::string(tip);
    sd_notify(0, ("STATUS=" + OneLine(tip_)).c_str());
  }
  void ShowBalloon(std::string_view title, std::string_view text, uint32_t timeout_ms,
                   BalloonIcon icon) override {
    if (!shown_) return;
    WriteLog("SERVICE: Balloon (" + std::string(IconName(icon)) + ", " +
                 std::to_string(timeout_ms) + " ms) " + std::string(title) + ": " +
                 std::string(text),
             true, false);
  }
  void NotifyReady() override { sd_notify(0, "READY=1"); }
  void NotifyStopping() override { sd_notify(0, "STOPPING=1"); }

 private:
  bool shown_ = false;
  std::string tip_;
};

}  // namespace

std::unique_ptr<StatusSurface> MakeDefaultStatusSurface() {
  return std::make_unique<DefaultStatusSurface>();
}

}  // namespace tracer
