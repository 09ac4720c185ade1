// Reading an instance's section of the settings file into a Settings object, and the crash marker
// RecoveryMode kept in it (1 while the instance runs, 0 after a normal exit).
#pragma once

#include <cstdint>
#include <string>

#include "platform/settings.h"

namespace tracer {

// "Tracer<instance>"
std::string SettingsSection(int32_t instance);
// Reads the section of `instance` in `ini_file`. Without the section the result keeps every
// default and Valid is false ("ReadSettings:: FAIL" logged). A value out of its range is named in
// a forced log line and its default used.
Settings ReadSettings(const std::string& ini_file, int32_t instance);
// Marks the run: RecoveryMode = 1 in the section. Only the holder of the instance guard calls it.
bool MarkRecoveryMode(const Settings& settings);
// Writes RecoveryMode = 0 into the section when the section exists.
void ResetRecoveryMode(const Settings& settings);
// "%d|%s:%s|%s" of instance, server address, port and database file, '\' turned into '/'.
std::string MakeInstanceMutexName(const Settings& settings);

}  // namespace tracer
