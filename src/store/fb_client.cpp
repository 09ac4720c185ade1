// RAII layer over the Firebird client's object API.
#include "store/fb_client.h"

#include <ibase.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <span>

namespace tracer::fb {

using namespace Firebird;

namespace {

// Runs cleanup calls whose errors are of no interest.
template <class F>
void Quietly(F&& f) noexcept {
  try {
    Call(std::forward<F>(f));
  } catch (...) {
  }
}

// Takes over the reference a client call returned. It calls no addRef, since the interface arrives
// with one reference already counted, and the Ref releases it even when a later call in the same
// sequence throws.
template <class T>
Ref<T> Adopt(T* p) {
  return Ref<T>(p);
}

// Open, Create and SetForcedWrites share these parameters. A timeout or page buffer count of 0 is
// left out of the block, which is what leaves the default in force.
void AddConnectParams(ThrowStatusWrapper* st, IXpbBuilder* dpb, const ConnectParams& params) {
  dpb->insertString(st, isc_dpb_user_name, params.user.c_str());
  dpb->insertString(st, isc_dpb_password, params.password.c_str());
  dpb->insertString(st, isc_dpb_lc_ctype, params.lc_ctype.c_str());
  if (params.connect_timeout_s > 0)
    dpb->insertInt(st, isc_dpb_connect_timeout, params.connect_timeout_s);
  if (params.page_buffers > 0) dpb->insertInt(st, isc_dpb_num_buffers, params.page_buffers);
}

// A parameter block builder is disposed of and not reference counted, so Ref, which calls
// release(), cannot own it.
struct XpbDisposer {
  void operator()(IXpbBuilder* p) const noexcept { p->dispose(); }
};
using XpbRef = std::unique_ptr<IXpbBuilder, XpbDisposer>;

}  // namespace

IMaster* Master() {
  // Initialised on the first call; the language makes that first call safe when several threads
  // race for it.
  static IMaster* master = fb_get_master_interface();
  return master;
}

// status_ is declared before wrapper_ and so is initialised first; the wrapper needs the finished
// pointer.
Status::Status() : status_(Master()->getStatus()), wrapper_(status_) {}
Status::~Status() {
  status_->dispose();
}

std::string FormatStatus(const IStatus* status) {
  char text[1024];
  Master()->getUtilInterface()->formatStatus(text, sizeof text, const_cast<IStatus*>(status));
  std::string s(text);
  // The client separates the parts of a message with line ends; one log line reads better.
  std::replace(s.begin(), s.end(), '\n', ' ');
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string SqlStateOf(const IStatus* status) {
  // Five characters and a terminator fit, and the zero fill keeps the text terminated.
  char state[8] = {};
  fb_sqlstate(state, const_cast<IStatus*>(status)->getErrors());
  return state;
}

intptr_t ErrorCodeOf(const IStatus* status) {
  const intptr_t* vector = const_cast<IStatus*>(status)->getErrors();
  // The vector is a list of tags and values: the code is the element after an isc_arg_gds tag. An
  // empty vector, or one that starts with another tag, gives 0.
  return vector != nullptr && vector[0] == isc_arg_gds ? vector[1] : 0;
}

namespace {

// The value of `item` in an information answer that asked for it alone; throws when the
// answer holds no such item or it does not fit the answer.
template <size_t N>
std::span<const unsigned char> InfoValue(const unsigned char (&answer)[N], unsigned char item) {
  // An answer is laid out as one item octet, two octets of length (low octet first) and the value.
  // In a 32-octet answer at most 29 octets can be value. If the server answers with another item,
  // such as a truncation mark, the length counts as 0 and the check below throws.
  const int length = answer[0] == item ? isc_portable_integer(answer + 1, 2) : 0;
  if (length <= 0 || static_cast<size_t>(length) > N - 3)
    throw Error("internal: item " + std::to_string(item) + " missing in an information answer");
  // The span points into the caller's array, so it must not outlive that array.
  return std::span<const unsigned char>(answer + 3, static_cast<size_t>(length));
}

}  // namespace

bool Error::NotInLimbo() const {
  return code_ == isc_no_recon;
}

bool Error::StatementRefused() const {
  if (sqlstate_.size() != 5)
    return true;  // an error of this layer: nothing wrong with the connection
  // The first two characters of an SQLSTATE are its class: "22001" gives "22" and counts as
  // refused, while "08006" (connection) and the cancel state "HY008" do not.
  const std::string_view cls(sqlstate_.data(), 2);
  return cls == "21" || cls == "22" || cls == "23" || cls == "27" || cls == "28" || cls == "42" ||
         cls == "44";
}

const std::vector<uint8_t>& ReadCommittedNoWaitTpb() {
  // Record versions let a reader take the last committed version of a row that another transaction
  // is changing; without waiting, a conflicting update fails at once instead of blocking the
  // caller.
  static const std::vector<uint8_t> tpb{isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                                        isc_tpb_rec_version, isc_tpb_nowait};
  return tpb;
}

const std::vector<uint8_t>& ReadPastLimboTpb() {
  static const std::vector<uint8_t> tpb{isc_tpb_version3,    isc_tpb_read,   isc_tpb_read_committed,
                                        isc_tpb_rec_version, isc_tpb_nowait, isc_tpb_ignore_limbo};
  return tpb;
}

// ---------------------------------------------------------------------------------------------
// Attachment

Attachment Attachment::Open(const std::string& database, const ConnectParams& params) {
  Attachment a;
  // The builder owns the buffer handed to attachDatabase, so it has to live until that call
  // returns. If the call throws, the half-made Attachment is destroyed empty.
  a.att_ = Call([&](ThrowStatusWrapper* st) {
    XpbRef dpb(Master()->getUtilInterface()->getXpbBuilder(st, IXpbBuilder::DPB, nullptr, 0));
    AddConnectParams(st, dpb.get(), params);
    return Adopt(Master()->getDispatcher()->attachDatabase(
        st, database.c_str(), dpb->getBufferLength(st), dpb->getBuffer(st)));
  });
  return a;
}

Attachment Attachment::Create(const std::string& database, const ConnectParams& params,
                              const std::string& charset, int page_size, bool forced_writes) {
  Attachment a;
  a.att_ = Call([&](ThrowStatusWrapper* st) {
    XpbRef dpb(Master()->getUtilInterface()->getXpbBuilder(st, IXpbBuilder::DPB, nullptr, 0));
    AddConnectParams(st, dpb.get(), params);
    dpb->insertString(st, isc_dpb_set_db_charset, charset.c_str());
    dpb->insertInt(st, isc_dpb_page_size, page_size);
    // Must agree with the dialect 3 that ExecuteImmediate and Statement::Prepare pass with their
    // SQL.
    dpb->insertInt(st, isc_dpb_sql_dialect, 3);
    dpb->insertInt(st, isc_dpb_force_write, forced_writes ? 1 : 0);
    return Adopt(Master()->getDispatcher()->createDatabase(
        st, database.c_str(), dpb->getBufferLength(st), dpb->getBuffer(st)));
  });
  return a;
}

void Attachment::SetForcedWrites(const std::string& database, const ConnectParams& params,
                                 bool on) {
  Attachment a;
  // Attaching with this parameter is what changes the setting; it is stored in the database and
  // outlives this short attachment.
  a.att_ = Call([&](ThrowStatusWrapper* st) {
    XpbRef dpb(Master()->getUtilInterface()->getXpbBuilder(st, IXpbBuilder::DPB, nullptr, 0));
    AddConnectParams(st, dpb.get(), params);
    dpb->insertInt(st, isc_dpb_force_write, on ? 1 : 0);
    return Adopt(Master()->getDispatcher()->attachDatabase(
        st, database.c_str(), dpb->getBufferLength(st), dpb->getBuffer(st)));
  });
  // Detaching explicitly, and not through the destructor, lets an error of the detach reach the
  // caller.
  a.Detach();
}

bool Attachment::Ping() {
  if (!att_) return false;
  // A cancel request that reaches a server while the call it was for is finishing ends the
  // attachment's next call instead. A ping answered "cancelled" has reached a server that
  // answers, so it asks once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      // The content of the answer is not looked at; it is enough that the call succeeds.
      Call([&](ThrowStatusWrapper* st) {
        const unsigned char items[] = {isc_info_base_level, isc_info_end};
        unsigned char result[32];
        att_->getInfo(st, sizeof items, items, sizeof result, result);
      });
      return true;
    } catch (const Error& e) {
      // An error other than "cancelled" ends the probe at once. A second "cancelled" ends the
      // loop, and the result is false as well.
      if (e.SqlState() != kCancelledSqlState) return false;
    }
  }
  return false;
}

