// The two store backends behind one test interface, so that one table of cases runs over both:
// the embedded Firebird engine (a database file in a temporary folder) and PostgreSQL (a server
// of the test's own, one per test process, a fresh database per test). Both databases are made
// from the same message-table model with the project's own objects (controllers, journal
// position, calls), and one controller registered; rows are read back through a separate
// connection with each column as text.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "schema_model.h"
#include "store/message_store.h"
#include "store_fixture.h"

namespace tracer::testing {

enum class Backend { Firebird, Postgres };
std::string BackendName(Backend backend);

// The controller every test database knows.
inline constexpr const char* kTestMac = "0011223344AA";
inline constexpr const char* kTestServerAddress = "127.0.0.1";

class StoreBackend {
 public:
  virtual ~StoreBackend() = default;
  virtual Backend Kind() const = 0;

  // A new, empty database with these message tables (the previous one is dropped).
  virtual void MakeDatabase(const std::vector<schema::MessageTable>& tables) = 0;
  // A store of that database with these active messages (Init done, nothing opened yet).
  virtual std::unique_ptr<MessageStore> MakeStore(const std::string& active_messages,
                                                  bool calls) = 0;

  // Every row of a query over a connection of its own; NULL shows as "<null>". Identifiers in
  // the SQL are unquoted (both databases fold them); quote LocalTime with Column().
  virtual Rows Query(const std::string& sql) = 0;
  virtual void Execute(const std::string& sql) = 0;
  // The quoted identifier of a column ("LOCALTIME" or "localtime").
  virtual std::string Column(const std::string& upper_name) const = 0;
  // "YYYY-MM-DD HH:MM:SS.ffff" of a timestamp expression.
  virtual std::string TimeText(const std::string& expr) const = 0;
  // Whether the bytes column of the rows `where` selects (one row) holds exactly these octets.
  virtual bool BytesAre(const std::string& table, const std::string& where,
                        std::span<const uint8_t> octets) = 0;

  // The database goes away under the store (its connection is cut and new ones are refused),
  // and comes back.
  virtual void GoAway(MessageStore& store) = 0;
  virtual void ComeBack() = 0;
};

// The backend (for Postgres: starts the process's server on first use). Throws when it cannot.
std::unique_ptr<StoreBackend> MakeStoreBackend(Backend backend);

}  // namespace tracer::testing
