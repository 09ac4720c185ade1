// What the service and its tools do with a PostgreSQL DBFile where only Firebird serves: the call
// search, call page and call export of the HTTP endpoint and tracer-calls refuse it by name (no
// Firebird attachment of a URI), and the URI's password stays out of what they show and of the
// instance lock's name.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "app/call_export_source.h"
#include "app/call_search_source.h"
#include "app/settings_reader.h"
#include "calls_database.h"

namespace tracer {
namespace {

constexpr const char* kUri = "postgresql://tracer_w:s3cret@127.0.0.1:1/tr?sslmode=disable";

// The text of what `run` throws ("" when it does not throw).
std::string Thrown(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(PostgresRefusals, CallPagesAndToolsRefuseAPostgresDatabaseByName) {
  Settings settings;
  settings.DBFile = kUri;
  const struct {
    const char* what;
    std::function<void()> run;
  } cases[] = {
      {"the call search", [&] { DatabaseCallSearch(settings)(callsearch::CallFilter{}); }},
      {"the call ladder", [&] { DatabaseCallView(settings)(1); }},
      {"the call export", [&] { DatabaseCallExport(settings)(1); }},
      {"tracer-calls", [] { callstool::NamedDatabase(kUri, "tracer_w"); }},
  };
  for (const auto& c : cases) {
    const std::string text = Thrown(c.run);
    EXPECT_NE(text.find(c.what), std::string::npos) << text;
    EXPECT_NE(text.find("is not available with the PostgreSQL store"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  }
}

TEST(PostgresRefusals, TheInstanceLockNameHoldsNoPassword) {
  Settings settings;
  settings.InstanceNumber = 1;
  settings.DBFile = kUri;
  const std::string name = MakeInstanceMutexName(settings);
  EXPECT_EQ(name.find("s3cret"), std::string::npos) << name;
  settings.DBFile = "postgresql://tracer_w:other@127.0.0.1:1/tr?sslmode=disable";
  EXPECT_EQ(MakeInstanceMutexName(settings), name) << "the password is no part of the identity";
  settings.DBFile = "postgresql://tracer_w@127.0.0.1:1/other_db";
  EXPECT_NE(MakeInstanceMutexName(settings), name);
}

}  // namespace
}  // namespace tracer
