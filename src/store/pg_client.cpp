// libpq wrapped: connection, results, COPY FROM STDIN, one error type.
#include "store/pg_client.h"

#include <algorithm>

namespace tracer::pg {

namespace {

// The result's message comes first because it belongs to the statement that failed. The
// connection's message is used when there is no result, as after a failed connect or a failed COPY
// send, or when the result carries no text. Trailing newlines and blanks are cut so that callers
// can append to the text on one log line.
std::string ErrorText(const PGconn* conn, const PGresult* r) {
  std::string text = r != nullptr ? PQresultErrorMessage(r) : "";
  if (text.empty() && conn != nullptr) text = PQerrorMessage(conn);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "unknown libpq error" : text;
}

// An empty return is meaningful: Error::ConnectionLost() reads a missing SQLSTATE as a lost
// connection, so a failure without a code makes the store drop its connection.
std::string SqlStateOf(const PGresult* r) {
  if (r == nullptr) return {};
  const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  return state != nullptr ? state : "";
}

}  // namespace

// Errors built from text alone, such as "not connected", have no SQLSTATE and count as lost.
// "57P01" matches the last prefix, while "57014" (query cancelled) and "23505" (unique violation)
// do not: there the session goes on.
bool Error::ConnectionLost() const {
  return sqlstate_.empty() || sqlstate_.starts_with("08") || sqlstate_.starts_with("57P");
}

Connection Connection::Open(const std::string& conninfo, const std::string& password,
                            int connect_timeout_s) {
  // A named string, because values[] keeps a pointer into it until PQconnectdbParams has returned.
  const std::string timeout = connect_timeout_s > 0 ? std::to_string(connect_timeout_s) : "";
  // expand_dbname=1: the dbname value is a URI or connection string whose parts apply; they
  // override the keys before it (connect_timeout) and are overridden by those after (password).
  const char* keys[] = {"connect_timeout", "dbname", "password", nullptr};
  const char* values[] = {timeout.empty() ? nullptr : timeout.c_str(), conninfo.c_str(),
                          password.empty() ? nullptr : password.c_str(), nullptr};
  Connection c(PQconnectdbParams(keys, values, 1));
  // libpq returns null only when it has no memory. A refused connection still yields an object,
  // which holds the error text read below and is finished by its deleter when the throw unwinds c.
  if (!c.conn_) throw Error("libpq could not allocate a connection");
  if (PQstatus(c.conn_.get()) != CONNECTION_OK)
    throw Error("cannot connect: " + ErrorText(c.conn_.get(), nullptr));
  return c;
}

std::shared_ptr<PGcancel> Connection::CancelHandle() const {
  if (!conn_) return nullptr;
  // The handle has an owner count of its own, so a thread that is still inside PQcancel can keep
  // it after the connection is closed.
  return std::shared_ptr<PGcancel>(PQgetCancel(conn_.get()), CancelDeleter{});
}

bool Connection::Connected() const {
  return conn_ && PQstatus(conn_.get()) == CONNECTION_OK;
}

Result Connection::Check(PGresult* r, std::string_view what) const {
  // Ownership is taken before anything can throw, so the result is cleared on both paths; r stays
  // readable for the error text because owned lives until the throw has built it.
  Result owned(r);
  const ExecStatusType status = r != nullptr ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_COPY_IN)
    return owned;
  throw Error(std::string(what) + ": " + ErrorText(conn_.get(), r), SqlStateOf(r));
}

void Connection::Exec(const std::string& sql) {
  if (!conn_) throw Error("not connected");
  Check(PQexec(conn_.get(), sql.c_str()), "statement failed");
}

Result Connection::Query(const std::string& sql,
                         const std::vector<std::optional<std::string>>& params) {
  if (!conn_) throw Error("not connected");
  std::vector<const char*> values;
  values.reserve(params.size());
  // The pointers refer to the strings in params, which must stay unchanged until the call returns.
  // A nullopt becomes a null pointer, which libpq sends as SQL NULL; an empty string stays an
  // empty string.
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  // No parameter types are given, so the server infers them; that is why callers write casts such
  // as $1::date. The final 0 asks for text results, which Result expects.
  return Check(PQexecParams(conn_.get(), sql.c_str(), static_cast<int>(values.size()), nullptr,
                            values.data(), nullptr, nullptr, 0),
               "query failed");
}

void Connection::CopyIn(const std::string& copy_sql, std::span<const char> data) {
  if (!conn_) throw Error("not connected");
  Check(PQexec(conn_.get(), copy_sql.c_str()), "COPY refused");
  // Pieces of 1 MiB keep the length within libpq's int: 2,500,000 octets go as 1,048,576,
  // 1,048,576 and 402,848. Empty data sends no piece, and the copy is still ended below.
  constexpr size_t kChunk = 1 << 20;
  for (size_t at = 0; at < data.size(); at += kChunk) {
    const size_t n = std::min(kChunk, data.size() - at);
    if (PQputCopyData(conn_.get(), data.data() + at, static_cast<int>(n)) != 1)
      throw Error("COPY data not sent: " + ErrorText(conn_.get(), nullptr));
  }
  // A null message ends the copy normally; any text here would make the server fail it.
  if (PQputCopyEnd(conn_.get(), nullptr) != 1)
    throw Error("COPY not ended: " + ErrorText(conn_.get(), nullptr));
  // The copy's own result, then the null that ends the command.
  std::optional<Error> failure;
  // Results must be read until null even after an error, or the connection stays busy and refuses
  // the next command. So the first failure is kept and thrown after the loop.
  while (PGresult* r = PQgetResult(conn_.get())) {
    try {
      Check(r, "COPY failed");
    } catch (const Error& e) {
      if (!failure) failure = e;
    }
  }
  if (failure) throw *failure;
}

void Connection::Commit() {
  if (!conn_) throw Error("not connected");
  const Result r = Check(PQexec(conn_.get(), "COMMIT"), "commit failed");
  // A transaction that had failed ends with "ROLLBACK" and no error.
  if (std::string_view(PQcmdStatus(r.get())) != "COMMIT")
    throw Error("commit failed: the transaction was rolled back");
}

std::string QuoteIdentifier(std::string_view name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

std::string QuoteLiteral(std::string_view text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'') q += '\'';
    q += c;
  }
  return q + "'";
}

}  // namespace tracer::pg
