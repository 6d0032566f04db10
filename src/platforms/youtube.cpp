/*
 * Asks the YouTube Data API for a token's broadcasts and for the ingest point of one stream. The
 * two lookups are meant to be chained: the "id" of an event from the first is the stream ID the
 * second takes, while "video" holds the broadcast's own ID. Each call makes its own client, and
 * any failed request or malformed answer ends it with an error.
 */
#include "platforms/youtube.hpp"

#include <array>

#include "platforms/destination.hpp"
#include "platforms/form.hpp"
#include "platforms/https.hpp"

namespace platforms {

namespace {

constexpr std::string_view kDataApi = "www.googleapis.com";

// Copies the value out, or gives JSON null when the path is absent, so each event carries the same
// keys whatever the answer lacked.
core::Json value_at(const core::Json& item, std::string_view path) {
  const core::Json* found = find_path(item, path);
  return found ? *found : core::Json(nullptr);
}

}  // namespace

core::Task<core::Result<core::Json>> yt_events(std::string token) {
  auto client = google_http();
  if (!client) co_return client.take_error();
  core::Json events = core::Json::array();
  for (std::string_view status : std::array<std::string_view, 2>{"active", "upcoming"}) {
    const std::string target =
        "/youtube/v3/liveBroadcasts?part=snippet,contentDetails,status&broadcastType=all"
        "&broadcastStatus=" +
        std::string(status) + "&maxResults=50";
    HttpRequest answer_request{false, std::string(kDataApi), target, token, {}};
    auto answer = co_await api(*client, std::move(answer_request));
    if (!answer) co_return answer.take_error();
    const core::Json* items = find_path(*answer, "items");
    // An answer without an items array fails the whole call, dropping events already gathered; an
    // empty array is fine and adds nothing.
    if (!items || !items->is_array()) co_return core::fail("API");
    for (const auto& item : *items) {
      const core::Json* bound = find_path(item, "contentDetails.boundStreamId");
      // The type test must come before get_ref, which needs a string.
      if (!bound || !bound->is_string() || bound->get_ref<const std::string&>().empty()) continue;
      events.push_back(core::Json{{"id", *bound},
                                  {"title", value_at(item, "snippet.title")},
                                  {"time", value_at(item, "snippet.scheduledStartTime")},
                                  {"state", status},
                                  {"privacy", value_at(item, "status.privacyStatus")},
                                  {"video", value_at(item, "id")}});
    }
  }
  co_return events;
}

core::Task<core::Result<std::pair<std::string, std::string>>> yt_stream(std::string token,
                                                                        std::string id) {
  auto client = google_http();
  if (!client) co_return client.take_error();
  HttpRequest answer_request{false,
                             std::string(kDataApi),
                             "/youtube/v3/liveStreams?part=status,cdn&id=" + form_escape(id),
                             token,
                             {}};
  auto answer = co_await api(*client, std::move(answer_request));
  if (!answer) co_return answer.take_error();
  auto item = unique(*answer, "items");
  if (!item) co_return item.take_error();
  const core::Json* ingest = find_path(**item, "cdn.ingestionInfo");
  // Stands in for a missing ingestionInfo, so that field reports the error and no null pointer is
  // followed.
  const core::Json none;
  auto address = field(ingest ? *ingest : none, "rtmpsIngestionAddress");
  if (!address) co_return address.take_error();
  auto name = field(ingest ? *ingest : none, "streamName");
  if (!name) co_return name.take_error();
  co_return std::pair{std::move(*address), std::move(*name)};
}

}  // namespace platforms
