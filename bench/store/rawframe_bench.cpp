// What keeping a frame's payload costs an insert, on the engine alone: rows of a small table with
// a BLOB SUB_TYPE 0 column, 2000 rows per commit, forced writes off, a 40-octet payload; the
// column left NULL (0), the payload written as a blob of its own and bound by its id, as the
// store does (1), or bound as an octet string that the engine turns into the blob (2).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "store/fb_client.h"

namespace {

using namespace tracer;
namespace fs = std::filesystem;

const bool kFirebirdRootSet = [] {
  ::setenv("FIREBIRD", TRACER_DIST_DIR "/firebird", 0);
  return true;
}();

void BM_RawFrameInsert(benchmark::State& state) {
  const int how = static_cast<int>(state.range(0));
  const fs::path dir = fs::temp_directory_path() / ("rawframe_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string file = (dir / "raw.fdb").string();
  const fb::ConnectParams login{"SYSDBA", "masterkey", "WIN1251"};
  try {
    fb::Attachment att = fb::Attachment::Create(file, login, "WIN1251", 16384, false);
    att.ExecuteImmediate("CREATE TABLE T (ID INTEGER, RAWFRAME BLOB SUB_TYPE 0)");
    std::vector<uint8_t> payload(40);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 37 + 5);
    const std::string octets(payload.begin(), payload.end());
    fb::Transaction tra;
    tra.Start(att, fb::ReadCommittedNoWaitTpb());
    fb::Statement stmt;
    stmt.Prepare(att, tra, "INSERT INTO T (ID, RAWFRAME) VALUES (?, ?)");
    fb::MessageBuffer in =
        stmt.MakeInput({fb::ParamType::Int64, how == 2 ? fb::ParamType::Text : fb::ParamType::Blob},
                       {0, static_cast<unsigned>(payload.size())});
    int64_t id = 0;
    for (auto _ : state) {
      in.SetInt64(0, ++id);
      if (how == 0) in.SetNull(1);
      if (how == 1) in.SetBlob(1, fb::CreateBlob(att, tra, payload));
      if (how == 2) in.SetText(1, octets);
      stmt.Execute(tra, &in);
      if (id % 2000 == 0) {
        tra.Commit();
        tra.Start(att, fb::ReadCommittedNoWaitTpb());
      }
    }
    tra.Commit();
    stmt.Free();
    att.Detach();
    state.counters["bytes_per_row"] = static_cast<double>(fs::file_size(file)) / id;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  fs::remove_all(dir);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawFrameInsert)->ArgName("how")->Arg(0)->Arg(1)->Arg(2)->Iterations(200000);

}  // namespace

BENCHMARK_MAIN();
