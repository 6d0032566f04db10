// The local RTMP ingest: one OBS publishing connection on 127.0.0.1:1935.
//
// `receive` completes the server handshake (6 s), runs an RTMP server session,
// accepts `connect` only for the application "live" and exactly one publish
// with the local key, which must be accepted within 10 s of the call (so a
// client that never publishes cannot hold the one ingest; every read and
// write has a limit too), measures the input into the status document
// (signalLost, since, videoAt, inRate, inFps, input), keeps the header cache,
// puts every audio and video message on the frame bus and starts the eight
// destination workers. However it ends, every worker (and with it every
// publishing attempt, FFmpeg process and TLS connection) has finished before
// it returns, and the socket is closed. The caller resets `input` and `ports`.
// The session and everything it starts run on a thread of their own (see
// relay_thread.hpp); the stored destinations are still read on the caller's
// runtime. The session measures into `context.STATE` and its workers follow
// `context.PLAN`; the context must outlive the call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "core/context.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace relay_engine {

core::Task<core::Status> receive(core::Context& context, boost::asio::ip::tcp::socket stream,
                                 std::string key);

// The input figures of one measuring window: inRate (kbit/s) and inFps,
// each rounded half away from zero.
struct InputFigures {
  double rate = 0;
  double fps = 0;
};
InputFigures input_figures(std::uint64_t bytes, std::uint64_t frames, double seconds);

// Byte-for-byte equality that does not stop at the first difference, so the
// time taken tells nothing about the local key.
bool same_key(std::string_view given, std::string_view expected);

}  // namespace relay_engine
