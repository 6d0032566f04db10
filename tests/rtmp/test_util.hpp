// Small helpers shared by the RTMP tests.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "relay_engine/rtmp/client_session.hpp"
#include "relay_engine/rtmp/server_session.hpp"

namespace rtmp_test {

using ByteVec = std::vector<std::uint8_t>;

// "02 00 0a" -> bytes; spaces ignored.
inline ByteVec hex(std::string_view text) {
  // Characters that are not hex digits are skipped without ending a pair, so "0 2" gives the same
  // single byte as "02". A last digit with no partner adds nothing: "02 0" yields one byte.
  ByteVec out;
  // -1 means no high digit is waiting; 0 could not say so, because it is itself a digit.
  int hi = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (hi < 0) {
      hi = v;
    } else {
      // For "2f" the waiting digit is 2 and v is 15, so the byte is 2 * 16 + 15 = 47.
      out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

inline std::string to_hex(const ByteVec& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (auto b : bytes) {
    // The space goes before each byte but the first, so the text has no trailing space and an
    // empty vector gives an empty string.
    if (!s.empty()) s += ' ';
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

inline ByteVec pattern(std::size_t n, std::uint8_t seed = 1) {
  ByteVec v(n);
  // i * 7 alone repeats every 256 bytes once cut to a byte; adding i >> 8 shifts each block. With
  // seed 1, v[0] is 1 and v[256] is 1 + 1792 + 1 = 1794, which is 2 as a byte.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
  return v;
}

// One line per result, packets as their size, so result lists compare.
template <class Result>
std::string describe(const Result& r) {
  // The branch is picked at compile time per alternative, so one chain serves different result
  // variants. An alternative that matches no branch gives an empty string.
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        std::ostringstream o;
        // Packets of equal size read the same here even if their contents differ; packet_bytes is
        // the way to compare contents.
        if constexpr (std::is_same_v<T, rtmp::Packet>) o << "packet " << e.bytes.size();
        else if constexpr (std::is_same_v<T, rtmp::ConnectionRequested>) o << "connect " << e.request_id << " " << e.app_name;
        else if constexpr (std::is_same_v<T, rtmp::ReleaseStreamRequested>) o << "release " << e.request_id << " " << e.app_name << " " << e.stream_key;
        else if constexpr (std::is_same_v<T, rtmp::PublishRequested>) o << "publish " << e.request_id << " " << e.app_name << " " << e.stream_key << " " << e.mode;
        else if constexpr (std::is_same_v<T, rtmp::PublishFinished>) o << "finished " << e.app_name << " " << e.stream_key;
        else if constexpr (std::is_same_v<T, rtmp::AudioData>) o << "audio " << e.timestamp << " " << e.data->size();
        else if constexpr (std::is_same_v<T, rtmp::VideoData>) o << "video " << e.timestamp << " " << e.data->size();
        else if constexpr (std::is_same_v<T, rtmp::StreamMetadata>) o << "metadata " << e.properties.size();
        else if constexpr (std::is_same_v<T, rtmp::AcknowledgementReceived>) o << "ack " << e.sequence_number;
        else if constexpr (std::is_same_v<T, rtmp::UnhandledMessage>) o << "unhandled " << int(e.message.type_id);
        else if constexpr (std::is_same_v<T, rtmp::ConnectionAccepted>) o << "connection accepted";
        else if constexpr (std::is_same_v<T, rtmp::ConnectionRejected>) o << "connection rejected " << e.description;
        else if constexpr (std::is_same_v<T, rtmp::PublishAccepted>) o << "publish accepted";
        else if constexpr (std::is_same_v<T, rtmp::PublishRejected>) o << "publish rejected " << e.code;
        return o.str();
      },
      r);
}

// Concatenated bytes of all packets in a result list.
template <class Result>
ByteVec packet_bytes(const std::vector<Result>& results) {
  ByteVec out;
  for (const auto& r : results)
    if (auto* p = std::get_if<rtmp::Packet>(&r)) out.insert(out.end(), p->bytes.begin(), p->bytes.end());
  return out;
}

template <class Event, class Result>
std::vector<Event> events_of(const std::vector<Result>& results) {
  // Copies the matching alternatives in list order and leaves the source intact. Event must occur
  // exactly once in the variant, or std::get_if does not compile.
  std::vector<Event> out;
  for (const auto& r : results)
    if (auto* e = std::get_if<Event>(&r)) out.push_back(*e);
  return out;
}

template <class Result>
void append(std::vector<Result>& to, std::vector<Result>&& from) {
  // `from` keeps its length but holds moved-from elements. The two must be different vectors,
  // since push_back may reallocate the one being walked.
  for (auto& r : from) to.push_back(std::move(r));
}

}  // namespace rtmp_test
