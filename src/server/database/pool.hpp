#pragma once
// The server's pool of PostgreSQL connections, shared by every task of the runtime it was opened
// on (copies of the handle share one pool; release every copy before the runtime).
//
//   auto pool = co_await ConnectionPool::open(url);                 // opens a first connection
//   auto conn = co_await (*pool)->acquire();                        // waits for a free one
//   co_await (*conn)->query("SELECT 1");                            // back to the pool at scope end
//
//   auto tx = co_await Transaction::begin(**pool);                  // BEGIN on a pooled connection
//   co_await tx->query(...);  co_await tx->commit();                // or rollback()
//
// Rules: at most `max_connections` open at once and none kept open for their own sake; an idle
// connection is tested with an empty statement before it is handed out and replaced when that
// fails (the server ended it, the network dropped it); one idle for `idle_timeout` is closed, and
// every connection is closed once `max_lifetime` has passed. A caller that finds no free
// connection waits up to `acquire_timeout`. Every connection carries the statement limit
// `statement_timeout`, so a hung statement fails instead of holding its caller for ever.
//
// A connection comes back to the pool only when it is idle outside any transaction; one that was
// let go inside a transaction (a failed caller that did not roll back, a task destroyed while it
// waited) is closed instead, which makes the server roll that transaction back at once.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/task.hpp"
#include "server/database/connection.hpp"

namespace kestrove::server::database {

using namespace std::chrono_literals;

// Longest a single statement may run on a pooled connection: the position writer retries within
// about a second, so a statement stuck behind a lock for longer than this is better failed.
inline constexpr std::chrono::milliseconds kStatementTimeout = 5s;
// How long past the statement limit an answer may take before the connection is taken for dead.
inline constexpr std::chrono::milliseconds kResponseGrace = 5s;
// Longest a statement over every row of a table may run: seeding a new content stat for every
// character at start, shifting every stored tile of a resized zone. On half a million characters
// they take seconds, far past the limit of a player's request; a hung one still ends.
inline constexpr std::chrono::milliseconds kTableWideStatementTimeout = 10min;

struct PoolSettings {
  std::size_t max_connections = 8;
  runtime::Duration acquire_timeout = 30s;
  runtime::Duration idle_timeout = 10min;
  runtime::Duration max_lifetime = 30min;
  std::chrono::milliseconds statement_timeout = kStatementTimeout;
  std::optional<std::chrono::milliseconds> response_grace = kResponseGrace;
};

class ConnectionPool;

// A connection taken from the pool; it goes back (or is closed) when this is destroyed.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&& o) noexcept;
  PooledConnection& operator=(PooledConnection&& o) noexcept;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;
  ~PooledConnection();

  Connection* operator->() const noexcept { return conn_.get(); }
  Connection& operator*() const noexcept { return *conn_; }
  // Closes the connection when it is let go instead of returning it.
  void discard() noexcept { discard_ = true; }

 private:
  friend class ConnectionPool;
  PooledConnection(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<Connection> conn);
  void release() noexcept;
  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<Connection> conn_;
  bool discard_ = false;
};

class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  // Creates the pool and opens its first connection, which then waits in the pool.
  static runtime::Task<Result<std::shared_ptr<ConnectionPool>>> open(std::string url, PoolSettings settings = {});
  ~ConnectionPool();

  // A tested connection: an idle one, or a new one while fewer than `max_connections` are open;
  // otherwise waits for one to come back, up to `acquire_timeout`.
  runtime::Task<Result<PooledConnection>> acquire();

  // Connections open now (handed out, idle or being opened) and idle ones.
  std::size_t open_connections() const noexcept {
    return settings_.max_connections - permits_free_ + idle_.size();
  }
  std::size_t idle_connections() const noexcept { return idle_.size(); }
  const PoolSettings& settings() const noexcept { return settings_; }

  // Closes idle connections past their idle time or lifetime; the pool's own reaper task calls
  // this periodically.
  void close_expired();

 private:
  struct Idle {
    std::unique_ptr<Connection> conn;
    runtime::TimePoint since;
  };
  friend class PooledConnection;
  ConnectionPool(std::string url, PoolSettings settings);
  void give_back(std::unique_ptr<Connection> conn, bool discard) noexcept;
  void return_permit() noexcept;
  bool expired(const Connection& c, runtime::TimePoint idle_since, runtime::TimePoint now) const;
  static runtime::Task<void> reap(std::weak_ptr<ConnectionPool> pool, runtime::Duration period);

  std::string url_;
  PoolSettings settings_;
  std::vector<Idle> idle_;  // most recently returned last
  // One token per connection a caller may still hold: a caller takes one before it takes an idle
  // connection or opens a new one (new ones only when none is idle), and a connection that comes
  // back brings its token with it. So handed-out, opening and idle connections together never
  // exceed `max_connections`, and an idle connection never keeps a waiting caller out.
  runtime::UnboundedSender<std::monostate> permits_tx_;
  runtime::Receiver<std::monostate> permits_rx_;
  std::size_t permits_free_ = 0;
};

// A transaction on one pooled connection. Dropped without commit() or rollback(), its connection
// is closed and the server rolls the transaction back.
class Transaction {
 public:
  // Takes a connection and starts the transaction.
  static runtime::Task<Result<Transaction>> begin(ConnectionPool& pool);
  Transaction(Transaction&&) noexcept = default;
  Transaction& operator=(Transaction&&) noexcept = default;
  ~Transaction();

  Connection& connection() const noexcept { return *conn_; }
  runtime::Task<Result<QueryResult>> query(std::string_view sql, std::vector<Param> params = {}) {
    return conn_->query(sql, std::move(params));
  }
  runtime::Task<Status> commit();
  // Rolls back; a failure to do so closes the connection, which rolls back all the same.
  runtime::Task<void> rollback();
  // Ends the transaction after its work (a Status or a Result): a failed outcome is rolled back
  // and handed back as it is, any other is committed, `commit_phrase` naming a failed commit.
  template <class Outcome>
  runtime::Task<Outcome> finish(Outcome outcome, std::string_view commit_phrase) {
    if (!outcome) {
      co_await rollback();
      co_return outcome;
    }
    auto committed = co_await commit();
    if (!committed) co_return fail(in_context(std::move(committed.error()), commit_phrase));
    co_return outcome;
  }
  // Lets the statements of this transaction run up to `limit` instead of the pool's statement
  // limit; the connection has the pool's limit again once the transaction ends.
  runtime::Task<Status> lengthen_statement_limit(std::chrono::milliseconds limit);

 private:
  explicit Transaction(PooledConnection conn) : conn_(std::move(conn)) {}
  void restore_response_timeout();
  PooledConnection conn_;
  bool finished_ = false;
  // The connection's own answer deadline while a lengthened limit is in force.
  std::optional<std::optional<std::chrono::milliseconds>> saved_response_timeout_;
};

}  // namespace kestrove::server::database
