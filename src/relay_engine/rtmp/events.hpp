// Events raised by the sessions. Results of both sessions are variants of an
// outgoing Packet, one of these events, or an UnhandledMessage.
#pragma once

#include <cstdint>
#include <string>

#include "relay_engine/rtmp/amf0.hpp"
#include "relay_engine/rtmp/bytes.hpp"
#include "relay_engine/rtmp/message.hpp"

namespace rtmp {

// A message the session has no use for (AMF3, unknown commands, play, ...).
struct UnhandledMessage {
  Message message;
};

// ---- server side ----

struct ConnectionRequested {
  std::uint32_t request_id = 0;
  std::string app_name;
};
struct ReleaseStreamRequested {
  std::uint32_t request_id = 0;
  std::string app_name;
  std::string stream_key;
};
struct PublishRequested {
  std::uint32_t request_id = 0;
  std::string app_name;
  std::string stream_key;
  std::string mode;  // "live", "record", "append"; as sent
};
// FCUnpublish, deleteStream or closeStream after a publish request (accepted
// or not yet answered); raised once per publish request.
struct PublishFinished {
  std::string app_name;
  std::string stream_key;
};
struct AudioData {
  std::uint32_t timestamp = 0;
  Bytes data;
};
struct VideoData {
  std::uint32_t timestamp = 0;
  Bytes data;
};
// @setDataFrame onMetaData (or a bare onMetaData) from the publisher.
struct StreamMetadata {
  amf0::Properties properties;
};

// ---- client side ----

struct ConnectionAccepted {};
struct ConnectionRejected {
  std::string description;  // the server's status description or code, may be empty
};
struct PublishAccepted {};
// onStatus with level "error" on the stream, or createStream refused.
struct PublishRejected {
  std::string code;
  std::string description;  // as the server sent it, may be empty (it may echo the key)
};

// ---- both ----

// The peer acknowledged `sequence_number` bytes.
struct AcknowledgementReceived {
  std::uint32_t sequence_number = 0;
};

}  // namespace rtmp
