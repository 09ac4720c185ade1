// A small call database for the export tests: message tables as tracer-schema makes them (common
// columns, CALL_ID, RAWFRAME, the LOCALTIME index) holding real frames built by capture-sim's
// encoders, and the calls they belong to, on 2026-12-15 with times to the tenth of a millisecond.
//   7  ISUP 100 -> 200 CIC 5, answered: IAM (label), ACM, ANM (short forms from the called
//      side), REL (label, calling side, cause 16), RLC (short form)
//   8  Q.931 call reference 17: SETUP, DISCONNECT (short form, network side, cause 17)
//   9  a CPG in TBMES_CPG, a table made before RAWFRAME
//   10 an RLC stored without its frame
//   11 counts three messages, two are left
// ExportedPackets() is what tshark must read back from calls 7 and 8, in time order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "q931_encoding.h"
#include "ss7/l4_packet.h"
#include "ss7_encoding.h"

namespace tracer::testing {

inline std::string SqlHex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out = "X'";
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out + "'";
}

inline std::vector<uint8_t> WithLabel(uint32_t opc, uint32_t dpc, std::vector<uint8_t> isup) {
  const auto head = ss7::SioAndLabelOctets(ss7::MakeSIO(2, 5), ss7::MakeRoutingLabel(dpc, opc, 5));
  isup.insert(isup.begin(), head.begin(), head.end());
  return isup;
}

// The message tables: the common columns of every table, CALL_ID and RAWFRAME; CPG without
// RAWFRAME.
inline std::string ExportTablesSql() {
  const std::string common =
      "(\"CONTROLLERID\" INTEGER, \"LOCALTIME\" TIMESTAMP, \"SIGNALTYPE\" SMALLINT, "
      "\"SYSTEMTYPE\" SMALLINT, \"MILLISECONDS\" INTEGER, \"DIRECTION\" SMALLINT, \"CHANNEL\" "
      "INTEGER, \"CALL_ID\" BIGINT";
  std::string sql;
  for (const char* table : {"IAM", "ACM", "ANM", "REL", "RLC", "Q931_SETUP", "Q931_DISCONNECT"})
    sql += std::string("CREATE TABLE TBMES_") + table + " " + common +
           ", \"RAWFRAME\" BLOB SUB_TYPE 0);\nCREATE INDEX IXMES_" + table + " ON TBMES_" + table +
           " (\"LOCALTIME\");\n";
  sql += "CREATE TABLE TBMES_CPG " + common + ");\n";
  return sql;
}

// One message row: table, LOCALTIME, signal and system type, direction, call, frame (empty: NULL).
inline std::string MessageRowSql(const std::string& table, const std::string& time, int signal,
                                 int system, int direction, int64_t call,
                                 const std::vector<uint8_t>& frame) {
  return "INSERT INTO TBMES_" + table +
         " (\"CONTROLLERID\", \"LOCALTIME\", \"SIGNALTYPE\", \"SYSTEMTYPE\", \"MILLISECONDS\", "
         "\"DIRECTION\", \"CHANNEL\", \"CALL_ID\"" +
         (table == "CPG" ? ") VALUES (1, " : ", \"RAWFRAME\") VALUES (1, ") + time + ", " +
         std::to_string(signal) + ", " + std::to_string(system) + ", 0, " +
         std::to_string(direction) + ", 3, " + std::to_string(call) +
         (table == "CPG" ? "" : ", " + (frame.empty() ? std::string("NULL") : SqlHex(frame))) +
         ");\n";
}

