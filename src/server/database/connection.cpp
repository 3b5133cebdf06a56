// The PostgreSQL connection over libpq: opened on a helper thread, then driven in non-blocking
// mode from the runtime thread. One of the few files that include libpq.

#include "server/database/connection.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/url.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/wait.hpp"

namespace kestrove::server::database {

namespace {

// Seconds libpq waits for a server to accept a connection, unless the connection string says.
constexpr std::string_view kConnectTimeoutSeconds = "10";
// Shown in the server's activity views unless the connection string names the application.
constexpr std::string_view kApplicationName = "kestrove-server";

// libpq's messages end in a line feed and may continue with hints on further lines; the first
// line is the message. Connection strings can appear in them, so passwords are always redacted.
std::string library_message(const char* text) {
  // A null message counts as empty here, so it ends up as the generic text below instead of being
  // read through a null pointer.
  std::string_view s = text ? text : "";
  std::size_t nl = s.find('\n');
  if (nl != std::string_view::npos) s = s.substr(0, nl);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.remove_suffix(1);
  // Callers put this text after a phrase of their own, so an empty message still has to say
  // something.
  if (s.empty()) s = "unknown database client error";
  return url::redact_password(s);
}

// A statement the server refused: its primary message and SQLSTATE.
Error server_error(const PGresult* r) {
  // libpq returns null for a field the result does not carry, as with errors it raises itself and
  // with a null result; the whole message, cut to its first line, then stands in.
  const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  std::string message = primary ? url::redact_password(primary) : library_message(PQresultErrorMessage(r));
  // The five-character code stays in the text, so a missing table reads like "relation ... does
  // not exist (SQLSTATE 42P01)".
  if (state) return Error::format("{} (SQLSTATE {})", message, state);
  return Error(std::move(message));
}

struct ResultDeleter {
  void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using OwnedResult = std::unique_ptr<PGresult, ResultDeleter>;

// PQfinish is due even for a connection that failed to open, since libpq still allocated the
// object; the early returns of open_blocking rely on this.
struct ConnDeleter {
  void operator()(PGconn* c) const noexcept { PQfinish(c); }
};
using OwnedConn = std::unique_ptr<PGconn, ConnDeleter>;

// What the helper thread hands back: a ready connection or the reason there is none.
using Opened = tl::expected<OwnedConn, std::string>;

// Runs on the helper thread, where waiting is allowed: PQconnectdbParams and PQexec both block.
// The connection is owned from the moment it exists, so each failure return closes it.
Opened open_blocking(const ConnectOptions& options) {
  // Keywords before "dbname" are defaults: the connection string expanded from it overrides them.
  const char* keywords[] = {"connect_timeout", "fallback_application_name", "keepalives", "keepalives_idle",
                            "keepalives_interval", "keepalives_count", "dbname", nullptr};
  // These are named locals because the array below keeps only pointers into them, which must stay
  // valid until the connect call returns.
  const std::string timeout(kConnectTimeoutSeconds), app(kApplicationName), idle(std::to_string(kKeepaliveIdleSeconds)),
      interval(std::to_string(kKeepaliveIntervalSeconds)), count(std::to_string(kKeepaliveCount));
  // Values pair with the keywords by position, and both arrays end in a null; a keyword added to
  // one needs its value at the same place in the other.
  const char* values[] = {timeout.c_str(), app.c_str(), "1", idle.c_str(), interval.c_str(), count.c_str(),
                          options.url.c_str(), nullptr};
  // The final 1 makes libpq expand "dbname" as a whole connection string; with 0 the URL would be
  // taken as a plain database name.
  OwnedConn conn(PQconnectdbParams(keywords, values, 1));
  if (!conn) return tl::unexpected(std::string("out of memory while connecting to the database"));
  if (PQstatus(conn.get()) != CONNECTION_OK) return tl::unexpected(library_message(PQerrorMessage(conn.get())));
  // The server's notices ("relation already exists, skipping") are not errors; they stay quiet.
  PQsetNoticeProcessor(conn.get(), [](void*, const char*) {}, nullptr);
  // A statement that runs longer than this fails with an error instead of holding its caller.
  std::string set = fmt::format("SET statement_timeout = {}", options.statement_timeout.count());
  // PQexec waits for its answer, so this comes before the switch to non-blocking mode. PostgreSQL
  // reads a bare number as milliseconds and 0 as no limit.
  OwnedResult r(PQexec(conn.get(), set.c_str()));
  // A null result, as when memory runs out, has the status of a fatal error and so takes this path
  // too.
  if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
    return tl::unexpected(fmt::format("set statement_timeout: {}", server_error(r.get()).chain()));
  }
  // The last step of opening: from here on a send may leave bytes in libpq's buffer, which is why
  // each statement is followed by flush.
  if (PQsetnonblocking(conn.get(), 1) != 0) return tl::unexpected(library_message(PQerrorMessage(conn.get())));
  return conn;
}

// A wait that ends at the deadline, or never when there is none.
runtime::OptionalBranch<runtime::Sleep> deadline_branch(std::optional<runtime::TimePoint> deadline) {
  if (!deadline) return {};
  return runtime::OptionalBranch<runtime::Sleep>(runtime::sleep_until(*deadline));
}

// Text-form values end at their first NUL byte; such a parameter is refused rather than stored cut.
Status check_no_nul(std::span<const Param> params) {
  // The position is reported as SQL writes it, counted from 1: a NUL byte in the second parameter
  // names $2. An SQL NULL has no value to search and passes.
  for (std::size_t i = 0; i < params.size(); ++i) {
    const auto& v = params[i].value();
    if (v && v->find('\0') != std::string::npos) return failf("statement parameter ${} contains a NUL byte", i + 1);
  }
  return ok();
}

// A statement's parameters as libpq takes them: their types and their text values (null for a
// SQL NULL), pointing into the parameters.
struct ParamArrays {
  std::vector<Oid> types;
  std::vector<const char*> values;

