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
    "'TBJOURNALPOS') UNION ALL SELECT RDB$PROCEDURE_NAME FROM RDB$PROCEDURES WHERE "
    "RDB$PROCEDURE_NAME IN ('PROC_GETCONTROLLERIDBYMAC', 'PROC_CONNECT', 'PROC_DISCONNECT')";

}  // namespace

DatabaseObjects LookUpDatabaseObjects(fb::Attachment& attachment) {
  fb::Transaction tra;
  tra.Start(attachment, fb::ReadCommittedNoWaitTpb());
  fb::Statement stmt;
  stmt.Prepare(attachment, tra, kObjectsSql);
  fb::MessageBuffer output = stmt.MakeOutput();
  fb::Cursor cursor;
  cursor.Open(stmt, tra, nullptr, output);
  std::vector<std::string> present;
  while (cursor.Fetch(output)) present.push_back(Trim(output.GetText(0)));
  cursor.Close();
  tra.Commit();

  auto there = [&](const char* name) {
    return std::find(present.begin(), present.end(), name) != present.end();
  };
  DatabaseObjects objects;
  for (const char* name : kControllerObjects)
    if (!there(name)) objects.missing.emplace_back(name);
  objects.position_table = there(kPositionTable);
  return objects;
}

}  // namespace tracer::store_detail
