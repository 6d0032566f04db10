// probe and probe_all. Every problem of a destination is its text; the
// command itself never fails.
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platforms/accounts.hpp"
#include "platforms/destination.hpp"
#include "platforms/destinations.hpp"
#include "platforms/google_token.hpp"
#include "platforms/https.hpp"
#include "platforms/probe.hpp"
#include "platforms/text.hpp"
#include "platforms/youtube.hpp"

namespace platforms {

namespace {

namespace asio = boost::asio;

const std::string kSeparator = " \u00b7 ";

// Lists the events whose "id" equals the stream's, joined by commas, for example "Misa (en vivo),
// Evento (programado)". A missing or non-string title becomes "Evento", and a state other than
// "active", a missing one included, reads as "(programado)".
std::string event_part(const core::Json& events, const core::Json& stream_id) {
  std::string listed;
  for (const auto& event : events) {
    auto id = event.find("id");
    if (id == event.end() || *id != stream_id) continue;
    auto title = event.find("title");
    auto state = event.find("state");
    if (!listed.empty()) listed += ", ";
    listed += title != event.end() && title->is_string() ? title->get<std::string>()
                                                         : std::string("Evento");
    listed += state != event.end() && *state == "active" ? " (en vivo)" : " (programado)";
  }
  return listed.empty() ? std::string("Sin evento asociado en la lista. Comprueba la clave.")
                        : listed;
}

// Runs only after the RTMPS check has passed, so a missing token or a refused query still reports
// the connection as good. Failures come back as text for the panel, not as errors.
core::Task<std::string> youtube_reception(const std::string& key) {
  auto held = google_token();
  // The first test covers a lock that failed, the second a process in which no token has been
  // stored yet.
  if (!held || !*held)
    co_return "RTMPS conectado \u00b7 Revisa la recepci\u00f3n en Studio o conecta Google.";
  // Moves out of this call's own copy; the shared cell keeps its token for later probes.
  const std::string token = std::move(**held);
  auto client = google_http();
  if (!client) co_return "Error de red";
  HttpRequest streams_request{false,
                              "www.googleapis.com",
                              "/youtube/v3/liveStreams?part=status,cdn&mine=true&maxResults=50",
                              token,
                              {}};
  auto streams = co_await api(*client, std::move(streams_request));
  if (!streams)
    co_return "RTMPS conectado \u00b7 Vuelve a conectar Google para consultar la recepci\u00f3n.";

  // Points into `streams`, which therefore has to stay alive and unchanged until the id is read
  // after the events call.
  const core::Json* found = nullptr;
  if (const core::Json* items = find_path(*streams, "items"); items && items->is_array()) {
    for (const auto& item : *items) {
      const core::Json* name = find_path(item, "cdn.ingestionInfo.streamName");
      // The type is tested before get_ref, which would throw on a value that is not a string.
      if (name && name->is_string() && name->get_ref<const std::string&>() == key) {
        found = &item;
        break;
      }
    }
  }
  if (!found)
    co_return "La clave no figura en las primeras 50 se\u00f1ales de la cuenta. Revisa la cuenta y el evento.";

  const core::Json* stream_status = find_path(*found, "status.streamStatus");
  std::string text =
      stream_status && *stream_status == "active" ? "YouTube recibe datos" : "YouTube sin datos";
  auto events = co_await yt_events(token);
  // The reception text is already known here, so a failed event query costs only the event part.
  if (!events) co_return text;
  const core::Json* id = find_path(*found, "id");
  co_return text + kSeparator + event_part(*events, id ? *id : core::Json(nullptr));
}

}  // namespace

core::Task<std::string> probe(unsigned index) {
  auto stored = load(index);
  // "EMPTY" is not one of load's own errors; it is passed through from the vault and sets a
  // destination without a record apart from one that cannot be read.
  if (!stored)
    co_return stored.error() == "EMPTY" ? "Falta configurar el destino"
                                        : "No se pudo leer la configuraci\u00f3n";
  auto [url, key] = std::move(*stored);
  // Tested before any connection is made, so a key of nothing but blanks costs no network time.
  if (trim_unicode(key).empty()) co_return "Falta la clave";
  if (auto checked = co_await check_rtmps(url); !checked)
    co_return "Conexi\u00f3n fallida" + kSeparator + checked.error();
  // Only destination 0 has a platform query behind it; for the others a finished RTMP handshake is
  // as much as can be told.
  if (index != 0)
    co_return "RTMPS conectado \u00b7 Recepci\u00f3n pendiente de confirmar en la plataforma";
  co_return co_await youtube_reception(key);
}

core::Task<core::Answer> probe_all_command() {
  auto ex = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(ex, probe(0), asio::deferred));
  // Deferred operations do not start when they are created. The group launches them together, so
  // the command takes about as long as its slowest probe, not the sum of them all.
  std::vector<Op> probes;
  for (unsigned i = 0; i < kDestinations; ++i)
    probes.push_back(asio::co_spawn(ex, probe(i), asio::deferred));
  auto [order, errors, texts] =
      co_await asio::experimental::make_parallel_group(std::move(probes))
          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;  // the results come back by index whatever order they finished in
  core::Json result = core::Json::array();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Ordinary problems are already text, so this is for a probe that ended by exception. The
    // lowest index wins and the texts gathered so far are dropped.
    if (errors[i]) std::rethrow_exception(errors[i]);
    result.push_back(std::move(texts[i]));
  }
  co_return result;
}

}  // namespace platforms
