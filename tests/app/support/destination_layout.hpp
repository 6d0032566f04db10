// What the end-to-end tests read at a destination: its state in the status
// document, and the layout ffprobe finds in what arrived there against the
// layout a mode byte must give from the fake OBS's 640x360 stereo picture.
#pragma once

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "child_process.hpp"

namespace app_test {

inline std::string state_of(const nlohmann::json& doc, unsigned i) {
  if (!doc.is_object() || !doc.contains("ports") || !doc["ports"].is_object()) return "";
  const auto& ports = doc["ports"];
  auto e = ports.find(std::to_string(i));
  if (e == ports.end() || !e->is_object()) return "";
  return e->value("state", "");
}

struct Layout {
  int width = 0, height = 0, channels = 0;
  bool audio = false;
  bool operator==(const Layout&) const = default;
};

inline std::ostream& operator<<(std::ostream& o, const Layout& l) {
  return o << l.width << "x" << l.height
           << (l.audio ? " audio " + std::to_string(l.channels) : " no audio");
}

inline Layout probe(const std::string& play_url) {
  auto out = test_support::run_output({"ffprobe", "-v", "error", "-rw_timeout", "8000000",
                                       "-show_entries", "stream=codec_type,width,height,channels",
                                       "-of", "json", play_url});
  Layout l;
  auto doc = nlohmann::json::parse(out, nullptr, false);
  if (!doc.is_object()) return l;
  for (auto& s : doc.value("streams", nlohmann::json::array())) {
    if (s.value("codec_type", "") == "video") {
      l.width = s.value("width", 0);
      l.height = s.value("height", 0);
    } else if (s.value("codec_type", "") == "audio") {
      l.audio = true;
      l.channels = s.value("channels", 0);
    }
  }
  return l;
}

inline Layout expected(int mode) {
  const bool vertical = mode % 2 == 0;
  const int audio = (mode - 1) / 2;
  Layout l;
  l.width = vertical ? 1080 : 640;
  l.height = vertical ? 1920 : 360;
  l.audio = audio != 4;
  l.channels = audio == 0 ? 2 : audio == 4 ? 0 : 1;
  return l;
}

}  // namespace app_test
