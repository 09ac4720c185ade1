// Decoding plus record building of Q.931 messages through the shipped ISDN catalogue, as the
// capture worker does it for every frame (the record is cleared and refilled, as the worker's is).
#include <benchmark/benchmark.h>

#include "common/hex_string.h"
#include "decode/isdn_record_builder.h"
#include "isdn/catalogue.h"

namespace {

using namespace tracer;

std::vector<uint8_t> Octets(std::string_view hex) {
  THexString h(true);
  h.SetText(hex);
  return {h.AsBytes().begin(), h.AsBytes().end()};
}

// SETUP with bearer capability, channel identification, calling and called party number.
const char* const kSetup =
    "08 02 00 05 05 04 03 80 90 A3 18 03 A9 83 81 6C 0A 21 83 34 35 36 37 38 39 30 31 "
    "70 0B A1 35 35 35 31 32 33 34 35 36 37";
// DISCONNECT with cause 16 and a progress indicator.
const char* const kDisconnect = "08 02 80 05 45 08 02 80 90 1E 02 82 88";

const isdn::Catalogue& Catalogue() {
  static const isdn::Catalogue catalogue(TRACER_SOURCE_DIR "/CFG/ISDN/");
  return catalogue;
}

void BuildRecords(benchmark::State& state, const char* hex, const char* table) {
  const isdn::Catalogue& catalogue = Catalogue();
  const auto payload = Octets(hex);
  TMessageRecord record;
  BuildISDNRecord(1, payload, catalogue, record);
  if (record.Values("Table") != table) {
    state.SkipWithError("frame does not decode as expected");
    return;
  }
  state.counters["lines"] = record.Count();
  for (auto _ : state) {
    record.Clear();
    BuildISDNRecord(1, payload, catalogue, record);
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SetupRecord(benchmark::State& state) {
  BuildRecords(state, kSetup, "Q931_SETUP");
}
void BM_DisconnectRecord(benchmark::State& state) {
  BuildRecords(state, kDisconnect, "Q931_DISCONNECT");
}

BENCHMARK(BM_SetupRecord);
BENCHMARK(BM_DisconnectRecord);

}  // namespace

BENCHMARK_MAIN();
