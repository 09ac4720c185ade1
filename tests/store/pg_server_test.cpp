// The PostgreSQL test server: it comes up on loopback with the test's login and database, takes
// a connection by URI and password, refuses a wrong password, and can be stopped and started.
#include <gtest/gtest.h>

#include "support/postgres_server.h"
#include "support/require_postgres.h"

namespace tracer {
namespace {

using testing::PostgresServer;

TEST(PostgresServerTest, ServesTheTestLoginOnLoopbackOnly) {
  TRACER_REQUIRE_POSTGRES();
  PostgresServer server("fixture");
  pg::Connection c = server.Connect();
  const pg::Result r =
      c.Query("SELECT current_user, current_database(), inet_server_addr()::text, $1::int + 1",
              {std::string("41")});
  ASSERT_EQ(r.Rows(), 1);
  EXPECT_EQ(r.Value(0, 0), "tracer");
  EXPECT_EQ(r.Value(0, 1), "tracer");
  EXPECT_EQ(r.Value(0, 2), "127.0.0.1/32");
  EXPECT_EQ(r.Value(0, 3), "42");
  EXPECT_EQ(server.ConnectSuperuser().Query("SHOW unix_socket_directories").Value(0, 0), "");

  EXPECT_THROW(pg::Connection::Open(server.Uri() + "?sslmode=disable", "wrong"), pg::Error);

  // Down: a connection fails as a lost connection; up again: the data is still there.
  c.Exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (7)");
  server.Stop();
  try {
    c.Query("SELECT 1");
    ADD_FAILURE() << "a query on a stopped server succeeded";
  } catch (const pg::Error& e) {
    EXPECT_TRUE(e.ConnectionLost()) << e.what() << " SQLSTATE " << e.SqlState();
  }
  server.Start();
  EXPECT_EQ(server.Connect().Query("SELECT v FROM t").Value(0, 0), "7");
}

}  // namespace
}  // namespace tracer
