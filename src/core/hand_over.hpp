// A one-off message into a buffered channel that a receive may already have
// waited on and been cancelled.
//
// Cancelling the only waiting receive leaves an empty buffered channel
// refusing try_send (its send side stays "blocked" instead of buffering) until
// the next receive starts. A message sent in between with try_send is lost,
// and that next receive waits forever. An async_send is never refused: it
// waits in the channel for that receive instead.
#pragma once

#include <utility>

#include <boost/system/error_code.hpp>

namespace core {

template <class Channel, class... Args>
void hand_over(Channel& channel, Args&&... args) {
  channel.async_send(boost::system::error_code{}, std::forward<Args>(args)...,
                     [](boost::system::error_code) {});
}

}  // namespace core
