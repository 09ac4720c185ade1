// Creating a PostgreSQL message database's objects in one transaction.
#include "schema_create_pg.h"

#include <ctime>

#include "schema_grants_pg.h"
#include "store/pg_client.h"

namespace tracer::schema {

namespace {

// Yesterday in local time (LocalTime is the frame's local receive time), as YYYY-MM-DD.
std::string LocalYesterday() {
  const std::time_t t = std::time(nullptr) - 24 * 3600;
  std::tm local{};
  ::localtime_r(&t, &local);
  // YYYY-MM-DD needs 10 characters and the ending zero, so 16 is enough.
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

}  // namespace

int CreatePgMessageDatabase(const std::string& uri, const std::string& password,
                            const std::string& fixed_sql, const std::string& tables_ddl,
                            const std::vector<ControllerEntry>& controllers,
                            const std::string& grant_user) {
  pg::Connection c = pg::Connection::Open(uri, password);
  // Everything up to Commit belongs to this transaction, so an exception on the way leaves nothing
  // committed.
  c.Exec("BEGIN");
  c.Exec(fixed_sql);
  c.Exec(tables_ddl);
  // Has to follow the table DDL, whose tables get the partitions. The 2 adds yesterday and today
  // to the days ahead: with 5 days ahead, 7 days would be asked for.
  const pg::Result made = c.Query("SELECT tracer_make_day_partitions($1::date, $2::integer)",
                                  {LocalYesterday(), std::to_string(kPartitionDaysAhead + 2)});
  for (const ControllerEntry& e : controllers)
    c.Query("INSERT INTO tbcontrollers (mac, server_address, name) VALUES ($1, $2, $3)",
            {e.mac, e.address, e.name});
  // GrantToPgLogin finds the transaction open and so neither begins nor commits one of its own.
  if (!grant_user.empty()) GrantToPgLogin(c, grant_user);
  c.Commit();
  return std::stoi(std::string(made.Value(0, 0)));
}

}  // namespace tracer::schema
