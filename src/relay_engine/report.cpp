/*
 * Writes one destination's object under `ports`, keyed by the decimal index, inside a single edit
 * callback. The clock is read before the edit starts.
 */
#include "relay_engine/report.hpp"

#include <string>

#include "core/clock.hpp"
#include "core/status.hpp"

namespace relay_engine {

void report(core::StatusDocument& document, unsigned index, std::string_view state,
            std::uint64_t rate, std::uint64_t lost) {
  constexpr std::string_view live = "En directo";
  const std::uint64_t now = core::clock_ms();
  document.edit([&](core::Json& doc) {
    auto& ports = doc["ports"];
    if (!ports.is_object()) ports = core::Json::object();
    auto& entry = ports[std::to_string(index)];
    // A null entry just created by the lookup fails is_object and so starts fresh. The is_string
    // test must precede the string read. Going from "Reconectando" to live also starts fresh,
    // which drops `retryAt`.
    const bool continues = state == live && entry.is_object() && entry.contains("state") &&
                           entry["state"].is_string() && entry["state"].get<std::string>() == live;
    if (!continues) entry = core::Json::object();
    entry["state"] = std::string(state);
    entry["rate"] = rate;
    entry["lost"] = lost;
    entry["at"] = now;
  });
}

void report_reconnecting(core::StatusDocument& document, unsigned index, std::uint64_t wait_ms) {
  const std::uint64_t now = core::clock_ms();
  document.edit([&](core::Json& doc) {
    auto& ports = doc["ports"];
    if (!ports.is_object()) ports = core::Json::object();
    // Assigning the whole object discards the old fields. With now = 1000 and wait_ms = 5000,
    // `retryAt` is 6000.
    ports[std::to_string(index)] = core::Json{{"state", "Reconectando"},
                                              {"rate", 0},
                                              {"lost", 0},
                                              {"at", now},
                                              {"retryAt", now + wait_ms}};
  });
}

}  // namespace relay_engine
