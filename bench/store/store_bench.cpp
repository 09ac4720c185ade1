// Storing message records: FirebirdStore::Store (a commit per row) and FirebirdStore::Add with
// group commit, for a typed record as the decoder makes it and for the same record as text
// lines, against a direct insert through the Firebird API (statement prepared once, native
// parameter types, a commit per row or per batch of rows), on the same table and columns, with
// forced writes on and off. The direct insert also in the service's batch shape: rows spread
// over the message tables as capture-sim's traffic spreads them, on tables of the bench's own
// and on the tables tracer-schema makes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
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
  std::error_code ec;
  for (bool fw : {false, true}) fs::remove_all(DatabaseFor(fw).dir, ec);
  fs::remove_all(
      fs::temp_directory_path() / ("tracer_store_bench_schema_" + std::to_string(::getpid())), ec);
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

// The engine's rate in the service's batch shape: rows spread over message tables as capture-sim's
// traffic spreads them (`mix` 1: 30 tables, from 11% of the rows down to 0.2%; 0: one table),
// each table with its LOCALTIME index and a CALL_ID, with `rawframe` a 40-octet RAWFRAME blob
// bound as octets as the store binds it; 2000 rows per commit, forced writes on, one statement
// prepared per table. Every commit writes the pages it changed in every table it touched.
// Rows per message table in 5,774 frames of capture-sim (seed 11), most frequent first.
const std::pair<const char*, int> kTrafficMix[] = {{"RLC", 628},
                                                   {"IAM", 623},
                                                   {"REL", 608},
                                                   {"ACM", 453},
                                                   {"ANM", 383},
                                                   {"Q931_SETUP", 380},
                                                   {"Q931_CALL_PROCEEDING", 373},
                                                   {"Q931_RELEASE_COMPLETE", 342},
                                                   {"Q931_DISCONNECT", 301},
                                                   {"Q931_RELEASE", 299},
                                                   {"Q931_ALERTING", 270},
                                                   {"Q931_CONNECT", 223},
                                                   {"Q931_CONNECT_ACKNOWLEDGE", 220},
                                                   {"CPG", 196},
                                                   {"SAM", 146},
                                                   {"SUS", 36},
                                                   {"RES", 35},
                                                   {"Q931_PROGRESS", 31},
                                                   {"UBL", 28},
                                                   {"UBA", 28},
                                                   {"BLO", 28},
                                                   {"BLA", 28},
                                                   {"RSC", 22},
                                                   {"CGUA", 15},
                                                   {"CGU", 15},
                                                   {"CGBA", 15},
                                                   {"CGB", 15},
                                                   {"GRS", 12},
                                                   {"GRA", 12},
                                                   {"Q931_STATUS", 9}};

// The table of each row, in a fixed shuffled order that keeps the mix's proportions (one table
// without the mix).
std::vector<size_t> TableOrder(bool mix) {
  std::vector<size_t> order;
  if (!mix) return {0};
  for (size_t t = 0; t < std::size(kTrafficMix); ++t)
    order.insert(order.end(), static_cast<size_t>(kTrafficMix[t].second), t);
  std::shuffle(order.begin(), order.end(), std::mt19937(11));
  return order;
}

