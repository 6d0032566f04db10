#include "relay_engine/relay_thread.hpp"

namespace relay_engine {

RelayThread::RelayThread() : work_(context_.get_executor()), thread_([this] { context_.run(); }) {}

RelayThread::~RelayThread() {
  work_.reset();
  context_.stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace relay_engine
