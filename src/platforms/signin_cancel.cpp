/*
 * Lets a running sign-in be stopped from another command. Each sign-in lists a signal under its
 * index for as long as its call lasts, then runs side by side with a wait on that signal. The
 * cancel command only fires the matching signals and returns at once; the sign-in's own call
 * reports the outcome. A mutex guards the shared list.
 */
#include "platforms/signin_cancel.hpp"

#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/signal.hpp"
#include "platforms/accounts.hpp"

namespace platforms {

namespace {

namespace asio = boost::asio;

struct Running {
  unsigned index;
  std::shared_ptr<core::Signal> cancel;
};

// The sign-ins running now; each entry is added and removed by its own call.
std::mutex running_mutex;
std::list<Running> running;  // guarded by running_mutex

class Registration {
 public:
  Registration(unsigned index, std::shared_ptr<core::Signal> cancel) {
    std::lock_guard lock(running_mutex);
    // A list keeps this iterator valid while other sign-ins add and remove their entries, so the
    // destructor erases exactly its own.
    at_ = running.insert(running.end(), Running{index, std::move(cancel)});
  }
  ~Registration() {
    std::lock_guard lock(running_mutex);
    running.erase(at_);
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  std::list<Running>::iterator at_;
};

core::Task<std::optional<core::Answer>> held(core::OauthArgs args) {
  co_return std::optional<core::Answer>(co_await oauth_command(std::move(args)));
}

}  // namespace

core::Task<core::Answer> cancellable_oauth_command(core::OauthArgs args) {
  auto cancel = std::make_shared<core::Signal>();
  const Registration registered(args.i, cancel);
  auto ex = co_await asio::this_coro::executor;
  // Whichever ends first cancels the other; the group completes once both
  // have, so the sign-in's listener is closed when this returns.
  auto [order, failed, answer, unused] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(ex, held(std::move(args)), asio::deferred),
          asio::co_spawn(ex, cancel->wait(), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)unused;
  // Success is tested first: a sign-in that completed is reported as such even if a cancel arrived
  // at the same moment.
  if (!failed && answer && *answer) co_return std::move(*answer);
  // Comes before the exception and error cases, since a cancelled sign-in usually ends in one of
  // those.
  if (cancel->fired()) co_return core::fail("CANCELLED");
  if (failed) std::rethrow_exception(failed);
  if (!answer) co_return core::fail("CALLBACK");
  co_return std::move(*answer);
}

core::Answer oauth_cancel_command(core::OauthCancelArgs args) {
  std::lock_guard lock(running_mutex);
  // Fires every sign-in running under this index; with none running the answer is still null, not
  // an error.
  for (auto& r : running)
    if (r.index == args.i) r.cancel->fire();
  return core::Json(nullptr);
}

}  // namespace platforms
