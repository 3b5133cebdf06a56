#pragma once
// A database of its own for each test, in the PostgreSQL server that scripts/with-services starts
// (KESTROVE_TEST_DATABASE_URL); dropped again when the test ends. Tests without that server skip.
//
// The blocking helpers here set rows up and read them back beside the code under test; they are
// plain libpq on the test's own connection.

#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/runtime.hpp"
#include "server/database/game_database.hpp"

namespace kestrove::test {

// GTest's ASSERT_* return from the function, which a coroutine cannot; these end the coroutine.
// A condition that is an AssertionResult (a wait's) adds its own message.
#define CO_ASSERT_TRUE(cond)                                                \
  do {                                                                      \
    const ::testing::AssertionResult ks_held_(cond);                        \
    if (!ks_held_) {                                                        \
      ADD_FAILURE() << "expected true: " #cond " " << ks_held_.message();   \
      co_return;                                                            \
    }                                                                       \
  } while (0)
#define CO_ASSERT_OK(result)                                                    \
  do {                                                                          \
    if (!(result)) {                                                            \
      ADD_FAILURE() << #result " failed: " << (result).error().chain();         \
      co_return;                                                                \
    }                                                                           \
  } while (0)

inline std::unique_ptr<runtime::Runtime> make_runtime() {
  auto r = runtime::Runtime::create();
  if (!r) throw std::runtime_error("cannot create a runtime");
  return std::move(*r);
}

// One row of text values (NULL as none).
using TextRow = std::vector<std::optional<std::string>>;

class PgSession {
 public:
  explicit PgSession(const std::string& url) : conn_(PQconnectdb(url.c_str())) {
    if (PQstatus(conn_) != CONNECTION_OK) {
      std::string msg = PQerrorMessage(conn_);
      PQfinish(conn_);
      conn_ = nullptr;
      throw std::runtime_error("test database connection failed: " + msg);
    }
  }
  ~PgSession() {
    if (conn_) PQfinish(conn_);
  }
  PgSession(const PgSession&) = delete;
  PgSession& operator=(const PgSession&) = delete;

  // Runs one or more statements; a failure fails the test.
  void exec(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    ExecStatusType st = PQresultStatus(r);
    std::string err = PQresultErrorMessage(r);
    PQclear(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) ADD_FAILURE() << "statement failed: " << sql << "\n" << err;
  }
  // The error message of a statement expected to fail ("" when it succeeded).
  std::string exec_error(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    ExecStatusType st = PQresultStatus(r);
    std::string err = PQresultErrorMessage(r);
    PQclear(r);
    return (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) ? std::string() : err;
  }
  std::vector<TextRow> rows(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    std::vector<TextRow> out;
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
      ADD_FAILURE() << "query failed: " << sql << "\n" << PQresultErrorMessage(r);
      PQclear(r);
      return out;
    }
    for (int i = 0; i < PQntuples(r); ++i) {
      TextRow row;
      for (int c = 0; c < PQnfields(r); ++c) {
        if (PQgetisnull(r, i, c)) row.emplace_back();
        else row.emplace_back(PQgetvalue(r, i, c));
      }
      out.push_back(std::move(row));
    }
    PQclear(r);
    return out;
  }
  // The single value of a one-row, one-column query ("" for none or NULL).
  std::string scalar(const std::string& sql) {
    auto r = rows(sql);
    if (r.empty() || r[0].empty() || !r[0][0]) return {};
    return *r[0][0];
  }

 private:
  PGconn* conn_;
};

class TestDatabase {
 public:
  // None when the tests run without a PostgreSQL server.
  static std::unique_ptr<TestDatabase> create() {
    const char* base = std::getenv("KESTROVE_TEST_DATABASE_URL");
    if (!base || !*base) return nullptr;
    return std::unique_ptr<TestDatabase>(new TestDatabase(base));
  }
  ~TestDatabase() {
    try {
      PgSession admin(base_);
      admin.exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (const std::exception&) {
    }
  }

  // The connection string of this test's database (password included).
  const std::string& url() const { return url_; }
  const std::string& name() const { return name_; }
  PgSession& session() {
    if (!session_) session_ = std::make_unique<PgSession>(url_);
    return *session_;
  }
  // Closes the helper connection (tests that need the database to themselves).
  void close_session() { session_.reset(); }

 private:
  explicit TestDatabase(std::string base) : base_(std::move(base)) {
    std::random_device rd;
    name_ = "kestrove_t_" + std::to_string(::getpid()) + "_" + std::to_string(rd() % 1000000000u);
    PgSession admin(base_);
    admin.exec("CREATE DATABASE " + name_);
    url_ = base_.substr(0, base_.rfind('/') + 1) + name_;
  }
  std::string base_;
  std::string name_;
  std::string url_;
  std::unique_ptr<PgSession> session_;
};

// Creates the tables (the server's migrations), for rows a test writes before a server starts.
inline void migrate(TestDatabase& db) {
  auto rt = make_runtime();
  auto game = rt->block_on(server::database::GameDatabase::connect(db.url()));
  ASSERT_TRUE(game) << game.error().chain();
}

}  // namespace kestrove::test

// Declares `db` (a TestDatabase&) or skips the test when no PostgreSQL server is available.
#define KS_REQUIRE_DATABASE(db)                                                              \
  auto db##_owner = ::kestrove::test::TestDatabase::create();                                \
  if (!db##_owner) GTEST_SKIP() << "KESTROVE_TEST_DATABASE_URL is unset (run under scripts/with-services)"; \
  auto& db = *db##_owner