  // The value pointers borrow from `params`, which must stay alive and unchanged until the send
  // call returns. Clearing keeps the vectors' capacity, so a pipeline can refill one object for
  // statement after statement.
  void fill(std::span<const Param> params) {
    types.clear();
    values.clear();
    types.reserve(params.size());
    values.reserve(params.size());
    for (const Param& p : params) {
      types.push_back(p.type());
      // A null pointer means SQL NULL to libpq, while an empty string gives a valid pointer to "",
      // so the two stay distinct.
      values.push_back(p.value() ? p.value()->c_str() : nullptr);
    }
  }
};

// Wording for the type mismatch error of Row::raw; a type without a name here is still reported,
// just less precisely.
std::string_view type_name(Oid type) {
  switch (type) {
    case oid::kBool: return "BOOLEAN";
    case oid::kBytea: return "BYTEA";
    case oid::kInt8: return "BIGINT";
    case oid::kInt2: return "SMALLINT";
    case oid::kInt4: return "INTEGER";
    case oid::kText: return "TEXT";
    case oid::kVarchar: return "VARCHAR";
    case oid::kTimestamptz: return "TIMESTAMPTZ";
    case oid::kUuid: return "UUID";
    default: return "another type";
  }
}

// The whole text must be one number that fits I: "12x" stops before the end and "40000" overflows
// a 16-bit integer, and both are refused.
template <class I>
Result<I> parse_integer(std::string_view text, std::string_view column) {
  I v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return failf("column {} holds an unreadable number", text::quote(column));
  }
  return v;
}

}  // namespace

// ---- parameters ------------------------------------------------------------------------------

