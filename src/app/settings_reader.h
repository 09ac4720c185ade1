// Reading this instance's section of the settings file into the settings globals, and the crash
// marker RecoveryMode kept in it (1 while the instance runs, 0 after a normal exit).
#pragma once

#include <string>

namespace tracer {

// "Tracer<InstanceNumber>"
std::string SettingsSection();
// Reads the section of IniFileName into the settings globals: 0 when the section exists, -1
// (with "ReadSettings:: FAIL" logged) when it does not.
int ReadSettings();
// Marks the run: RecoveryMode = 1 in the section. Only the holder of the instance guard calls it.
bool MarkRecoveryMode();
// Writes RecoveryMode = 0 into the section when the section exists.
void ResetRecoveryMode();
// "%d|%s:%s|%s" of instance, server address, port and database file, '\' turned into '/'.
std::string MakeInstanceMutexName();

}  // namespace tracer
