// Facebook after the token: the one Page the user manages, that Page's one
// live video, and its secure stream URL stored as destination 1. The user and
// Page tokens end with the call.
#include "platforms/destination.hpp"
#include "platforms/form.hpp"
#include "platforms/signin.hpp"

namespace platforms {

core::Task<core::Answer> facebook_after_token(const HttpClient& client, std::string token) {
  HttpRequest pages_request{
      false, "graph.facebook.com", "/v23.0/me/accounts?fields=id,access_token", token, {}};
  auto pages = co_await api(client, std::move(pages_request));
  if (!pages) co_return pages.take_error();
  auto page = unique(*pages, "data");
  if (!page) co_return page.take_error();
  auto page_id = field(**page, "id");
  if (!page_id) co_return page_id.take_error();
  auto page_token = field(**page, "access_token");
  if (!page_token) co_return page_token.take_error();

  HttpRequest videos_request{
      false,
      "graph.facebook.com",
      "/v23.0/" + path_segment(*page_id) + "/live_videos?fields=title,status,secure_stream_url",
      *page_token,
      {}};
  auto videos = co_await api(client, std::move(videos_request));
  if (!videos) co_return videos.take_error();
  auto video = unique(*videos, "data");
  if (!video) co_return video.take_error();
  const core::Json& live_video = **video;
  auto stream_url = field(live_video, "secure_stream_url");
  if (!stream_url) co_return stream_url.take_error();

  const auto slash = stream_url->rfind('/');
  if (slash == std::string::npos) co_return core::fail("URL");
  std::string server = stream_url->substr(0, slash), key = stream_url->substr(slash + 1);
  if (auto stored = co_await save(1, std::move(server), std::move(key)); !stored)
    co_return stored.take_error();

  // Only these two values leave the answer; the parse refused anything
  // nested deep enough to make copying them costly.
  auto member = [&](const char* name) {
    auto it = live_video.find(name);
    return it == live_video.end() ? core::Json(nullptr) : *it;
  };
  co_return core::Json{{"title", member("title")}, {"status", member("status")}, {"ready", true}};
}

}  // namespace platforms