std::string Attachment::CreationStamp() {
  const unsigned char items[] = {isc_info_creation_date, isc_info_end};
  unsigned char result[32] = {};
  Call([&](ThrowStatusWrapper* st) {
    att_->getInfo(st, sizeof items, items, sizeof result, result);
  });
  static constexpr char kHex[] = "0123456789abcdef";
  std::string stamp;
  // The octets are written in the order they arrive, high half first: 0xA3 becomes "a3", so an
  // eight-octet timestamp gives 16 digits. The result is meant for comparing, not for reading as a
  // date.
  for (const unsigned char byte : InfoValue(result, isc_info_creation_date)) {
    stamp += kHex[byte >> 4];
    stamp += kHex[byte & 15];
  }
  return stamp;
}

void Attachment::Detach() {
  if (!att_) return;
  // Moved out before the call, so that Attached() is false even when detach throws; the local Ref
  // then releases the interface.
  Ref<IAttachment> att = std::move(att_);
  Call([&](ThrowStatusWrapper* st) { att->detach(st); });
  // A successful detach releases the object itself.
  (void)att.release();
}

Ref<IAttachment> Attachment::Share() const {
  if (!att_) return nullptr;
  // The new Ref will release one reference when it is destroyed, so one has to be counted for it
  // first; otherwise the attachment would be released twice.
  att_->addRef();
  return Ref<IAttachment>(att_.get());
}

