// The fixture the sign-in tests share: a private directory, the fake
// platforms, the fake browser, a fresh in-memory vault and a runtime of two
// threads, declared in the order they must be set up.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include "accounts_support.hpp"
#include "core/commands.hpp"
#include "fake_platforms.hpp"
#include "platforms/accounts.hpp"

namespace accounts_test {

class AccountsTest : public ::testing::Test {
 protected:
  explicit AccountsTest(const std::string& label) : dir{label} {}

  TempDir dir;
  fake_platforms::FakePlatforms fake{dir / "fake"};
  FakeBrowser browser{dir.path()};
  std::shared_ptr<vault::MemoryStore> store = fresh_vault();
  core::Runtime runtime{2};

  // One value of the fake platforms' account (an app id, a client secret).
  std::string account(std::string fake_platforms::Account::*member) {
    std::string s;
    fake.with([&](auto& a) { s = a.*member; });
    return s;
  }
  core::Answer oauth(std::uint32_t i, std::string client, std::string secret) {
    core::OauthArgs args{i, std::move(client), std::move(secret)};
    return run(runtime, platforms::oauth_command(std::move(args)));
  }
};

}  // namespace accounts_test
