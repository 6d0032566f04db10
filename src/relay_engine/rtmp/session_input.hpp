// The input step both sessions share (decode, handle, acknowledge), defined in
// command.hpp; declared here so each session can name it a friend.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/result.hpp"

namespace rtmp::detail {

template <class Session, class ResultT>
core::Result<std::vector<ResultT>> feed_input(Session& session, std::span<const std::uint8_t> bytes);
template <class Session, class ResultT>
core::Status feed_input(Session& session, std::span<const std::uint8_t> bytes, std::vector<ResultT>& out);

}  // namespace rtmp::detail