void CancelOperation(IAttachment* attachment, int option) noexcept {
  if (attachment == nullptr) return;
  try {
    // Call keeps its status object per thread, so this does not disturb the status of the call
    // being cancelled.
    Call([&](ThrowStatusWrapper* st) { attachment->cancelOperation(st, option); });
  } catch (...) {
  }
}

void Attachment::Drop() noexcept {
  att_.reset();
}

void Attachment::ExecuteImmediate(std::string_view sql) {
  Transaction tra;
  tra.Start(*this, ReadCommittedNoWaitTpb());
  // If the statement fails, Commit is not reached and the destructor of tra rolls back. The
  // temporary string supplies a terminated copy of the view and lives until execute returns.
  Call([&](ThrowStatusWrapper* st) {
    att_->execute(st, tra.get(), static_cast<unsigned>(sql.size()), std::string(sql).c_str(), 3,
                  nullptr, nullptr, nullptr, nullptr);
  });
  tra.Commit();
}

// ---------------------------------------------------------------------------------------------
// Transaction

Transaction& Transaction::operator=(Transaction&& other) noexcept {
  // Without this test, assigning an object to itself would roll back its own transaction. The
  // transaction held so far is rolled back explicitly before the other one is taken over.
  if (this != &other) {
    Abandon();
    tra_ = std::move(other.tra_);
  }
  return *this;
}

Transaction::~Transaction() {
  // A transaction that is still held when the scope ends is rolled back, so an early return or an
  // exception discards its changes. Commit and Forget empty the handle and so prevent this.
  Abandon();
}

void Transaction::Start(Attachment& att, const std::vector<uint8_t>& tpb) {
  // An object can be used for one transaction after another: one still open is rolled back first.
  Abandon();
  tra_ = Call([&](ThrowStatusWrapper* st) {
    return Adopt(att.get()->startTransaction(st, static_cast<unsigned>(tpb.size()), tpb.data()));
  });
}

