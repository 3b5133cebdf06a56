#pragma once
// One PostgreSQL connection, driven from the server's runtime thread without ever blocking it.
//
//   auto conn = co_await Connection::open(options);            // the handshake runs on a helper thread
//   auto rows = co_await (*conn)->query("SELECT tile_x FROM npc_instances WHERE zone_id = $1",
//                                       {Param::text(zone_id)});
//   for (std::size_t i = 0; i < rows->size(); ++i) KS_TRY(rows->row(i).int4("tile_x"));
//
// Opening a connection is the one step the client library cannot do without blocking (name
// lookup, the password exchange's key stretching, TLS), so it runs on a short-lived thread of its
// own and the finished connection is handed to the runtime. From then on every statement is sent
// and answered in the library's non-blocking mode, the runtime waiting for the socket's
// readiness. Statements never carry values in their text: every value is a bound parameter.
//
// A connection belongs to the runtime it was opened on and must be released before it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.hpp"
#include "core/uuid.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/task.hpp"

// The client library's own handle types (libpq names them PGconn and PGresult); only the
// database .cpp files include its header.
struct pg_conn;
struct pg_result;

namespace kestrove::server::database {

// The cause under a lookup that expected exactly one row and found another number.
inline constexpr std::string_view kNoRow = "query returned an unexpected number of rows";

// The error with one more context phrase: the step of a transaction or query that failed.
inline Error in_context(Error e, std::string_view phrase) { return std::move(e).context(std::string(phrase)); }

using Oid = std::uint32_t;

// Type identifiers of the server's built-in types, as the wire protocol names them.
namespace oid {
inline constexpr Oid kBool = 16;
inline constexpr Oid kBytea = 17;
inline constexpr Oid kInt8 = 20;
inline constexpr Oid kInt2 = 21;
inline constexpr Oid kInt4 = 23;
inline constexpr Oid kText = 25;
inline constexpr Oid kVarchar = 1043;
inline constexpr Oid kTimestamptz = 1184;
inline constexpr Oid kUuid = 2950;
inline constexpr Oid kInt4Array = 1007;
inline constexpr Oid kTextArray = 1009;
inline constexpr Oid kUuidArray = 2951;
}  // namespace oid

// A bound statement parameter: its type and its value in the server's text form (none is NULL).
class Param {
 public:
  static Param text(std::string_view v);
  static Param int2(std::int16_t v);
  static Param int4(std::int32_t v);
  static Param int8(std::int64_t v);
  static Param boolean(bool v);
  static Param uuid(const Uuid& v);
  static Param bytea(std::span<const std::uint8_t> v);
  static Param null(Oid type) { return Param(type, std::nullopt); }

  Oid type() const noexcept { return type_; }
  const std::optional<std::string>& value() const noexcept { return value_; }

 private:
  friend class ArrayParam;
  Param(Oid type, std::optional<std::string> value) : type_(type), value_(std::move(value)) {}
  Oid type_;
  std::optional<std::string> value_;
};

// Builds a one-dimensional array parameter (uuid[], text[] or int4[]) element by element.
class ArrayParam {
 public:
  static ArrayParam uuids(std::size_t expected = 0) { return ArrayParam(oid::kUuidArray, expected * 37); }
  static ArrayParam texts(std::size_t expected = 0) { return ArrayParam(oid::kTextArray, expected * 16); }
  static ArrayParam int4s(std::size_t expected = 0) { return ArrayParam(oid::kInt4Array, expected * 8); }

  void add(const Uuid& v);
  // Every element is quoted, so no text can end the element or the array early.
  void add(std::string_view v);
  void add(std::int32_t v);
  Param finish() &&;

 private:
  ArrayParam(Oid type, std::size_t reserve);
  void separator();
  Oid type_;
  std::string text_;
  bool empty_ = true;
};

// A finished statement's result: its rows (read by column name) and the rows it changed.
class QueryResult;

class Row {
 public:
  Row(const QueryResult* result, int index) : result_(result), index_(index) {}
  // Each read fails for a column the result lacks, a NULL, or a column of another type.
  Result<std::string> text(std::string_view column) const;
  Result<std::int16_t> int2(std::string_view column) const;
  Result<std::int32_t> int4(std::string_view column) const;
  Result<std::int64_t> int8(std::string_view column) const;
  Result<bool> boolean(std::string_view column) const;
  Result<Uuid> uuid(std::string_view column) const;
  Result<std::vector<std::uint8_t>> bytea(std::string_view column) const;

 private:
  // The column's text, after the name, NULL and type checks.
  Result<std::string_view> raw(std::string_view column, std::initializer_list<Oid> types, std::string_view expected) const;
  const QueryResult* result_;
  int index_;
};

class QueryResult {
 public:
  QueryResult() = default;
  explicit QueryResult(pg_result* r);
  QueryResult(QueryResult&&) noexcept;
  QueryResult& operator=(QueryResult&&) noexcept;
  ~QueryResult();

