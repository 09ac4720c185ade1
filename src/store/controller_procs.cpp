// The three controller procedures: look up a controller by MAC address, connect it, disconnect
// it. Each runs as a selectable procedure with bound arguments; the first column of the first row
// is the result (0 when there is no row or the column is NULL).
#include <functional>

#include "platform/tick.h"
#include "store/firebird_store.h"
#include "store/operation.h"
#include "store/store_state.h"

namespace tracer {

using namespace store_detail;

namespace {

// Describes one procedure call as data, so the three public methods differ just in what they fill
// in. The lambdas capture that method's parameters by reference, so a ProcedureCall must not
// outlive the method that built it.
struct ProcedureCall {
  const char* name;  // operation name in log lines
  std::string sql;   // statement with parameter markers
  std::vector<fb::ParamType> types;
  // Indexed by parameter position, not by a count of text parameters: MakeInput reads entry i for
  // parameter i. A missing or zero entry gives a capacity of one byte.
  std::vector<unsigned> text_capacity;  // bytes, per text parameter
  std::function<void(fb::MessageBuffer&)> bind;
  std::function<int(int64_t)> map;  // procedure value -> operation result
  std::function<std::string(const std::string& elapsed, int result)> success_line;
  std::string argument_line;  // continuation line of a failure
};

int64_t RunProcedure(StoreState& state, const ProcedureCall& call) {
  // Stored in the shared state before anything can fail, because the failure handler in
  // CallProcedure prints the statement from there.
  state.sql = call.sql;
  fb::Statement stmt;
  stmt.Prepare(state.attachment, state.transaction, state.sql);
  fb::MessageBuffer input = stmt.MakeInput(call.types, call.text_capacity);
  call.bind(input);
  fb::MessageBuffer output = stmt.MakeOutput();
  // GetInt(0) indexes its slot without a bounds check, so a result without columns has to be
  // stopped here.
  if (output.Count() == 0) throw fb::Error("the procedure returns no columns");
  // Declared after the statement, so that on an exception the cursor is closed before the
  // statement is released.
  fb::Cursor cursor;
  cursor.Open(stmt, state.transaction, &input, output);
  int64_t value = 0;
  // At most one row is read; further rows are ignored.
  if (cursor.Fetch(output)) value = output.GetInt(0).value_or(0);
  cursor.Close();
  return value;
}

int CallProcedure(StoreState* store, const ProcedureCall& call) {
  return RunOperation(
      store, call.name, TransactionUse::Own,
      [&](StoreState& state, uint64_t start) {
        // The mapped value is what gets logged and returned: a lookup that finds no row yields 0
        // here, and both the log line and the caller see -1.
        const int result = call.map(RunProcedure(state, call));
        if (state.config.protocol >= 1) LogLine(state, call.success_line(Elapsed(start), result));
        return result;
      },
      [&](StoreState& state) {
        LogContinuation(std::string(kContinuation) + " SQL:\r\n" + state.sql);
        LogContinuation(call.argument_line);
      });
}

// For the lookup, where 0 means nothing was found: 7 stays 7, while 0, -3 and 2147483648 (one
// above INT32_MAX) all become -1.
int PositiveOrFail(int64_t v) {
  return v > 0 && v <= INT32_MAX ? static_cast<int>(v) : -1;
}
// For connect and disconnect, where 0 is a valid answer: 0 stays 0 and -3 becomes -1. A missing
// row or a NULL therefore counts as success with result 0.
int NonNegativeOrFail(int64_t v) {
  return v >= 0 && v <= INT32_MAX ? static_cast<int>(v) : -1;
}

}  // namespace

// The text capacities are taken from the arguments themselves, so SetText finds a slot large
// enough for each; an empty argument still gets one byte from MakeInput.
int FirebirdStore::GetControllerID(std::string_view mac, std::string_view server_address) {
  const std::string mac_text(mac);
  ProcedureCall call{
      "DBGetControllerID",
      "SELECT * FROM PROC_GETCONTROLLERIDBYMAC(?, ?)",
      {fb::ParamType::Text, fb::ParamType::Text},
      {static_cast<unsigned>(mac.size()), static_cast<unsigned>(server_address.size())},
      [&](fb::MessageBuffer& in) {
        in.SetText(0, mac);
        in.SetText(1, server_address);
      },
      PositiveOrFail,
      [&](const std::string& elapsed, int result) {
        return elapsed + " DBGetControllerID:: (" + mac_text + ") -> " + std::to_string(result);
      },
      std::string(kContinuation) + " MAC:\r\n" + mac_text};
  return CallProcedure(state_.get(), call);
}

int FirebirdStore::Connect(int32_t controller_id, int32_t recovery_mode) {
  ProcedureCall call{
      "DBConnect",
      "SELECT * FROM PROC_CONNECT(?, ?)",
      {fb::ParamType::Int32, fb::ParamType::Int32},
      {},
      [&](fb::MessageBuffer& in) {
        in.SetInt32(0, controller_id);
        in.SetInt32(1, recovery_mode);
      },
      NonNegativeOrFail,
      [&](const std::string& elapsed, int result) {
        return elapsed + " DBConnect:: (" + std::to_string(controller_id) + ", " +
               std::to_string(recovery_mode) + ") -> " + std::to_string(result);
      },
      std::string(kContinuation) + " ControllerID:\r\n" + std::to_string(controller_id)};
  return CallProcedure(state_.get(), call);
}

int FirebirdStore::Disconnect(int32_t controller_id) {
  ProcedureCall call{
      "DBDisconnect",
      "SELECT * FROM PROC_DISCONNECT(?)",
      {fb::ParamType::Int32},
      {},
      [&](fb::MessageBuffer& in) { in.SetInt32(0, controller_id); },
      NonNegativeOrFail,
      [&](const std::string& elapsed, int result) {
        return elapsed + " DBDisconnect:: (" + std::to_string(controller_id) + ") -> " +
               std::to_string(result);
      },
      std::string(kContinuation) + " ControllerID:\r\n" + std::to_string(controller_id)};
  return CallProcedure(state_.get(), call);
}

}  // namespace tracer
