#include "app/wiring.hpp"

#include "app/local_key.hpp"
#include "obs_client/obs_client.hpp"
#include "platforms/accounts.hpp"
#include "platforms/destination.hpp"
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

}  // namespace

PlanCalls real_plan_calls(core::Context& context) {
  return {check_destination, [&context](std::string request) {
            return obs_client::command(context.STATE, std::move(request));
          }};
}

Handlers real_handlers(core::Context& context) {
  Handlers h = placeholder_handlers();
  h.configure = [&context](ConfigureArgs a) {
    return platforms::configure_command(context, std::move(a));
  };
  h.plan = [&context](PlanArgs a) {
    return plan_command(context, std::move(a), real_plan_calls(context));
  };
  h.obs_track = [&context](ObsTrackArgs a) {
    return obs_client::obs_track_command(context.STATE, a);
  };
  h.suite_update = [&context] { return updates::suite_update(context); };
  h.oauth = [](OauthArgs a) { return platforms::oauth_command(std::move(a)); };
  h.yt_select = [&context](YtSelectArgs a) {
    return platforms::yt_select_command(context, std::move(a));
  };
  h.probe_all = [] { return platforms::probe_all_command(); };
  h.portal = [](PortalArgs a) { return platforms::portal_command(a); };
  h.local_key = [&context](LocalKeyArgs a) { return local_key_command(context.STATE, a); };
  return h;
}

SupervisorCalls real_supervisor_calls(Context& context) {
  return {[&context] { return open_vault(context.vault); },
          [&context] { return obs_client::monitor(context.STATE); },
          [&context](boost::asio::ip::tcp::socket s, std::string key) {
            return relay_engine::receive(context, std::move(s), std::move(key));
          }};
}

}  // namespace app
