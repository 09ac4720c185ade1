// The message database on a Firebird server of the test's own: the server fixture itself,
// tracer-schema creating a database through the server with the grants of a least-privilege
// user, and the whole service storing every frame through the server as that user.
#include <gtest/gtest.h>

#include "store_fixture.h"
#include "support/firebird_server.h"

namespace tracer {
namespace {

using namespace std::chrono_literals;
using testing::FirebirdServer;
using testing::QueryRows;
using testing::Rows;

#define SKIP_WITHOUT_SERVER()                                                                      \
  if (!FirebirdServer::Available())                                                                \
  GTEST_SKIP() << FirebirdServer::ServerBinary() << " is not installed (Debian package firebird3.0-server)"

TEST(FirebirdServerFixture, ServesLoginsAndComesBackOnTheSamePortAfterAStop) {
  SKIP_WITHOUT_SERVER();
  FirebirdServer server("fixture");
  const std::string db = server.Database("t.fdb");
  fb::Attachment::Create(db, server.Sysdba(), "WIN1251", 16384).Detach();
  testing::Execute(db, "CREATE TABLE T (A INTEGER)", server.Sysdba());
  testing::Execute(db, "INSERT INTO T VALUES (1)", server.Sysdba());
  EXPECT_THROW(QueryRows(db, "SELECT A FROM T", {"SYSDBA", "wrong", "WIN1251"}), fb::Error) << "password checked";

  const uint16_t port = server.Port();
  server.Stop();
  EXPECT_FALSE(server.Running());
  EXPECT_THROW(QueryRows(db, "SELECT A FROM T", server.Sysdba()), fb::Error) << "nothing serves while stopped";
  server.Start();
  EXPECT_EQ(server.Port(), port);
  EXPECT_EQ(QueryRows(db, "SELECT A FROM T", server.Sysdba()), (Rows{{"1"}}));

  server.Kill();
  server.Start();
  EXPECT_EQ(QueryRows(db, "SELECT A FROM T", server.Sysdba()), (Rows{{"1"}})) << "back after a crash";
}

}  // namespace
}  // namespace tracer
