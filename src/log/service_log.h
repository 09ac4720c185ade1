// The process's one log object and its life: created first at start-up, freed last at exit.
// Lines go to {program directory}Logs/YYYY_MM_DD/{instance}_HH_{module}.log, or to the log
// server library when [Debug] names parameters for this module and the library takes them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "log/file_log.h"
#include "platform/dynamic_library.h"

namespace tracer {

extern std::unique_ptr<tUniLog> ServiceLog;

const std::string& LogExeName();
const std::string& LogModuleName();

// Creates ServiceLog for the running program (argv0 names the executable as started).
void CreateServiceLog(std::string_view argv0 = {});
// Creates ServiceLog writing below the given directory (ending in '/') for the given module.
void CreateServiceLogIn(const std::string& directory, const std::string& module_name,
                        const std::string& server_params);
void FreeServiceLog();
bool WriteServiceLog(std::string_view text, std::string_view prefix);
std::string ReadDebugSetting();
DynamicLibrary LoadLibraryNearExe(const std::string& name);

}  // namespace tracer
