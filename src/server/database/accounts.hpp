#pragma once
// What the game server reads of the account service's tables: one-time game login tickets, the
// account's game-administrator right and whether a signed-in account session is still valid.
//
// The account service writes `accounts` and `game_login_tickets`; the server only consumes
// tickets (setting `consumed_at` once) and reads accounts. A ticket is looked up by the SHA-256
// digest of its 43 characters; its text is never stored, logged or returned in an error.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "core/uuid.hpp"
#include "platform/runtime/task.hpp"
#include "server/database/pool.hpp"

namespace kestrove::server::database {

// The account a ticket signed in, with the session version read while the ticket was consumed.
// A raised version (the account service's "sign out everywhere") ends the game session.
struct AccountSession {
  Uuid account_id;
  std::int64_t session_version = 0;
  friend bool operator==(const AccountSession&, const AccountSession&) = default;
};

// What the periodic account check learns: whether the session is still valid and, when it is,
// the account's administrator right as stored now.
struct AccountSessionCheck {
  bool current = false;
  bool is_game_admin = false;
};

class AuthStore {
 public:
  // Consumes the ticket once, under the account's row lock: the account and its session version,
  // or none for a malformed, unknown, expired or consumed ticket and for an unverified, disabled
  // or missing account (the ticket then stays unconsumed). A malformed ticket never reaches the
  // database. Errors: "begin game login ticket consumption", "look up game login ticket", "lock
  // account for game session creation", "consume game login ticket", "commit game login ticket
  // consumption", each over the database error (a failed commit on a path without an account is
  // the database error alone).
  static runtime::Task<Result<std::optional<AccountSession>>> consume_game_ticket(ConnectionPool& pool,
                                                                                  std::string_view ticket);
};

}  // namespace kestrove::server::database
