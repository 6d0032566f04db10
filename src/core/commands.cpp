/*
 * Turns a command name and its JSON arguments into one typed handler call, and the answer into an
 * Outcome. dispatch picks the extractor by name, and a failed extraction becomes a rejection
 * before a handler is reached. status, portal and oauth_cancel are answered on the calling thread;
 * the other commands pass through run_async, which spawns a coroutine on tasks_ that awaits the
 * handler and then calls the responder. Extractors check arguments in a fixed order and stop at
 * the first failure, so a call reports one error.
 */
#include "core/commands.hpp"

#include <limits>

#include "core/json_number.hpp"

namespace core {

namespace {

Error reject(std::string_view name, std::string_view expected) {
  return fail("invalid argument `" + std::string(name) + "`: expected " + std::string(expected));
}

// The pointer leads into args, so it is valid only while args lives. A key holding null still
// counts as present, so it fails the later type check instead of being reported as missing; args
// that are not an object give nullptr for any name.
const Json* member(const Json& args, const char* name) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(name);
  return it == args.end() ? nullptr : &*it;
}

// A non-negative whole JSON number no larger than `max` (fractions, negative
// numbers and other types are refused).
template <class U>
Result<U> unsigned_arg(const Json& args, const char* name) {
  const Json* v = member(args, name);
  if (!v) return fail("missing required argument `" + std::string(name) + "`");
  const auto n = non_negative_integer(*v);
  if (!n) return reject(name, "a non-negative integer");
  // Compared as a 64-bit value before narrowing: with U as std::uint8_t, 255 passes, while 256 is
  // refused instead of wrapping to 0.
  if (*n > std::numeric_limits<U>::max()) return reject(name, "an integer in range");
  return static_cast<U>(*n);
}

Result<std::string> string_arg(const Json& args, const char* name) {
  const Json* v = member(args, name);
  if (!v) return fail("missing required argument `" + std::string(name) + "`");
  if (!v->is_string()) return reject(name, "a string");
  return v->get<std::string>();
}

Result<bool> bool_arg(const Json& args, const char* name) {
  const Json* v = member(args, name);
  if (!v) return fail("missing required argument `" + std::string(name) + "`");
  if (!v->is_boolean()) return reject(name, "a boolean");
  return v->get<bool>();
}

Result<Modes> modes_arg(const Json& args) {
  const Json* v = member(args, "modes");
  if (!v) return fail("missing required argument `modes`");
  if (!v->is_array() || v->size() != 8) return reject("modes", "an array of exactly 8 integers");
  Modes modes{};
  for (std::size_t k = 0; k < 8; ++k) {
    const auto n = non_negative_integer((*v)[k]);
    if (!n || *n > 255) return reject("modes", "integers from 0 to 255");
    modes[k] = static_cast<std::uint8_t>(*n);
  }
  return modes;
}

// Declares var as the Result itself, so later uses need *var or var.value(). It expands to several
// statements and returns from the enclosing function, so it cannot be the unbraced body of an if.
#define TRY_ARG(var, expr)                         \
  auto var = (expr);                               \
  if (!var) return var.take_error();

// A handler's failure keeps its bare code under Kind::code, apart from Kind::rejected, which marks
// calls refused by dispatch or ended by an exception.
Outcome from_answer(Answer a) {
  if (a) return Outcome{Outcome::Kind::ok, std::move(a.value()), {}};
  return Outcome{Outcome::Kind::code, nullptr, a.error()};
}

Outcome rejection(std::string text) { return Outcome{Outcome::Kind::rejected, nullptr, std::move(text)}; }

}  // namespace

Result<ConfigureArgs> extract_configure(const Json& args) {
  TRY_ARG(i, unsigned_arg<std::uint32_t>(args, "i"));
  // Presence alone picks this branch: a follow of null or 1 is rejected as not boolean rather than
  // falling back to url and key.
  if (member(args, "follow")) {
    TRY_ARG(follow, bool_arg(args, "follow"));
    ConfigureArgs a;
    a.i = *i;
    a.follow = *follow;
    return a;
  }
  TRY_ARG(url, string_arg(args, "url"));
  TRY_ARG(key, string_arg(args, "key"));
  return ConfigureArgs{*i, std::move(url.value()), std::move(key.value())};
}

Result<PlanArgs> extract_plan(const Json& args) {
  TRY_ARG(modes, modes_arg(args));
  TRY_ARG(action, string_arg(args, "action"));
  TRY_ARG(single, bool_arg(args, "single"));
  return PlanArgs{*modes, std::move(action.value()), *single};
}

Result<OauthArgs> extract_oauth(const Json& args) {
  TRY_ARG(i, unsigned_arg<std::uint32_t>(args, "i"));
  TRY_ARG(client, string_arg(args, "client"));
  TRY_ARG(secret, string_arg(args, "secret"));
  return OauthArgs{*i, std::move(client.value()), std::move(secret.value())};
}

Result<ObsTrackArgs> extract_obs_track(const Json& args) {
  TRY_ARG(track, unsigned_arg<std::uint8_t>(args, "track"));
  return ObsTrackArgs{*track};
}

Result<YtSelectArgs> extract_yt_select(const Json& args) {
  TRY_ARG(video, string_arg(args, "video"));
  return YtSelectArgs{std::move(video.value())};
}

