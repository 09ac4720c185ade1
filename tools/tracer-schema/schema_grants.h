// The rights of a tracer's login on a message database, and nothing more: EXECUTE on the three
// controller procedures, INSERT, SELECT and DELETE (removal of old rows) on every message table,
// SELECT, INSERT and UPDATE on the journal position table. The procedures hold their own rights
// on TBCONTROLLERS (db/controllers.sql gives them; granting here again covers older databases).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/fb_client.h"

namespace tracer::schema {

// The login name as the database keeps it (upper case). Throws std::invalid_argument naming the
// text unless it is an identifier: a letter, then letters, digits, '_' or '$', 31 at most.
std::string LoginIdentifier(std::string_view name);

// The GRANT statements for the login (a LoginIdentifier) on the message tables given, and on
// TBJOURNALPOS, TBCALLS and the route KPIs (db/routekpi.sql: reading them) when the database has
// them.
std::vector<std::string> GrantStatements(const std::string& login,
                                         const std::vector<std::string>& message_tables,
                                         bool journal_table, bool calls_table = false,
                                         bool route_kpis = false);

struct GrantSummary {
  std::string login;
  size_t message_tables = 0;
  bool journal_table = false;
  bool calls_table = false;
  bool route_kpis = false;
};

// Gives the login its rights on every message table the attached database holds.
GrantSummary GrantToLogin(fb::Attachment& attachment, std::string_view name);

}  // namespace tracer::schema
