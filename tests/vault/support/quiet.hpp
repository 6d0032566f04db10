// Assertions that never print a secret: values are compared here and only
// their lengths appear in a failure message.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/result.hpp"

namespace vault_test {

// The error is tested first because there is no value to compare without success.
inline testing::AssertionResult reads(const core::Result<std::string>& got,
                                      const std::string& expected) {
  if (!got) return testing::AssertionFailure() << "error " << got.error();
  if (*got != expected)
    return testing::AssertionFailure()
           << "a different value (" << got->size() << " bytes, expected " << expected.size() << ")";
  return testing::AssertionSuccess();
}

// On an unexpected success only the expected code is printed, never the value. The template
// parameter lets the same check take the results of both get and save.
template <class T>
testing::AssertionResult fails_with(const core::Result<T>& got, const std::string& code) {
  if (got) return testing::AssertionFailure() << "success, expected " << code;
  if (got.error() != code)
    return testing::AssertionFailure() << "error " << got.error() << ", expected " << code;
  return testing::AssertionSuccess();
}

// Prints the error code alone, which is enough to tell EMPTY from VAULT.
inline testing::AssertionResult succeeds(const core::Status& got) {
  if (!got) return testing::AssertionFailure() << "error " << got.error();
  return testing::AssertionSuccess();
}

}  // namespace vault_test
