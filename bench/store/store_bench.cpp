// Storing message records: FirebirdStore::Store (a commit per row) and FirebirdStore::Add with
// group commit, for a typed record as the decoder makes it and for the same record as text
// lines, against a direct insert through the Firebird API (statement prepared once, native
// parameter types, a commit per row or per batch of rows), on the same table and columns, with
// forced writes on and off.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "log/write_log.h"
#include "store/day_time.h"
#include "store/fb_client.h"
#include "store/firebird_store.h"
#include "store/insert_plan.h"
#include "store/sql_script.h"

namespace {

using namespace tracer;
using namespace Firebird;
namespace fs = std::filesystem;

const bool kFirebirdRootSet = [] {
  ::setenv("FIREBIRD", TRACER_DIST_DIR "/firebird", 0);
  return true;
}();

constexpr const char* kTableSql = R"(
CREATE TABLE TBMES_IAM ("CONTROLLERID" INTEGER, "LOCALTIME" TIMESTAMP, "SIGNALTYPE" SMALLINT,
  "SYSTEMTYPE" SMALLINT, "MILLISECONDS" INTEGER, "DIRECTION" SMALLINT, "CHANNEL" INTEGER,
  "OPC" INTEGER, "DPC" INTEGER, "SLS_SLC" SMALLINT, "CIC" INTEGER,
  "NATUREOFCONNIND__SATELLITE" SMALLINT, "NATUREOFCONNIND__CONTCHECK" SMALLINT,
  "FORWARDCALLIND__NATINTCALL" SMALLINT, "FORWARDCALLIND__ISDNACCESS" SMALLINT,
  "CALLINGPARTYCATEGORY__CATEGORY" SMALLINT, "TRANSMEDIUMREQ__MEDIUM" SMALLINT,
  "CALLEDPARTYNUMBER__NAI" SMALLINT, "CALLEDPARTYNUMBER__DIGITS" VARCHAR(506),
  "CALLINGPARTYNUMBER__NAI" SMALLINT, "CALLINGPARTYNUMBER__DIGITS" VARCHAR(506));
CREATE INDEX IXMES_IAM ON TBMES_IAM ("LOCALTIME");
)";

// The record: every line has a column except Table.
const std::vector<std::pair<std::string, std::string>> kRecord{
    {"ControllerID", "3"},
    {"LocalTime", "46000.5123456"},
    {"SignalType", "1"},
    {"SystemType", "1"},
    {"Milliseconds", "123456789"},
    {"Direction", "0"},
    {"Channel", "17"},
    {"OPC", "1234"},
    {"DPC", "4321"},
    {"SLS_SLC", "5"},
    {"CIC", "42"},
    {"Table", "IAM"},
    {"NatureOfConnInd__Satellite", "0"},
    {"NatureOfConnInd__ContCheck", "1"},
    {"ForwardCallInd__NatIntCall", "0"},
    {"ForwardCallInd__ISDNAccess", "1"},
    {"CallingPartyCategory__Category", "10"},
    {"TransMediumReq__Medium", "0"},
    {"CalledPartyNumber__NAI", "3"},
    {"CalledPartyNumber__Digits", "4951234567"},
    {"CallingPartyNumber__NAI", "4"},
    {"CallingPartyNumber__Digits", "74957654321"},
};

// The record as a decoder makes it: integers typed, LocalTime a day number, field ids from a
// name table that lives as long as the record.
struct TypedRecord {
  FieldNameTable names;
  std::vector<RecordLine> lines;
};

const TypedRecord& TheTypedRecord() {
  static const TypedRecord record = [] {
    TypedRecord r;
    for (const auto& [name, value] : kRecord) {
      RecordLine line{name, value};
      line.Id = r.names.Intern(name);
      if (name == "LocalTime") {
        line.Kind = FieldKind::Time;
        line.Days = std::stod(value);
      } else if (name != "Table" && name.find("Digits") == std::string::npos) {
        line.Kind = FieldKind::Integer;
        line.Number = std::stoll(value);
      }
      r.lines.push_back(line);
    }
    return r;
  }();
  return record;
}

StoreConfig BenchConfig(const std::string& file, int protocol) {
  StoreConfig config;
  config.db_file = file;
  config.db_user = "SYSDBA";
  config.db_pass = "masterkey";
  config.protocol = protocol;
  config.active_messages = "IAM,";
  return config;
}

struct Database {
  fs::path dir;
  std::string file;
};

