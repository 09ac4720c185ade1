// The message store: the single Firebird connection of the worker, the controller procedures,
// the column-type cache of the active message tables and the insertion of message records.
//
// All operations are module-level functions over one store. Each public operation holds the
// recursive database lock for its whole run; none of them throws: results are 0 / -1, the named
// results below or the documented values, and failures are written to the service log. Settings are
// read from the globals of platform/settings.h (DBFile, DBUser, DBPass, DBLang, DBTime, Protocol,
// ActiveMessages).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/record_view.h"

namespace tracer {

// The result of an operation that stores rows or loads the column types.
enum class StoreResult {
  Ok,           // done: the row is committed (in a batch: added to the open batch)
  Refused,      // the database refused it, or there is no connection for an operation of its own
  Unavailable,  // batch only: the database cannot be reached or the connection failed under it
};

// Lifecycle: DBInit before any other operation, DBDone after the last.
void DBInit();
void DBDone();

// Connection. DBOpen and DBClose are the inner steps of the operations (lock held by the caller).
int DBOpen();
int DBClose();
// Opens the connection when needed; true when it was opened since the last call.
bool DBReconnectIfNeeded();

// Controller procedures.
int DBGetControllerID(std::string_view mac, std::string_view server_address);
int DBConnect(int32_t controller_id, int32_t recovery_mode);
int DBDisconnect(int32_t controller_id);

// Message tables.
bool IsActiveMessage(const RecordView& record);
// Loads the column-type cache of the active message tables: Ok, or Refused when it failed.
StoreResult DBGetTableFieldsData();
int GetFieldDataType(std::string_view table, std::string_view name);
std::string GetMessageTable(const RecordView& record);

// Stores one record as a row committed on its own: Ok or Refused.
StoreResult DBStoreMessage(const RecordView& record);

// Group commit: DBAddMessage inserts the record into the open batch (the same FAIL/SQL/PAR lines
// as DBStoreMessage when the database rejects it, result Refused; the batch's other rows stay),
// DBCommitMessages commits the batch and gives its number of rows. Both give Unavailable when
// the database cannot be reached or the connection failed: the batch is lost then (never partly
// committed), and the caller must add its rows again. Every operation with a transaction of its
// own, and DBClose, commit the open batch first.
StoreResult DBAddMessage(const RecordView& record);
size_t DBPendingMessages();

// How far into the frame journal the committed rows go, kept in the database in the same
// transaction as the rows (table TBJOURNALPOS, one row per instance identity).
struct JournalMark {
  std::string identity;    // the instance: host, instance number, capture server
  std::string journal_id;  // the journal the position counts in
  uint64_t position = 0;   // the last frame whose rows are committed
};
struct CommitResult {
  StoreResult status = StoreResult::Ok;  // Ok or Unavailable (also without a store)
  size_t rows = 0;                       // the rows committed (Ok)
};
CommitResult DBCommitMessages(const JournalMark* mark = nullptr);
// The result of reading a journal mark.
enum class MarkResult {
  Found,
  None,         // no mark for the identity
  NotKept,      // the table is missing or unreadable (logged once): no position in this database
  Unavailable,  // the database cannot be reached
};
MarkResult DBReadJournalMark(const std::string& identity, JournalMark& mark);
// False while the attached database lacks the journal position table (commits go on without
// the position); looked up at every attachment and, while missing, again every few seconds.
bool DBKeepsJournalPosition();
// True when the database can be reached now (opens the connection when needed).
bool DBAvailable();

// The call watchdog (any thread). DBCallStartedMs: the tick at which the operation in progress
// began, 0 when none. DBCancelCall cancels it (abort: also closes the client's side of a server
// connection that does not answer): the call fails as with a lost connection (the open batch is
// lost, Unavailable), so the caller reads its frames again.
uint64_t DBCallStartedMs();
void DBCancelCall(bool abort);

// Typed binding is on by default; off binds every value as text (for comparisons).
void DBSetTypedBinding(bool on);

// The column-type cache, "<TABLE>:<COLUMN>=<type code>|<type name>" lines in load order.
std::vector<std::string> ColumnTypeCacheLines();

}  // namespace tracer
