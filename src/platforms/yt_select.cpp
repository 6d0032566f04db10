// `yt_select`: the chosen event's stream becomes destination 0. The lookup
// and the TLS check run first; the armed test and the store happen under the
// CHANGE permit, which is only tried, so a broadcast cannot start in between
// and a running plan change is never waited for.
#include "platforms/accounts.hpp"
#include "platforms/destination.hpp"
#include "platforms/google_token.hpp"
#include "platforms/https.hpp"
#include "platforms/record.hpp"
#include "platforms/youtube.hpp"

namespace platforms {

core::Task<core::Answer> yt_select_command(core::Context& context, core::YtSelectArgs args) {
  auto held = google_token();
  if (!held) co_return held.take_error();
  if (!*held) co_return core::fail("AUTH");
  const std::string token = std::move(**held);

  auto events = co_await yt_events(token);
  if (!events) co_return events.take_error();
  const core::Json* chosen = nullptr;
  for (const auto& event : *events) {
    auto video = event.find("video");
    if (video != event.end() && video->is_string() &&
        video->get_ref<const std::string&>() == args.video) {
      chosen = &event;
      break;
    }
  }
  if (!chosen) co_return core::fail("NO_STREAM");
  auto stream_id = field(*chosen, "id");
  if (!stream_id) co_return stream_id.take_error();

  auto ingest = co_await yt_stream(token, *stream_id);
  if (!ingest) co_return ingest.take_error();
  {
    auto connection = co_await tls(ingest->first);
    if (!connection) co_return connection.take_error();
  }  // closed at once

  auto permit = context.CHANGE.try_take();
  if (!permit) co_return core::fail("STALE");
  if (core::is_true(context.STATE.snapshot(), "armed")) co_return core::fail("STALE");
  if (auto stored = store_record(0, ingest->first, ingest->second); !stored)
    co_return stored.take_error();
  co_return *chosen;
}

}  // namespace platforms