void Transaction::Commit() {
  if (!tra_) return;
  // Unlike in Rollback, the handle stays in place when commit throws. The caller can then still
  // roll back, or call Forget for a prepared transaction whose outcome is unknown.
  Call([&](ThrowStatusWrapper* st) { tra_->commit(st); });
  // commit() released the object on success.
  (void)tra_.release();
}

void Transaction::Rollback() {
  if (!tra_) return;
  // Moved out first, so the object is empty whether or not the rollback succeeds; Abandon and
  // Start rely on that.
  Ref<ITransaction> tra = std::move(tra_);
  Call([&](ThrowStatusWrapper* st) { tra->rollback(st); });
  (void)tra.release();
}

void Transaction::Prepare(std::string_view description) {
  if (!tra_) return;
  // The handle is kept after a successful prepare. Unless Commit or Forget follows, the destructor
  // rolls the prepared transaction back.
  Call([&](ThrowStatusWrapper* st) {
    tra_->prepare(st, static_cast<unsigned>(description.size()),
                  reinterpret_cast<const unsigned char*>(description.data()));
  });
}

void Transaction::Reconnect(Attachment& att, int64_t id) {
  Abandon();
  unsigned char number[sizeof id];
  // The number goes out low octet first, whatever the byte order of the machine: 258 becomes 2, 1
  // and six zeros. Number() decodes the same order.
  for (size_t i = 0; i < sizeof id; ++i) number[i] = static_cast<unsigned char>(id >> (8 * i));
  tra_ = Call([&](ThrowStatusWrapper* st) {
    return Adopt(att.get()->reconnectTransaction(st, sizeof number, number));
  });
}

int64_t Transaction::Number() {
  if (!tra_) throw Error("internal: no transaction");
  const unsigned char items[] = {isc_info_tra_id, isc_info_end};
  unsigned char result[32] = {};
  Call([&](ThrowStatusWrapper* st) {
    tra_->getInfo(st, sizeof items, items, sizeof result, result);
  });
  const std::span<const unsigned char> number = InfoValue(result, isc_info_tra_id);
  // More than eight octets would not fit the 64-bit result.
  if (number.size() > 8)
    throw Error("internal: a transaction number of " + std::to_string(number.size()) + " bytes");
  return isc_portable_integer(number.data(), static_cast<short>(number.size()));
}