void BM_DirectInsertTables(benchmark::State& state) {
  const bool mix = state.range(0) != 0;
  const int tables = mix ? static_cast<int>(std::size(kTrafficMix)) : 1;
  const bool rawframe = state.range(1) != 0;
  const std::vector<size_t> order = TableOrder(mix);
  constexpr int64_t kRowsPerCommit = 2000;
  const fs::path dir =
      fs::temp_directory_path() / ("tracer_store_bench_tables_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string file = (dir / "tables.fdb").string();
  const fb::ConnectParams login{"SYSDBA", "masterkey", "WIN1251"};
  try {
    std::vector<std::string> inserts;
    {
      fb::Attachment att = fb::Attachment::Create(file, login, "WIN1251", 16384);
      std::string ddl;
      for (int t = 1; t <= tables; ++t) {
        const std::string name = "TBMES_T" + std::to_string(t);
        ddl += "CREATE TABLE " + name +
               " (CONTROLLERID INTEGER, \"LOCALTIME\" TIMESTAMP, SIGNALTYPE SMALLINT, "
               "DIRECTION SMALLINT, OPC INTEGER, DPC INTEGER, SLS_SLC SMALLINT, CIC INTEGER, "
               "CATEGORY SMALLINT, DIGITS VARCHAR(506), CALL_ID BIGINT, RAWFRAME BLOB SUB_TYPE "
               "0);\nCREATE INDEX IX_T" +
               std::to_string(t) + " ON " + name + " (\"LOCALTIME\");\n";
        inserts.push_back("INSERT INTO " + name +
                          " (CONTROLLERID, \"LOCALTIME\", SIGNALTYPE, DIRECTION, OPC, DPC, "
                          "SLS_SLC, CIC, CATEGORY, DIGITS, CALL_ID" +
                          (rawframe ? ", RAWFRAME) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                                    : ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
      }
      RunSqlScript(att, ddl);
      att.Detach();
    }
    fb::Attachment::SetForcedWrites(file, login, true);
    fb::Attachment att = fb::Attachment::Open(file, login);
    fb::Transaction tra;
    tra.Start(att, fb::ReadCommittedNoWaitTpb());
    std::vector<fb::Statement> statements(inserts.size());
    std::vector<fb::MessageBuffer> inputs;
    std::vector<fb::ParamType> types(9, fb::ParamType::Int32);
    types[1] = fb::ParamType::Timestamp;
    types.push_back(fb::ParamType::Text);   // DIGITS
    types.push_back(fb::ParamType::Int64);  // CALL_ID
    if (rawframe) types.push_back(fb::ParamType::Text);
    std::vector<unsigned> capacity(types.size(), 0);
    capacity[9] = 32;
    if (rawframe) capacity[11] = 64;
    for (size_t t = 0; t < inserts.size(); ++t) {
      statements[t].Prepare(att, tra, inserts[t]);
      inputs.push_back(statements[t].MakeInput(types, capacity));
    }
    const std::string octets(40, '\x5a');
    const ISC_TIMESTAMP local_time = LocalTimeTextToTimestamp("46000.5123456");
    int64_t row = 0;
    for (auto _ : state) {
      const size_t t = order[static_cast<size_t>(row) % order.size()];
      fb::MessageBuffer& in = inputs[t];
      for (unsigned i = 0; i < 9; ++i)
        if (i != 1) in.SetInt32(i, static_cast<int32_t>(row % 1000 + i));
      in.SetTimestamp(1, local_time);
      in.SetText(9, "4951234567");
      in.SetInt64(10, row);
      if (rawframe) in.SetText(11, octets);
      statements[t].Execute(tra, &in);
      if (++row % kRowsPerCommit == 0) {
        tra.Commit();
        tra.Start(att, fb::ReadCommittedNoWaitTpb());
      }
    }
    tra.Commit();
    statements.clear();
    att.Detach();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  state.SetItemsProcessed(state.iterations());
}

// The same on the message tables as tracer-schema makes them from the shipped catalogues (one
// column per decoded field: IAM's row is 198 columns, 22 KB before the engine compresses it),
// with the columns every row fills (header, routing label, CALL_ID, RAWFRAME) and the others
// NULL, as in the traffic mix: the engine's rate in the service's own shape, or near above it.
// A database made by tracer-schema, once per run (empty: it could not be made).
const std::string& SchemaDatabase() {
  static const std::string file = [] {
    const fs::path dir =
        fs::temp_directory_path() / ("tracer_store_bench_schema_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string made = (dir / "schema.fdb").string();
    const std::string make = std::string(TRACER_DIST_DIR "/tracer-schema create ") + made +
                             " --controller 000000000000 127.0.0.1 bench > /dev/null 2>&1";
    return std::system(make.c_str()) == 0 ? made : std::string();
  }();
  return file;
}

// With threads > 1 each thread has a connection of its own and the tables are shared out
// between them (every other one of the mix, most frequent first); each commits its share of a
// 2000-row batch on its own, without the two phases that make the service's parts one batch.
void BM_DirectInsertSchema(benchmark::State& state) {
  const int64_t kRowsPerCommit = 2000 / state.threads();
  const std::string& file = SchemaDatabase();
  if (file.empty()) {
    state.SkipWithError("tracer-schema create failed");
    return;
  }
  const fb::ConnectParams login{"SYSDBA", "masterkey", "WIN1251"};
  const std::vector<std::pair<std::string, fb::ParamType>> filled{
      {"CONTROLLERID", fb::ParamType::Int32}, {"LOCALTIME", fb::ParamType::Timestamp},
      {"SIGNALTYPE", fb::ParamType::Int32},   {"SYSTEMTYPE", fb::ParamType::Int32},
      {"MILLISECONDS", fb::ParamType::Int32}, {"DIRECTION", fb::ParamType::Int32},
      {"CHANNEL", fb::ParamType::Int32},      {"OPC", fb::ParamType::Int32},
      {"DPC", fb::ParamType::Int32},          {"SLS_SLC", fb::ParamType::Int32},
      {"CIC", fb::ParamType::Int32},          {"CALL_ID", fb::ParamType::Int64},
      {"RAWFRAME", fb::ParamType::Text}};
  try {
    fb::Attachment att = fb::Attachment::Open(file, login);
    fb::Transaction tra;
    tra.Start(att, fb::ReadCommittedNoWaitTpb());
    // Per table: its statement, its input and which of `filled` it has (in order).
    struct Insert {
      fb::Statement statement;
      fb::MessageBuffer input;
      std::vector<size_t> columns;
    };
    std::vector<Insert> inserts(std::size(kTrafficMix));
    fb::Statement has;
    has.Prepare(att, tra,
                "SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = CAST(? AS "
                "VARCHAR(63)) AND RDB$FIELD_NAME = CAST(? AS VARCHAR(63))");
    fb::MessageBuffer has_in = has.MakeInput({fb::ParamType::Text, fb::ParamType::Text}, {63, 63});
    fb::MessageBuffer has_out = has.MakeOutput();
    for (size_t t = 0; t < inserts.size(); ++t) {
      const std::string table = std::string("TBMES_") + kTrafficMix[t].first;
      std::string columns, markers;
      std::vector<fb::ParamType> types;
      std::vector<unsigned> capacity;
      for (size_t c = 0; c < filled.size(); ++c) {
        has_in.SetText(0, table);
        has_in.SetText(1, filled[c].first);
        fb::Cursor cursor;
        cursor.Open(has, tra, &has_in, has_out);
        if (!cursor.Fetch(has_out) || has_out.GetText(0) == "0") continue;
        columns += (columns.empty() ? "\"" : ", \"") + filled[c].first + "\"";
        markers += markers.empty() ? "?" : ", ?";
        types.push_back(filled[c].second);
        capacity.push_back(filled[c].second == fb::ParamType::Text ? 64 : 0);
        inserts[t].columns.push_back(c);
      }
      inserts[t].statement.Prepare(
          att, tra, "INSERT INTO " + table + " (" + columns + ") VALUES (" + markers + ")");
      inserts[t].input = inserts[t].statement.MakeInput(types, capacity);
    }
    has.Free();
    tra.Commit();
    tra.Start(att, fb::ReadCommittedNoWaitTpb());
    std::vector<size_t> order = TableOrder(true);
    std::erase_if(order, [&state](size_t t) {
      return static_cast<int>(t) % state.threads() != state.thread_index();
    });
    const std::string octets(40, '\x5a');
    const ISC_TIMESTAMP local_time = LocalTimeTextToTimestamp("46000.5123456");
    int64_t row = 0;
    for (auto _ : state) {
      Insert& insert = inserts[order[static_cast<size_t>(row) % order.size()]];
      for (unsigned i = 0; i < insert.columns.size(); ++i) {
        switch (filled[insert.columns[i]].second) {
          case fb::ParamType::Timestamp:
            insert.input.SetTimestamp(i, local_time);
            break;
          case fb::ParamType::Int64:
            insert.input.SetInt64(i, row);
            break;
          case fb::ParamType::Text:
            insert.input.SetText(i, octets);
            break;
          default:
            insert.input.SetInt32(i, static_cast<int32_t>(row % 1000 + i));
        }
      }
      insert.statement.Execute(tra, &insert.input);
      if (++row % kRowsPerCommit == 0) {
        tra.Commit();
        tra.Start(att, fb::ReadCommittedNoWaitTpb());
      }
    }
    tra.Commit();
    inserts.clear();
    att.Detach();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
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
BENCHMARK(BM_DirectInsertTables)
    ->ArgNames({"mix", "rawframe"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->MinTime(4.0)
    ->UseRealTime();
BENCHMARK(BM_DirectInsertSchema)->MinTime(4.0)->UseRealTime()->Threads(1)->Threads(2);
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
