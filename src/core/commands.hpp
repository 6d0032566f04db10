// The command surface between the panel and the backend: nine named commands
// with JSON arguments, plus `oauth_cancel` (ends a waiting sign-in) and
// `local_key` (the local ingest's key, on request). The dispatcher extracts
// every argument by exact name and type before any backend logic runs; a
// missing or mistyped argument, like an unknown command, is the IPC layer's
// own rejection (lower-case text) and never reaches a handler. Backend
// failures are bare upper-case codes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "core/command_types.hpp"
#include "core/context.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/task_set.hpp"

namespace core {

// Argument extraction; the error text is the IPC layer's rejection.
Result<ConfigureArgs> extract_configure(const Json& args);
Result<PlanArgs> extract_plan(const Json& args);
Result<OauthArgs> extract_oauth(const Json& args);
Result<ObsTrackArgs> extract_obs_track(const Json& args);
Result<YtSelectArgs> extract_yt_select(const Json& args);
Result<PortalArgs> extract_portal(const Json& args);
Result<OauthCancelArgs> extract_oauth_cancel(const Json& args);
Result<LocalKeyArgs> extract_local_key(const Json& args);

// The backend behind each command. Asynchronous handlers run as tasks on the
// runtime; `portal` and `oauth_cancel` run on the calling thread.
struct Handlers {
  std::function<Task<Answer>(ConfigureArgs)> configure;
  std::function<Task<Answer>(PlanArgs)> plan;
  std::function<Task<Answer>(OauthArgs)> oauth;
  std::function<Task<Answer>(ObsTrackArgs)> obs_track;
  std::function<Task<Answer>(YtSelectArgs)> yt_select;
  std::function<Task<Answer>()> probe_all;
  std::function<Task<Answer>()> suite_update;
  std::function<Answer(PortalArgs)> portal;
  std::function<Answer(OauthCancelArgs)> oauth_cancel;
  // The local ingest's address and key, for setting OBS up by hand: the key
  // leaves the backend only through this command's answer.
  std::function<Task<Answer>(LocalKeyArgs)> local_key;
};

// Handlers for commands whose backend is not present in this build: each
// answers a code ("STATE"), except `portal`, which checks its index first.
Handlers placeholder_handlers();

struct Outcome {
  enum class Kind { ok, code, rejected };
  Kind kind = Kind::ok;
  Json value;        // the result, for ok
  std::string text;  // the code, or the IPC layer's rejection text
};
using Responder = std::function<void(Outcome)>;

inline constexpr std::array<std::string_view, 11> kCommandNames{
    "status",    "configure", "plan",         "oauth",  "obs_track",
    "yt_select", "probe_all", "suite_update", "portal", "oauth_cancel",
    "local_key"};

class Dispatcher {
 public:
  // `status` answers from `context`'s document.
  Dispatcher(Handlers handlers, boost::asio::any_io_executor ex, Context& context);
  ~Dispatcher();

  // Routes one call. `status`, `portal` and `oauth_cancel` respond before
  // returning; the others respond later from a runtime thread. Several may be
  // in flight.
  void dispatch(std::string_view name, const Json& args, Responder respond);

 private:
  template <class Args>
  void run_async(Result<Args> args, std::function<Task<Answer>(Args)>& handler, Responder respond);

  Handlers handlers_;
  Context& context_;
  TaskSet tasks_;
};

}  // namespace core
