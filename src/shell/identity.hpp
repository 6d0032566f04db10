// The application's identity as the window and the desktop see it.
#pragma once

#include <string_view>

namespace shell {

inline constexpr std::string_view kProductName = "VARNEK RELAYDECK";
inline constexpr std::string_view kAppId = "com.relaydeck.studio";
inline constexpr int kWindowWidth = 1150;
inline constexpr int kWindowHeight = 825;
inline constexpr int kWindowMinWidth = 780;
inline constexpr int kWindowMinHeight = 660;

// The page's own origin in the window: a scheme only this process answers.
inline constexpr std::string_view kAppScheme = "relaydeck";
inline constexpr std::string_view kAppHost = "app";
inline constexpr std::string_view kAppOrigin = "relaydeck://app";

// The page's script message handler (window.webkit.messageHandlers.NAME).
inline constexpr std::string_view kMessageHandler = "relaydeck";

}  // namespace shell
