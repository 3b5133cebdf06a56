#pragma once
// The periodic account checks of every signed-in session, answered together: a check that comes
// while a statement is out waits for the next one, which carries every check that came
// meanwhile. Runtime thread only.
//
// Each session checks its account every few seconds. One statement and one pooled connection
// each would, with thousands of players, keep the pool busy with checks alone, and a burst of
// sign-ins would wait behind them; together they take one connection, one statement at a time.
//
//   auto checks = std::make_shared<AccountChecks>(database);
//   Result<AccountSessionCheck> answer = co_await checks->check(session);

#include <cstddef>
#include <memory>
#include <vector>

#include "core/error.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/task.hpp"
#include "server/database/game_database.hpp"

namespace kestrove::server::simulation {

// Checks one statement carries at most: its two arrays stay some tens of kilobytes; the rest go
// in the next statement at once.
inline constexpr std::size_t kAccountChecksPerStatement = 1000;

class AccountChecks : public std::enable_shared_from_this<AccountChecks> {
 public:
  explicit AccountChecks(database::GameDatabase database) : database_(std::move(database)) {}
  AccountChecks(const AccountChecks&) = delete;
  AccountChecks& operator=(const AccountChecks&) = delete;

  // The check of one session (GameDatabase::game_session_is_current's answer), made with the
  // others waiting; a failed statement fails every check it carried.
  runtime::Task<Result<database::AccountSessionCheck>> check(database::AccountSession session);

  // Statements run so far.
  std::size_t statements() const noexcept { return statements_; }

 private:
  struct Waiting {
    database::AccountSession session;
    runtime::OneshotSender<Result<database::AccountSessionCheck>> answer;
  };
  // Runs statements while checks wait; the only task that does.
  static runtime::Task<void> answer_waiting(std::shared_ptr<AccountChecks> self);

  database::GameDatabase database_;
  std::vector<Waiting> waiting_;
  bool answering_ = false;
  std::size_t statements_ = 0;
};

}  // namespace kestrove::server::simulation
