// TEMPORARY BRIDGE for src/store, which still reads its settings from globals of these names.
// The app fills them once at start from its Settings object (ShareSettingsWithStore); tests of
// the worker with a real store do the same. The globals are declared only where
// TRACER_STORE_BRIDGE is defined (src/store, its tests and its benchmark: see
// cmake/StoreBridge.cmake), so no other code can read them. This header, its source and that
// CMake file go when the store takes a configuration object.
#pragma once

#include <cstdint>
#include <string>

namespace tracer {

struct Settings;

// Copies the settings the store reads (DBFile, DBUser, DBPass, DBLang, DBTime, Protocol,
// ActiveMessages, DbTimeoutS) into the bridge globals. Call before the store is first used and
// while no other thread uses it.
void ShareSettingsWithStore(const Settings& settings);

#ifdef TRACER_STORE_BRIDGE
extern std::string DBFile;
extern std::string DBUser;
extern std::string DBPass;
extern std::string DBLang;
extern int32_t DBTime;
extern int32_t Protocol;
extern std::string ActiveMessages;
extern int32_t DbTimeoutS;

// Puts the bridge globals back to the defaults of Settings (the store's tests start from here).
void ResetSettingsToDefaults();
#endif

}  // namespace tracer
