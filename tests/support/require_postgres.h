// A test that needs the PostgreSQL server binaries fails when they are missing: CI installs
// them, and a test that quietly skips there would hide the whole PostgreSQL side. Only with
// TRACER_ALLOW_NO_POSTGRES=1 in the environment (a developer machine without the server) is
// the test skipped instead.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "support/postgres_server.h"

namespace tracer::testing {

inline bool MissingPostgresAllowed() {
  const char* allow = std::getenv("TRACER_ALLOW_NO_POSTGRES");
  return allow != nullptr && std::string_view(allow) == "1";
}

}  // namespace tracer::testing

// In a test body or SetUp: fails (or, when allowed, skips) the test without the server.
#define TRACER_REQUIRE_POSTGRES()                                                      \
  do {                                                                                 \
    if (!::tracer::testing::PostgresServer::Available()) {                             \
      if (::tracer::testing::MissingPostgresAllowed())                                 \
        GTEST_SKIP() << "PostgreSQL 15 server not installed in "                       \
                     << ::tracer::testing::PostgresServer::BinDir()                    \
                     << " (skipped: TRACER_ALLOW_NO_POSTGRES=1)";                      \
      FAIL() << "PostgreSQL 15 server not installed in "                               \
             << ::tracer::testing::PostgresServer::BinDir()                            \
             << " (install postgresql-15, or set TRACER_ALLOW_NO_POSTGRES=1 to skip)"; \
    }                                                                                  \
  } while (false)
