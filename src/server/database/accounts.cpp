/*
 * Turns a login ticket into an account session, once, and later tells whether such sessions still
 * hold. Consumption runs in one transaction: the ticket's digest finds the account, the account
 * row is locked, and the ticket is marked consumed. The session carries the version read under
 * that lock, and the later checks compare it with the account's row, for one session or for many
 * in one query. A ticket or session that does not hold is an ordinary answer, kept apart from a
 * database error.
 */
#include "server/database/accounts.hpp"

#include <string>
#include <unordered_map>

#include "net/auth/secrets.hpp"
#include "net/protocol/game_ticket.hpp"
#include "server/database/connection.hpp"
#include "server/database/game_database.hpp"

namespace kestrove::server::database {

namespace {

// Takes no lock, so two transactions may both find the same ticket; the update further down
// decides between them.
constexpr std::string_view kFindTicketSql =
    "SELECT account_id FROM game_login_tickets WHERE ticket_hash = $1 AND consumed_at IS NULL "
    "AND expires_at > CURRENT_TIMESTAMP";
// FOR UPDATE keeps the row locked until the transaction ends, so the session version cannot move
// on between this read and the commit.
constexpr std::string_view kLockAccountSql =
    "SELECT session_version FROM accounts WHERE account_id = $1 AND email_verified_at IS NOT NULL "
    "AND disabled_at IS NULL FOR UPDATE";
// The conditions again: a ticket consumed or expired since the lookup changes no row.
constexpr std::string_view kConsumeTicketSql =
    "UPDATE game_login_tickets SET consumed_at = CURRENT_TIMESTAMP WHERE ticket_hash = $1 AND account_id = $2 "
    "AND consumed_at IS NULL AND expires_at > CURRENT_TIMESTAMP";
constexpr std::string_view kAdminSql = "SELECT is_game_admin FROM accounts WHERE account_id = $1 AND disabled_at IS NULL";
// No row: the account was disabled, or its session version moved on (signed out everywhere).
constexpr std::string_view kSessionSql =
    "SELECT is_game_admin FROM accounts WHERE account_id = $1 AND disabled_at IS NULL AND session_version = $2";

// The steps of the consumption after BEGIN; the caller commits or rolls back.
runtime::Task<Result<std::optional<AccountSession>>> consume_in(Transaction& tx, std::span<const std::uint8_t> digest) {
  auto found = co_await tx.query(kFindTicketSql, params(Param::bytea(digest)));
  if (!found) co_return fail(in_context(std::move(found.error()), "look up game login ticket"));
  // Unknown, consumed and expired tickets all end here, with the same empty answer.
  if (found->size() == 0) co_return std::optional<AccountSession>();
  auto account_id = found->row(0).uuid("account_id");
  if (!account_id) co_return fail(in_context(std::move(account_id.error()), "look up game login ticket"));

  auto locked = co_await tx.query(kLockAccountSql, params(Param::uuid(*account_id)));
  if (!locked) co_return fail(in_context(std::move(locked.error()), "lock account for game session creation"));
  if (locked->size() == 0) co_return std::optional<AccountSession>();  // the ticket stays unconsumed
  auto version = locked->row(0).int8("session_version");
  if (!version) co_return fail(in_context(std::move(version.error()), "lock account for game session creation"));

  auto consumed = co_await tx.query(kConsumeTicketSql, params(Param::bytea(digest), Param::uuid(*account_id)));
  if (!consumed) co_return fail(in_context(std::move(consumed.error()), "consume game login ticket"));
  // With two sign-ins on one ticket, both may pass the lookup, but the second waits for the
  // account lock. Once the first commits, the second's update finds consumed_at set, changes 0
  // rows and gives no session.
  if (consumed->affected_rows() != 1) co_return std::optional<AccountSession>();
  co_return std::optional<AccountSession>(AccountSession{*account_id, *version});
}

// The sessions still valid among those listed: the arrays are the account IDs and, at the same
// positions, the session versions read at sign-in.
constexpr std::string_view kSessionsSql =
    "SELECT a.account_id, a.session_version, a.is_game_admin FROM accounts a "
    "JOIN unnest($1::uuid[], $2::int8[]) AS s(account_id, session_version) "
    "ON a.account_id = s.account_id AND a.session_version = s.session_version WHERE a.disabled_at IS NULL";

// A PostgreSQL array literal of the values (UUIDs and integers need no quoting).
template <typename Each>
std::string array_literal(std::span<const AccountSession> sessions, Each each) {
  // Versions 3 and 7 become {3,7}, and an empty list {}. The order of the sessions is kept, which
  // lets two literals built from the same list be paired by position.
  std::string out = "{";
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    if (i) out += ',';
    out += each(sessions[i]);
  }
  out += '}';
  return out;
}

}  // namespace

