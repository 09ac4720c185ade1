// The call search on a large call table: fills TBCALLS of a new database with N calls (default
// 1,000,000, spread over 30 days, random German-style numbers; an EXECUTE BLOCK loop in the
// engine, so the trigger keeps the reversed digits as it does for the service), then runs 100
// searches for numbers of random calls, dialled in random forms (+49 ..., 0049..., 0..., or a
// suffix of 4 to 11 digits), over the whole 30 days, and prints the 50th and 95th percentile and
// the slowest search in ms. FIREBIRD must point at the program directory's Firebird root (the
// build's bench/run scripts set it):
//   FIREBIRD=build/dist/firebird build/bench/call_search_bench [CALLS] [DBFILE]
// A DBFILE that exists is searched as it is (no fill).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "callsearch/call_filter.h"
#include "callsearch/call_search.h"
#include "common/date_time.h"
#include "store/fb_client.h"
#include "store/sql_script.h"

using namespace tracer;

namespace {

std::string ReadFile(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

// N calls from CALL_ID 1, SEIZED spread evenly over the 30 days before 2026-12-15 00:00.
std::string FillBlock(long calls) {
  return "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + std::to_string(calls) +
         ") DO BEGIN INSERT INTO TBCALLS (CALL_ID, PROTOCOL, OPC, DPC, CIC, CALLINGNUMBER, "
         "CALLEDNUMBER, SEIZED, OUTCOME, MESSAGES) VALUES (:I, 'ISUP', 100 + MOD(:I, 50), 200, "
         "MOD(:I, 4000), '4930' || LPAD(CAST(CAST(RAND() * 10000000 AS BIGINT) AS VARCHAR(8)), 7, "
         "'0'), '49' || LPAD(CAST(CAST(RAND() * 1000000000 AS BIGINT) AS VARCHAR(10)), 9, '0'), "
         "DATEADD(CAST(:I AS BIGINT) * 2592000000 / " +
         std::to_string(calls) +
         " MILLISECOND TO TIMESTAMP '2026-11-15 00:00:00'), 'ANSWERED', 7); I = I + 1; END END";
}

}  // namespace

int main(int argc, char** argv) {
  const long calls = argc > 1 ? std::stol(argv[1]) : 1000000;
  const std::string db = argc > 2 ? argv[2] : "/tmp/call_search_bench.fdb";
  const fb::ConnectParams login{"SYSDBA", "masterkey", "WIN1251"};
  try {
    if (!std::filesystem::exists(db)) {
      const auto start = std::chrono::steady_clock::now();
      fb::Attachment att = fb::Attachment::Create(db, login, "WIN1251", 16384, false);
      const std::string dir = std::string(TRACER_SOURCE_DIR) + "/db/";
      RunSqlScript(att, ReadFile(dir + "calls.sql"));
      RunSqlScript(att, ReadFile(dir + "callsearch.sql"));
      att.ExecuteImmediate(FillBlock(calls));
      for (const char* index : {"IXCALLS_SEIZED", "IXCALLS_CALLINGSFX", "IXCALLS_CALLEDSFX"})
        att.ExecuteImmediate(std::string("SET STATISTICS INDEX ") + index);
      att.Detach();
      fb::Attachment::SetForcedWrites(db, login, true);
      std::printf("filled %ld calls in %.1f s (%s, %.0f MB)\n", calls,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                  db.c_str(), std::filesystem::file_size(db) / 1e6);
    }
    fb::Attachment att = fb::Attachment::Open(db, login);
    // The numbers of 100 random calls, read first (not timed).
    std::mt19937_64 random(42);
    std::vector<std::string> numbers;
    {
      const double from = *callsearch::ParseLocalIsoTime("2026-11-15T00:00:00");
      const double to = *callsearch::ParseLocalIsoTime("2026-12-15T00:00:00");
      for (int i = 0; i < 100; ++i) {
        const double at = from + (to - from) * std::uniform_real_distribution<>(0, 1)(random);
        callsearch::CallFilter probe;
        probe.from = at;
        probe.to = at + 1.0 / 24;
        probe.limit = 1;
        const auto rows = callsearch::SearchCalls(att, probe);
        if (rows.empty()) continue;
        const std::string& number = *rows[0][random() % 2 ? 9 : 10];
        const size_t keep = 4 + random() % 8;  // 4 to 11 trailing digits
        switch (random() % 4) {
          case 0:
            numbers.push_back("+" + number.substr(0, 2) + " " + number.substr(2));
            break;
          case 1:
            numbers.push_back("00" + number);
            break;
          case 2:
            numbers.push_back("0" + number.substr(2));
            break;
          default:
            numbers.push_back(number.substr(number.size() - std::min(keep, number.size())));
        }
      }
    }
    std::vector<double> ms;
    size_t found = 0;
    for (const std::string& number : numbers) {
      const callsearch::CallFilter filter = callsearch::ParseCallFilter(
          {{"number", number}, {"from", "2026-11-15T00:00:00"}, {"to", "2026-12-15T00:00:00"}},
          NowAsDayNumber());
      const auto start = std::chrono::steady_clock::now();
      found += callsearch::SearchCalls(att, filter).size();
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
    }
    att.Detach();
    std::sort(ms.begin(), ms.end());
    const auto pct = [&](double p) { return ms[static_cast<size_t>(p * (ms.size() - 1))]; };
    std::printf("%zu searches, %zu calls found: p50 %.1f ms, p95 %.1f ms, max %.1f ms\n", ms.size(),
                found, pct(0.5), pct(0.95), ms.back());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "call_search_bench: %s\n", e.what());
    return 1;
  }
}
