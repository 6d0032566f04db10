/*
 * Checks the level meter at two depths. The arithmetic tests call peak_of and level_db directly on
 * hand-built PCM bytes, while the Relocated tests run decode_audio against whatever stands in for
 * FFmpeg. Those skip themselves in an ordinary run; the LevelMeter tests at the end start them
 * through relocated_test_passes, giving either a shell script as the fake or nullopt for none.
 * Each script's byte count therefore belongs with the expectations of the test it names.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "relay_engine/level_meter.hpp"
#include "relocated.hpp"
#include "run_task.hpp"

using namespace relay_engine;

namespace {

// Interleaved stereo block of 4800 sample frames.
std::vector<std::uint8_t> block(std::int16_t left, std::int16_t right) {
  std::vector<std::uint8_t> b;
  b.reserve(meter_block_bytes);
  for (int i = 0; i < 4800; ++i) {
    for (std::int16_t v : {left, right}) {
      // Samples are laid out low byte first: -32768 is 0x8000 and becomes 00 80.
      const auto u = static_cast<std::uint16_t>(v);
      b.push_back(static_cast<std::uint8_t>(u & 0xFF));
      b.push_back(static_cast<std::uint8_t>(u >> 8));
    }
  }
  return b;
}

TEST(LevelMeter, LevelTable) {
  struct Case {
    std::int16_t sample;
    float db;
    float tolerance;
  };
  // Full scale is 32768, so 16384 gives 20*log10(0.5) = -6.0206. Zero has no logarithm and takes
  // the -96 floor.
  const Case cases[] = {
      {-32768, 0.0f, 0.0f},       {32767, -0.000265f, 0.00001f}, {16384, -6.0206f, 0.001f},
      {-16384, -6.0206f, 0.001f}, {1, -90.309f, 0.001f},         {0, -96.0f, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample);
    const auto b = block(c.sample, 0);
    EXPECT_NEAR(level_db(peak_of(b)), c.db, c.tolerance);
  }
  // The magnitude of -32768 does not fit in int16_t, so the peak has to be held in a wider type.
  EXPECT_EQ(peak_of(block(-32768, 0)), 32768u);
  EXPECT_EQ(level_db(0), -96.0f);
}

TEST(LevelMeter, ChannelsAreNotAveraged) {
  EXPECT_EQ(peak_of(block(20000, 0)), 20000u);
  EXPECT_EQ(peak_of(block(0, -20000)), 20000u);
  // One loud sample anywhere in the block sets the peak.
  auto b = block(100, 100);
  // Byte 9000 starts sample 4500, the left one of frame 2250.
  b[9000] = 0x00;
  b[9001] = 0x80;  // -32768
  EXPECT_EQ(peak_of(b), 32768u);
}

// Whatever the length (FFmpeg's last read may be short) and wherever the
// loudest sample lies; a trailing odd byte is no sample.
TEST(LevelMeter, PeakAtAnyPositionOfAnyLength) {
  for (std::size_t samples : {1u, 15u, 16u, 17u, 47u}) {
    for (std::size_t at = 0; at < samples; ++at) {
      for (std::int16_t loud : {std::int16_t{-32768}, std::int16_t{12345}}) {
        SCOPED_TRACE(testing::Message() << samples << " samples, " << loud << " at " << at);
        std::vector<std::uint8_t> b(2 * samples + 1, 0x01);  // quiet samples of 257
        b[2 * at] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(loud) & 0xFF);
        b[2 * at + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(loud) >> 8);
        // Read as a high byte, this would make a peak of 32768; the rounds with 12345 would expose
        // that.
        b.back() = 0x80;
        EXPECT_EQ(peak_of(b), loud < 0 ? 32768u : 12345u);
      }
    }
  }
}

TEST(Relocated, PartialBlockGivesNoMeasurement) {
  if (!relay_test::relocated()) GTEST_SKIP();
  auto [tx, rx] = MeterQueue::create();
  auto cell = std::make_shared<LevelCell>();
  for (std::uint32_t i = 0; i < 5; ++i) {
    tx.try_send(Frame{rtmp::make_bytes({0xAF, 0x01, 0x21}), 100000 + i * 21, kind_audio});
  }
  { auto gone = std::move(tx); }
  auto status = test_support::run(decode_audio(std::move(rx), cell));
  EXPECT_TRUE(status) << status.error();
  // Both values are those a new LevelCell starts with, so nothing was stored.
  EXPECT_EQ(cell->load().levelAt, 0u);
  EXPECT_EQ(cell->load().db, -96.0f);
}

TEST(Relocated, FullBlockIsMeasured) {
  if (!relay_test::relocated()) GTEST_SKIP();
  auto [tx, rx] = MeterQueue::create();
  auto cell = std::make_shared<LevelCell>();
  { auto gone = std::move(tx); }
  auto status = test_support::run(decode_audio(std::move(rx), cell));
  EXPECT_TRUE(status) << status.error();
  EXPECT_GT(cell->load().levelAt, 0u);
  // Each output byte is 'A' (0x41), so every sample is 0x4141 = 16705, about -5.85 dB.
  EXPECT_NEAR(cell->load().db, 20.0f * std::log10(0x4141 / 32768.0f), 0.001f);
}

TEST(Relocated, MeterWithoutFfmpegFails) {
  if (!relay_test::relocated()) GTEST_SKIP();
  auto [tx, rx] = MeterQueue::create();
  auto cell = std::make_shared<LevelCell>();
  // tx is still alive here, so the end of the queue cannot be what makes the meter return.
  auto status = test_support::run(decode_audio(std::move(rx), cell));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "FFMPEG");
  EXPECT_FALSE(
      tx.try_send(Frame{rtmp::make_bytes({0xAF, 0x01}), 0, kind_audio}));  // the meter has ended
}

TEST(LevelMeter, MissingFfmpegEndsTheMeter) {
  EXPECT_TRUE(relay_test::relocated_test_passes("Relocated.MeterWithoutFfmpeg", std::nullopt));
}

// A full block is 4800 frames * 2 channels * 2 bytes = 19200 bytes, so this is one byte short.
TEST(LevelMeter, FinalPartialBlockIsDiscarded) {
  // The fake emits 19199 bytes of loud samples, then drains its input.
  EXPECT_TRUE(relay_test::relocated_test_passes(
      "Relocated.PartialBlock",
      "#!/bin/sh\nhead -c 19199 /dev/zero | tr '\\000' 'A'\nexec cat >/dev/null\n"));
}

TEST(LevelMeter, CompleteBlockIsMeasured) {
  EXPECT_TRUE(relay_test::relocated_test_passes(
      "Relocated.FullBlock",
      "#!/bin/sh\nhead -c 19200 /dev/zero | tr '\\000' 'A'\nexec cat >/dev/null\n"));
}

}  // namespace
