// Where the service shows its status: the tray icon's tip and balloons of the window logic.
// On Linux the default surface writes tip and balloon changes as log lines and, under systemd,
// as STATUS= so that `systemctl status` shows the current status. Other surfaces (a web page)
// plug in through the same interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tracer {

enum class BalloonIcon : uint8_t { None = 0, Error = 1, Info = 2, Warning = 3 };

class StatusSurface {
 public:
  static constexpr size_t kTipLength = 127;
  static constexpr size_t kBalloonTextLength = 255;
  static constexpr size_t kBalloonTitleLength = 63;

  virtual ~StatusSurface() = default;
  // Shows the icon; false when there is nothing to show it on.
  virtual bool Add(std::string_view tip) = 0;
  virtual void Remove() = 0;
  virtual void SetTip(std::string_view tip) = 0;
  // A surface that has no place for balloons ignores them.
  virtual void ShowBalloon(std::string_view title, std::string_view text, uint32_t timeout_ms,
                           BalloonIcon icon) = 0;
  // The service is up / is stopping (for a supervisor).
  virtual void NotifyReady() {}
  virtual void NotifyStopping() {}
};

// Log lines plus sd_notify STATUS= (a no-op when not started by systemd).
std::unique_ptr<StatusSurface> MakeDefaultStatusSurface();

// Cuts a text to at most max bytes (the field sizes of the tray record).
std::string CutTo(std::string_view text, size_t max);

}  // namespace tracer
