#pragma once
// Rows of the account service's tables as plain SQL, for tests and load runs that sign players in:
// an account, and a one-time game login ticket for it stored the way the account service stores
// it (the SHA-256 digest of the ticket's 43 characters, never the text).
//
//   auto account = test::AccountRow::named("alice");
//   db.exec(account.insert_sql());
//   test::IssuedTicket t = test::issue_ticket(account.account_id);
//   db.exec(t.insert_sql);                       // then sign in with t.ticket()

#include <fmt/format.h>

#include <string>

#include "net/auth/secrets.hpp"
#include "core/uuid.hpp"
#include "net/protocol/game_ticket.hpp"

namespace kestrove::test {

struct AccountRow {
  Uuid account_id = random_uuid_v4();
  std::string username;
  bool verified = true;
  bool disabled = false;
  bool is_game_admin = false;
  std::int64_t session_version = 0;

  static AccountRow named(std::string username) {
    AccountRow a;
    a.username = std::move(username);
    return a;
  }

  // Usernames in tests are plain ASCII without quotes; e-mail and password hash are fillers.
  std::string insert_sql() const {
    const std::string id = account_id.to_string();
    return fmt::format(
        "INSERT INTO accounts (account_id, email, email_normalized, password_hash, email_verified_at, disabled_at, "
        "is_game_admin, session_version, username, username_normalized) VALUES ('{0}', '{0}@example.test', "
        "'{0}@example.test', 'not-a-hash', {1}, {2}, {3}, {4}, '{5}', lower('{5}'))",
        id, verified ? "CURRENT_TIMESTAMP" : "NULL", disabled ? "CURRENT_TIMESTAMP" : "NULL",
        is_game_admin ? "TRUE" : "FALSE", session_version, username);
  }
};

struct IssuedTicket {
  std::string text;
  std::string insert_sql;
  protocol::GameTicket ticket() const { return *protocol::GameTicket::parse(text); }
};

inline std::string digest_hex(std::string_view secret) {
  std::string hex;
  for (std::uint8_t b : auth::hash_secret(secret)) hex += fmt::format("{:02x}", b);
  return hex;
}

// A fresh ticket for the account, valid for `lifetime` (a PostgreSQL interval; a negative one
// makes an expired ticket).
inline IssuedTicket issue_ticket(const Uuid& account_id, std::string_view lifetime = "1 hour") {
  IssuedTicket t;
  t.text = auth::random_secret();
  t.insert_sql = fmt::format(
      "INSERT INTO game_login_tickets (ticket_hash, account_id, expires_at) VALUES (decode('{}', 'hex'), '{}', "
      "CURRENT_TIMESTAMP + interval '{}')",
      digest_hex(t.text), account_id.to_string(), lifetime);
  return t;
}

}  // namespace kestrove::test
