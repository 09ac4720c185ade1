// The program's start-up and exit sequences: log, instance number, settings, instance guard,
// crash marker, catalogues, the service window and its event loop, then the orderly exit.
#pragma once

namespace tracer {

inline constexpr int kExitOk = 0;
inline constexpr int kExitAlreadyRunning = 1;
inline constexpr int kExitInvalidUsage = 2;
inline constexpr int kExitCatalogueError = 3;
inline constexpr int kExitLockFolderError = 4;  // the instance guard's folder or file is unusable
inline constexpr int kExitJournalError = 5;
// The endpoint would listen beyond this host without a token, or its token file is unusable.
inline constexpr int kExitHttpAccessError = 6;

int TracerMain(int argc, char** argv);

}  // namespace tracer
