// The supervisor: the application's one long-running background task. It
// opens the credential store, prepares the local stream key, starts the OBS
// monitor, binds the local RTMP listener and then serves OBS's publishing
// connections strictly one at a time (later ones wait in the backlog). After
// each connection it brings the status document back to "no input".
//
// It reports only through the status document: `fault` ("VAULT" or "1935"),
// `rtmp`, `input`, `signalLost`, `ports`. It never restarts itself.
#pragma once

#include <functional>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "core/context.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/task_set.hpp"

namespace app {

// The supervisor's calls to the outside, injectable for tests.
struct SupervisorCalls {
  // Chooses and installs the credential store for the process.
  std::function<core::Status()> open_vault;
  // The OBS monitor; runs until cancelled.
  std::function<core::Task<void>()> monitor;
  // Serves one publishing connection with the local stream key.
  std::function<core::Task<core::Status>(boost::asio::ip::tcp::socket, std::string key)> receive;
  // Following OBS (optional); runs beside the monitor until cancelled.
  std::function<core::Task<void>()> follow;
};

struct ListenAddress {
  std::string host = "127.0.0.1";
  std::string port = "1935";
};

// Runs until the task is cancelled. The monitor is its own task and runs,
// even when the listener fails, until then; it is cancelled with it.
// It reports into `context`, which must outlive the task.
core::Task<void> supervise(core::Context& context, SupervisorCalls calls, ListenAddress at = {});

// Step after a connection ended: `signalLost` when it went away while armed,
// then no input and no ports.
void reset_after_input(core::StatusDocument& state);

}  // namespace app
