// `portal`: a platform's own live dashboard in the default browser. It runs on
// the caller's thread (the shell's), so the opener runs on a private loop
// there; only the opener is waited for, never the browser, and never longer
// than the opener's own limit (kOpenerLimit), so the window cannot freeze on
// an opener that does not return.
#include <array>
#include <exception>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "platforms/accounts.hpp"
#include "platforms/url_opener.hpp"

namespace platforms {

namespace {

constexpr std::array<std::string_view, 7> kPortals{
    "https://studio.youtube.com/",  "https://www.facebook.com/live/producer/",
    "https://www.instagram.com/",   "https://www.tiktok.com/live/creator",
    "https://dashboard.twitch.tv/", "https://dashboard.kick.com/channel/stream",
    "https://vimeo.com/live",
};

}  // namespace

core::Answer portal_command(core::PortalArgs args) {
  if (args.i >= kPortals.size()) return core::fail("ID");
  boost::asio::io_context loop;
  std::optional<core::Status> opened;
  auto run = [](std::string url, std::optional<core::Status>& out) -> core::Task<void> {
    out = co_await open_url(std::move(url));
  };
  // The loop below owns the task; an opener that throws is a browser failure.
  boost::asio::co_spawn(loop, run(std::string(kPortals[args.i]), opened),
                        [&opened](std::exception_ptr e) {
                          if (e) opened = core::fail("BROWSER");
                        });
  loop.run();
  if (!opened || !*opened) return core::fail("BROWSER");
  return core::Json(nullptr);
}

}  // namespace platforms
