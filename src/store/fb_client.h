// A thin RAII layer over the Firebird client's object API: attachments, transactions, prepared
// statements, cursors and message buffers. Every client error becomes an fb::Error carrying the
// client's own formatted text.
#pragma once

#include <firebird/Interface.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tracer::fb {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text, std::string sqlstate = {}, intptr_t code = 0)
      : std::runtime_error(text), sqlstate_(std::move(sqlstate)), code_(code) {}
  // The SQLSTATE of a client error ("22001", "08006", ...); empty for errors of this layer.
  const std::string& SqlState() const { return sqlstate_; }
  // Reconnect found the transaction committed, rolled back or never prepared.
  bool NotInLimbo() const;
  // The database refused the statement for what it holds (data exception, constraint,
  // unknown object, missing right): the connection and the transaction are fine.
  bool StatementRefused() const;

 private:
  std::string sqlstate_;
  intptr_t code_ = 0;  // the engine's first error code (isc_...); 0 for errors of this layer
};

std::string SqlStateOf(const Firebird::IStatus* status);
// The SQLSTATE of a call ended by a cancel request (fb_cancel_raise).
inline constexpr std::string_view kCancelledSqlState = "HY008";

Firebird::IMaster* Master();

// Owning pointer for reference-counted client objects (release() on destruction).
template <class T>
struct Releaser {
  void operator()(T* p) const noexcept { p->release(); }
};
template <class T>
using Ref = std::unique_ptr<T, Releaser<T>>;

// One status object for the duration of a call sequence; client errors throw fb::Error.
class Status {
 public:
  Status();
  ~Status();
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;
  Firebird::ThrowStatusWrapper* get() { return &wrapper_; }

 private:
  Firebird::IStatus* status_;
  Firebird::ThrowStatusWrapper wrapper_;
};

std::string FormatStatus(const Firebird::IStatus* status);
intptr_t ErrorCodeOf(const Firebird::IStatus* status);

// Runs a sequence of client calls, turning Firebird exceptions into fb::Error. Each thread
// reuses one status object (an error is copied into the exception before it is thrown).
template <class F>
auto Call(F&& f) {
  try {
    thread_local Status status;
    status.get()->init();
    return f(status.get());
  } catch (const Firebird::FbException& e) {
    throw Error(FormatStatus(e.getStatus()), SqlStateOf(e.getStatus()), ErrorCodeOf(e.getStatus()));
  }
}

struct ConnectParams {
  std::string user;
  std::string password;
  std::string lc_ctype;
  int connect_timeout_s = 0;  // how long to wait for a server to answer the attach; 0: default
  // Page buffers of this attachment's cache (the embedded engine gives each attachment a cache
  // of its own); 0: the engine's default.
  int page_buffers = 0;
};

// The transaction parameters of every store operation: read committed, record versions, no wait.
const std::vector<uint8_t>& ReadCommittedNoWaitTpb();
// Reading only, past the versions of transactions left in limbo (prepared, neither committed nor
// rolled back): what is committed.
const std::vector<uint8_t>& ReadPastLimboTpb();

class Transaction;

class Attachment {
 public:
  Attachment() = default;
  static Attachment Open(const std::string& database, const ConnectParams& params);
  // Creates a new database (page size and default character set as given) and attaches to it.
  // Forced writes start as asked (a database made in one go is quicker to make without them).
  static Attachment Create(const std::string& database, const ConnectParams& params,
                           const std::string& charset, int page_size, bool forced_writes = true);
  // Switches the database's forced writes (synchronous page writes) on or off.
  static void SetForcedWrites(const std::string& database, const ConnectParams& params, bool on);

  bool Attached() const { return att_ != nullptr; }
  Firebird::IAttachment* get() const { return att_.get(); }
  // A second reference to the attachment, for another thread to cancel a call in progress on it
  // (null when not attached).
  Ref<Firebird::IAttachment> Share() const;

  // Liveness probe: a database-information request for the base level (asked again once when
  // answered "cancelled": a late cancel request of an earlier call ends the next one).
  bool Ping();
  // When the database was created (the engine's timestamp, as hex digits): tells one database
  // from another that took its place, whose transaction numbers mean something else.
  std::string CreationStamp();
  void Detach();         // orderly detach; throws fb::Error (the handle is dropped either way)
  void Drop() noexcept;  // forgets the handle without asking the server anything
  // Runs one statement without parameters or results in its own transaction (DDL scripts).
  void ExecuteImmediate(std::string_view sql);

 private:
  Ref<Firebird::IAttachment> att_;
};

// Cancels the call in progress on the attachment from another thread: fb_cancel_raise makes it
// fail with an error; fb_cancel_abort also closes the client's side of a server connection, for
// a server that does not answer at all. Errors are ignored (nothing may be in progress).
void CancelOperation(Firebird::IAttachment* attachment, int option) noexcept;

class Transaction {
 public:
  Transaction() = default;
  Transaction(Transaction&&) = default;
  Transaction& operator=(Transaction&&) noexcept;
  ~Transaction();

