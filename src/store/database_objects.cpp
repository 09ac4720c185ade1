/*
 * Asks the Firebird system tables which of the objects the service needs are there, and sorts the
 * answer into a DatabaseObjects value. LookUpDatabaseObjects runs two fixed queries through Names
 * in one transaction, commits, and then compares the names in memory. The names listed in the
 * first query have to match the constants beside it: an object that is not asked for is reported
 * as absent.
 */
#include "store/database_objects.h"

#include <algorithm>
#include <array>

#include "common/string_list.h"

namespace tracer::store_detail {

namespace {

constexpr std::array<const char*, 4> kControllerObjects = {
    "TBCONTROLLERS", "PROC_GETCONTROLLERIDBYMAC", "PROC_CONNECT", "PROC_DISCONNECT"};
constexpr const char* kPositionTable = "TBJOURNALPOS";

constexpr const char* kObjectsSql =
    "SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$RELATION_NAME IN ('TBCONTROLLERS', "
    "'TBJOURNALPOS', 'TBCALLS') UNION ALL SELECT RDB$PROCEDURE_NAME FROM RDB$PROCEDURES WHERE "
    "RDB$PROCEDURE_NAME IN ('PROC_GETCONTROLLERIDBYMAC', 'PROC_CONNECT', 'PROC_DISCONNECT')";

constexpr const char* kCallsTable = "TBCALLS";
// Views are left out because they carry RDB$VIEW_BLR, and system tables by their flag, where NULL
// counts as 0.
constexpr const char* kWithoutCallIdSql =
    "SELECT TRIM(R.RDB$RELATION_NAME) FROM RDB$RELATIONS R WHERE R.RDB$RELATION_NAME STARTING "
    "WITH 'TBMES_' AND COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0 AND R.RDB$VIEW_BLR IS NULL AND NOT "
    "EXISTS (SELECT 1 FROM RDB$RELATION_FIELDS F WHERE F.RDB$RELATION_NAME = R.RDB$RELATION_NAME "
    "AND F.RDB$FIELD_NAME = 'CALL_ID')";

// Reads the first column of each row. Trim matters because the system tables pad names with
// blanks, and a padded name would not equal the constants.
std::vector<std::string> Names(fb::Attachment& attachment, fb::Transaction& tra, const char* sql) {
  fb::Statement stmt;
  stmt.Prepare(attachment, tra, sql);
  fb::MessageBuffer output = stmt.MakeOutput();
  fb::Cursor cursor;
  cursor.Open(stmt, tra, nullptr, output);
  std::vector<std::string> names;
  while (cursor.Fetch(output)) names.push_back(Trim(output.GetText(0)));
  cursor.Close();
  return names;
}

}  // namespace

DatabaseObjects LookUpDatabaseObjects(fb::Attachment& attachment) {
  fb::Transaction tra;
  tra.Start(attachment, fb::ReadCommittedNoWaitTpb());
  const std::vector<std::string> present = Names(attachment, tra, kObjectsSql);
  std::vector<std::string> without_call_id = Names(attachment, tra, kWithoutCallIdSql);
  // If a query throws before this point, the destructor of the transaction rolls it back.
  tra.Commit();

  auto there = [&](const char* name) {
    return std::find(present.begin(), present.end(), name) != present.end();
  };
  DatabaseObjects objects;
  for (const char* name : kControllerObjects)
    if (!there(name)) objects.missing.emplace_back(name);
  objects.position_table = there(kPositionTable);
  objects.calls_table = there(kCallsTable);
  objects.tables_without_call_id = std::move(without_call_id);
  return objects;
}

}  // namespace tracer::store_detail
