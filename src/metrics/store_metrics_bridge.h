// TEMPORARY BRIDGE for src/store, which still records through free functions. They record into
// the process registry, which the app creates through ProcessRegistry() and hands out like any
// other registry, so the store's figures show with the rest. The free functions are declared
// only where TRACER_STORE_BRIDGE is defined (src/store, its tests and its benchmark: see
// cmake/StoreBridge.cmake). This header, its source and that CMake file go when the store takes
// a Registry.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace tracer::metrics {

class Registry;
struct Snapshot;

// The registry the store's free functions record into; the app's registry.
Registry& ProcessRegistry();

#ifdef TRACER_STORE_BRIDGE
void RowStored(std::string_view table);
void RowRejected(std::string_view table);
void RowsDeleted(std::string_view table, uint64_t rows);
void ObserveCommit(std::chrono::nanoseconds latency, uint32_t rows);
void DatabaseConnected();
void DatabaseDown(std::string_view reason);
// For the store's tests: what the process registry holds, and a fresh start of it.
Snapshot Read();
void Reset();
#endif

}  // namespace tracer::metrics
