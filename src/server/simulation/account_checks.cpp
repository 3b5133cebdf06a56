/*
 * Gathers account checks from many coroutines into shared database statements. check() queues its
 * session with a oneshot sender, starts answer_waiting() if it is not running, and suspends until
 * an answer comes; answer_waiting() works through the queue in batches until it is empty.
 */
#include "server/simulation/account_checks.hpp"

#include <algorithm>
#include <iterator>

#include "platform/runtime/runtime.hpp"

namespace kestrove::server::simulation {

runtime::Task<Result<database::AccountSessionCheck>> AccountChecks::check(database::AccountSession session) {
  runtime::Runtime& rt = co_await runtime::current_runtime();
  auto [tx, rx] = runtime::oneshot_channel<Result<database::AccountSessionCheck>>();
  waiting_.push_back(Waiting{session, std::move(tx)});
  if (!answering_) {
    answering_ = true;
    rt.spawn(answer_waiting(shared_from_this()));
  }
  std::optional<Result<database::AccountSessionCheck>> answer = co_await rx.recv();
  if (!answer) co_return fail("the account checks stopped");
  co_return std::move(*answer);
}

runtime::Task<void> AccountChecks::answer_waiting(std::shared_ptr<AccountChecks> self) {
  std::vector<Waiting> batch;
  std::vector<database::AccountSession> sessions;
  while (!self->waiting_.empty()) {
    const std::size_t n = std::min(self->waiting_.size(), kAccountChecksPerStatement);
    batch.assign(std::make_move_iterator(self->waiting_.begin()),
                 std::make_move_iterator(self->waiting_.begin() + static_cast<std::ptrdiff_t>(n)));
    // Taken off the queue before the await, because check() may append to waiting_ while the
    // statement runs. With 2,500 waiting, the batches are 1,000, 1,000 and 500.
    self->waiting_.erase(self->waiting_.begin(), self->waiting_.begin() + static_cast<std::ptrdiff_t>(n));
    sessions.clear();
    for (const Waiting& w : batch) sessions.push_back(w.session);
    ++self->statements_;
    Result<std::vector<database::AccountSessionCheck>> answers = co_await self->database_.game_sessions_are_current(sessions);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      // Answers are matched to checks by position, so they must come back in the order of
      // sessions.
      if (answers) (void)batch[i].answer.send((*answers)[i]);
      else (void)batch[i].answer.send(fail(answers.error()));
    }
    batch.clear();
  }
  // Nothing suspends between the loop's last empty test and this line, so on the one runtime
  // thread no check can queue in between and be left without a task.
  self->answering_ = false;
}

}  // namespace kestrove::server::simulation