  std::size_t size() const;
  Row row(std::size_t i) const { return Row(this, static_cast<int>(i)); }
  // Rows inserted, updated or deleted; 0 for other statements.
  std::uint64_t affected_rows() const;
  pg_result* get() const noexcept { return r_; }

 private:
  pg_result* r_ = nullptr;
};

// Every row of a result read by `read` (a Row to a Result), in row order; the first row that
// fails to read is the result.
template <class Read>
auto read_each_row(const QueryResult& rows, Read read) -> Result<std::vector<typename std::invoke_result_t<Read, Row>::value_type>> {
  std::vector<typename std::invoke_result_t<Read, Row>::value_type> out;
  out.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) out.push_back(KS_TRY(read(rows.row(i))));
  return out;
}

// The parameter list of one statement: params(Param::text(id), Param::int4(x)).
template <class... P>
std::vector<Param> params(P&&... p) {
  std::vector<Param> out;
  out.reserve(sizeof...(P));
  (out.push_back(std::forward<P>(p)), ...);
  return out;
}

// One statement of a pipeline.
struct Statement {
  std::string_view sql;
  std::vector<Param> params;
};

// TCP keepalives on every connection, unless the connection string says otherwise: the client
// library has no timeout of its own for a network that goes silent while a connection waits in
// the pool, and the system's first probe would come after two hours. A link that stops answering
// is noticed after the idle time plus count probes at the interval, about a minute.
inline constexpr int kKeepaliveIdleSeconds = 30;
inline constexpr int kKeepaliveIntervalSeconds = 10;
inline constexpr int kKeepaliveCount = 3;

// How a connection is opened.
struct ConnectOptions {
  std::string url;  // a connection URI or key=value string; carries the password
  // Set on the connection right after it opens; 0 disables the limit.
  std::chrono::milliseconds statement_timeout{0};
  // How long to wait for an answer beyond the statement limit before the connection is taken for
  // dead (a server that stopped answering, a broken network); none waits for ever.
  std::optional<std::chrono::milliseconds> response_grace{};
};

enum class TransactionState : std::uint8_t { Idle, Active, InTransaction, Failed, Unknown };

class Connection {
 public:
  // Connects on a helper thread. Errors are the client library's text, with every password of
  // the connection string replaced by "[REDACTED]".
  static runtime::Task<Result<std::unique_ptr<Connection>>> open(const ConnectOptions& options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one statement with bound parameters and returns its result. A statement the server
  // refuses gives its message and SQLSTATE; a lost connection marks this one broken.
  runtime::Task<Result<QueryResult>> query(std::string_view sql, std::vector<Param> params = {});
  // Runs a text of several statements without parameters (a schema change); the first failure
  // is the result.
  runtime::Task<Status> execute_script(std::string_view sql);
  // Sends every statement in one go and collects their results in order: one round trip for the
  // lot. The outer error is a failure of the connection; an inner one a refused statement (the
  // statements after a refused one inside the same transaction are skipped and say so).
  runtime::Task<Result<std::vector<Result<QueryResult>>>> pipeline(std::vector<Statement> statements);

  // The connection failed or stopped answering; it must not be reused.
  bool is_broken() const;
  TransactionState transaction_state() const;
  // The server process serving this connection (for tests that end it from outside).
  int backend_pid() const;
  // The connection's socket, owned by the client library (for checks of its options).
  int socket_fd() const;
  runtime::TimePoint opened_at() const noexcept { return opened_at_; }
  // Overrides the answer deadline (none: wait for ever), for statements that may run long.
  void set_response_timeout(std::optional<std::chrono::milliseconds> t) { response_timeout_ = t; }
  std::optional<std::chrono::milliseconds> response_timeout() const { return response_timeout_; }

 private:
  Connection(pg_conn* conn, runtime::Runtime& rt, std::optional<std::chrono::milliseconds> response_timeout);
  runtime::Task<Result<std::vector<Result<QueryResult>>>> run_pipeline(const std::vector<Statement>& statements);
  runtime::Task<Status> flush(std::optional<runtime::TimePoint> deadline);
  // The next result of the statement in hand, or nullptr when it has none left.
  runtime::Task<Result<pg_result*>> next_result(std::optional<runtime::TimePoint> deadline);
  // Every result of the statement in hand (or of the script), read to the end: outside, a
  // failure of the connection; inside, the last result that succeeded or the first refusal.
  runtime::Task<Result<Result<QueryResult>>> statement_result(std::optional<runtime::TimePoint> deadline);
  // Waits for readiness; false when the deadline passed.
  runtime::Task<bool> wait_ready(bool write, std::optional<runtime::TimePoint> deadline);
  std::optional<runtime::TimePoint> deadline() const;
  Error connection_error(std::string_view what);
  Error timeout_error();

  pg_conn* conn_;
  std::unique_ptr<runtime::FdReadiness> fd_;
  std::optional<std::chrono::milliseconds> response_timeout_;
  runtime::TimePoint opened_at_;
  bool broken_ = false;
};

}  // namespace kestrove::server::database
