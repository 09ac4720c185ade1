// Decoding plus record building of ISUP messages through the shipped catalogue, as the capture
// worker does it for every frame (the record is cleared and refilled, as the worker's is).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>

#include "common/hex_string.h"
#include "decode/ss7_record_builder.h"
#include "ss7/catalogue.h"

namespace {

using namespace tracer;

std::vector<uint8_t> Octets(std::string_view hex) {
  THexString h(true);
  h.SetText(hex);
  return {h.AsBytes().begin(), h.AsBytes().end()};
}

// IAM with five optional parameters: calling party number, optional forward call indicators,
// user service information, propagation delay counter, hop counter.
const char* const kIam =
    "C5 00 00 00 01 A9 00 01 10 20 01 0A 00 02 0A 08 03 10 26 18 85 03 25 F8 "
    "0A 08 83 13 98 26 48 22 46 19 08 01 00 1D 03 80 90 A3 31 02 00 5A 3D 01 1E 00";
// ACM with optional backward call indicators.
const char* const kAcm = "C5 00 04 00 00 A9 00 06 16 14 01 29 01 01 00";
// REL with cause 16.
const char* const kRel = "C5 00 00 00 01 A9 00 0C 02 00 02 80 90";

const ss7::Catalogue& Catalogue() {
  static const ss7::Catalogue catalogue(TRACER_SOURCE_DIR "/CFG/SS7/");
  return catalogue;
}

void BuildRecords(benchmark::State& state, const char* hex, const char* table) {
  const ss7::Catalogue& catalogue = Catalogue();
  const auto payload = Octets(hex);
  TMessageRecord record;
  BuildSS7Record(1, payload, catalogue, record);
  if (record.Values("Table") != table) {
    state.SkipWithError("frame does not decode as expected");
    return;
  }
  state.counters["lines"] = record.Count();
  for (auto _ : state) {
    record.Clear();
    BuildSS7Record(1, payload, catalogue, record);
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_IamRecord(benchmark::State& state) {
  BuildRecords(state, kIam, "IAM");
}
void BM_AcmRecord(benchmark::State& state) {
  BuildRecords(state, kAcm, "ACM");
}
void BM_RelRecord(benchmark::State& state) {
  BuildRecords(state, kRel, "REL");
}

BENCHMARK(BM_IamRecord);
BENCHMARK(BM_AcmRecord);
BENCHMARK(BM_RelRecord);

}  // namespace

BENCHMARK_MAIN();
