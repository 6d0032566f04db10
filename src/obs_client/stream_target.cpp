// OBS's stream service (pointed at the local ingest) and its stream output.
#include "core/deadline.hpp"
#include "obs_client/json_path.hpp"
#include "obs_client/limits.hpp"
#include "obs_client/local_ingest.hpp"
#include "obs_client/obs_client.hpp"
#include "vault/vault.hpp"

namespace obs_client {

bool status_flag(core::StatusDocument& document, const char* key) {
  return document.edit([key](const Json& doc) { return core::is_true(doc, key); });
}

bool local_target(const Json& settings, const std::string& key) {
  const std::string* type = string_at(find(settings, {"streamServiceType"}));
  const std::string* server = string_at(find(settings, {"streamServiceSettings", "server"}));
  const std::string* their_key = string_at(find(settings, {"streamServiceSettings", "key"}));
  return !key.empty() && type && *type == kLocalServiceType && server && *server == kLocalServer && their_key &&
         *their_key == key;
}

namespace {

// Request data is built outside the coroutines: g++ 12 cannot keep braced
// initialisers of string literals alive across a co_await.
Json profile_query(std::string category, std::string name) {
  return {{"parameterCategory", std::move(category)}, {"parameterName", std::move(name)}};
}

Json local_service(const std::string& key) {
  return {{"streamServiceType", kLocalServiceType},
          {"streamServiceSettings", {{"server", kLocalServer}, {"key", key}, {"use_auth", false}}}};
}

}  // namespace

core::Task<core::Result<std::string>> parameter(Connection& conn, std::string category, std::string name) {
  auto response = co_await request(conn, "GetProfileParameter", profile_query(std::move(category), std::move(name)));
  if (!response) co_return response.take_error();
  if (const std::string* value = string_at(find(*response, {"parameterValue"}))) co_return *value;
  if (const std::string* fallback = string_at(find(*response, {"defaultParameterValue"}))) co_return *fallback;
  co_return std::string();
}

core::Task<core::Status> configure(core::StatusDocument& document, std::string password) {
  // The typed password is tried directly; the stored one is never used here.
  auto conn = co_await connect_with(document, password);
  if (!conn) co_return conn.take_error();
  if (status_flag(document, "armed")) co_return core::fail("ACTIVE");

  auto stream = co_await request(*conn, "GetStreamStatus");
  if (!stream) co_return stream.take_error();
  if (!boolean_is(*stream, {"outputActive"}, false)) co_return core::fail("ACTIVE");

  auto key = vault::get("local");
  if (!key) co_return key.take_error();
  if (auto set = co_await request(*conn, "SetStreamServiceSettings", local_service(*key)); !set)
    co_return set.take_error();

  auto now = co_await request(*conn, "GetStreamServiceSettings");
  if (!now) co_return now.take_error();
  if (!local_target(*now, *key)) co_return core::fail("TARGET");

  // Stored only now, so a stored password always belongs to a working arrangement.
  co_return vault::save("obs", password);
}

namespace {

core::Task<core::Status> stream_command(core::StatusDocument& document, std::string action) {
  auto conn = co_await connect(document);
  if (!conn) co_return conn.take_error();

  auto stream = co_await request(*conn, "GetStreamStatus");
  if (!stream) co_return stream.take_error();
  const Json* active_member = find(*stream, {"outputActive"});
  if (!active_member || !active_member->is_boolean()) co_return core::fail("OBS_REQUEST");
  const bool active = active_member->get<bool>();

  if (action == "StartStream" && active) co_return core::fail("ACTIVE");
  if (action == "StopStream" && !active) co_return core::Status{};

  // An OBS that streams, or would stream, somewhere else is left alone.
  auto service = co_await request(*conn, "GetStreamServiceSettings");
  if (!service) co_return service.take_error();
  auto key = vault::get("local");
  if (!key) co_return key.take_error();
  if (!local_target(*service, *key)) co_return core::fail("TARGET");

  auto done = co_await request(*conn, action);
  if (!done) co_return done.take_error();
  co_return core::Status{};
}

}  // namespace

core::Task<core::Status> command(core::StatusDocument& document, std::string action) {
  // Only these two requests may ever be sent on the caller's behalf.
  if (action != "StartStream" && action != "StopStream") co_return core::fail("INPUT");
  auto finished =
      co_await core::within(stream_command(document, std::move(action)), limits::command, "OBS");
  if (!finished) co_return finished.take_error();
  co_return *finished;
}

}  // namespace obs_client
