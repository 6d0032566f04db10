// The destination index table: indexes 0 to 7 are streaming destinations,
// 8 is OBS Studio itself (settings only). Everything that names a destination
// by index reads this one table.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace platforms {

enum class SignIn { none, google, facebook };

struct Destination {
  unsigned index;
  std::string_view display_name;
  std::string_view short_key;       // icon file and style name
  std::string_view record;          // vault record of its server and key; empty for OBS
  std::string_view default_server;  // pre-filled in the settings form; empty when none
  SignIn sign_in;
  bool portal;
};

inline constexpr std::size_t kDestinations = 8;  // streaming destinations 0..7
inline constexpr unsigned kObsIndex = 8;

inline constexpr std::array<Destination, 9> kDestinationTable{{
    {0, "YouTube", "youtube", "youtube", "rtmps://a.rtmps.youtube.com:443/live2", SignIn::google, true},
    {1, "Facebook", "facebook", "facebook", "rtmps://live-api-s.facebook.com:443/rtmp", SignIn::facebook,
     true},
    {2, "Instagram", "instagram", "instagram", "rtmps://edgetee-upload-lax.xx.fbcdn.net:443/rtmp",
     SignIn::none, true},
    {3, "TikTok", "tiktok", "tiktok", "", SignIn::none, true},
    {4, "Twitch", "twitch", "twitch", "", SignIn::none, true},
    {5, "Kick", "kick", "kick", "", SignIn::none, true},
    {6, "Vimeo", "vimeo", "vimeo", "", SignIn::none, true},
    {7, "RTMPS propio", "rtmps", "custom", "", SignIn::none, false},
    {8, "OBS Studio", "obsstudio", "", "", SignIn::none, false},
}};

// The vault record of streaming destination `index`, or nullopt above 7.
constexpr std::optional<std::string_view> record_of(unsigned index) {
  if (index >= kDestinations) return std::nullopt;
  return kDestinationTable[index].record;
}

}  // namespace platforms
