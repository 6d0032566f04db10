// `portal`: a platform's own live dashboard in the default browser. It runs on
// the caller's thread (the shell's), so it only starts the opener there: the
// opener is awaited in the background, and a failure it reports afterwards
// reaches the panel through the status document.
#include <array>
#include <exception>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "core/clock.hpp"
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

core::Task<void> open_reporting(std::string url, core::StatusDocument& state) {
  core::Status opened = core::fail("BROWSER");
  try {
    opened = co_await open_url(std::move(url));
  } catch (const boost::system::system_error& e) {
    if (e.code() == boost::asio::error::operation_aborted) throw;  // cancelled: nothing to report
  } catch (const std::exception&) {
    // an opener that throws is a browser failure
  }
  if (!opened) state.set(std::string(kBrowserFailedAt), core::clock_ms());
}

}  // namespace

void open_in_background(core::TaskSet& openers, core::StatusDocument& state, std::string url) {
  openers.spawn(open_reporting(std::move(url), state));
}

core::Answer portal_command(core::PortalArgs args, core::StatusDocument& state,
                            core::TaskSet& openers) {
  if (args.i >= kPortals.size()) return core::fail("ID");
  if (!url_opener_present()) return core::fail("BROWSER");
  open_in_background(openers, state, std::string(kPortals[args.i]));
  return core::Json(nullptr);
}

}  // namespace platforms