void Transaction::Abandon() noexcept {
  try {
    Rollback();
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------------------------
// MessageBuffer

MessageBuffer::MessageBuffer(Ref<IMessageMetadata> meta) : meta_(std::move(meta)) {
  // The layout is read once here, so the setters and getters work on the octets without further
  // client calls.
  Call([&](ThrowStatusWrapper* st) {
    const unsigned count = meta_->getCount(st);
    slots_.resize(count);
    for (unsigned i = 0; i < count; ++i) {
      // The lowest bit of a type code says that the value may be NULL. It is cleared so that the
      // type checks can compare with the plain codes: SQL_LONG + 1, as MakeInput sets it, is kept
      // as SQL_LONG.
      slots_[i] = Slot{meta_->getType(st, i) & ~1u, meta_->getLength(st, i), meta_->getScale(st, i),
                       meta_->getOffset(st, i), meta_->getNullOffset(st, i)};
    }
    data_.assign(meta_->getMessageLength(st), 0);
  });
  // Every slot starts as NULL, so a parameter that the caller does not set is sent as NULL.
  for (unsigned i = 0; i < slots_.size(); ++i) SetNull(i);
}

void MessageBuffer::SetNull(unsigned index) {
  // The indicator is a 16-bit integer beside the value: -1 for NULL, 0 for a value. It is copied
  // with memcpy because a position in an octet buffer need not be reached through a typed pointer.
  const int16_t flag = -1;
  std::memcpy(&data_[slots_[index].null_offset], &flag, sizeof flag);
}

void MessageBuffer::SetText(unsigned index, std::string_view text) {
  const Slot& s = slots_[index];
  // Lengths are in octets, not characters. A slot of 10 takes 10 octets and refuses 11; nothing is
  // cut off silently.
  if (s.type != SQL_VARYING || text.size() > s.length)
    throw Error("internal: text parameter does not fit its slot");
  const uint16_t len = static_cast<uint16_t>(text.size());
  // A VARYING value is a 16-bit length followed by the text, without a terminator.
  std::memcpy(&data_[s.offset], &len, sizeof len);
  // An empty view may have a null data pointer, which memcpy must not get. The slot then holds an
  // empty text, which is not NULL.
  if (len) std::memcpy(&data_[s.offset + sizeof len], text.data(), len);
  const int16_t flag = 0;
  std::memcpy(&data_[s.null_offset], &flag, sizeof flag);
}

void MessageBuffer::SetFixed(unsigned index, unsigned sql_type, const void* value, size_t size,
                             const char* what) {
  const Slot& s = slots_[index];
  // No conversion takes place here: SetInt32 on an SQL_INT64 slot throws. As each setter passes
  // the C type that belongs to its SQL type, a matching type also means a matching size.
  if (s.type != sql_type)
    throw Error(std::string("internal: ") + what + " parameter of another type");
  std::memcpy(&data_[s.offset], value, size);
  const int16_t flag = 0;
  std::memcpy(&data_[s.null_offset], &flag, sizeof flag);
}

void MessageBuffer::SetInt32(unsigned index, int32_t value) {
  SetFixed(index, SQL_LONG, &value, sizeof value, "integer");
}

void MessageBuffer::SetInt64(unsigned index, int64_t value) {
  SetFixed(index, SQL_INT64, &value, sizeof value, "integer");
}

void MessageBuffer::SetTimestamp(unsigned index, ISC_TIMESTAMP value) {
  SetFixed(index, SQL_TIMESTAMP, &value, sizeof value, "timestamp");
}

void MessageBuffer::SetBlob(unsigned index, ISC_QUAD id) {
  SetFixed(index, SQL_BLOB, &id, sizeof id, "blob");
}

ISC_QUAD CreateBlob(Attachment& att, Transaction& tra, std::span<const uint8_t> bytes) {
  return Call([&](ThrowStatusWrapper* st) {
    ISC_QUAD id{};
    Ref<IBlob> blob = Adopt(att.get()->createBlob(st, tra.get(), &id, 0, nullptr));
    // A segment holds at most 65535 octets.
    constexpr size_t kSegment = 65535;
    // 150000 octets are written as segments of 65535, 65535 and 18930. Empty input writes no
    // segment but still yields a blob, of length 0.
    for (size_t at = 0; at < bytes.size(); at += kSegment) {
      const size_t n = std::min(kSegment, bytes.size() - at);
      blob->putSegment(st, static_cast<unsigned>(n), bytes.data() + at);
    }
    blob->close(st);
    blob.release();  // close() released the interface
    return id;
  });
}

std::vector<uint8_t> ReadBlob(Attachment& att, Transaction& tra, ISC_QUAD id) {
  return Call([&](ThrowStatusWrapper* st) {
    Ref<IBlob> blob = Adopt(att.get()->openBlob(st, tra.get(), &id, 0, nullptr));
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> segment(65535);
    for (;;) {
      unsigned got = 0;
      const int result =
          blob->getSegment(st, static_cast<unsigned>(segment.size()), segment.data(), &got);
      // RESULT_SEGMENT means that the segment was longer than the buffer; its rest comes with the
      // next call, so both results are appended alike.
      if (result != IStatus::RESULT_OK && result != IStatus::RESULT_SEGMENT) break;
      // Only the first `got` octets belong to this read; what follows them is left over from an
      // earlier one.
      bytes.insert(bytes.end(), segment.begin(), segment.begin() + got);
    }
    blob->close(st);
    blob.release();  // close() released the interface
    return bytes;
  });
}

ISC_QUAD MessageBuffer::GetBlobId(unsigned index) const {
  const Slot& s = slots_[index];
  // The NULL flag is not consulted here, so ask IsNull first for a column that may be NULL.
  if (s.type != SQL_BLOB) throw Error("column type " + std::to_string(s.type) + " is not a blob");
  ISC_QUAD id;
  std::memcpy(&id, &data_[s.offset], sizeof id);
  return id;
}

bool MessageBuffer::IsNull(unsigned index) const {
  int16_t flag;
  std::memcpy(&flag, &data_[slots_[index].null_offset], sizeof flag);
  return flag != 0;
}

std::optional<int64_t> MessageBuffer::GetInt(unsigned index) const {
  if (IsNull(index)) return std::nullopt;
  const Slot& s = slots_[index];
  const unsigned char* p = &data_[s.offset];
  int64_t value = 0;
  switch (s.type) {
    case SQL_SHORT: {
      int16_t v;
      std::memcpy(&v, p, sizeof v);
      value = v;
      break;
    }
    case SQL_LONG: {
      int32_t v;
      std::memcpy(&v, p, sizeof v);
      value = v;
      break;
    }
    case SQL_INT64: {
      std::memcpy(&value, p, sizeof value);
      break;
    }
    case SQL_TEXT:
    case SQL_VARYING: {
      // Blanks at both ends are dropped, as CHAR columns are padded with them; a text of blanks
      // alone is an error, not 0.
      std::string text = GetText(index);
      size_t b = text.find_first_not_of(' ');
      size_t e = text.find_last_not_of(' ');
      if (b == std::string::npos) throw Error("conversion error from string \"\"");
      const char* first = text.data() + b;
      const char* last = text.data() + e + 1;
      // from_chars does not accept a plus sign, so " +42 " is read from the "4" on and gives 42.
      if (*first == '+') ++first;
      auto [ptr, ec] = std::from_chars(first, last, value);
      // The whole text must be used up: "12a" stops at the "a" and throws, as does a number too
      // large for 64 bits.
      if (ec != std::errc() || ptr != last)
        throw Error("conversion error from string \"" + text + "\"");
      return value;
    }
    default:
      throw Error("column type " + std::to_string(s.type) + " cannot be read as an integer");
  }
  // An exact numeric is sent as an integer with a negative scale: 123.45 arrives as 12345 with
  // scale -2 and, after two divisions, gives 123. The fraction is cut off towards zero, so -1.99
  // gives -1.
  for (int i = 0; i > s.scale; --i) value /= 10;
  return value;
}

std::string MessageBuffer::GetText(unsigned index) const {
  if (IsNull(index)) return {};
  const Slot& s = slots_[index];
  const char* p = reinterpret_cast<const char*>(&data_[s.offset]);
  switch (s.type) {
    case SQL_TEXT:
      // A CHAR value has its full declared length, padding blanks included.
      return std::string(p, s.length);
    case SQL_VARYING: {
      uint16_t len;
      std::memcpy(&len, p, sizeof len);
      return std::string(p + sizeof len, std::min<unsigned>(len, s.length));
    }
    default:
      // NULL has returned above, so the optional holds a value. GetInt calls back into GetText for
      // the two text types alone, which are handled above, so the two cannot call each other
      // endlessly.
      return std::to_string(*GetInt(index));
  }
}

// ---------------------------------------------------------------------------------------------
// Statement and cursor

void Statement::Prepare(Attachment& att, Transaction& tra, const std::string& sql) {
  // Dropped first, so that after a failed prepare Prepared() is false and the old statement cannot
  // be run by mistake.
  stmt_.reset();
  stmt_ = Call([&](ThrowStatusWrapper* st) {
    // Prefetching brings the parameter and column descriptions along with the prepare, for
    // MakeInput and MakeOutput to use.
    return Adopt(att.get()->prepare(st, tra.get(), static_cast<unsigned>(sql.size()), sql.c_str(),
                                    3, IStatement::PREPARE_PREFETCH_METADATA));
  });
}

MessageBuffer Statement::MakeInput(const std::vector<ParamType>& types,
                                   const std::vector<unsigned>& text_capacity) {
  return Call([&](ThrowStatusWrapper* st) {
    Ref<IMessageMetadata> in = Adopt(stmt_->getInputMetadata(st));
    const unsigned count = in->getCount(st);
    if (count != types.size())
      throw Error("statement has " + std::to_string(count) + " parameters, " +
                  std::to_string(types.size()) + " given");
    // The builder starts from the server's own description of the parameters; the loop then
    // replaces the types with those the caller will bind.
    Ref<IMetadataBuilder> builder = Adopt(in->getBuilder(st));
    for (unsigned i = 0; i < count; ++i) {
      switch (types[i]) {
        case ParamType::Text:
          // The added 1 marks the parameter as one that may be NULL, which SetNull needs.
          builder->setType(st, i, SQL_VARYING + 1);
          // Capacities are matched by parameter position, not by counting text parameters: types
          // {Int32, Text} need {0, 50}. A missing or zero entry becomes 1.
          builder->setLength(st, i, std::max(1u, i < text_capacity.size() ? text_capacity[i] : 1u));
          break;
        case ParamType::Int32:
          builder->setType(st, i, SQL_LONG + 1);
          builder->setLength(st, i, sizeof(int32_t));
          // Without this, the scale of the target would stay in force: for a column with two
          // decimals, a bound 5 would mean 0.05.
          builder->setScale(st, i, 0);
          break;
        case ParamType::Int64:
          builder->setType(st, i, SQL_INT64 + 1);
          builder->setLength(st, i, sizeof(int64_t));
          builder->setScale(st, i, 0);
          break;
        case ParamType::Timestamp:
          builder->setType(st, i, SQL_TIMESTAMP + 1);
          builder->setLength(st, i, sizeof(ISC_TIMESTAMP));
          break;
        case ParamType::Blob:
          builder->setType(st, i, SQL_BLOB + 1);
          builder->setSubType(st, i, 0);
          builder->setLength(st, i, sizeof(ISC_QUAD));
          break;
      }
    }
    // Offsets are worked out anew from the changed types, so the buffer must be built from this
    // metadata and not from the statement's own.
    return MessageBuffer(Adopt(builder->getMetadata(st)));
  });
}

MessageBuffer Statement::MakeOutput() {
  return Call(
      [&](ThrowStatusWrapper* st) { return MessageBuffer(Adopt(stmt_->getOutputMetadata(st))); });
}

void Statement::Execute(Transaction& tra, MessageBuffer* input) {
  Call([&](ThrowStatusWrapper* st) {
    // A null input is for statements without parameters. No output is passed, so rows of a query
    // are read through Cursor.
    stmt_->execute(st, tra.get(), input ? input->Meta() : nullptr, input ? input->Data() : nullptr,
                   nullptr, nullptr);
  });
}

uint64_t Statement::AffectedRecords() {
  return Call([&](ThrowStatusWrapper* st) { return stmt_->getAffectedRecords(st); });
}

void Cursor::Open(Statement& stmt, Transaction& tra, MessageBuffer* input, MessageBuffer& output) {
  // A cursor can be opened again: the earlier result set is closed first.
  Close();
  rs_ = Call([&](ThrowStatusWrapper* st) {
    // The output's metadata fixes the layout of the rows, so Fetch must be given this buffer or
    // one with the same layout.
    return Adopt(stmt.get()->openCursor(st, tra.get(), input ? input->Meta() : nullptr,
                                        input ? input->Data() : nullptr, output.Meta(), 0));
  });
}

bool Cursor::Fetch(MessageBuffer& output) {
  return Call([&](ThrowStatusWrapper* st) {
    // Each successful fetch overwrites the row before it, so values to be kept must be copied out
    // first. Open must have succeeded before this is called.
    return rs_->fetchNext(st, output.Data()) == IStatus::RESULT_OK;
  });
}

void Cursor::Close() noexcept {
  if (!rs_) return;
  // Moved out first, so IsOpen() is false even if the close fails; in that case the local Ref
  // releases the result set.
  Ref<IResultSet> rs = std::move(rs_);
  try {
    Call([&](ThrowStatusWrapper* st) { rs->close(st); });
    (void)rs.release();  // close() released it
  } catch (...) {
  }
}

}  // namespace tracer::fb
