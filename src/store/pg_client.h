// A thin RAII layer over libpq: a connection, query results and COPY FROM STDIN. Every libpq
// error becomes a pg::Error carrying the server's (or the client's) own text and its SQLSTATE;
// no handle is ever released by hand.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tracer::pg {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text, std::string sqlstate = {})
      : std::runtime_error(text), sqlstate_(std::move(sqlstate)) {}
  // The SQLSTATE the server sent ("23505", "57P01", ...); empty for a client-side failure.
  const std::string& SqlState() const { return sqlstate_; }
  // Class 08 (connection exception), 57P0x (shutdown) or no SQLSTATE at all with the connection
  // gone: the server cannot be reached, as opposed to a statement it refused.
  bool ConnectionLost() const;

 private:
  std::string sqlstate_;
};

struct ConnDeleter {
  void operator()(PGconn* c) const noexcept { PQfinish(c); }
};
struct CancelDeleter {
  void operator()(PGcancel* c) const noexcept { PQfreeCancel(c); }
};
struct ResultDeleter {
  void operator()(PGresult* r) const noexcept { PQclear(r); }
};

// A query's result rows (text format).
class Result {
 public:
  explicit Result(PGresult* r) : result_(r) {}
  int Rows() const { return PQntuples(result_.get()); }
  int Columns() const { return PQnfields(result_.get()); }
  bool IsNull(int row, int col) const { return PQgetisnull(result_.get(), row, col) != 0; }
  // Throws pg::Error for a row or column that the result does not have.
  std::string_view Value(int row, int col) const {
    if (row < 0 || row >= Rows() || col < 0 || col >= Columns())
      throw Error("no value at row " + std::to_string(row) + ", column " + std::to_string(col) +
                  " of a result of " + std::to_string(Rows()) + " row(s)");
    return {PQgetvalue(result_.get(), row, col),
            static_cast<size_t>(PQgetlength(result_.get(), row, col))};
  }
  // The value, or nothing for SQL NULL.
  PGresult* get() const { return result_.get(); }
  std::optional<std::string> Text(int row, int col) const {
    if (Value(row, col).empty() && IsNull(row, col)) return std::nullopt;
    return std::string(Value(row, col));
  }

 private:
  std::unique_ptr<PGresult, ResultDeleter> result_;
};

class Connection {
 public:
  // Connects by a URI or "key=value" connection string. A non-empty password is passed beside
  // it (else libpq's own sources apply: the URI, PGPASSWORD, PGPASSFILE or ~/.pgpass). sslmode
  // and every other parameter of the string are libpq's. connect_timeout_s > 0 bounds the
  // connection's set-up (a connect_timeout of the string itself wins). Throws pg::Error.
  static Connection Open(const std::string& conninfo, const std::string& password = {},
                         int connect_timeout_s = 0);

  bool Connected() const;
  PGconn* get() const { return conn_.get(); }

  // Runs one or more statements without parameters; throws pg::Error on failure.
  void Exec(const std::string& sql);
  // One statement with text parameters (nullopt: NULL); the rows it returns.
  Result Query(const std::string& sql, const std::vector<std::optional<std::string>>& params = {});
  // COPY ... FROM STDIN: sends the data and ends the copy; throws pg::Error with the server's
  // text when it refuses the data.
  void CopyIn(const std::string& copy_sql, std::span<const char> data);

  // COMMIT of the open transaction; throws pg::Error when the server rolled it back instead
  // (a statement of it had failed, or a deferred check refused it at commit).
  void Commit();

  void Close() { conn_.reset(); }

  // The socket of the connection (-1 when none), for cutting it from another thread.
  int Socket() const { return conn_ ? PQsocket(conn_.get()) : -1; }
  // The object that cancels this connection's running statement from another thread.
  std::shared_ptr<PGcancel> CancelHandle() const;

 private:
  explicit Connection(PGconn* c) : conn_(c) {}
  // Throws pg::Error for a result that is not a success.
  Result Check(PGresult* r, std::string_view what) const;

  std::unique_ptr<PGconn, ConnDeleter> conn_;
};

// A double-quoted identifier ("a""b" for a"b).
std::string QuoteIdentifier(std::string_view name);
// A single-quoted literal ('it''s'); only for DDL whose values cannot be parameters.
std::string QuoteLiteral(std::string_view text);

}  // namespace tracer::pg
