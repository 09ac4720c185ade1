// Test support for the store: temporary folders, real embedded databases made from the
// project's SQL, row queries through a separate attachment, and the lines of the service log.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store/fb_client.h"
#include "store/firebird_store.h"
#include "store/record_view.h"

namespace tracer::testing {

namespace fs = std::filesystem;

// A fresh folder below the system's temporary folder, removed with the object.
class TempDir {
 public:
  explicit TempDir(const std::string& tag);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

std::string ReadTextFile(const fs::path& path);

fb::ConnectParams TestConnectParams();  // SYSDBA, WIN1251

// The store's settings for a test database: the test login, Protocol 1.
StoreConfig TestStoreConfig(const std::string& db_file);

// A test that makes its stores from config_: Init makes and initialises a new one (the one before
// it is done first); the last is done when the test ends.
class StoreTest : public ::testing::Test {
 protected:
  void TearDown() override { Done(); }
  void Init() {
    Done();
    store_ = std::make_unique<FirebirdStore>(config_);
    store_->Init();
  }
  void Done() {
    if (store_) store_->Done();
  }

  StoreConfig config_;
  std::unique_ptr<FirebirdStore> store_;
};

// A record as a decoder makes it: typed lines with ids from the record's own name table.
class TypedRecord {
 public:
  explicit TypedRecord(std::string table) { Text("Table", std::move(table)); }
  TypedRecord& Int(std::string_view name, int64_t value) {
    RecordLine& line = Add(name, std::to_string(value), FieldKind::Integer);
    line.Number = value;
    return *this;
  }
  TypedRecord& Time(std::string_view name, double days) {
    Add(name, std::to_string(days), FieldKind::Time).Days = days;
    return *this;
  }
  TypedRecord& Text(std::string_view name, std::string value) {
    Add(name, std::move(value), FieldKind::Text);
    return *this;
  }
  TypedRecord& Bytes(std::string_view name, std::string hex) {
    Add(name, std::move(hex), FieldKind::Bytes);
    return *this;
  }
  RecordView View() const { return RecordView(lines_, &names_); }

 private:
  RecordLine& Add(std::string_view name, std::string value, FieldKind kind) {
    const FieldId id = names_.Intern(name);
    const std::string& kept = values_.emplace_back(std::move(value));
    return lines_.emplace_back(RecordLine{names_.Name(id), kept, kind, 0, 0, id});
  }
  FieldNameTable names_;
  std::deque<std::string> values_;
  std::vector<RecordLine> lines_;
};

// Creates a WIN1251 database with page size 16384 and runs the scripts in order.
void CreateDatabase(const std::string& file, const std::vector<std::string>& scripts);

// Every row of a query, each column as text; NULL shows as "<null>".
using Rows = std::vector<std::vector<std::string>>;
// The database may be a path (embedded) or a server's connection string, with its login.
Rows QueryRows(const std::string& file, const std::string& sql,
               const fb::ConnectParams& login = TestConnectParams());
// The same past rows that a crash left in limbo (prepared by a batch over several connections and
// not yet settled): the committed ones.
Rows QueryCommittedRows(const std::string& file, const std::string& sql,
                        const fb::ConnectParams& login = TestConnectParams());
// Transactions in limbo in the database.
int LimboCount(const std::string& file);
void Execute(const std::string& file, const std::string& sql,
             const fb::ConnectParams& login = TestConnectParams());

// The service log of the test process, written below a folder of its own with a fixed clock so
// that every line lands in one file. Lines come back without their time stamps, and with the
// elapsed-time prefix "<%8d>" turned into "<n>".
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> Lines() const;
  void Clear() const;
  // Number of lines that contain the text.
  int Count(const std::string& text) const;

 private:
  TempDir dir_;
};

// The controller SQL of the project.
std::string ControllersSql();
// The journal position table of the project.
std::string JournalSql();
// The call table and CALL_ID columns of the project (db/calls.sql).
std::string CallsSql();

}  // namespace tracer::testing
