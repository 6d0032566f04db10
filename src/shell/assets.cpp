/*
 * Answers a path from the embedded table: an exact match is found, decompressed in full on each
 * call, and paired with a type taken from its extension.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

namespace shell {

const EmbeddedAsset* find_asset(std::string_view path) {
  if (path == "/") path = "/index.html";
  for (const auto& asset : embedded_assets())
    if (asset.path == path) return &asset;
  return nullptr;
}

std::string_view mime_type(std::string_view path) {
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},          {".svg", "image/svg+xml"},
      {".png", "image/png"},                  {".jpg", "image/jpeg"},
      {".webp", "image/webp"},                {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},               {".txt", "text/plain; charset=utf-8"},
  };
  // Suffixes are compared case-sensitively, so "/a.PNG" gets the fallback type; "/a.mjs" cannot
  // match ".js", since its last three characters are "mjs".
  for (const auto& e : kTypes)
    if (path.size() >= e.ext.size() && path.substr(path.size() - e.ext.size()) == e.ext) return e.type;
  return "application/octet-stream";
}

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  // Goes in as the buffer's capacity and comes back as the bytes written: longer output fails to
  // decode, shorter output is caught by the size comparison.
  std::size_t size = out.size();
  auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
  if (BrotliDecoderDecompress(asset.brotli_size, asset.brotli, &size, dst) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != asset.size)
    return std::nullopt;
  return out;
}

AssetAnswer answer_asset(std::string_view path) {
  const EmbeddedAsset* asset = find_asset(path);
  if (!asset) return {};
  auto plain = decompress(*asset);
  if (!plain) return {500, "text/plain; charset=utf-8", "asset damaged"};
  // The type comes from the table's path, not the requested one: "/" has no extension and would
  // otherwise be served as application/octet-stream.
  return {200, mime_type(asset->path), std::move(*plain)};
}

}  // namespace shell