// One database per forced-writes setting, made once.
const Database& DatabaseFor(bool forced_writes) {
  static Database dbs[2];
  Database& db = dbs[forced_writes ? 1 : 0];
  if (!db.file.empty()) return db;
  (void)kFirebirdRootSet;
  db.dir = fs::temp_directory_path() /
           ("tracer_store_bench_" + std::to_string(::getpid()) + (forced_writes ? "_fw" : "_nofw"));
  fs::remove_all(db.dir);
  fs::create_directories(db.dir);
  db.file = (db.dir / "bench.fdb").string();
  const fb::ConnectParams params{"SYSDBA", "masterkey", "WIN1251"};
  {
    fb::Attachment att = fb::Attachment::Create(db.file, params, "WIN1251", 16384);
    RunSqlScript(att, kTableSql);
    // The store attaches only to a database with the controller objects.
    std::ifstream controllers(TRACER_SOURCE_DIR "/db/controllers.sql", std::ios::binary);
    RunSqlScript(att, std::string(std::istreambuf_iterator<char>(controllers), {}));
    att.Detach();
  }
  // Forced writes are a database setting, switched by an attachment that asks for it.
  fb::Attachment::SetForcedWrites(db.file, params, forced_writes);
  return db;
}

void Cleanup() {
  for (bool fw : {false, true}) {
    std::error_code ec;
    fs::remove_all(DatabaseFor(fw).dir, ec);
  }
}

void BM_DBStoreMessage(benchmark::State& state) {
  const bool forced_writes = state.range(0) != 0;
  const int protocol = static_cast<int>(state.range(1));
  const Database& db = DatabaseFor(forced_writes);
  if (protocol > 0) CreateServiceLogIn((db.dir / "").string(), "bench", "");
  FirebirdStore store(BenchConfig(db.file, protocol));
  store.Init();
  if (store.LoadTableFields() != StoreResult::Ok) state.SkipWithError("column cache not loaded");
  const RecordView record(TheTypedRecord().lines, &TheTypedRecord().names);
  for (auto _ : state) {
    if (store.Store(record) != StoreResult::Ok) {
      state.SkipWithError("store failed");
      break;
    }
  }
  store.Done();
  FreeServiceLog();
  state.SetItemsProcessed(state.iterations());
}

// Group commit: rows added to the open batch, committed every `rows_per_commit` rows; the
// record typed (as the decoder makes it) or as text lines (bound by name).
void BM_DBAddMessage(benchmark::State& state) {
  const bool forced_writes = state.range(0) != 0;
  const int64_t rows_per_commit = state.range(1);
  const bool typed = state.range(2) != 0;
  const Database& db = DatabaseFor(forced_writes);
  FirebirdStore store(BenchConfig(db.file, 0));
  store.Init();
  if (store.LoadTableFields() != StoreResult::Ok) state.SkipWithError("column cache not loaded");
  const RecordView typed_record(TheTypedRecord().lines, &TheTypedRecord().names);
  const RecordView text_record(kRecord);
  const RecordView& record = typed ? typed_record : text_record;
  int64_t pending = 0;
  for (auto _ : state) {
    if (store.Add(record) != StoreResult::Ok) {
      state.SkipWithError("store failed");
      break;
    }
    if (++pending == rows_per_commit) {
      pending = 0;
      if (store.CommitMessages().status != StoreResult::Ok) state.SkipWithError("commit failed");
    }
  }
  store.CommitMessages();
  store.Done();
  state.SetItemsProcessed(state.iterations());
}

