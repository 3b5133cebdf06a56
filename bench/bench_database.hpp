#pragma once
// A database of a benchmark run's own in the PostgreSQL server that scripts/with-services starts
// (KESTROVE_TEST_DATABASE_URL), and accounts with tickets in it: what the benchmarks against a
// whole game server share.

#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "net/protocol/game_ticket.hpp"
#include "support/account_rows.hpp"

namespace kestrove::bench {

namespace ks = kestrove;

inline bool exec_blocking(const std::string& url, const std::string& sql) {
  PGconn* c = PQconnectdb(url.c_str());
  PGresult* r = PQexec(c, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) std::fprintf(stderr, "bench database: %s\n", PQresultErrorMessage(r));
  PQclear(r);
  PQfinish(c);
  return ok;
}

// A database of the run's own, dropped at the end.
class BenchDatabase {
 public:
  static std::unique_ptr<BenchDatabase> create() {
    const char* base = std::getenv("KESTROVE_TEST_DATABASE_URL");
    if (!base || !*base) return nullptr;
    auto db = std::unique_ptr<BenchDatabase>(new BenchDatabase(base));
    if (!exec_blocking(db->base_, "CREATE DATABASE " + db->name_)) return nullptr;
    return db;
  }
  ~BenchDatabase() { exec_blocking(base_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)"); }
  const std::string& url() const { return url_; }

 private:
  explicit BenchDatabase(std::string base) : base_(std::move(base)) {
    name_ = "kestrove_b_" + std::to_string(::getpid()) + "_" + std::to_string(std::random_device{}() % 1000000);
    url_ = base_.substr(0, base_.rfind('/') + 1) + name_;
  }
  std::string base_, name_, url_;
};

// N accounts with a ticket each, inserted in one statement per table.
inline std::vector<ks::protocol::GameTicket> sign_up(const std::string& url, std::size_t n) {
  std::string accounts, tickets;
  std::vector<ks::protocol::GameTicket> out;
  for (std::size_t i = 0; i < n; ++i) {
    auto a = ks::test::AccountRow::named("bot" + std::to_string(i));
    std::string row = a.insert_sql();
    row = row.substr(row.find("VALUES ") + 7);
    accounts += (i ? ", " : "") + row;
    auto t = ks::test::issue_ticket(a.account_id);
    std::string trow = t.insert_sql.substr(t.insert_sql.find("VALUES ") + 7);
    tickets += (i ? ", " : "") + trow;
    out.push_back(t.ticket());
  }
  exec_blocking(url,
                "INSERT INTO accounts (account_id, email, email_normalized, password_hash, email_verified_at, "
                "disabled_at, is_game_admin, session_version, username, username_normalized) VALUES " +
                    accounts);
  exec_blocking(url, "INSERT INTO game_login_tickets (ticket_hash, account_id, expires_at) VALUES " + tickets);
  return out;
}

}  // namespace kestrove::bench