Param Param::text(std::string_view v) { return Param(oid::kText, std::string(v)); }
// Numbers travel as decimal text with their type beside them, because the send calls ask for no
// binary formats.
Param Param::int2(std::int16_t v) { return Param(oid::kInt2, std::to_string(v)); }
Param Param::int4(std::int32_t v) { return Param(oid::kInt4, std::to_string(v)); }
Param Param::int8(std::int64_t v) { return Param(oid::kInt8, std::to_string(v)); }
Param Param::boolean(bool v) { return Param(oid::kBool, std::string(v ? "t" : "f")); }
Param Param::uuid(const Uuid& v) { return Param(oid::kUuid, v.to_string()); }
// Builds PostgreSQL's hex form, two lower-case digits a byte after "\x": the bytes 0A FF become
// \x0aff, which is 2 + 2 * 2 = 6 characters. No bytes give just "\x", an empty value and not NULL.
Param Param::bytea(std::span<const std::uint8_t> v) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s = "\\x";
  s.reserve(2 + v.size() * 2);
  for (std::uint8_t b : v) {
    s += kHex[b >> 4];
    s += kHex[b & 0xF];
  }
  return Param(oid::kBytea, std::move(s));
}

// Builds an array literal such as {1,2} piece by piece; finish closes it. The 2 added to the
// reserve leaves room for the braces.
ArrayParam::ArrayParam(Oid type, std::size_t reserve) : type_(type) {
  text_.reserve(reserve + 2);
  text_ += '{';
}

// Each add calls this before writing its element, so commas stand only between elements: the first
// call merely clears `empty_`.
void ArrayParam::separator() {
  if (!empty_) text_ += ',';
  empty_ = false;
}

void ArrayParam::add(const Uuid& v) {
  separator();
  // Hexadecimal digits and hyphens mean nothing special in an array literal, so no quotes are
  // needed.
  text_ += v.to_string();
}

// The quotes keep commas, braces, an empty string and the word NULL as plain text. Inside them
// only a quote and a backslash need escaping: a"b is written as "a\"b".
void ArrayParam::add(std::string_view v) {
  separator();
  text_ += '"';
  for (char c : v) {
    if (c == '"' || c == '\\') text_ += '\\';
    text_ += c;
  }
  text_ += '"';
}

void ArrayParam::add(std::int32_t v) {
  separator();
  // The longest value, -2147483648, takes 11 characters, so the conversion cannot run out of room.
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  text_.append(buf, end);
}

// Callable only on an rvalue because it moves the text out; the builder is spent afterwards. With
// nothing added the result is {}, an empty array.
Param ArrayParam::finish() && {
  text_ += '}';
  return Param(type_, std::move(text_));
}

// ---- results ---------------------------------------------------------------------------------

QueryResult::QueryResult(pg_result* r) : r_(r) {}
// The source is left with null, which size, affected_rows, raw and the destructor each check for,
// so a PGresult is cleared once.
QueryResult::QueryResult(QueryResult&& o) noexcept : r_(std::exchange(o.r_, nullptr)) {}
QueryResult& QueryResult::operator=(QueryResult&& o) noexcept {
  // Without this test a self-move would clear the result and then keep pointing at it.
  if (this != &o) {
    if (r_) PQclear(r_);
    r_ = std::exchange(o.r_, nullptr);
  }
  return *this;
}
QueryResult::~QueryResult() {
  if (r_) PQclear(r_);
}

std::size_t QueryResult::size() const { return r_ ? static_cast<std::size_t>(PQntuples(r_)) : 0; }

// libpq gives the count as text: "3" after an UPDATE of three rows, and an empty string for a
// command without a count, which leaves the value at 0.
std::uint64_t QueryResult::affected_rows() const {
  if (!r_) return 0;
  std::string_view n = PQcmdTuples(r_);
  std::uint64_t v = 0;
  std::from_chars(n.data(), n.data() + n.size(), v);
  return v;
}

