// The embedded Firebird and the PostgreSQL backend of the store tests.
#include "store_backends.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "common/hex_string.h"
#include "schema_create.h"
#include "schema_create_pg.h"
#include "schema_ddl.h"
#include "schema_ddl_pg.h"
#include "store/firebird_store.h"
#include "store/pg_store.h"
#include "store/store_state.h"
#include "support/postgres_server.h"

namespace tracer::testing {

namespace {

// Both backends register this one controller, so a test can look up the same MAC and address
// whichever database it runs on.
const std::vector<schema::ControllerEntry> kControllers{{kTestMac, kTestServerAddress, "lab"}};

class FirebirdBackend final : public StoreBackend {
 public:
  Backend Kind() const override { return Backend::Firebird; }

  void MakeDatabase(const std::vector<schema::MessageTable>& tables) override {
    // A new number for each call (messages1.fdb, then messages2.fdb) means a store still attached
    // to the previous file is not in the way.
    file_ = dir_.file("messages" + std::to_string(++made_) + ".fdb");
    schema::CreateMessageDatabase(file_, TestConnectParams(),
                                  {ControllersSql(), JournalSql(), CallsSql()},
                                  schema::TablesDdl(tables), kControllers);
  }
  // The store is bound to the file of the latest MakeDatabase, which must therefore come first.
  std::unique_ptr<MessageStore> MakeStore(const std::string& active_messages, bool calls) override {
    StoreConfig config = TestStoreConfig(file_);
    config.active_messages = active_messages;
    config.calls = calls;
    auto store = std::make_unique<FirebirdStore>(config);
    store->Init();
    return store;
  }
  Rows Query(const std::string& sql) override { return QueryRows(file_, sql); }
  void Execute(const std::string& sql) override { testing::Execute(file_, sql); }
  std::string Column(const std::string& upper_name) const override {
    return "\"" + upper_name + "\"";
  }
  std::string TimeText(const std::string& expr) const override {
    // 24 characters are exactly the length of "YYYY-MM-DD HH:MM:SS.ffff".
    return "CAST(" + expr + " AS VARCHAR(24))";
  }
  bool BytesAre(const std::string& table, const std::string& where,
                std::span<const uint8_t> octets) override {
    const std::string row = " FROM " + table + " WHERE " + where;
    // The length goes first because the pieces cover only octets.size() bytes: a longer value with
    // the same beginning would pass them. For empty octets the loop does not run and this is the
    // whole check. It also fails unless exactly one row matches.
    if (Query("SELECT OCTET_LENGTH(RAWFRAME)" + row) != Rows{{std::to_string(octets.size())}})
      return false;
    // Compared in the database piece by piece against hexadecimal literals.
    constexpr size_t kPiece = 8000;
    // SUBSTRING counts from 1, hence at + 1: 20000 octets are compared from 1, 8001 and 16001,
    // with lengths 8000, 8000 and 4000. The VARCHAR size in the cast must not be smaller than
    // kPiece.
    for (size_t at = 0; at < octets.size(); at += kPiece) {
      const size_t n = std::min(kPiece, octets.size() - at);
      const Rows same = Query("SELECT COUNT(*)" + row + " AND CAST(SUBSTRING(RAWFRAME FROM " +
                              std::to_string(at + 1) + " FOR " + std::to_string(n) +
                              ") AS VARCHAR(8000) CHARACTER SET OCTETS) = X'" +
                              HexText(octets.subspan(at, n), false) + "'");
      if (same != Rows{{"1"}}) return false;
    }
    return true;
  }
  // The embedded engine has no server to stop: the store's attachment is dropped as a failed
  // connection is, and the file is moved away so that opening it again fails.
  void GoAway(MessageStore& store) override {
    auto& fb_store = dynamic_cast<FirebirdStore&>(store);
    {
      // The lock is held just for the drop, and the block ends before the file is moved.
      store_detail::OperationLock hold(*fb_store.State());
      store_detail::DropConnection(*fb_store.State());
    }
    // file_ keeps the old name, so Query fails too until ComeBack. A MakeDatabase in between would
    // change file_ and ComeBack would look for the wrong file.
    std::filesystem::rename(file_, file_ + ".away");
  }
  void ComeBack() override { std::filesystem::rename(file_ + ".away", file_); }

