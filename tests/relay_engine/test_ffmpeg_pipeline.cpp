// The transform and the level meter against the real FFmpeg (linked beside
// the test program by the build), on a short generated H.264 + AAC stream.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "core/task_set.hpp"
#include "relay_engine/child_process.hpp"
#include "relay_engine/ffmpeg_path.hpp"
#include "relay_engine/level_meter.hpp"
#include "relay_engine/rtmp/flv.hpp"
#include "relay_engine/transform.hpp"
#include "relocated.hpp"
#include "run_task.hpp"

using namespace relay_engine;
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Timestamps as if OBS had been streaming for a while before the destination joined.
constexpr std::uint32_t obs_offset = 50000;

struct Input {
  HeaderSlots headers;
  std::vector<Frame> live;
};

struct Output {
  std::vector<Frame> frames;
  std::optional<core::Status> result;
};

// Runs a program to completion; returns its standard output and wait status.
std::pair<std::string, int> run_program(const fs::path& exe, const std::vector<std::string>& args) {
  asio::io_context ctx;
  auto child = ChildProcess::spawn(ctx.get_executor(), exe, args, ChildProcess::Stderr::discarded);
  if (!child) return {"", -1};
  std::string out;
  int status = -1;
  test_support::run(ctx, [&]() -> core::Task<void> {
    co_await asio::async_read((*child)->out(), asio::dynamic_buffer(out), asio::as_tuple(asio::use_awaitable));
    status = co_await (*child)->wait_exit();
  }());
  return {out, status};
}