// The one way the typed readers reach a value: it checks column, row, type and NULL in that order.
// The returned view points into the PGresult, so it is valid only while the QueryResult holds that
// result.
Result<std::string_view> Row::raw(std::string_view column, std::initializer_list<Oid> types,
                                  std::string_view expected) const {
  PGresult* r = result_->get();
  // PQfnumber needs a NUL-terminated name. It treats the name like an SQL identifier, folding it
  // to lower case unless it is in double quotes.
  std::string name(column);
  int col = r ? PQfnumber(r, name.c_str()) : -1;
  if (col < 0) return failf("no column {} in the result", text::quote(column));
  if (index_ < 0 || index_ >= PQntuples(r)) return failf("no row {} in the result", index_);
  Oid type = PQftype(r, col);
  // Checked before NULL, so a query that selects the wrong type shows itself even on rows where
  // the value is NULL. No widening takes place: an INTEGER column read with int8 is an error.
  if (std::find(types.begin(), types.end(), type) == types.end()) {
    return failf("column {} is {}, not {}", text::quote(column), type_name(type), expected);
  }
  // PQgetvalue returns an empty string for NULL, so without this test a missing TEXT would pass
  // for an empty one.
  if (PQgetisnull(r, index_, col)) return failf("column {} is NULL", text::quote(column));
  return std::string_view(PQgetvalue(r, index_, col), static_cast<std::size_t>(PQgetlength(r, index_, col)));
}

Result<std::string> Row::text(std::string_view column) const {
  // Copied into a string, so unlike raw's view it outlives the result.
  return std::string(KS_TRY(raw(column, {oid::kText, oid::kVarchar}, "TEXT")));
}

Result<std::int16_t> Row::int2(std::string_view column) const {
  return parse_integer<std::int16_t>(KS_TRY(raw(column, {oid::kInt2}, "SMALLINT")), column);
}

Result<std::int32_t> Row::int4(std::string_view column) const {
  return parse_integer<std::int32_t>(KS_TRY(raw(column, {oid::kInt4}, "INTEGER")), column);
}

Result<std::int64_t> Row::int8(std::string_view column) const {
  return parse_integer<std::int64_t>(KS_TRY(raw(column, {oid::kInt8}, "BIGINT")), column);
}

Result<bool> Row::boolean(std::string_view column) const {
  // The text form of a boolean is a single letter, matching what Param::boolean sends.
  std::string_view v = KS_TRY(raw(column, {oid::kBool}, "BOOLEAN"));
  if (v == "t") return true;
  if (v == "f") return false;
  return failf("column {} holds an unreadable boolean", text::quote(column));
}

Result<Uuid> Row::uuid(std::string_view column) const {
  std::string_view v = KS_TRY(raw(column, {oid::kUuid}, "UUID"));
  if (auto u = Uuid::parse(v)) return *u;
  return failf("column {} holds an unreadable UUID", text::quote(column));
}

