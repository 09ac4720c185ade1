// Creating a message database with its controller objects and message tables.
#include "schema_create.h"

#include <stdexcept>

#include "schema_grants.h"
#include "store/sql_script.h"

namespace tracer::schema {

// Builds a new Firebird message database and fills in its controllers. CreateMessageDatabase runs
// the scripts, the table DDL, the controller inserts and the grants over one attachment, in that
// order, because the later steps use tables made by the earlier ones. NormalizeMac is not called
// there: the MAC of a ControllerEntry is stored as given, so it has to be normalised beforehand.
// It drops separators wherever they stand, so 00:1a-2b.3c4d5e becomes 001A2B3C4D5E.
std::string NormalizeMac(std::string_view text) {
  std::string mac;
  for (char c : text) {
    if (c == ':' || c == '-' || c == '.') continue;
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex)
      throw std::invalid_argument("MAC address " + std::string(text) + " holds '" + c + "'");
    // Only a to f can reach the subtraction, as other characters from 'a' up were refused above;
    // 'a' (97) becomes 'A' (65).
    mac += static_cast<char>(c >= 'a' ? c - 32 : c);
  }
  if (mac.size() != 12)
    throw std::invalid_argument("MAC address " + std::string(text) +
                                " does not have 12 hexadecimal digits");
  return mac;
}

void CreateMessageDatabase(const std::string& file, const fb::ConnectParams& params,
                           const std::vector<std::string>& scripts, const std::string& tables_ddl,
                           const std::vector<ControllerEntry>& controllers,
                           std::string_view grant_login) {
  // Called only for its exception, so that a bad login stops the run before a database exists.
  if (!grant_login.empty()) LoginIdentifier(grant_login);
  // Made without forced writes, which are switched on once everything is in place.
  fb::Attachment att = fb::Attachment::Create(file, params, "WIN1251", 16384, false);
  for (const std::string& script : scripts) RunSqlScript(att, script);
  RunSqlScript(att, tables_ddl);
  if (!controllers.empty()) {
    fb::Transaction tra;
    tra.Start(att, fb::ReadCommittedNoWaitTpb());
    fb::Statement insert;
    insert.Prepare(att, tra,
                   "INSERT INTO TBCONTROLLERS (MAC, SERVER_ADDRESS, NAME) VALUES (?, ?, ?)");
    for (const ControllerEntry& c : controllers) {
      // The buffer is made anew for each controller because its field sizes are the lengths of
      // that controller's texts.
      fb::MessageBuffer in = insert.MakeInput(
          {fb::ParamType::Text, fb::ParamType::Text, fb::ParamType::Text},
          {static_cast<unsigned>(c.mac.size()), static_cast<unsigned>(c.address.size()),
           static_cast<unsigned>(c.name.size())});
      in.SetText(0, c.mac);
      in.SetText(1, c.address);
      in.SetText(2, c.name);
      insert.Execute(tra, &in);
    }
    insert.Free();
    tra.Commit();
  }
  // Has to follow the table DDL: GrantToLogin reads the message tables from the database's
  // catalogue.
  if (!grant_login.empty()) GrantToLogin(att, grant_login);
  att.Detach();
  fb::Attachment::SetForcedWrites(file, params, true);
}

}  // namespace tracer::schema