inline std::string ExportCallsSql() {
  using namespace sim::ss7;
  namespace q931 = sim::q931;
  const auto iam = [](uint16_t cic, const char* digits) {
    return IsupMessage(cic, kIAM, {0x00, 0x20, 0x01, 0x0A, 0x00},
                       {CalledPartyNumber(3, false, digits)}, std::vector<TIsupParam>{});
  };
  const auto acm = IsupMessage(5, kACM, {0x16, 0x14}, {}, std::vector<TIsupParam>{});
  const auto anm = IsupMessage(5, kANM, {}, {}, std::vector<TIsupParam>{});
  const auto rel = IsupMessage(5, kREL, {}, {CauseIndicators(0, 16)}, std::vector<TIsupParam>{});
  const auto rlc = [](uint16_t cic) {
    return IsupMessage(cic, kRLC, {}, {}, std::vector<TIsupParam>{});
  };
  const auto cpg = IsupMessage(6, kCPG, {0x01}, {}, std::vector<TIsupParam>{});
  const auto setup =
      q931::Message(17, false, q931::kSetup,
                    {q931::BearerCapability(0x00, 0x03), q931::ChannelIdentification(5, true),
                     q931::CalledPartyNumber(q931::kTonNational, "301234567")});
  auto disconnect = q931::Message(17, true, q931::kDisconnect, {q931::Cause(0, 17)});
  disconnect.erase(disconnect.begin());  // short form: no protocol discriminator

  std::string sql = R"(
INSERT INTO TBCALLS (CALL_ID, PROTOCOL, NETWORKINDICATOR, OPC, DPC, CIC, CALLEDNUMBER, SEIZED,
  ANSWERED, RELEASED, ENDED, RELEASECAUSE, OUTCOME, MESSAGES, CALLINGDIRECTION) VALUES
  (7, 'ISUP', 2, 100, 200, 5, '49301234567', '2026-12-15 10:05:00.0001', '2026-12-15 10:05:01.25',
   '2026-12-15 10:05:30.0007', '2026-12-15 10:05:30.1', 16, 'ANSWERED', 5, 0);
INSERT INTO TBCALLS (CALL_ID, PROTOCOL, CHANNEL, CALLREFERENCE, CALLEDNUMBER, SEIZED, RELEASED,
  RELEASECAUSE, OUTCOME, MESSAGES, CALLINGDIRECTION) VALUES
  (8, 'Q931', 3, 17, '301234567', '2026-12-15 10:05:10.0002', '2026-12-15 10:05:12.0003', 17,
   'OPEN', 2, 0);
INSERT INTO TBCALLS (CALL_ID, PROTOCOL, NETWORKINDICATOR, OPC, DPC, CIC, SEIZED, ENDED, OUTCOME,
  MESSAGES, CALLINGDIRECTION) VALUES
  (9, 'ISUP', 2, 100, 200, 6, '2026-12-15 10:06:00', '2026-12-15 10:06:05', 'OPEN', 2, 0);
INSERT INTO TBCALLS (CALL_ID, PROTOCOL, NETWORKINDICATOR, OPC, DPC, CIC, SEIZED, ENDED, OUTCOME,
  MESSAGES, CALLINGDIRECTION) VALUES
  (10, 'ISUP', 2, 100, 200, 7, '2026-12-15 10:07:00', '2026-12-15 10:07:05', 'RESET', 2, 0);
INSERT INTO TBCALLS (CALL_ID, PROTOCOL, NETWORKINDICATOR, OPC, DPC, CIC, SEIZED, ENDED, OUTCOME,
  MESSAGES, CALLINGDIRECTION) VALUES
  (11, 'ISUP', 2, 100, 200, 8, '2026-12-15 10:08:00', '2026-12-15 10:08:05', 'RESET', 3, 0);
)";
  sql += MessageRowSql("IAM", "'2026-12-15 10:05:00.0001'", 1, 1, 0, 7,
                       WithLabel(100, 200, iam(5, "49301234567")));
  sql += MessageRowSql("ACM", "'2026-12-15 10:05:00.5234'", 2, 1, 1, 7, acm);
  sql += MessageRowSql("ANM", "'2026-12-15 10:05:01.25'", 2, 1, 1, 7, anm);
  sql += MessageRowSql("REL", "'2026-12-15 10:05:30.0007'", 3, 1, 0, 7, WithLabel(100, 200, rel));
  sql += MessageRowSql("RLC", "'2026-12-15 10:05:30.1'", 2, 1, 1, 7, rlc(5));
  sql += MessageRowSql("Q931_SETUP", "'2026-12-15 10:05:10.0002'", 1, 2, 0, 8, setup);
  sql += MessageRowSql("Q931_DISCONNECT", "'2026-12-15 10:05:12.0003'", 2, 2, 1, 8, disconnect);
  sql += MessageRowSql("IAM", "'2026-12-15 10:06:00'", 1, 1, 0, 9,
                       WithLabel(100, 200, iam(6, "1234")));
  sql += MessageRowSql("CPG", "'2026-12-15 10:06:01'", 2, 1, 1, 9, cpg);
  sql += MessageRowSql("IAM", "'2026-12-15 10:07:00'", 1, 1, 0, 10,
                       WithLabel(100, 200, iam(7, "1234")));
  sql += MessageRowSql("RLC", "'2026-12-15 10:07:05'", 2, 1, 1, 10, {});
  sql += MessageRowSql("IAM", "'2026-12-15 10:08:00'", 1, 1, 0, 11,
                       WithLabel(100, 200, iam(8, "1234")));
  sql += MessageRowSql("RLC", "'2026-12-15 10:08:05'", 2, 1, 1, 11, rlc(8));
  return sql;
}

// The fields tshark shows per packet, and what it must show for calls 7 and 8 (times as local
// times of the day, the test turns them into epoch seconds).
inline const std::vector<std::string>& ExportedFields() {
  static const std::vector<std::string> fields = {"frame.time_epoch",
                                                  "mtp3.opc",
                                                  "mtp3.dpc",
                                                  "isup.cic",
                                                  "isup.message_type",
                                                  "isup.called",
                                                  "isup.cause_indicator",
                                                  "q931.message_type",
                                                  "q931.called_party_number.digits",
                                                  "q931.cause_value"};
  return fields;
}

struct ExportedPacket {
  const char* time;                 // "10:05:00.000100"
  std::vector<std::string> fields;  // the fields after frame.time_epoch
};

inline const std::vector<ExportedPacket>& ExportedPackets() {
  static const std::vector<ExportedPacket> packets = {
      {"10:05:00.000100", {"100", "200", "5", "1", "49301234567", "", "", "", ""}},
      {"10:05:00.523400", {"200", "100", "5", "6", "", "", "", "", ""}},
      {"10:05:01.250000", {"200", "100", "5", "9", "", "", "", "", ""}},
      {"10:05:10.000200", {"", "", "", "", "", "", "0x05", "301234567", ""}},
      {"10:05:12.000300", {"", "", "", "", "", "", "0x45", "", "17"}},
      {"10:05:30.000700", {"100", "200", "5", "12", "", "16", "", "", ""}},
      {"10:05:30.100000", {"200", "100", "5", "16", "", "", "", "", ""}},
  };
  return packets;
}

}  // namespace tracer::testing
