// The program's start-up and exit sequences: log, instance number, settings, instance guard,
// crash marker, catalogues, the service window and its event loop, then the orderly exit.
#pragma once

namespace tracer {

inline constexpr int kExitOk = 0;
inline constexpr int kExitAlreadyRunning = 1;
inline constexpr int kExitInvalidUsage = 2;
inline constexpr int kExitCatalogueError = 3;
inline constexpr int kExitJournalError = 5;

int TracerMain(int argc, char** argv);

}  // namespace tracer