 private:
  TempDir dir_{"backend"};
  std::string file_;
  int made_ = 0;
};

// One server for every test of the process.
PostgresServer& SharedServer() {
  static PostgresServer server("store");
  return server;
}

class PostgresBackend final : public StoreBackend {
 public:
  PostgresBackend() : server_(SharedServer()) {
    if (!server_.Running()) server_.Start();  // a test before stopped it and failed
  }
  // The drop needs a running server, so one stopped by GoAway is started again. Exceptions end
  // here because one leaving a destructor would terminate the whole test process.
  ~PostgresBackend() override {
    try {
      if (!server_.Running()) server_.Start();
      if (!database_.empty())
        server_.ConnectSuperuser().Exec("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
    } catch (...) {
    }
  }
  Backend Kind() const override { return Backend::Postgres; }

  void MakeDatabase(const std::vector<schema::MessageTable>& tables) override {
    // Static, unlike the Firebird counter: each backend object uses the same server, so a count
    // per object would start at 1 again and could meet a database left by a failed drop.
    static int made = 0;
    pg::Connection su = server_.ConnectSuperuser();
    // FORCE ends the sessions still open on the database, such as a store's; without it the drop
    // would be refused.
    if (!database_.empty()) su.Exec("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
    // Set before CREATE DATABASE, since Uri() reads it below and the destructor then also drops a
    // database whose schema failed halfway.
    database_ = "messages" + std::to_string(++made);
    su.Exec("CREATE DATABASE " + database_ + " OWNER " + PostgresServer::kLogin);
    schema::CreatePgMessageDatabase(Uri(), server_.Password(),
                                    ReadTextFile(TRACER_SOURCE_DIR "/db/postgresql.sql"),
                                    schema::PgTablesDdl(tables), kControllers);
  }
  std::unique_ptr<MessageStore> MakeStore(const std::string& active_messages, bool calls) override {
    StoreConfig config;
    config.db_file = Uri();
    config.db_pass = server_.Password();
    config.active_messages = active_messages;
    config.calls = calls;
    auto store = std::make_unique<PostgresStore>(config);
    store->Init();
    return store;
  }
  // A connection for each call leaves no session to go stale when the server is stopped and
  // started.
  Rows Query(const std::string& sql) override { return testing::ResultRows(Connect().Query(sql)); }
  void Execute(const std::string& sql) override { Connect().Exec(sql); }
  std::string Column(const std::string& upper_name) const override {
    std::string name = upper_name;
    // PostgreSQL folds unquoted names to lower case and a quoted one must match that: LOCALTIME
    // becomes "localtime". The unsigned char matters because tolower is undefined for negative
    // values.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return pg::QuoteIdentifier(name);
  }
  std::string TimeText(const std::string& expr) const override {
    // FF4 gives four fractional digits, as the Firebird text has, so .789 reads .7890 on both.
    return "to_char(" + expr + ", 'YYYY-MM-DD HH24:MI:SS.FF4')";
  }
  bool BytesAre(const std::string& table, const std::string& where,
                std::span<const uint8_t> octets) override {
    return Query("SELECT count(*) FROM " + table + " WHERE " + where + " AND rawframe = '\\x" +
                 HexText(octets, false) + "'::bytea") == Rows{{"1"}};
  }
  // Stopping the server cuts every connection, so the store itself is not needed here.
  void GoAway(MessageStore&) override { server_.Stop(); }
  void ComeBack() override { server_.Start(); }

 private:
  std::string Uri() const {
    return "postgresql://" + std::string(PostgresServer::kLogin) +
           "@127.0.0.1:" + std::to_string(server_.Port()) + "/" + database_ + "?sslmode=disable";
  }
  pg::Connection Connect() const { return pg::Connection::Open(Uri(), server_.Password()); }

  PostgresServer& server_;
  std::string database_;
};

}  // namespace

std::string BackendName(Backend backend) {
  return backend == Backend::Firebird ? "EmbeddedFirebird" : "PostgreSQL";
}

std::unique_ptr<StoreBackend> MakeStoreBackend(Backend backend) {
  if (backend == Backend::Firebird) return std::make_unique<FirebirdBackend>();
  return std::make_unique<PostgresBackend>();
}

}  // namespace tracer::testing
