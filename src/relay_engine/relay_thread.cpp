#include "relay_engine/relay_thread.hpp"

namespace relay_engine {

namespace {
thread_local bool on_relay_thread = false;
}

RelayThread::RelayThread()
    : work_(context_.get_executor()), thread_([this] {
        on_relay_thread = true;
        context_.run();
      }) {}

bool RelayThread::current() { return on_relay_thread; }

RelayThread::~RelayThread() {
  work_.reset();
  context_.stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace relay_engine
