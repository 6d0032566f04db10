// The panel's files, embedded in the executable Brotli-compressed.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html"
  const unsigned char* brotli;
  std::size_t brotli_size;
  std::size_t size;  // decompressed
};

const std::vector<EmbeddedAsset>& embedded_assets();

// The asset served for a request path ("/" is "/index.html"), or nullptr.
const EmbeddedAsset* find_asset(std::string_view path);

// The Content-Type for a path, chosen by its extension.
std::string_view mime_type(std::string_view path);

std::optional<std::string> decompress(const EmbeddedAsset& asset);

// The policy the page runs under: its own origin only, plus the IPC bridge's
// origins and HTTPS for connections (the update check), inline styles allowed.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost https:; "
    "style-src 'self' 'unsafe-inline'; img-src 'self'; script-src 'self'; frame-src 'none'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Headers every answer of the app's own origin carries, in both shells.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kSecurityHeaders{{
    {"Content-Security-Policy", kContentSecurityPolicy},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
}};

// What the app's origin answers for a GET of `path` (no query): 200 with the
// decompressed file and its type, 404 for a path outside the table, 500 for
// an entry that does not decode.
struct AssetAnswer {
  int status = 404;
  std::string_view content_type = "text/plain; charset=utf-8";
  std::string body = "not found";
};
AssetAnswer answer_asset(std::string_view path);

}  // namespace shell
