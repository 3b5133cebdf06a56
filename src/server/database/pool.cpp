/*
 * Lends database connections under a fixed number of tokens kept in a channel. acquire() takes a
 * token, then tests an idle connection or opens a new one, and the handle it returns gives both
 * back through release() and give_back(). A background task closes idle connections that have aged
 * out, without owning the pool. Transaction sits on one such handle and marks it for closing
 * unless commit() or rollback() was called.
 */
#include "server/database/pool.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/runtime/wait.hpp"

namespace kestrove::server::database {

namespace {
// How often the reaper looks for idle connections to close, at most (a shorter idle time checks
// more often).
constexpr runtime::Duration kReaperPeriod = 30s;
}  // namespace

// ---- PooledConnection --------------------------------------------------------------------------

PooledConnection::PooledConnection(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<Connection> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

PooledConnection::PooledConnection(PooledConnection&& o) noexcept
    : pool_(std::move(o.pool_)), conn_(std::move(o.conn_)), discard_(o.discard_) {}

PooledConnection& PooledConnection::operator=(PooledConnection&& o) noexcept {
  if (this != &o) {
    // The connection held so far goes back first; overwriting it would lose its token for good.
    release();
    pool_ = std::move(o.pool_);
    conn_ = std::move(o.conn_);
    discard_ = o.discard_;
  }
  return *this;
}

PooledConnection::~PooledConnection() { release(); }

void PooledConnection::release() noexcept {
  if (!pool_) return;
  // Moving the pointer out makes a second call do nothing, and the local copy keeps the pool alive
  // through give_back() even when this was its last owner.
  auto pool = std::move(pool_);
  pool->give_back(std::move(conn_), discard_);
}

// ---- ConnectionPool ----------------------------------------------------------------------------

ConnectionPool::ConnectionPool(std::string url, PoolSettings settings)
    : url_(std::move(url)), settings_(settings) {
  if (settings_.max_connections == 0) settings_.max_connections = 1;
  auto [tx, rx] = runtime::unbounded_channel<std::monostate>();
  permits_tx_ = std::move(tx);
  permits_rx_ = std::move(rx);
  for (std::size_t i = 0; i < settings_.max_connections; ++i) (void)permits_tx_.send(std::monostate{});
  permits_free_ = settings_.max_connections;
}

ConnectionPool::~ConnectionPool() = default;

runtime::Task<Result<std::shared_ptr<ConnectionPool>>> ConnectionPool::open(std::string url, PoolSettings settings) {
  runtime::Runtime& rt = co_await runtime::current_runtime();
  std::shared_ptr<ConnectionPool> pool(new ConnectionPool(std::move(url), settings));
  {
    // A failure to connect fails open() itself. On success the handle dies with this block, which
    // puts the connection into idle_.
    auto first = co_await pool->acquire();
    if (!first) co_return fail(std::move(first.error()));
  }
  // The defaults give min(30s, 10min, 30min) = 30s; an idle time of 5s gives 5s. The 1ms floor
  // keeps a zero timeout from making the loop spin.
  runtime::Duration period = std::min({kReaperPeriod, pool->settings_.idle_timeout, pool->settings_.max_lifetime});
  rt.spawn(reap(pool, std::max<runtime::Duration>(period, 1ms)));
  co_return pool;
}

runtime::Task<void> ConnectionPool::reap(std::weak_ptr<ConnectionPool> weak, runtime::Duration period) {
  for (;;) {
    co_await runtime::sleep_for(period);
    // The strong reference lasts for one pass, so the sleeping task does not keep the pool alive
    // and ends at its first wake after the pool is gone.
    auto pool = weak.lock();
    if (!pool) co_return;
    pool->close_expired();
  }
}

bool ConnectionPool::expired(const Connection& c, runtime::TimePoint idle_since, runtime::TimePoint now) const {
  return now - c.opened_at() >= settings_.max_lifetime || now - idle_since >= settings_.idle_timeout;
}

void ConnectionPool::close_expired() {
  auto now = runtime::Clock::now();
  std::erase_if(idle_, [&](const Idle& i) { return expired(*i.conn, i.since, now); });
}

void ConnectionPool::return_permit() noexcept {
  ++permits_free_;
  (void)permits_tx_.send(std::monostate{});
}

void ConnectionPool::give_back(std::unique_ptr<Connection> conn, bool discard) noexcept {
  auto now = runtime::Clock::now();
  bool reusable = conn && !discard && !conn->is_broken() && conn->transaction_state() == TransactionState::Idle &&
                  now - conn->opened_at() < settings_.max_lifetime;
  // The connection is stored or closed before the token is sent, so a caller woken by the token
  // finds it in idle_ or can open a replacement within the limit.
  if (reusable) idle_.push_back(Idle{std::move(conn), now});
  else conn.reset();
  return_permit();
}

runtime::Task<Result<PooledConnection>> ConnectionPool::acquire() {
  auto self = shared_from_this();
  auto deadline = runtime::Clock::now() + settings_.acquire_timeout;
  auto got = co_await runtime::select(permits_rx_.recv(), runtime::sleep_until(deadline));
  if (got.index() == 1) co_return fail("timed out waiting for a free database connection");
  --permits_free_;
  // Until a connection is handed out, the token goes back however this ends.
  struct Permit {
    ConnectionPool* pool;
    bool held = true;
    ~Permit() {
      if (held) pool->return_permit();
    }
  } permit{this};
  for (;;) {
    if (idle_.empty()) {
      ConnectOptions options{.url = url_,
                             .statement_timeout = settings_.statement_timeout,
                             .response_grace = settings_.response_grace};
      auto opened = co_await Connection::open(options);
      if (!opened) co_return fail(std::move(opened.error()));
      // From here the handle's release() returns the token; leaving held set would return it twice
      // and raise the limit by one.
      permit.held = false;
      co_return PooledConnection(self, std::move(*opened));
    }
    // Taken out of idle_ before the await below, so neither another caller nor close_expired() can
    // touch it during the test.
    Idle idle = std::move(idle_.back());
    idle_.pop_back();
    if (expired(*idle.conn, idle.since, runtime::Clock::now())) continue;
    auto tested = co_await idle.conn->query("");
    if (!tested) continue;  // ended by the server or the network: replace it
    permit.held = false;
    co_return PooledConnection(self, std::move(idle.conn));
  }
}

// ---- Transaction ------------------------------------------------------------------------------

runtime::Task<Result<Transaction>> Transaction::begin(ConnectionPool& pool) {
  KS_CO_AWAIT_LET(conn, pool.acquire());
  KS_CO_CHECK(co_await conn->query("BEGIN"));
  co_return Transaction(std::move(conn));
}

Transaction::~Transaction() {
  if (!finished_) conn_.discard();
}

runtime::Task<Status> Transaction::lengthen_statement_limit(std::chrono::milliseconds limit) {
  // SET LOCAL lasts until the transaction ends, whichever way it ends.
  KS_CO_CHECK(co_await conn_->query(fmt::format("SET LOCAL statement_timeout = {}", limit.count())));
  // Only the first call saves the value, so a second one does not record an already lengthened
  // deadline as the original. A limit of 10min makes the wait 10min 5s, leaving the server's own
  // timeout to answer first.
  if (!saved_response_timeout_) saved_response_timeout_ = conn_->response_timeout();
  // A connection that waits for every answer for ever goes on doing so.
  if (*saved_response_timeout_) conn_->set_response_timeout(limit + kResponseGrace);
  co_return ok();
}

// SET LOCAL undoes itself on the server, but this deadline lives in the connection object and
// would otherwise pass to the next borrower.
void Transaction::restore_response_timeout() {
  if (!saved_response_timeout_) return;
  conn_->set_response_timeout(*saved_response_timeout_);
  saved_response_timeout_.reset();
}

runtime::Task<Status> Transaction::commit() {
  finished_ = true;
  // COMMIT still runs under the lengthened deadline, which is restored only after the answer.
  auto r = co_await conn_->query("COMMIT");
  restore_response_timeout();
  if (!r) {
    conn_.discard();
    co_return fail(std::move(r.error()));
  }
  co_return ok();
}

runtime::Task<void> Transaction::rollback() {
  finished_ = true;
  auto r = co_await conn_->query("ROLLBACK");
  restore_response_timeout();
  if (!r) conn_.discard();
}

}  // namespace kestrove::server::database
