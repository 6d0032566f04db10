// What a release configure refuses: the development catalogue key in any
// spelling or with the other y, a point off P-256, and the development Google
// client. Each case configures the whole project in a fresh build folder.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "temp_dir.hpp"

namespace {

// Each coordinate is 43 characters of base64url: 43 * 6 = 258 bits for a 256-bit number, so the
// last character carries two unused bits that the spelling cases below play with.
const std::string kDevX = "yz2nQUAhgjjVgV4pbPIhndgJFafayBc9SqPisJyC_xc";
const std::string kDevY = "OkUOzIJqKhDq8Z54emdtcqYcs270tCg1m_O3oX5BfWE";
// A key made for this test (its private half was thrown away).
const std::string kRealX = "7D7CiZvDdKZyAkgVKODXCwTSOnlqwfMbTvRaYMguy6Y";
const std::string kRealY = "5qXx-R-Oqwtcd7zEoQ4WUU0Z5Ldsc_5M5ubF2bC0sVM";
const std::string kRealClient =
    "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com";

struct Outcome {
  int status;
  std::string output;
};

// Runs one configure through the shell and returns its combined output. The options are pasted in
// as they are, separated by spaces. The build folder goes away on return, so no cached variable
// carries over into the next case.
Outcome configure(const std::string& options) {
  test_support::TempDir build("release-configure");
  const std::string command = std::string(RELAYDECK_CMAKE) + " -S " + RELAYDECK_SOURCE_DIR +
                              " -B " + build.path().string() +
                              " -G Ninja -DRELAYDECK_TESTS=OFF -DRELAYDECK_BENCH=OFF " + options +
                              " 2>&1";
  Outcome out{0, ""};
  FILE* pipe = ::popen(command.c_str(), "r");
  // A status of -1 counts as a failure, and the text "popen" matches no expected refusal, so this
  // cannot pass for one.
  if (!pipe) return {-1, "popen"};
  std::array<char, 4096> chunk;
  while (std::fgets(chunk.data(), chunk.size(), pipe)) out.output += chunk.data();
  // This is a wait status, not an exit code: an exit with 1 reads as 256 on Linux. Comparing with
  // 0 is enough for the table.
  out.status = ::pclose(pipe);
  return out;
}

std::string key(const std::string& x, const std::string& y) {
  return "-DRELAYDECK_UPDATE_KEY_X=" + x + " -DRELAYDECK_UPDATE_KEY_Y=" + y;
}

TEST(ReleaseConfigure, Table) {
  const std::string release = "-DRELAYDECK_RELEASE=ON -DGOOGLE_CLIENT_ID=" + kRealClient + " ";
  // The altered endings work on the last character's bits. c is 28 (011100) and f is 31 (011111),
  // so only the two unused bits differ. In 42 A's and an E, E is 4 (000100); without the unused
  // bits that leaves 0001, so y = 1. Underscores and a final w set all 256 bits, which exceeds the
  // P-256 prime.
  struct Case {
    const char* name;
    std::string options;
    const char* refusal;  // null: the configure passes
  } cases[] = {
      {"release, a real key", release + key(kRealX, kRealY), nullptr},
      {"development build, development key", "", nullptr},
      {"release, the development key", release + key(kDevX, kDevY), "the maker's catalogue key"},
      {"release, the development x spelled with its unused bits set",
       release + key(kDevX.substr(0, 42) + "f", kDevY), "not the canonical base64url spelling"},
      {"release, the development y spelled with one unused bit set",
       release + key(kDevX, kDevY.substr(0, 42) + "F"), "not the canonical base64url spelling"},
      {"release, the development key with both spellings changed",
       release + key(kDevX.substr(0, 42) + "d", kDevY.substr(0, 42) + "H"),
       "not the canonical base64url spelling"},
      {"release, the development x with the other y (the negated key)",
       release + key(kDevX, "xbrxMn2V1fAVDmGHhZiSjVnjTJILS9fKZAxIXoG-gp4"),
       "the maker's catalogue key"},
      {"release, a point off the curve (y = 1)", release + key(kRealX, std::string(42, 'A') + "E"),
       "not a public key on P-256"},
      {"release, x beyond the field", release + key(std::string(42, '_') + "w", kRealY),
       "not a public key on P-256"},
      {"development build, a point off the curve", key(kRealX, std::string(42, 'A') + "E"),
       "not a public key on P-256"},
      {"release, the placeholder Google client", "-DRELAYDECK_RELEASE=ON " + key(kRealX, kRealY),
       "the maker's Google desktop client"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = configure(c.options);
    std::printf("%-70s %s\n", c.name, out.status == 0 ? "configured" : "refused");
    if (!c.refusal) {
      EXPECT_EQ(out.status, 0) << out.output;
    } else {
      // A configure can fail for unrelated reasons, so the refusal's own wording is checked as
      // well.
      EXPECT_NE(out.status, 0);
      // CMake wraps long messages: compare with single spaces.
      std::string flat;
      for (char ch : out.output) {
        const char k = ch == '\n' ? ' ' : ch;
        // A newline has already become a space, and a space after a space is dropped: "catalogue\n
        // key" turns into "catalogue key".
        if (!(k == ' ' && !flat.empty() && flat.back() == ' ')) flat += k;
      }
      EXPECT_NE(flat.find(c.refusal), std::string::npos) << out.output;
    }
  }
}

}  // namespace
