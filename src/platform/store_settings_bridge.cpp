// TEMPORARY BRIDGE for src/store: see store_settings_bridge.h.
#define TRACER_STORE_BRIDGE
#include "platform/store_settings_bridge.h"

#include "platform/settings.h"

namespace tracer {

// The globals start at the defaults of Settings, as the store has always found them.
namespace {
const Settings kDefaults;
}

std::string DBFile = kDefaults.DBFile;
std::string DBUser = kDefaults.DBUser;
std::string DBPass = kDefaults.DBPass;
std::string DBLang = kDefaults.DBLang;
int32_t DBTime = kDefaults.DBTime;
int32_t Protocol = kDefaults.Protocol;
std::string ActiveMessages = kDefaults.ActiveMessages;
int32_t DbTimeoutS = kDefaults.DbTimeoutS;

void ShareSettingsWithStore(const Settings& settings) {
  DBFile = settings.DBFile;
  DBUser = settings.DBUser;
  DBPass = settings.DBPass;
  DBLang = settings.DBLang;
  DBTime = settings.DBTime;
  Protocol = settings.Protocol;
  ActiveMessages = settings.ActiveMessages;
  DbTimeoutS = settings.DbTimeoutS;
}

void ResetSettingsToDefaults() {
  ShareSettingsWithStore(kDefaults);
}

}  // namespace tracer