std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class FfmpegPipeline : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test_support::TempDir("ffmpeg-pipeline");
    const auto file = *dir_ / "input.flv";
    // 4 s, 10 fps, key frame every 2 s; stereo with the left channel at
    // -6 dBFS (440 Hz) and the right one at -20 dBFS (660 Hz).
    auto [out, status] = run_program(
        *ffmpeg_path(),
        {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=10", "-f", "lavfi",
         "-i", "aevalsrc=0.5*sin(2*PI*440*t)|0.1*sin(2*PI*660*t):s=48000:c=stereo", "-t", "4", "-map", "0:v",
         "-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-pix_fmt", "yuv420p",
         "-g", "20", "-c:a", "aac", "-b:a", "160k", "-f", "flv", "-y", file.string()});
    ASSERT_EQ(status, 0) << "could not generate the input stream";
    rtmp::flv::TagReader reader;
    auto tags = reader.feed(read_file(file));
    ASSERT_TRUE(tags);
    input_ = new Input;
    for (auto& tag : *tags) {
      if (tag.type != 8 && tag.type != 9) continue;
      Frame f{tag.data, tag.timestamp + obs_offset, tag.type};
      auto& slot = input_->headers[tag.type - 8];
      if (is_sequence_header(f) && !slot) {
        slot = f;
      } else {
        input_->live.push_back(f);
      }
    }
    ASSERT_TRUE(input_->headers[0] && input_->headers[1]);
  }

  static void TearDownTestSuite() {
    delete input_;
    delete dir_;
  }

  // Feeds the input through a bus into `process` and collects the output
  // queue until both streams have reached `until_ms` of output (or 60 s
  // passed), then cancels the transform.
  static Output run_mode(std::uint8_t mode, std::uint32_t until_ms) {
    Output result;
    asio::io_context ctx;
    auto bus = FrameBus::create();
    auto [tx, rx] = OutputQueue::create();
    asio::cancellation_signal cancel;
    asio::co_spawn(ctx, process(mode, bus.subscribe(), input_->headers, std::move(tx)),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, core::Status s) {
                     result.result = std::move(s);
                   }));
    for (const auto& f : input_->live) EXPECT_TRUE(bus.send(f));
    const bool wants_audio = mode <= 8;
    asio::steady_timer watchdog(ctx, std::chrono::seconds(60));
    watchdog.async_wait([&](boost::system::error_code ec) {
      if (!ec) cancel.emit(asio::cancellation_type::all);
    });
    test_support::run(ctx, [&]() -> core::Task<void> {
      std::uint32_t video = 0, audio = 0;
      bool cancelled = false;
      for (;;) {
        auto f = co_await rx.recv();
        if (!f) break;  // the transform has ended
        result.frames.push_back(*f);
        if (f->kind == kind_video) video = std::max(video, f->timestamp);
        if (f->kind == kind_audio) audio = std::max(audio, f->timestamp);
        if (!cancelled && video >= until_ms && (!wants_audio || audio >= until_ms)) {
          cancelled = true;
          cancel.emit(asio::cancellation_type::all);
        }
      }
      watchdog.cancel();
    }());
    return result;
  }

  struct Stream {
    std::string type, codec;
    int width = 0, height = 0, channels = 0;
  };

  // What ffprobe sees in the frames written out as an FLV file.
  static std::vector<Stream> probe(const std::vector<Frame>& frames, const std::string& name) {
    std::vector<std::uint8_t> bytes(rtmp::flv::file_header_size);
    const auto h = rtmp::flv::file_header(0x05);
    std::copy(h.begin(), h.end(), bytes.begin());
    for (const auto& f : frames) {
      if (f.kind == kind_drop) continue;
      EXPECT_TRUE(rtmp::flv::write_tag(bytes, f.kind, f.timestamp, f.payload()));
    }
    const auto file = *dir_ / (name + ".flv");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    fs::path ffprobe = fs::path(RELAYDECK_BINARY_DIR) / "ffprobe";
    if (!fs::exists(ffprobe)) ffprobe = "/usr/bin/ffprobe";
    auto [out, status] = run_program(ffprobe, {"-v", "error", "-show_entries",
                                               "stream=codec_type,codec_name,width,height,channels", "-of",
                                               "json", file.string()});
    std::vector<Stream> streams;
    auto doc = nlohmann::json::parse(out, nullptr, false);
    if (doc.is_discarded() || !doc.contains("streams")) return streams;
    for (const auto& s : doc["streams"]) {
      streams.push_back(Stream{s.value("codec_type", ""), s.value("codec_name", ""), s.value("width", 0),
                               s.value("height", 0), s.value("channels", 0)});
    }
    return streams;
  }

  // The re-encode holds back about 1.5 s of this input inside FFmpeg while its
  // input stays open, so vertical runs stop collecting earlier.
  static void check_mode(std::uint8_t mode, int width, int height, int channels) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    auto out = run_mode(mode, mode % 2 == 0 ? 1500 : 2500);
    ASSERT_TRUE(out.result);
    EXPECT_FALSE(*out.result);  // cancelled or ended: never a success
    EXPECT_TRUE(test_support::no_children_within(std::chrono::seconds(1)));
    ASSERT_FALSE(out.frames.empty());
    std::optional<std::uint32_t> first_video;
    for (const auto& f : out.frames) {
      EXPECT_TRUE(f.kind == kind_audio || f.kind == kind_video || f.kind == kind_drop) << int(f.kind);
      if (f.kind == kind_video && !first_video) first_video = f.timestamp;
      if (f.kind == kind_video) { EXPECT_EQ(f.payload()[0] & 0x0F, 7); }  // H.264
      if (f.kind == kind_audio) { EXPECT_EQ(f.payload()[0] >> 4, 10); }   // AAC
    }
    ASSERT_TRUE(first_video);
    EXPECT_LT(*first_video, 200u);  // rebased to the first key frame
    auto streams = probe(out.frames, "mode" + std::to_string(mode));
    const Stream* video = nullptr;
    const Stream* audio = nullptr;
    for (const auto& s : streams) {
      if (s.type == "video") video = &s;
      if (s.type == "audio") audio = &s;
    }
    ASSERT_TRUE(video);
    EXPECT_EQ(video->codec, "h264");
    EXPECT_EQ(video->width, width);
    EXPECT_EQ(video->height, height);
    if (channels == 0) {
      EXPECT_FALSE(audio);
    } else {
      ASSERT_TRUE(audio);
      EXPECT_EQ(audio->codec, "aac");
      EXPECT_EQ(audio->channels, channels);
    }
    outputs_[mode] = std::move(out.frames);
  }

  static float meter_level(const std::vector<Frame>& frames) {
    auto [tx, rx] = MeterQueue::create();
    auto cell = std::make_shared<LevelCell>();
    asio::io_context ctx;
    std::optional<core::Status> status;
    asio::co_spawn(ctx, decode_audio(std::move(rx), cell), [&](std::exception_ptr, core::Status s) {
      status = std::move(s);
    });
    // The publisher never waits on the meter; here every frame must arrive,
    // so feed with the waiting send. Timestamps are passed on unchanged.
    test_support::run(ctx, [&]() -> core::Task<void> {
      for (const auto& f : frames) {
        if (f.kind != kind_audio) continue;
        Frame shifted = f;
        shifted.timestamp += 700000;
        co_await tx.send(shifted);
      }
      auto done = std::move(tx);
    }());
    EXPECT_TRUE(status && *status);
    EXPECT_GT(cell->load().levelAt, 0u);
    return cell->load().db;
  }

  static test_support::TempDir* dir_;
  static Input* input_;
  static std::map<int, std::vector<Frame>> outputs_;
};

