// Destination configuration: the rules an RTMPS server URL must satisfy, the
// reachability check every URL passes before it is stored (TCP plus a verified
// TLS handshake to port 443 of its host), and the vault records that hold each
// destination's server and stream key.
//
// Codes: "URL" (a rule broken), "TCP" (no address resolved or connected),
// "TLS" (handshake, chain or host name failed), "TIMEOUT" (the whole check
// passed 6 s), "ID" (index out of range), "EMPTY" (blank key, or never stored),
// "VAULT" (store failure or a record that is not two strings), "CHOOSE"
// (`unique`), "INPUT" and "OBS" (`configure` for OBS). Keys never appear in a
// code or anywhere else outside the vault.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "core/command_types.hpp"
#include "core/context.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/status.hpp"
#include "platforms/connect_evidence.hpp"

namespace platforms {

struct RtmpsUrl {
  std::string host;                   // as written (an opaque host: never lower-cased)
  std::optional<std::uint16_t> port;  // only ever 443 when present
  std::string path;                   // the encoded path, leading "/" included
};

// WHATWG-style parse of an "rtmps" URL with every rule checked on the result.
core::Result<RtmpsUrl> parse(std::string_view url);

using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

// Resolves the URL's host, connects to port 443 of each address in turn and
// performs a verified TLS handshake (SNI, chain against the system roots,
// host name), all under one 6 s limit. The stream is ready for RTMP.
core::Task<core::Result<std::unique_ptr<TlsStream>>> tls(std::string url);
// The same, keeping in `evidence` what a failure was (which must outlive the call).
core::Task<core::Result<std::unique_ptr<TlsStream>>> tls(std::string url,
                                                         ConnectEvidence& evidence);

// The stored (URL, key) of destination 0..7.
core::Result<std::pair<std::string, std::string>> load(unsigned index);

// The stored server URL of every destination that has a record, by index as
// a decimal string ({"1": "rtmps://..."}); the keys stay in the vault. A
// record that cannot be read is left out.
core::Json stored_servers();

// Checks the URL with `tls` and stores the pair; nothing is written unless the
// check passed. No cleaning happens here.
core::Task<core::Status> save(unsigned index, std::string url, std::string key);

// The single element of the array under `member` of a platform API answer,
// pointing into `answer` (nothing is copied); "CHOOSE" when there is not
// exactly one or a further page is announced.
core::Result<const core::Json*> unique(const core::Json& answer, std::string_view member);
core::Result<const core::Json*> unique(core::Json&& answer, std::string_view member) = delete;

// The OBS auto-configuration behind `configure` index 8 (password as typed).
using ObsConfigure = std::function<core::Task<core::Status>(std::string password)>;

// The `configure` command: 0..7 destinations, 8 the OBS password (only while
// `context`'s listener is up). The context must outlive the call.
core::Task<core::Answer> configure_command(core::Context& context, core::ConfigureArgs args,
                                           ObsConfigure obs);
// With obs_client::configure.
core::Task<core::Answer> configure_command(core::Context& context, core::ConfigureArgs args);

}  // namespace platforms