Result<PortalArgs> extract_portal(const Json& args) {
  TRY_ARG(i, unsigned_arg<std::uint32_t>(args, "i"));
  return PortalArgs{*i};
}

Result<OauthCancelArgs> extract_oauth_cancel(const Json& args) {
  TRY_ARG(i, unsigned_arg<std::uint32_t>(args, "i"));
  return OauthCancelArgs{*i};
}

Result<LocalKeyArgs> extract_local_key(const Json& args) {
  TRY_ARG(renew, bool_arg(args, "renew"));
  return LocalKeyArgs{*renew};
}

#undef TRY_ARG

Handlers placeholder_handlers() {
  Handlers h;
  h.configure = [](ConfigureArgs) -> Task<Answer> { co_return fail("STATE"); };
  h.plan = [](PlanArgs) -> Task<Answer> { co_return fail("STATE"); };
  h.oauth = [](OauthArgs) -> Task<Answer> { co_return fail("CLIENT"); };
  h.obs_track = [](ObsTrackArgs) -> Task<Answer> { co_return fail("STATE"); };
  h.yt_select = [](YtSelectArgs) -> Task<Answer> { co_return fail("STATE"); };
  h.probe_all = []() -> Task<Answer> { co_return fail("STATE"); };
  h.suite_update = []() -> Task<Answer> { co_return fail("UPDATE"); };
  h.local_key = [](LocalKeyArgs) -> Task<Answer> { co_return fail("STATE"); };
  h.portal = [](PortalArgs a) -> Answer {
    if (a.i > 6) return fail("ID");
    return fail("BROWSER");
  };
  // Answers success with a null result, not a code, so dispatch reports Kind::ok.
  h.oauth_cancel = [](OauthCancelArgs) -> Answer { return Json(nullptr); };
  return h;
}

Dispatcher::Dispatcher(Handlers handlers, boost::asio::any_io_executor ex, Context& context)
    : handlers_(std::move(handlers)), context_(context), tasks_(std::move(ex)) {}

// tasks_ is declared last and so destroyed first, while handlers_ still exists. context_ is only a
// reference, so the context must outlive the dispatcher.
Dispatcher::~Dispatcher() = default;

template <class Args>
void Dispatcher::run_async(Result<Args> args, std::function<Task<Answer>(Args)>& handler,
                           Responder respond) {
  // Refused arguments answer here, on the calling thread, before a task is spawned.
  if (!args) return respond(rejection(args.error()));
  // Captures nothing and takes everything by value: the parameters live in the coroutine frame, so
  // the task can outlast this call, the lambda object and the caller's handler.
  auto task = [](std::function<Task<Answer>(Args)> h, Args a, Responder r) -> Task<void> {
    Outcome outcome;
    try {
      outcome = from_answer(co_await h(std::move(a)));
    } catch (const std::exception&) {
      // An internal fault (or the runtime shutting down), never a secret-bearing text.
      outcome = rejection("internal error");
    }
    // Called outside the try, so an exception thrown by the responder is not turned into the
    // handler's internal error.
    r(std::move(outcome));
  };
  tasks_.spawn(task(handler, std::move(args.value()), std::move(respond)));
}

void Dispatcher::dispatch(std::string_view name, const Json& args, Responder respond) {
  // Names compare exactly: length first, then the bytes (string_view ==).
  if (name == "status") return respond(Outcome{Outcome::Kind::ok, context_.STATE.snapshot(), {}});
  if (name == "portal") {
    auto a = extract_portal(args);
    if (!a) return respond(rejection(a.error()));
    return respond(from_answer(handlers_.portal(*a)));
  }
  if (name == "oauth_cancel") {
    auto a = extract_oauth_cancel(args);
    if (!a) return respond(rejection(a.error()));
    return respond(from_answer(handlers_.oauth_cancel(*a)));
  }
  // The extractor copies what it needs out of args before run_async spawns, so the caller need not
  // keep args alive once dispatch returns.
  if (name == "configure") return run_async(extract_configure(args), handlers_.configure, std::move(respond));
  if (name == "plan") return run_async(extract_plan(args), handlers_.plan, std::move(respond));
  if (name == "oauth") return run_async(extract_oauth(args), handlers_.oauth, std::move(respond));
  if (name == "obs_track") return run_async(extract_obs_track(args), handlers_.obs_track, std::move(respond));
  if (name == "yt_select") return run_async(extract_yt_select(args), handlers_.yt_select, std::move(respond));
  if (name == "local_key") return run_async(extract_local_key(args), handlers_.local_key, std::move(respond));
  if (name == "probe_all") {
    // The monostate stands in for absent arguments so that run_async serves this command too. args
    // is not looked at, and f may be a local because run_async copies the handler into its task.
    auto no_args = [h = handlers_.probe_all](std::monostate) { return h(); };
    std::function<Task<Answer>(std::monostate)> f = no_args;
    return run_async(Result<std::monostate>(std::monostate{}), f, std::move(respond));
  }
  if (name == "suite_update") {
    auto no_args = [h = handlers_.suite_update](std::monostate) { return h(); };
    std::function<Task<Answer>(std::monostate)> f = no_args;
    return run_async(Result<std::monostate>(std::monostate{}), f, std::move(respond));
  }
  respond(rejection("unknown command `" + std::string(name) + "`"));
}

}  // namespace core