test_support::TempDir* FfmpegPipeline::dir_ = nullptr;
Input* FfmpegPipeline::input_ = nullptr;
std::map<int, std::vector<Frame>> FfmpegPipeline::outputs_;

TEST_F(FfmpegPipeline, HorizontalModesCopyVideoAndTreatAudio) {
  check_mode(1, 320, 180, 2);  // original audio
  check_mode(3, 320, 180, 1);  // mono mix
  check_mode(5, 320, 180, 1);  // left only
  check_mode(7, 320, 180, 1);  // right only
  check_mode(9, 320, 180, 0);  // no audio
}

TEST_F(FfmpegPipeline, VerticalModesReencodeTo1080x1920) {
  check_mode(2, 1080, 1920, 2);
  check_mode(10, 1080, 1920, 0);
}

TEST_F(FfmpegPipeline, EndsWhenThePublisherIsGone) {
  asio::io_context ctx;
  auto bus = FrameBus::create();
  auto [tx, rx] = OutputQueue::create();
  { auto gone = std::move(rx); }
  std::optional<core::Status> result;
  asio::co_spawn(ctx, process(1, bus.subscribe(), input_->headers, std::move(tx)),
                 [&](std::exception_ptr, core::Status s) { result = std::move(s); });
  for (const auto& f : input_->live) bus.send(f);
  asio::steady_timer watchdog(ctx, std::chrono::seconds(30));
  watchdog.async_wait([&](boost::system::error_code) { ctx.stop(); });
  while (!result && !ctx.stopped()) ctx.run_one();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), "CLOSED");
  EXPECT_TRUE(test_support::no_children_within(std::chrono::seconds(1)));
}

core::Task<void> transform_task(FrameBus::Receiver sub, HeaderSlots headers, OutputQueue::Sender out,
                                std::shared_ptr<std::promise<core::Status>> done) {
  done->set_value(co_await process(1, std::move(sub), std::move(headers), std::move(out)));
}

// As the publisher runs it: a task in a task set on the multi-threaded
// runtime; dropping the set ends FFmpeg within a second.
TEST_F(FfmpegPipeline, DroppedTaskSetEndsFfmpeg) {
  core::Runtime rt(2);
  auto bus = FrameBus::create();
  auto [tx, rx] = OutputQueue::create();
  auto done = std::make_shared<std::promise<core::Status>>();
  auto finished = done->get_future();
  std::optional<core::TaskSet> transforms(std::in_place, rt.executor());
  transforms->spawn(transform_task(bus.subscribe(), input_->headers, std::move(tx), done));
  for (const auto& f : input_->live) bus.send(f);
  auto first = boost::asio::co_spawn(rt.executor(), rx.recv(), boost::asio::use_future);
  ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(first.get());
  EXPECT_EQ(test_support::children().size(), 1u);
  transforms.reset();
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  EXPECT_FALSE(finished.get());
  EXPECT_TRUE(test_support::no_children_within(std::chrono::seconds(1)));
}

// The meter reads what the destination receives: single-channel treatments at
// that channel's own level (not 3 dB below, as FFmpeg's plain upmix would show
// them), the original stereo audio at its louder channel.
TEST_F(FfmpegPipeline, MeterShowsTheTreatedChannel) {
  if (!outputs_.count(1)) check_mode(1, 320, 180, 2);
  for (int mode : {5, 7}) {
    if (!outputs_.count(mode)) check_mode(static_cast<std::uint8_t>(mode), 320, 180, 1);
  }
  EXPECT_NEAR(meter_level(outputs_[1]), -6.0f, 1.0f);   // stereo: left is the peak
  EXPECT_NEAR(meter_level(outputs_[5]), -6.0f, 1.0f);   // left channel only
  EXPECT_NEAR(meter_level(outputs_[7]), -20.0f, 1.0f);  // right channel only
  EXPECT_TRUE(test_support::no_children_within(std::chrono::seconds(1)));
}

}  // namespace