// The reverse of Param::bytea. For \x0aff the size is 6, so 6 / 2 - 1 = 2 bytes are reserved and
// the loop reads pairs at 2 and 4. The even length checked first is what keeps v[i + 1] in range.
Result<std::vector<std::uint8_t>> Row::bytea(std::string_view column) const {
  std::string_view v = KS_TRY(raw(column, {oid::kBytea}, "BYTEA"));
  if (v.size() < 2 || v.substr(0, 2) != "\\x" || v.size() % 2 != 0) {
    return failf("column {} holds unreadable bytes", text::quote(column));
  }
  std::vector<std::uint8_t> out;
  out.reserve(v.size() / 2 - 1);
  for (std::size_t i = 2; i < v.size(); i += 2) {
    int hi = text::hex_digit_value(v[i]);
    int lo = text::hex_digit_value(v[i + 1]);
    if (hi < 0 || lo < 0) return failf("column {} holds unreadable bytes", text::quote(column));
    // The first digit is the high half: "f" and "0" give 15 << 4 | 0 = 240.
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

// ---- the connection --------------------------------------------------------------------------

runtime::Task<Result<std::unique_ptr<Connection>>> Connection::open(const ConnectOptions& options) {
  runtime::Runtime& rt = co_await runtime::current_runtime();
  // Everything needed of the options is taken before the first wait (the caller's may be gone by
  // then).
  std::optional<std::chrono::milliseconds> response_timeout;
  // A client-side limit exists only when a grace is given and the server has a limit of its own.
  // With 30000 ms and a grace of 5000 ms it is 35000 ms, so the server's own timeout error
  // normally arrives first and the connection stays usable.
  if (options.response_grace && options.statement_timeout.count() > 0) {
    response_timeout = options.statement_timeout + *options.response_grace;
  }
  auto [tx, rx] = runtime::oneshot_channel<Opened>();
  try {
    // The thread owns copies of everything it uses; if the waiting task is gone when it finishes,
    // the connection it made is closed there.
    std::thread([options, tx = std::move(tx)]() mutable {
      Opened opened = open_blocking(options);
      (void)tx.send(std::move(opened));
    }).detach();
  } catch (const std::system_error& e) {
    co_return failf("start a database connection thread: {}", e.code().message());
  }
  // Suspends only this task while the thread blocks in libpq. An empty answer means the sending
  // end went away without sending.
  std::optional<Opened> got = co_await rx.recv();
  if (!got) co_return fail("database connection thread ended without an answer");
  if (!*got) co_return fail(std::move(got->error()));
  // Ownership passes from the smart pointer to the Connection, whose destructor closes it.
  co_return std::unique_ptr<Connection>(new Connection((*got)->release(), rt, response_timeout));
}

Connection::Connection(pg_conn* conn, runtime::Runtime& rt, std::optional<std::chrono::milliseconds> response_timeout)
    : conn_(conn), fd_(std::make_unique<runtime::FdReadiness>(rt, PQsocket(conn))),
      response_timeout_(response_timeout), opened_at_(runtime::Clock::now()) {}

Connection::~Connection() {
  // The readiness watch lets go of the socket before libpq closes it.
  fd_.reset();
  PQfinish(conn_);
}

// The flag is needed beside libpq's status: after a timeout libpq may still report a good
// connection. Nothing here resets it.
bool Connection::is_broken() const { return broken_ || PQstatus(conn_) != CONNECTION_OK; }

TransactionState Connection::transaction_state() const {
  switch (PQtransactionStatus(conn_)) {
    case PQTRANS_IDLE: return TransactionState::Idle;
    case PQTRANS_ACTIVE: return TransactionState::Active;
    case PQTRANS_INTRANS: return TransactionState::InTransaction;
    case PQTRANS_INERROR: return TransactionState::Failed;
    // Includes libpq's own unknown state, which it reports for a bad connection.
    default: return TransactionState::Unknown;
  }
}

int Connection::backend_pid() const { return PQbackendPID(conn_); }
int Connection::socket_fd() const { return PQsocket(conn_); }

// A fixed point in time, taken once per statement or batch and shared by the flush and all reads
// after it, so slow partial progress does not extend the wait.
std::optional<runtime::TimePoint> Connection::deadline() const {
  if (!response_timeout_) return std::nullopt;
  return runtime::Clock::now() + *response_timeout_;
}

// Reads libpq's latest message, so it has to be called right after the failing call, before
// another libpq call replaces the text.
Error Connection::connection_error(std::string_view what) {
  broken_ = true;
  return Error::format("{}: {}", what, library_message(PQerrorMessage(conn_)));
}

// The connection is given up because the answer may still arrive later, and the next statement
// would then read it as its own.
Error Connection::timeout_error() {
  broken_ = true;
  return Error::format("database server did not answer within {} ms", response_timeout_ ? response_timeout_->count() : 0);
}

// True when the socket became ready, false when the deadline came first; marking the connection
// broken is left to the caller.
runtime::Task<bool> Connection::wait_ready(bool write, std::optional<runtime::TimePoint> deadline) {
  auto which = co_await runtime::select(write ? fd_->writable() : fd_->readable(), deadline_branch(deadline));
  co_return which.index() == 0;
}

runtime::Task<Status> Connection::flush(std::optional<runtime::TimePoint> deadline) {
  for (;;) {
    // Zero means everything is sent, a negative value is a failure and 1 means bytes are left
    // over.
    int r = PQflush(conn_);
    if (r == 0) co_return ok();
    if (r < 0) co_return fail(connection_error("send to the database"));
    // The send buffer is full: wait for room, and meanwhile take in what the server sends, so
    // that neither side waits for the other.
    auto w = co_await runtime::select(fd_->writable(), fd_->readable(), deadline_branch(deadline));
    // The index follows the order of the branches: 0 is room to write, which just loops back to
    // PQflush, 1 is input and 2 is the deadline.
    if (w.index() == 2) co_return fail(timeout_error());
    // The input only moves into libpq's buffer here; next_result picks it up later.
    if (w.index() == 1 && !PQconsumeInput(conn_)) co_return fail(connection_error("receive from the database"));
  }
}

// Hands over a raw result that the caller must clear. Null is not an error: it marks the end of
// one statement's results.
runtime::Task<Result<pg_result*>> Connection::next_result(std::optional<runtime::TimePoint> deadline) {
  // PQgetResult would block the runtime thread while libpq is busy, so input is awaited and
  // consumed until a complete result is there.
  while (PQisBusy(conn_)) {
    bool ready = co_await wait_ready(false, deadline);
    if (!ready) co_return fail(timeout_error());
    if (!PQconsumeInput(conn_)) co_return fail(connection_error("receive from the database"));
  }
  pg_result* r = PQgetResult(conn_);
  co_return r;
}

// Failures come in two kinds: a refused statement leaves the connection usable, while a failed
// send, a failed receive or a timeout marks it broken. The caller sees both as an error and can
// tell them apart with is_broken.
runtime::Task<Result<QueryResult>> Connection::query(std::string_view sql, std::vector<Param> params) {
  if (broken_) co_return fail("database connection is no longer usable");
  // Checked before anything is sent, so a bad parameter costs only this call and not the
  // connection.
  KS_CO_CHECK(check_no_nul(params));
  ParamArrays arrays;
  arrays.fill(params);
  std::string text(sql);
  // The null lengths and formats mean text parameters, and the final 0 asks for text results,
  // which the parsing in Row depends on.
  if (!PQsendQueryParams(conn_, text.c_str(), static_cast<int>(params.size()), arrays.types.data(),
                         arrays.values.data(), nullptr, nullptr, 0)) {
    co_return fail(connection_error("send statement to the database"));
  }
  auto until = deadline();
  KS_CO_CHECK(co_await flush(until));
  KS_CO_AWAIT_LET(result, statement_result(until));
  // A server that ends the session can send an error result first and then close; the lost
  // connection then takes precedence over that result and marks this object broken.
  if (PQstatus(conn_) != CONNECTION_OK) co_return fail(connection_error("database connection lost"));
  co_return result;
}

// Two layers: the outer error means the connection failed, the inner one that the server refused
// the statement. pipeline needs them apart, since a refusal fills one slot while a lost connection
// ends the batch.
runtime::Task<Result<Result<QueryResult>>> Connection::statement_result(std::optional<runtime::TimePoint> until) {
  OwnedResult last;
  std::optional<Error> refused;
  // Reads on to the null even after an error, because libpq accepts no new statement while results
  // are unread. For a script of three statements this loop sees up to three results and keeps the
  // last.
  for (;;) {
    KS_CO_AWAIT_LET(r, next_result(until));
    if (!r) break;
    OwnedResult owned(r);
    ExecStatusType st = PQresultStatus(r);
    if (st == PGRES_PIPELINE_ABORTED) {
      // The server did not run this statement, so there is no message of its own to report.
      if (!refused) refused = Error("statement skipped after an earlier failure in the same batch");
    } else if (st == PGRES_FATAL_ERROR || st == PGRES_NONFATAL_ERROR || st == PGRES_BAD_RESPONSE) {
      // The first error stands. Its text is copied out before `owned` clears the result at the end
      // of this pass.
      if (!refused) refused = server_error(r);
    } else {
      // Replacing `last` clears the result held before it.
      last = std::move(owned);
    }
  }
  if (refused) co_return Result<QueryResult>(tl::unexpected(std::move(*refused)));
  co_return Result<QueryResult>(QueryResult(last.release()));
}

// Uses the simple protocol, which takes several statements separated by semicolons but no
// parameters. The server stops at the first failure, and without transaction commands in the text
// the whole script is one transaction.
runtime::Task<Status> Connection::execute_script(std::string_view sql) {
  if (broken_) co_return fail("database connection is no longer usable");
  // libpq reads the text up to its first NUL byte, so the rest of the script would be dropped
  // silently.
  if (sql.find('\0') != std::string_view::npos) co_return fail("statement text contains a NUL byte");
  std::string text(sql);
  if (!PQsendQuery(conn_, text.c_str())) co_return fail(connection_error("send statement to the database"));
  auto until = deadline();
  KS_CO_CHECK(co_await flush(until));
  KS_CO_AWAIT_LET(result, statement_result(until));
  if (PQstatus(conn_) != CONNECTION_OK) co_return fail(connection_error("database connection lost"));
  if (!result) co_return fail(std::move(result.error()));
  co_return ok();
}

// Answers one entry per statement, in the order given. If the second of three is refused, entry 0
// holds a result, entry 1 the server's error and entry 2 the "skipped" error; the outer error is
// left for a bad parameter or a failed connection.
runtime::Task<Result<std::vector<Result<QueryResult>>>> Connection::pipeline(std::vector<Statement> statements) {
  if (broken_) co_return fail("database connection is no longer usable");
  // All parameters are checked before the first statement goes out, so a bad one in the last
  // statement leaves nothing half sent.
  for (const Statement& st : statements) KS_CO_CHECK(check_no_nul(st.params));
  if (!PQenterPipelineMode(conn_)) co_return fail(connection_error("start a database pipeline"));
  // The work sits in its own coroutine so that each of its early returns still comes back here to
  // leave pipeline mode. `statements` lives in this frame until then.
  auto results = co_await run_pipeline(statements);
  // A connection that cannot leave pipeline mode (results left unread) is not reused.
  if (!PQexitPipelineMode(conn_)) broken_ = true;
  co_return results;
}

runtime::Task<Result<std::vector<Result<QueryResult>>>> Connection::run_pipeline(const std::vector<Statement>& statements) {
  std::vector<std::string> texts;
  texts.reserve(statements.size());
  ParamArrays arrays;
  for (const Statement& st : statements) {
    // Refilling the same arrays is fine because PQsendQueryParams has copied the previous
    // statement's values into its own buffer by the time it returns.
    arrays.fill(st.params);
    texts.emplace_back(st.sql);
    if (!PQsendQueryParams(conn_, texts.back().c_str(), static_cast<int>(st.params.size()), arrays.types.data(),
                           arrays.values.data(), nullptr, nullptr, 0)) {
      co_return fail(connection_error("send statement to the database"));
    }
  }
  // The synchronisation point makes the server send its answers and ends the skipping that follows
  // an error. Outside an explicit transaction, the statements before it also succeed or fail as
  // one.
  if (!PQpipelineSync(conn_)) co_return fail(connection_error("send statement to the database"));
  // One deadline covers the whole batch, not each statement.
  auto until = deadline();
  KS_CO_CHECK(co_await flush(until));
  std::vector<Result<QueryResult>> results;
  results.reserve(statements.size());
  // In pipeline mode libpq puts a null after each statement's results, and that null ends
  // statement_result. Three statements give three such groups, so exactly one call per statement
  // keeps the entries aligned.
  for (std::size_t i = 0; i < statements.size(); ++i) {
    KS_CO_AWAIT_LET(result, statement_result(until));
    results.push_back(std::move(result));
  }
  // The synchronisation point closes the batch.
  KS_CO_AWAIT_LET(sync, next_result(until));
  OwnedResult sync_owned(sync);
  // Null or another status means results and statements no longer match up, so the connection is
  // marked broken and the collected entries are dropped.
  if (!sync || PQresultStatus(sync) != PGRES_PIPELINE_SYNC) {
    co_return fail(connection_error("database pipeline ended out of step"));
  }
  if (PQstatus(conn_) != CONNECTION_OK) co_return fail(connection_error("database connection lost"));
  co_return results;
}

}  // namespace kestrove::server::database
