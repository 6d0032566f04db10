#include "app/wiring.hpp"

#include "app/local_key.hpp"
#include "obs_client/obs_client.hpp"
#include "platforms/accounts.hpp"
#include "platforms/destination.hpp"
#include "platforms/destinations.hpp"
#include "platforms/signin_cancel.hpp"
#include "relay_engine/ingest.hpp"
#include "updates/suite_update.hpp"
#include "vault/vault.hpp"

namespace app {

using namespace core;

namespace {

// A selected destination is usable when its stored server passes the TLS
// check now; the key is not needed for that and is dropped at once.
Task<Status> check_destination(unsigned index) {
  std::string url;
  {
    auto stored = platforms::load(index);
    if (!stored) co_return stored.take_error();
    url = std::move(stored->first);
  }  // the key goes here
  auto connection = co_await platforms::tls(url);
  if (!connection) co_return connection.take_error();
  co_return Status{};
}

Status open_vault(vault::Vault& into) {
  auto store = vault::open_default_store();
  if (!store) return store.take_error();
  into.install(std::move(*store));
  return {};
}

// OBS's stream output on a connection of the follower's own.
class ObsStreamView : public StreamView {
 public:
  explicit ObsStreamView(obs_client::Connection conn) : conn_(std::move(conn)) {}
  Task<Result<StreamRound>> look() override {
    auto round = co_await obs_client::stream_round(conn_);
    if (!round) co_return round.take_error();
    co_return StreamRound{round->active, std::move(round->states)};
  }

 private:
  obs_client::Connection conn_;
};

Task<Result<std::unique_ptr<StreamView>>> open_stream_view(core::StatusDocument& document) {
  auto conn = co_await obs_client::connect(document);
  if (!conn) co_return conn.take_error();
  co_return std::unique_ptr<StreamView>(std::make_unique<ObsStreamView>(std::move(*conn)));
}

// The follower's own starts: OBS already streams to the ingest, so it is
// never asked to start ("INPUT" if the stream left the ingest meanwhile).
PlanCalls follow_plan_calls(core::Context& context) {
  return {check_destination, [&context](std::string request) -> Task<Status> {
            if (request == "StartStream") co_return fail("INPUT");
            co_return co_await obs_client::command(context.STATE, std::move(request));
          }};
}

Task<Answer> configure_follow(Following& following, ConfigureArgs a) {
  // The setting belongs to OBS, index 8.
  if (a.i != 8) co_return fail("INPUT");
  co_return following.set(*a.follow);
}

// `stored` (a flag per destination) and `servers` (the stored server URL per
// destination, so the panel's settings show what is stored, after a restart
// too) from one read of the records; a record that cannot be read counts as
// not stored in both. `stored` is written at vault open and `servers` once
// something is stored; the keys never leave the vault.
void publish_records(StatusDocument& state, bool opening) {
  Json servers = platforms::stored_servers();
  Json flags = Json::array();
  for (unsigned i = 0; i < platforms::kDestinations; ++i)
    flags.push_back(servers.contains(std::to_string(i)));
  const Json now = state.snapshot();
  if (opening || !servers.empty() || now.contains("stored")) state.set("stored", std::move(flags));
  if (!servers.empty() || now.contains("servers")) state.set("servers", std::move(servers));
}

// A command that may store a destination record (a sign-in, a stream choice,
// a configured server), then what is stored again.
Task<Answer> then_publish_records(core::Context& context, Task<Answer> command) {
  Answer answer = co_await std::move(command);
  publish_records(context.STATE, /*opening=*/false);
  co_return answer;
}

}  // namespace

PlanCalls real_plan_calls(Context& context) {
  return {check_destination,
          [&context](std::string request) {
            return obs_client::command(context.STATE, std::move(request));
          },
          [&context](std::uint64_t generation, const PlanArgs& args) {
            context.following.remember(generation, args);
          }};
}

Handlers real_handlers(Context& context, core::TaskSet& openers) {
  Handlers h = placeholder_handlers();
  h.configure = [&context](ConfigureArgs a) {
    if (a.follow) return configure_follow(context.following, std::move(a));
    return then_publish_records(context, platforms::configure_command(context, std::move(a)));
  };
  h.plan = [&context](PlanArgs a) {
    return plan_command(context, std::move(a), real_plan_calls(context));
  };
  h.obs_track = [&context](ObsTrackArgs a) {
    return obs_client::obs_track_command(context.STATE, a);
  };
  h.suite_update = [&context] { return updates::suite_update(context); };
  h.oauth = [&context](OauthArgs a) {
    return then_publish_records(context, platforms::cancellable_oauth_command(std::move(a)));
  };
  h.oauth_cancel = [](OauthCancelArgs a) { return platforms::oauth_cancel_command(a); };
  h.yt_select = [&context](YtSelectArgs a) {
    return then_publish_records(context, platforms::yt_select_command(context, std::move(a)));
  };
  h.probe_all = [] { return platforms::probe_all_command(); };
  h.portal = [&context, &openers](PortalArgs a) {
    return platforms::portal_command(a, context.STATE, openers);
  };
  h.local_key = [&context](LocalKeyArgs a) { return local_key_command(context.STATE, a); };
  return h;
}

SupervisorCalls real_supervisor_calls(Context& context) {
  return {[&context] {
            auto opened = open_vault(context.vault);
            if (opened) publish_records(context.STATE, /*opening=*/true);
            return opened;
          },
          [&context] { return obs_client::monitor(context.STATE); },
          [&context](boost::asio::ip::tcp::socket s, std::string key) {
            return relay_engine::receive(context, std::move(s), std::move(key));
          },
          [&context] {
            return context.following.run({[&context] { return open_stream_view(context.STATE); },
                                          follow_plan_calls(context)});
          }};
}

}  // namespace app