runtime::Task<Result<std::optional<AccountSession>>> AuthStore::consume_game_ticket(ConnectionPool& pool,
                                                                                    std::string_view ticket) {
  // The form is checked again here, whatever the caller did: nothing else reaches the database.
  if (!protocol::is_secret_form(ticket)) co_return std::optional<AccountSession>();
  // The queries are given only this digest, not the ticket itself.
  const auth::SecretDigest digest = auth::hash_secret(ticket);

  auto tx = co_await Transaction::begin(pool);
  if (!tx) co_return fail(in_context(std::move(tx.error()), "begin game login ticket consumption"));
  auto account = co_await consume_in(*tx, digest);
  // The caller gets the error of the step that failed; the rollback leaves the ticket as it was.
  if (!account) {
    co_await tx->rollback();
    co_return account;
  }
  // An empty answer is committed too, which ends the transaction and releases the account lock if
  // it was taken. A session is handed out only after the commit succeeded, since before that the
  // ticket does not yet count as consumed.
  auto committed = co_await tx->commit();
  if (!committed) {
    // The outer result holds a value here, so `*account` is the inner optional: empty means there
    // was no session to lose.
    if (!*account) co_return fail(std::move(committed.error()));
    co_return fail(in_context(std::move(committed.error()), "commit game login ticket consumption"));
  }
  co_return account;
}

runtime::Task<Result<bool>> GameDatabase::account_is_game_admin(const Uuid& account_id) const {
  constexpr std::string_view kContext = "look up game admin status";
  auto conn = co_await pool_->acquire();
  if (!conn) co_return fail(in_context(std::move(conn.error()), kContext));
  auto rows = co_await (*conn)->query(kAdminSql, params(Param::uuid(account_id)));
  if (!rows) co_return fail(in_context(std::move(rows.error()), kContext));
  // Unlike in the session checks, a missing row is an error here: an unknown or disabled account
  // has no admin status to report.
  if (rows->size() != 1) co_return fail(in_context(Error(std::string(kNoRow)), kContext));
  auto admin = rows->row(0).boolean("is_game_admin");
  if (!admin) co_return fail(in_context(std::move(admin.error()), kContext));
  co_return *admin;
}

runtime::Task<Result<AccountSessionCheck>> GameDatabase::game_session_is_current(const AccountSession& session) const {
  constexpr std::string_view kContext = "validate active game account session";
  auto conn = co_await pool_->acquire();
  if (!conn) co_return fail(in_context(std::move(conn.error()), kContext));
  auto rows = co_await (*conn)->query(kSessionSql,
                                      params(Param::uuid(session.account_id), Param::int8(session.session_version)));
  if (!rows) co_return fail(in_context(std::move(rows.error()), kContext));
  // No row is an answer, not a failure: the default check stands for a session that no longer
  // holds.
  if (rows->size() == 0) co_return AccountSessionCheck{};
  auto admin = rows->row(0).boolean("is_game_admin");
  if (!admin) co_return fail(in_context(std::move(admin.error()), kContext));
  co_return AccountSessionCheck{true, *admin};
}

runtime::Task<Result<std::vector<AccountSessionCheck>>> GameDatabase::game_sessions_are_current(
    std::span<const AccountSession> sessions) const {
  constexpr std::string_view kContext = "validate active game account sessions";
  // One answer for each listed session, at the same position. All start as not current, and only a
  // matching row changes that. The span is read again after the query, so the caller must keep the
  // sessions alive and unchanged until the task is done.
  std::vector<AccountSessionCheck> answers(sessions.size());
  if (sessions.empty()) co_return answers;
  const std::string ids = array_literal(sessions, [](const AccountSession& s) { return s.account_id.to_string(); });
  const std::string versions =
      array_literal(sessions, [](const AccountSession& s) { return std::to_string(s.session_version); });
  // The rows come back in no promised order, so each finds its positions through the account ID. A
  // multimap, because one account may be listed more than once.
  std::unordered_multimap<Uuid, std::size_t> listed;
  listed.reserve(sessions.size());
  for (std::size_t i = 0; i < sessions.size(); ++i) listed.emplace(sessions[i].account_id, i);
  auto conn = co_await pool_->acquire();
  if (!conn) co_return fail(in_context(std::move(conn.error()), kContext));
  auto rows = co_await (*conn)->query(kSessionsSql, params(Param::text(ids), Param::text(versions)));
  if (!rows) co_return fail(in_context(std::move(rows.error()), kContext));
  for (std::size_t r = 0; r < rows->size(); ++r) {
    const Row row = rows->row(r);
    auto account_id = row.uuid("account_id");
    // One unreadable row fails the whole call, so no partly filled list is returned.
    if (!account_id) co_return fail(in_context(std::move(account_id.error()), kContext));
    auto version = row.int8("session_version");
    if (!version) co_return fail(in_context(std::move(version.error()), kContext));
    auto admin = row.boolean("is_game_admin");
    if (!admin) co_return fail(in_context(std::move(admin.error()), kContext));
    // A valid account row answers every listed session with its ID and version.
    auto [from, to] = listed.equal_range(*account_id);
    for (auto it = from; it != to; ++it) {
      // The version is compared again because the map knows only IDs. With A listed at versions 3
      // and 4 and its row at 4, both positions are found but only the second is marked current.
      // Were A listed twice at 4, the join would give two rows, each writing the same answers.
      if (sessions[it->second].session_version == *version) answers[it->second] = AccountSessionCheck{true, *admin};
    }
  }
  co_return answers;
}

}  // namespace kestrove::server::database