  void Start(Attachment& att, const std::vector<uint8_t>& tpb);
  bool Active() const { return tra_ != nullptr; }
  Firebird::ITransaction* get() const { return tra_.get(); }
  void Commit();
  void Rollback();          // throws; the handle is gone afterwards either way
  void Abandon() noexcept;  // rollback, errors ignored
  // First phase of a two-phase commit: the transaction's changes are made durable and it waits,
  // in limbo, for Commit or Rollback; `description` is kept with it in RDB$TRANSACTIONS (a row
  // that the engine writes to disk later than the prepare: a crash right after one can lose it).
  void Prepare(std::string_view description);
  // Takes over a transaction left in limbo (by its number), to commit or roll it back. The
  // engine answers isc_no_recon for a transaction that is not in limbo (any more).
  void Reconnect(Attachment& att, int64_t id);
  // The transaction's number (as RDB$TRANSACTIONS and Reconnect know it).
  int64_t Number();
  // Lets go of the handle without ending the transaction: a prepared one whose outcome is not
  // known here stays in limbo for whoever settles it.
  void Forget() noexcept { (void)tra_.release(); }

 private:
  Ref<Firebird::ITransaction> tra_;
};

// Type of a bound input parameter.
// Blob: a blob identifier (of a blob made by CreateBlob in the statement's transaction).
enum class ParamType { Text, Int32, Int64, Timestamp, Blob };

// A message buffer laid out by a metadata object, with typed access to its slots.
class MessageBuffer {
 public:
  MessageBuffer() = default;
  explicit MessageBuffer(Ref<Firebird::IMessageMetadata> meta);

  Firebird::IMessageMetadata* Meta() const { return meta_.get(); }
  void* Data() { return data_.data(); }
  unsigned Count() const { return static_cast<unsigned>(slots_.size()); }

  void SetNull(unsigned index);
  void SetText(unsigned index, std::string_view text);  // slot must be VARYING and fit
  void SetInt32(unsigned index, int32_t value);
  void SetInt64(unsigned index, int64_t value);
  void SetTimestamp(unsigned index, ISC_TIMESTAMP value);
  void SetBlob(unsigned index, ISC_QUAD id);
  unsigned TextCapacity(unsigned index) const { return slots_[index].length; }

  bool IsNull(unsigned index) const;
  // Column value as an integer (integer types, or text holding an integer); nullopt for NULL.
  std::optional<int64_t> GetInt(unsigned index) const;
  // Column value as text (character and integer types); empty for NULL.
  std::string GetText(unsigned index) const;
  // Column value as a blob identifier (for ReadBlob); the slot must be a blob.
  ISC_QUAD GetBlobId(unsigned index) const;

 private:
  void SetFixed(unsigned index, unsigned sql_type, const void* value, size_t size,
                const char* what);

  struct Slot {
    unsigned type;
    unsigned length;
    int scale;
    unsigned offset;
    unsigned null_offset;
  };
  Ref<Firebird::IMessageMetadata> meta_;
  std::vector<Slot> slots_;
  std::vector<unsigned char> data_;
};

// Writes the octets into a new blob of the transaction (sub-type 0) and gives its identifier,
// for a Blob parameter of a statement executed in that transaction.
ISC_QUAD CreateBlob(Attachment& att, Transaction& tra, std::span<const uint8_t> bytes);
// The octets of a blob of the database, read in the transaction.
std::vector<uint8_t> ReadBlob(Attachment& att, Transaction& tra, ISC_QUAD id);

class Statement {
 public:
  Statement() = default;
  void Prepare(Attachment& att, Transaction& tra, const std::string& sql);
  bool Prepared() const { return stmt_ != nullptr; }

  // Input buffer whose parameters get the given types (text parameters with the given capacity
  // in bytes); the server converts each to its column or argument type.
  MessageBuffer MakeInput(const std::vector<ParamType>& types,
                          const std::vector<unsigned>& text_capacity);
  // Output buffer of the statement's own result columns.
  MessageBuffer MakeOutput();

  void Execute(Transaction& tra, MessageBuffer* input);
  // Rows that the last Execute of an INSERT, UPDATE or DELETE touched.
  uint64_t AffectedRecords();
  void Free() noexcept { stmt_.reset(); }

  Firebird::IStatement* get() const { return stmt_.get(); }

 private:
  Ref<Firebird::IStatement> stmt_;
};

class Cursor {
 public:
  Cursor() = default;
  Cursor(Cursor&&) = default;
  Cursor& operator=(Cursor&&) = default;
  ~Cursor() { Close(); }
  void Open(Statement& stmt, Transaction& tra, MessageBuffer* input, MessageBuffer& output);
  bool Fetch(MessageBuffer& output);  // false at the end
  void Close() noexcept;
  bool IsOpen() const { return rs_ != nullptr; }

 private:
  Ref<Firebird::IResultSet> rs_;
};

}  // namespace tracer::fb
