// The `configure` command. The order of its checks decides which code a bad
// input gets: a blank key, then a key no platform issues, before the URL; a
// bad URL before any traffic; and an index above 8 only after a URL that
// passes the check.
#include <chrono>

#include "core/deadline.hpp"
#include "platforms/destination.hpp"
#include "platforms/destinations.hpp"
#include "platforms/record.hpp"
#include "platforms/stored.hpp"
#include "platforms/text.hpp"

namespace platforms {

namespace {

namespace asio = boost::asio;
constexpr auto kObsLimit = std::chrono::seconds(7);

// Stream keys are single tokens well under this length on every platform; a
// key with a space inside or of several kilobytes is a paste gone wrong, and
// stored it would only make the destination reconnect for ever.
constexpr std::size_t kKeyLimit = 512;

core::Status key_rules(std::string_view key) {
  if (has_white_space(key)) return core::fail("KEY_SPACE");
  if (code_points(key) > kKeyLimit) return core::fail("KEY_LONG");
  return {};
}

core::Answer as_answer(core::Status s) {
  if (!s) return s.take_error();
  return core::Json(nullptr);
}

core::Task<core::Answer> configure_obs(const core::Context& context, std::string password,
                                       const ObsConfigure& obs) {
  if (!core::is_true(context.STATE.snapshot(), "rtmp")) co_return core::fail("INPUT");
  auto configured = co_await core::within(obs(std::move(password)), kObsLimit, "OBS");
  if (!configured) co_return configured.take_error();
  co_return as_answer(std::move(*configured));
}

}  // namespace

core::Task<core::Answer> configure_command(core::Context& context, core::ConfigureArgs args,
                                           ObsConfigure obs) {
  if (trim_unicode(args.key).empty()) co_return core::fail("EMPTY");
  if (args.i == kObsIndex) co_return co_await configure_obs(context, std::move(args.key), obs);

  std::string url(trim_unicode(args.url));
  while (!url.empty() && url.back() == '/') url.pop_back();
  std::string key(trim_unicode(args.key));
  if (auto rules = key_rules(key); !rules) co_return rules.take_error();

  auto parsed = parse(url);
  if (!parsed) co_return parsed.take_error();
  {
    auto connection = co_await tls(url);
    if (!connection) co_return connection.take_error();
  }  // closed at once
  auto stored = store_record(args.i, url, key);
  if (stored) note_stored(context.STATE, args.i);
  co_return as_answer(std::move(stored));
}

}  // namespace platforms