// The same row through the API: one prepared statement, parameters in their column types, a
// commit every `rows_per_commit` rows.
void BM_DirectInsert(benchmark::State& state) {
  const bool forced_writes = state.range(0) != 0;
  const int64_t rows_per_commit = state.range(1);
  const Database& db = DatabaseFor(forced_writes);
  std::string columns, markers;
  std::vector<std::pair<std::string, std::string>> values;
  for (const auto& line : kRecord) {
    if (line.first == "Table") continue;
    columns += (columns.empty() ? "\"" : ", \"");
    for (char c : line.first)
      columns += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    columns += "\"";
    markers += markers.empty() ? "?" : ", ?";
    values.push_back(line);
  }
  const std::string sql = "INSERT INTO TBMES_IAM (" + columns + ") VALUES (" + markers + ")";
  const std::vector<uint8_t> tpb = fb::ReadCommittedNoWaitTpb();
  const ISC_TIMESTAMP local_time = LocalTimeTextToTimestamp("46000.5123456");

  fb::Status status;
  ThrowStatusWrapper* st = status.get();
  try {
    IXpbBuilder* dpb =
        fb::Master()->getUtilInterface()->getXpbBuilder(st, IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(st, isc_dpb_user_name, "SYSDBA");
    dpb->insertString(st, isc_dpb_password, "masterkey");
    dpb->insertString(st, isc_dpb_lc_ctype, "WIN1251");
    IAttachment* att = fb::Master()->getDispatcher()->attachDatabase(
        st, db.file.c_str(), dpb->getBufferLength(st), dpb->getBuffer(st));
    dpb->dispose();
    ITransaction* tra = att->startTransaction(st, static_cast<unsigned>(tpb.size()), tpb.data());
    IStatement* stmt =
        att->prepare(st, tra, 0, sql.c_str(), 3, IStatement::PREPARE_PREFETCH_METADATA);
    tra->commit(st);
    IMessageMetadata* meta = stmt->getInputMetadata(st);
    std::vector<unsigned char> buffer(meta->getMessageLength(st), 0);
    for (unsigned i = 0; i < values.size(); ++i) {
      unsigned char* p = buffer.data() + meta->getOffset(st, i);
      std::memset(buffer.data() + meta->getNullOffset(st, i), 0, 2);
      const std::string& v = values[i].second;
      switch (meta->getType(st, i) & ~1u) {
        case SQL_SHORT: {
          const int16_t x = static_cast<int16_t>(std::atoi(v.c_str()));
          std::memcpy(p, &x, sizeof x);
          break;
        }
        case SQL_LONG: {
          const int32_t x = std::atoi(v.c_str());
          std::memcpy(p, &x, sizeof x);
          break;
        }
        case SQL_TIMESTAMP:
          std::memcpy(p, &local_time, sizeof local_time);
          break;
        case SQL_VARYING: {
          const uint16_t n = static_cast<uint16_t>(v.size());
          std::memcpy(p, &n, sizeof n);
          std::memcpy(p + 2, v.data(), n);
          break;
        }
        default:
          state.SkipWithError("unexpected column type");
      }
    }
    ITransaction* batch = nullptr;
    int64_t pending = 0;
    for (auto _ : state) {
      if (batch == nullptr)
        batch = att->startTransaction(st, static_cast<unsigned>(tpb.size()), tpb.data());
      stmt->execute(st, batch, meta, buffer.data(), nullptr, nullptr);
      if (++pending == rows_per_commit) {
        batch->commit(st);
        batch = nullptr;
        pending = 0;
      }
    }
    if (batch != nullptr) batch->commit(st);
    meta->release();
    stmt->free(st);
    att->detach(st);
  } catch (const FbException& e) {
    state.SkipWithError(fb::FormatStatus(e.getStatus()).c_str());
  }
  state.SetItemsProcessed(state.iterations());
}

// The store's own work per row without the engine: the record's lines matched to the table's
// columns and the statement key made, for the typed record and for the same lines as text.
void BM_PlanInsert(benchmark::State& state) {
  const bool typed = state.range(0) != 0;
  store_detail::ColumnCache cache;
  for (const auto& [name, value] : kRecord) {
    if (name == "Table") continue;
    const bool text = name.find("Digits") != std::string::npos;
    cache.Add("IAM:" + name + "=" +
              (name == "LocalTime" ? "35|TIMESTAMP"
               : text              ? "37|VARYING"
                                   : "8|LONG"));
  }
  store_detail::TablePlan table("IAM", cache);
  store_detail::InsertPlan plan;
  const RecordView typed_record(TheTypedRecord().lines, &TheTypedRecord().names);
  const RecordView text_record(kRecord);
  const RecordView& record = typed ? typed_record : text_record;
  for (auto _ : state) {
    store_detail::PlanInsert(record, table, plan, true);
    benchmark::DoNotOptimize(plan.key.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlanInsert)->ArgName("typed")->Arg(1)->Arg(0);

// Arguments: forced writes (0/1); for the store also Protocol (0: only failures logged, 1: a
// line per stored record).
BENCHMARK(BM_DirectInsert)
    ->ArgNames({"forced_writes", "rows_per_commit"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({1, 2000})
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK(BM_DBAddMessage)
    ->ArgNames({"forced_writes", "rows_per_commit", "typed"})
    ->Args({1, 2000, 1})
    ->Args({1, 2000, 0})
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK(BM_DBStoreMessage)
    ->ArgNames({"forced_writes", "protocol"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->MinTime(2.0)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Cleanup();
  return 0;
}
