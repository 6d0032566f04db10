// An ingest listening on a loopback port of its own, serving `key` with a
// fresh status document per test, for tests that publish to it as OBS would.
// `Base`: the GoogleTest fixture it extends (::testing::Test, or
// ::testing::TestWithParam<T> for a table of cases).
#pragma once

#include <future>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "core/context.hpp"
#include "core/runtime.hpp"
#include "ingest_listener.hpp"

namespace test_support {

template <class Base = ::testing::Test>
class IngestOnLoopback : public Base {
 protected:
  explicit IngestOnLoopback(std::string key) : key_(std::move(key)) {}

  void SetUp() override {
    auto strand = boost::asio::make_strand(runtime_.executor());
    acceptor_.emplace(strand,
                      boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    port_ = acceptor_->local_endpoint().port();
    listener_ = boost::asio::co_spawn(strand, serve_ingest(context_, *acceptor_, key_),
                                      boost::asio::use_future);
  }
  void TearDown() override { stop_listener(*acceptor_, listener_); }

  std::string key_;
  // The status document outlives the runtime's tasks.
  core::Context context_;
  core::Runtime runtime_{2};
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
  unsigned short port_ = 0;
  std::future<void> listener_;
};

}  // namespace test_support
