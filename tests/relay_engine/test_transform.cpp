/*
 * Checks the stage that runs a port's frames through FFmpeg, from the argument lists to the child
 * process. Frames from a bus pass a key-frame gate, are written to a pipe as FLV tags, optionally
 * with video held back for audio, and are read back from FFmpeg's output by FlvReader. The pipe
 * tests drive an io_context by hand and compare bytes or tags. The Relocated tests skip themselves
 * in an ordinary run; the Process tests at the end start each one with a fake ffmpeg script, or
 * with none, and script and expectations must be changed together.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/steady_timer.hpp>

#include "child_process.hpp"
#include "pipe_pair.hpp"
#include "relay_engine/ffmpeg_args.hpp"
#include "relay_engine/flv_pipe.hpp"
#include "relay_engine/rtmp/flv.hpp"
#include "relay_engine/transform.hpp"
#include "relocated.hpp"
#include "run_task.hpp"

using namespace relay_engine;
using Args = std::vector<std::string>;

namespace {

// The arguments come in a different order from Frame's own fields, which are data, timestamp,
// kind. Kind is the FLV tag type: 9 for video, 8 for audio.
Frame make(std::uint8_t kind, std::vector<std::uint8_t> bytes, std::uint32_t ts = 0) {
  return Frame{rtmp::make_bytes(std::move(bytes)), ts, kind};
}
// In the first byte the high half tells a key frame (1) from an inter frame (2), and the low 7 is
// AVC. The second byte is 0 for a sequence header and 1 for coded data; the gate's results depend
// on both.
Frame key(std::uint32_t ts) { return make(9, {0x17, 0x01, 0, 0, 0, 0xAA}, ts); }
Frame inter(std::uint32_t ts) { return make(9, {0x27, 0x01, 0, 0, 0, 0xBB}, ts); }
Frame avc_header(std::uint32_t ts) { return make(9, {0x17, 0x00, 0, 0, 0, 1, 0x64}, ts); }
// For AAC the second byte alone separates the decoder configuration (0) from raw audio (1).
Frame aac_header(std::uint32_t ts) { return make(8, {0xAF, 0x00, 0x11, 0x90}, ts); }
Frame aac(std::uint32_t ts) { return make(8, {0xAF, 0x01, 0x21, 0x10}, ts); }

// ---- FFmpeg arguments ----

const Args prefix = {"-nostdin", "-progress", "pipe:2", "-loglevel", "error", "-analyzeduration", "500000",
                     "-f", "flv", "-i", "pipe:0", "-map", "0:v:0", "-map", "0:a:0?"};
// In order: untouched, mixed to mono, first channel only, second channel only, no audio. The pan
// entries force stereo first so that a second channel exists to pick from, even with a mono
// source.
const Args audio[5] = {
    {"-c:a", "copy"},
    {"-af", "aformat=channel_layouts=mono", "-c:a", "aac", "-b:a", "128k"},
    {"-af", "aformat=channel_layouts=stereo,pan=mono|c0=c0", "-c:a", "aac", "-b:a", "128k"},
    {"-af", "aformat=channel_layouts=stereo,pan=mono|c0=c1", "-c:a", "aac", "-b:a", "128k"},
    {"-an"},
};
const Args copy_video = {"-c:v", "copy"};
// Scales until the picture covers 1080x1920, then cuts off the excess. A 1920x1080 source becomes
// about 3413x1920 and loses its sides, rather than getting bars.
const Args vertical_video = {"-vf", "scale=1080:1920:force_original_aspect_ratio=increase,crop=1080:1920,setsar=1",
                             "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-b:v", "4500k",
                             "-g", "60"};
// Flushing after each packet keeps finished tags from sitting in FFmpeg's output buffer.
const Args suffix = {"-flush_packets", "1", "-f", "flv", "pipe:1"};

Args join(std::initializer_list<const Args*> parts) {
  Args all;
  for (const auto* p : parts) all.insert(all.end(), p->begin(), p->end());
  return all;
}

TEST(TransformArguments, EveryModeInOrder) {
  struct Case {
    int mode;
    const Args* audio;
    const Args* video;
  };
  // Each audio choice takes two modes, the odd one copying video and the even one making it
  // vertical. The audio index is (mode - 1) / 2, so mode 6 gives audio[2] with vertical_video.
  const Case cases[] = {
      {1, &audio[0], &copy_video}, {2, &audio[0], &vertical_video}, {3, &audio[1], &copy_video},
      {4, &audio[1], &vertical_video}, {5, &audio[2], &copy_video}, {6, &audio[2], &vertical_video},
      {7, &audio[3], &copy_video}, {8, &audio[3], &vertical_video}, {9, &audio[4], &copy_video},
      {10, &audio[4], &vertical_video},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(transform_arguments(static_cast<std::uint8_t>(c.mode)), join({&prefix, c.audio, c.video, &suffix}));
  }
}

// Written out without join or the shared pieces, so a mistake in how those build the expected list
// would show here.
TEST(TransformArguments, LiteralSpotChecks) {
  const Args mode9 = {"-nostdin", "-progress", "pipe:2", "-loglevel", "error", "-analyzeduration", "500000",
                      "-f", "flv", "-i", "pipe:0", "-map", "0:v:0", "-map", "0:a:0?", "-an", "-c:v", "copy",
                      "-flush_packets", "1", "-f", "flv", "pipe:1"};
  EXPECT_EQ(transform_arguments(9), mode9);
}

// The output is raw 16-bit stereo at 48 kHz, which makes 4 bytes per sample pair and 192000 bytes
// per second. Analysis is limited to 0.1 s here, against 0.5 s for the transform.
TEST(MeterArguments, Exact) {
  const Args expected = {"-nostdin", "-loglevel", "error", "-probesize", "1024", "-analyzeduration", "100000",
                         "-f", "flv", "-i", "pipe:0", "-map", "0:a:0", "-af", "pan=stereo|FL=FL+FC|FR=FR+FC",
                         "-ac", "2", "-ar", "48000", "-f", "s16le", "pipe:1"};
  EXPECT_EQ(meter_arguments(), expected);
}

// ---- progress lines ----

TEST(DropFrames, ParseTable) {
  struct Case {
    const char* line;
    std::optional<std::uint32_t> count;
  };
  // One leading space or plus sign and a trailing carriage return are accepted, but the key must
  // start the line and other characters after the digits reject it. 4294967295 is the largest
  // 32-bit value; one more gives no count instead of wrapping to 0.
  const Case cases[] = {
      {"drop_frames=12", 12},   {"drop_frames=", std::nullopt}, {"drop_frames=abc", std::nullopt},
      {"drop_frames= 7", 7},    {"drop_frames=+3", 3},          {"drop_frames=0", 0},
      {"drop_frames=7\r", 7},   {"drop_frames=12x", std::nullopt}, {"drop_frames=-1", std::nullopt},
      {"drop_frames=+", std::nullopt}, {"drop_frames=4294967295", 4294967295u},
      {"drop_frames=4294967296", std::nullopt}, {"dup_frames=3", std::nullopt},
      {"xdrop_frames=3", std::nullopt}, {"drop_frames", std::nullopt}, {"", std::nullopt},
      {"drop_frames=1 2", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_drop_frames(c.line), c.count);
  }
}

// ---- key-frame gate and rebase ----

TEST(KeyFrameGate, DropsUntilKeyFrameThenRebases) {
  // An empty `written` means the gate drops the frame; otherwise it is the timestamp to write.
  struct Step {
    Frame frame;
    std::optional<std::uint32_t> written;
  };
  // The first key frame, at 50000, becomes the base: 50040 is written as 40 and 52000 as 2000.
  // Audio at 49990 would wrap round in unsigned arithmetic, so it is clamped to 0. Sequence
  // headers pass with 0 while the gate is closed, but are rebased like other frames once it is
  // open.
  const Step steps[] = {
      {aac_header(49000), 0},    // sequence headers pass with 0
      {avc_header(49000), 0},
      {inter(49950), std::nullopt},  // inter frames before the first key frame
      {aac(49960), std::nullopt},    // raw audio before the first key frame
      {key(50000), 0},
      {aac(49990), 0},  // earlier than the base
      {aac(50040), 40},
      {inter(50033), 33},
      {key(52000), 2000},  // a later key frame does not rebase again
      {avc_header(52001), 2001},
  };
  // One gate takes all steps in order, since each result depends on whether a key frame has come
  // before it.
  KeyFrameGate gate;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(gate.admit(steps[i].frame), steps[i].written);
  }
}

// ---- FLV on the pipe ----

TEST(FlvPipe, TagLayoutAndExtendedTimestamp) {
  boost::asio::io_context ctx;
  relay_test::PipePair pipe(ctx);
  // The frame's own timestamp stays 0; the tag must carry the one passed to write_flv_tag.
  const Frame f = make(9, {0x17, 0x01, 0xAB});
  test_support::run(ctx, [&]() -> core::Task<void> {
    EXPECT_TRUE(co_await write_flv_header(pipe.write_end, 0x05));
    EXPECT_TRUE(co_await write_flv_tag(pipe.write_end, f, 0x01000005));
  }());
  // The timestamp 0x01000005 is split into its low 24 bits, 0 0 5, and then its top byte, 1. The
  // closing size counts the 11-byte tag header and 3 payload bytes, hence 14.
  const std::vector<std::uint8_t> expected = {
      'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0,  // file header
      9, 0, 0, 3,                                  // type, size
      0, 0, 5, 1,                                  // timestamp bits 0-23, then 24-31
      0, 0, 0,                                     // stream id
      0x17, 0x01, 0xAB,                            // payload
      0, 0, 0, 14};                                // previous tag size
  EXPECT_EQ(pipe.drain(), expected);
}

// A batch larger than the pipe holds: the write goes on as the reader makes
// room, and every byte arrives once, in order.
TEST(FlvPipe, BatchLargerThanThePipeArrivesWhole) {
  // Three payloads of about 70000 bytes each exceed the 64 KiB a Linux pipe holds by default, so
  // the batch cannot be written in one go.
  boost::asio::io_context ctx;
  relay_test::PipePair pipe(ctx);
  TagBatch batch;
  std::vector<std::uint8_t> expected;
  for (std::uint32_t i = 0; i < 3; ++i) {
    std::vector<std::uint8_t> payload(70000 + i);
    for (std::size_t j = 0; j < payload.size(); ++j) payload[j] = static_cast<std::uint8_t>(j * 7 + i);
    // Must come before the next statement, which moves the payload away and leaves nothing to copy
    // into `expected`.
    ASSERT_TRUE(rtmp::flv::write_tag(expected, 9, 40 * i, payload));
    ASSERT_TRUE(batch.add(Frame{rtmp::make_bytes(std::move(payload)), 0, 9}, 9, 40 * i));
  }
  std::vector<std::uint8_t> got;
  bool written = false;
  auto writer = [&]() -> core::Task<void> {
    written = static_cast<bool>(co_await batch.write(pipe.write_end));
    // The reader stops only at an error or end of file. Without this close it would wait for more
    // and ctx.run() would not return.
    pipe.write_end.close();
  };
  auto reader = [&]() -> core::Task<void> {
    std::array<std::uint8_t, 5000> buf;
    for (;;) {
      auto [ec, n] = co_await pipe.read_end.async_read_some(boost::asio::buffer(buf),
                                                            boost::asio::as_tuple(boost::asio::use_awaitable));
      // Bytes are kept before the error is looked at, so data delivered together with an error
      // would still count.
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
      if (ec) co_return;
    }
  };
  // Both coroutines share one io_context and one thread: when the full pipe suspends the writer,
  // the reader gets its turn to empty it.
  boost::asio::co_spawn(ctx, writer(), boost::asio::detached);
  boost::asio::co_spawn(ctx, reader(), boost::asio::detached);
  ctx.run();
  EXPECT_TRUE(written);
  EXPECT_TRUE(batch.empty());
  EXPECT_TRUE(got == expected);
}

TEST(FlvPipe, ReaderReturnsEveryTagThenEof) {
  // Ends with an audio tag that has no payload. It must come back as a frame with empty data, not
  // be skipped or taken for the end.
  std::vector<std::uint8_t> stream(rtmp::flv::file_header_size);
  const auto h = rtmp::flv::file_header(0x05);
  std::copy(h.begin(), h.end(), stream.begin());
  const std::vector<std::uint8_t> script = {2, 0, 10, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a', 't', 'a'};
  const std::vector<std::uint8_t> video = {0x17, 0x01, 1, 2, 3};
  ASSERT_TRUE(rtmp::flv::write_tag(stream, 18, 0, script));
  ASSERT_TRUE(rtmp::flv::write_tag(stream, 9, 0x01000005, video));
  ASSERT_TRUE(rtmp::flv::write_tag(stream, 8, 7, {}));
  boost::asio::io_context ctx;
  relay_test::PipePair pipe(ctx);
  // The whole stream is far smaller than the pipe's capacity, so this blocking write finishes
  // although nobody is reading yet.
  ASSERT_EQ(::write(pipe.write_end.native_handle(), stream.data(), stream.size()),
            static_cast<ssize_t>(stream.size()));
  // Closing the only write end is what turns the fourth next() into "EOF" instead of an endless
  // wait.
  pipe.write_end.close();
  test_support::run(ctx, [&]() -> core::Task<void> {
    // One reader serves all four calls, because the file header stands only once, ahead of the
    // first tag.
    FlvReader reader(pipe.read_end);
    auto a = co_await reader.next();
    auto b = co_await reader.next();
    auto c = co_await reader.next();
    auto end = co_await reader.next();
    // The ASSERT macros contain a plain return, which a coroutine does not allow. So this is an
    // EXPECT, and the condition is tested again before the frames are used.
    EXPECT_TRUE(a && b && c);
    if (a && b && c) {
      EXPECT_EQ(a->kind, 18);
      EXPECT_EQ(b->kind, 9);
      EXPECT_EQ(b->timestamp, 0x01000005u);
      EXPECT_EQ(std::vector<std::uint8_t>(b->data->begin(), b->data->end()), video);
      EXPECT_EQ(c->kind, 8);
      EXPECT_EQ(c->timestamp, 7u);
      EXPECT_TRUE(c->data->empty());
    }
    EXPECT_FALSE(end);
    if (!end) { EXPECT_EQ(end.error(), "EOF"); }
  }());
}

// A complete tag is handed on while FFmpeg has not written the next one yet
// (the pipe stays open and silent): it must not wait for the next header.
TEST(FlvPipe, ReaderReturnsATagBeforeTheNextOneArrives) {
  // The file header is all zeros here and the tag is still expected, so the reader passes over
  // those bytes without checking the signature.
  std::vector<std::uint8_t> stream(rtmp::flv::file_header_size, 0);
  const std::vector<std::uint8_t> video = {0x27, 0x01, 9, 8, 7};
  ASSERT_TRUE(rtmp::flv::write_tag(stream, 9, 40, video));
  boost::asio::io_context ctx;
  relay_test::PipePair pipe(ctx);
  ASSERT_EQ(::write(pipe.write_end.native_handle(), stream.data(), stream.size()),
            static_cast<ssize_t>(stream.size()));
  // The outer optional stays empty if next() never completes; the inner result tells a frame from
  // an error.
  std::optional<core::Result<Frame>> got;
  auto read_one = [&]() -> core::Task<void> {
    FlvReader reader(pipe.read_end);
    got = co_await reader.next();
  };
  boost::asio::co_spawn(ctx, read_one(), boost::asio::detached);
  ctx.run_for(std::chrono::seconds(5));  // a reader stuck on the silent pipe never completes
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->timestamp, 40u);
  EXPECT_EQ(std::vector<std::uint8_t>((*got)->data->begin(), (*got)->data->end()), video);
  // Closed only after the checks, since an earlier end of file could release a reader that was
  // wrongly waiting for more.
  pipe.write_end.close();
}

TEST(FlvPipe, ReaderEndsWithEofInsideATag) {
  std::vector<std::uint8_t> stream(rtmp::flv::file_header_size, 0);
  ASSERT_TRUE(rtmp::flv::write_tag(stream, 9, 0, std::vector<std::uint8_t>{0x17, 1, 2, 3}));
  // Six bytes are the 4-byte trailing size plus 2 of the 4 payload bytes, so the tag header still
  // promises more than arrives.
  stream.erase(stream.end() - 6, stream.end());  // cut inside the payload
  boost::asio::io_context ctx;
  relay_test::PipePair pipe(ctx);
  ASSERT_EQ(::write(pipe.write_end.native_handle(), stream.data(), stream.size()),
            static_cast<ssize_t>(stream.size()));
  pipe.write_end.close();
  auto r = test_support::run(ctx, [&]() -> core::Task<core::Result<Frame>> {
    FlvReader reader(pipe.read_end);
    co_return co_await reader.next();
  }());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "EOF");
}

// The writer activity: header, audio slot, video slot, then gated bus frames.
TEST(TransformWriter, HeadersFirstThenGatedRebasedFrames) {
  boost::asio::io_context ctx;
  relay_test::PipePair pipe(ctx);
  std::optional<FrameBus::Sender> bus = FrameBus::create();
  auto sub = bus->subscribe();
  // The order is audio, then video. Their large timestamps must not reach the pipe: both headers
  // are written with 0.
  const HeaderSlots slots = {aac_header(48000), avc_header(47000)};
  const Frame live[] = {inter(49950), aac(49960), key(50000), aac(49990), aac(50040)};
  for (const auto& f : live) bus->send(f);
  // Dropping the sender closes the bus. Frames already queued are still delivered, and only then
  // does the writer end with "CLOSED".
  bus.reset();
  auto result = test_support::run(ctx, write_transform_input(pipe.write_end, sub, slots));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "CLOSED");
  const auto bytes = pipe.drain();
  ASSERT_GE(bytes.size(), 13u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 13),
            (std::vector<std::uint8_t>{'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0}));
  rtmp::flv::TagReader reader;
  auto tags = reader.feed(bytes);
  ASSERT_TRUE(tags);
  struct Want {
    std::uint8_t type;
    std::uint32_t ts;
    std::uint8_t byte1;
  };
  // The two headers have 0 as their second byte, the frames 1. Of the five frames sent, the two
  // before the key frame at 50000 are missing; 49990 is clamped to 0 and 50040 becomes 40.
  const Want want[] = {{8, 0, 0}, {9, 0, 0}, {9, 0, 1}, {8, 0, 1}, {8, 40, 1}};
  ASSERT_EQ(tags->size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*tags)[i].type, want[i].type);
    EXPECT_EQ((*tags)[i].timestamp, want[i].ts);
    EXPECT_EQ((*(*tags)[i].data)[1], want[i].byte1);
  }
}

TEST(TransformWriter, AbsentAudioSlotWritesOnlyVideoHeader) {
  boost::asio::io_context ctx;
  relay_test::PipePair pipe(ctx);
  std::optional<FrameBus::Sender> bus = FrameBus::create();
  auto sub = bus->subscribe();
  // With no frames sent, whatever is written after the file header can only come from the slots.
  bus.reset();
  const HeaderSlots slots = {std::nullopt, avc_header(5)};
  (void)test_support::run(ctx, write_transform_input(pipe.write_end, sub, slots));
  rtmp::flv::TagReader reader;
  auto tags = reader.feed(pipe.drain());
  ASSERT_TRUE(tags);
  ASSERT_EQ(tags->size(), 1u);
  EXPECT_EQ((*tags)[0].type, 9);
}

// ---- video held for the next audio frame ----

TEST(TransformArguments, VideoWaitsForAudioOnlyWhenCopiedWithAudio) {
  // Odd modes copy the video, but mode 9 has no audio to wait for, which leaves 1, 3, 5 and 7.
  for (int mode = 1; mode <= 10; ++mode) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(copies_video_with_audio(static_cast<std::uint8_t>(mode)),
              mode == 1 || mode == 3 || mode == 5 || mode == 7);
  }
}

TEST(VideoHold, WaitsOnlyWhileAudioIsBehindAndFlowing) {
  struct Step {
    std::uint8_t kind;
    std::uint32_t ts;
    bool waits;
  };
  const Step steps[] = {
      {9, 0, false},                   // no audio yet: a stream without audio never waits
      {8, 0, false},                   // audio never waits
      {9, 16, true},   {9, 33, true},  // behind the next audio frame
      {8, 21, false},  {9, 50, true},
      {8, 64, false},  {9, 64, false},   // audio as late already: FFmpeg lets it out at once
      {8, 120, false}, {9, 100, false},  // audio ahead
      {9, 220, true},                    // 100 ms after the last audio
      {9, 221, false},                   // more than 100 ms: audio has stalled
  };
  // The hold keeps state: each audio step sets the timestamp that later video steps are measured
  // against. After audio at 120, video at 220 is 100 ms ahead and may wait, while 221 is 101 ms
  // ahead and may not.
  VideoHold hold(true);
  VideoHold off(false);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.ts);
    EXPECT_EQ(hold.may_wait(step.kind, step.ts), step.waits);
    EXPECT_FALSE(off.may_wait(step.kind, step.ts));
  }
}

// What reaches FFmpeg after each bus burst: with the hold, a video frame
// goes with the next audio frame (never before what came ahead of it);
// without it, every frame at once. Held frames are written when the bus ends.
TEST(TransformWriter, HeldVideoGoesWithTheNextAudioFrame) {
  struct Burst {
    std::vector<Frame> frames;
    std::vector<std::uint32_t> held;     // timestamps written after it, with the hold
    std::vector<std::uint32_t> at_once;  // and without
  };
  // The base is 1000. Frames 16 and 33 wait until audio 26 arrives, and all three leave in bus
  // order, so the timestamps are not sorted. Later 50 and 66 wait behind audio 48; 200 is 152 ms
  // ahead of it, over the limit, and takes both along. The last frame, 216, is still held when the
  // table ends.
  const Burst bursts[] = {
      {{inter(990)}, {}, {}},  // before the key frame: dropped
      {{key(1000), aac(1005)}, {0, 5}, {0, 5}},
      {{inter(1016)}, {}, {16}},
      {{inter(1033)}, {}, {33}},
      {{aac(1026)}, {16, 33, 26}, {26}},
      {{aac(1048), inter(1050)}, {48}, {48, 50}},
      {{inter(1066)}, {}, {66}},
      {{inter(1200)}, {50, 66, 200}, {200}},  // audio stalled: no more waiting
      {{aac(1210), inter(1216)}, {210}, {210, 216}},
  };
  for (const bool with_hold : {true, false}) {
    SCOPED_TRACE(with_hold);
    boost::asio::io_context ctx;
    relay_test::PipePair pipe(ctx);
    // Many bursts write nothing, and a blocking read would then hang the test. Non-blocking, it
    // returns -1, which `written` turns into an empty list.
    ASSERT_EQ(::fcntl(pipe.read_end.native_handle(), F_SETFL, O_NONBLOCK), 0);
    std::optional<FrameBus::Sender> bus = FrameBus::create();
    auto sub = bus->subscribe();
    const HeaderSlots slots = {aac_header(0), avc_header(0)};
    std::optional<core::Status> ended;
    boost::asio::co_spawn(
        ctx,
        [&]() -> core::Task<void> {
          ended = co_await write_transform_input(pipe.write_end, sub, slots, with_hold);
        },
        boost::asio::detached);
    // Kept across all calls, because the pipe carries one continuous stream whose file header
    // appears only in the first read.
    rtmp::flv::TagReader reader;
    // Runs the writer until it has nothing more to do at once, then returns the timestamps of the
    // tags that reached the pipe since the last call. Nothing sleeps, so a frame missing here was
    // really held.
    auto written = [&] {
      ctx.poll();
      std::vector<std::uint8_t> bytes(1 << 16);
      const ssize_t n = ::read(pipe.read_end.native_handle(), bytes.data(), bytes.size());
      bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      std::vector<std::uint32_t> stamps;
      auto tags = reader.feed(bytes);
      EXPECT_TRUE(tags);
      if (tags) {
        for (const auto& tag : *tags) stamps.push_back(tag.timestamp);
      }
      return stamps;
    };
    EXPECT_EQ(written(), (std::vector<std::uint32_t>{0, 0}));  // the cached headers
    for (const auto& burst : bursts) {
      for (const auto& f : burst.frames) bus->send(f);
      EXPECT_EQ(written(), with_hold ? burst.held : burst.at_once);
    }
    bus.reset();
    // Closing the bus must flush the held 216 rather than lose it; without the hold it went out
    // with its burst.
    EXPECT_EQ(written(),
              with_hold ? std::vector<std::uint32_t>{216} : std::vector<std::uint32_t>{});
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->error(), "CLOSED");
  }
}

// ---- process with a missing or crashing FFmpeg (run from a temporary copy) ----

core::Status run_process_briefly(boost::asio::io_context& ctx) {
  auto bus = FrameBus::create();
  auto [tx, rx] = OutputQueue::create();
  (void)rx;
  return test_support::run(ctx, process(1, bus.subscribe(), {aac_header(0), avc_header(0)}, tx));
}

TEST(Relocated, MissingFfmpegFailsAtOnce) {
  if (!relay_test::relocated()) GTEST_SKIP();
  boost::asio::io_context ctx;
  const auto start = std::chrono::steady_clock::now();
  auto result = run_process_briefly(ctx);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "FFMPEG");
}

TEST(Relocated, CrashingFfmpegEndsProcess) {
  if (!relay_test::relocated()) GTEST_SKIP();
  boost::asio::io_context ctx;
  auto result = run_process_briefly(ctx);
  ASSERT_FALSE(result);
  const std::string e = result.error();
  // The crash can show first as the child's exit, a failed write to its input or the end of its
  // output. Which one wins is a matter of timing, so all three are accepted.
  EXPECT_TRUE(e == "EXIT" || e == "WRITE" || e == "EOF") << e;
  // Checked without any waiting: the child must already be reaped when process returns.
  EXPECT_TRUE(test_support::children().empty());
}

TEST(Relocated, CancelledProcessLeavesNoChild) {
  if (!relay_test::relocated()) GTEST_SKIP();
  boost::asio::io_context ctx;
  auto bus = FrameBus::create();
  auto [tx, rx] = OutputQueue::create();
  boost::asio::cancellation_signal cancel;
  std::optional<core::Status> result;
  // The slot is bound to the completion handler, which is how emit reaches the running coroutine.
  // The handler stores the status so the test can tell that process did finish.
  boost::asio::co_spawn(ctx, process(1, bus.subscribe(), {}, tx),
                        boost::asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, core::Status s) {
                          result = std::move(s);
                        }));
  // The delay gives the fake time to start, so that the cancel hits a running child and not the
  // launch.
  boost::asio::steady_timer timer(ctx, std::chrono::milliseconds(300));
  timer.async_wait([&](boost::system::error_code) {
    EXPECT_EQ(test_support::children().size(), 1u);  // the fake is running
    cancel.emit(boost::asio::cancellation_type::all);
  });
  ctx.run();
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  EXPECT_TRUE(test_support::no_children_within(std::chrono::seconds(1)));
}

TEST(Relocated, ProgressLinesBecomeDropReports) {
  if (!relay_test::relocated()) GTEST_SKIP();
  boost::asio::io_context ctx;
  auto bus = FrameBus::create();
  auto [tx, rx] = OutputQueue::create();
  boost::asio::cancellation_signal cancel;
  std::optional<core::Status> result;
  // The sender is moved in, so the test keeps none of its own. Once process is gone, recv() fails
  // and the loop below ends.
  boost::asio::co_spawn(ctx, process(1, bus.subscribe(), {}, std::move(tx)),
                        boost::asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, core::Status s) {
                          result = std::move(s);
                        }));
  std::vector<std::uint32_t> counts;
  // Running this receiver drives the same io_context, and with it the process spawned above.
  test_support::run(ctx, [&]() -> core::Task<void> {
    for (;;) {
      auto f = co_await rx.recv();
      if (!f) break;
      EXPECT_EQ(f->kind, kind_drop);
      EXPECT_TRUE(f->payload().empty());
      counts.push_back(f->timestamp);
      // Cancels after the second report but goes on receiving, so an unexpected third count would
      // still be noticed.
      if (counts.size() == 2) cancel.emit(boost::asio::cancellation_type::all);
    }
  }());
  // The script prints drop_frames values 5, x and " 9" among other lines. The x does not parse and
  // is skipped without ending the process.
  EXPECT_EQ(counts, (std::vector<std::uint32_t>{5, 9}));
  EXPECT_TRUE(result && !*result);
  EXPECT_TRUE(test_support::no_children_within(std::chrono::seconds(1)));
}

TEST(Relocated, ClosedErrorStreamEndsWithEof) {
  if (!relay_test::relocated()) GTEST_SKIP();
  boost::asio::io_context ctx;
  auto result = run_process_briefly(ctx);
  ASSERT_FALSE(result);
  // The child itself still runs at this point, so process has to end it as well as report the
  // closed stream.
  EXPECT_EQ(result.error(), "EOF");
  EXPECT_TRUE(test_support::no_children_within(std::chrono::seconds(1)));
}

TEST(ProcessProgress, DropFramesLinesBecomeDropReports) {
  // The name is just the start of the Relocated test's name, so renaming that test must keep this
  // part. The fake prints to stderr because the real arguments send progress to pipe:2. With exec,
  // sleep replaces the shell, so killing the child leaves no process behind.
  EXPECT_TRUE(relay_test::relocated_test_passes(
      "Relocated.ProgressLines",
      "#!/bin/sh\nprintf 'frame=1\\ndrop_frames=5\\ndrop_frames=x\\nspeed=1x\\ndrop_frames= 9\\n' >&2\n"
      "exec sleep 60\n"));
}

TEST(ProcessProgress, EndOfErrorStreamEndsProcess) {
  // The redirection closes only stderr; stdin and stdout stay open, so nothing else can bring
  // about the expected "EOF".
  EXPECT_TRUE(relay_test::relocated_test_passes("Relocated.ClosedErrorStream", "#!/bin/sh\nexec sleep 60 2>&-\n"));
}

TEST(FlvPipe, ReaderHandlesEverySplit) {
  std::vector<std::uint8_t> stream(rtmp::flv::file_header_size, 0);
  // Bodies of 3, 10, 17, 24 and 31 bytes alternate between video and audio, and timestamps from
  // 0x01000000 need the extended byte.
  for (std::uint32_t i = 0; i < 5; ++i) {
    std::vector<std::uint8_t> body(3 + i * 7, static_cast<std::uint8_t>(i));
    ASSERT_TRUE(rtmp::flv::write_tag(stream, i % 2 ? 8 : 9, i * 1000 + 0x01000000, body));
  }
  // The sizes include 11, the length of a tag header, and 15, the header plus the trailing size,
  // with others that cut at points inside these fields.
  for (std::size_t chunk : {1, 2, 3, 5, 11, 15, 16, 64}) {
    SCOPED_TRACE(chunk);
    boost::asio::io_context ctx;
    relay_test::PipePair pipe(ctx);
    std::vector<Frame> got;
    auto writer = [&]() -> core::Task<void> {
      for (std::size_t off = 0; off < stream.size(); off += chunk) {
        const auto n = std::min(chunk, stream.size() - off);
        co_await boost::asio::async_write(pipe.write_end, boost::asio::buffer(stream.data() + off, n),
                                          boost::asio::use_awaitable);
        // Yields after each chunk so the reader can run in between. Otherwise chunks could pile up
        // in the pipe and be read as one piece.
        co_await boost::asio::post(ctx, boost::asio::use_awaitable);
      }
      pipe.write_end.close();
    };
    auto reader = [&]() -> core::Task<void> {
      FlvReader r(pipe.read_end);
      for (;;) {
        auto f = co_await r.next();
        if (!f) {
          EXPECT_EQ(f.error(), "EOF");
          co_return;
        }
        got.push_back(*f);
      }
    };
    boost::asio::co_spawn(ctx, writer(), boost::asio::detached);
    boost::asio::co_spawn(ctx, reader(), boost::asio::detached);
    ctx.run();
    ASSERT_EQ(got.size(), 5u);
    for (std::uint32_t i = 0; i < 5; ++i) {
      EXPECT_EQ(got[i].kind, i % 2 ? 8 : 9);
      EXPECT_EQ(got[i].timestamp, i * 1000 + 0x01000000);
      EXPECT_EQ(got[i].payload().size(), 3 + i * 7);
    }
  }
}

TEST(ProcessWithoutFfmpeg, FailsAtOnce) {
  // Passing nullopt instead of a script means there is no ffmpeg to start at all.
  EXPECT_TRUE(relay_test::relocated_test_passes("Relocated.MissingFfmpeg", std::nullopt));
}

TEST(ProcessWithCrashingFfmpeg, EndsWithExitOrPipeError) {
  // The shell sends the signal to itself, so the parent sees a child killed by a signal rather
  // than one that exited with a code.
  EXPECT_TRUE(relay_test::relocated_test_passes("Relocated.CrashingFfmpeg", "#!/bin/sh\nkill -SEGV $$\n"));
}

// The fake alone would last a minute, while the test allows one second after the cancel, so
// passing proves that the child was ended.
TEST(ProcessCancelled, KillsItsFfmpeg) {
  // A fake that would run for a long time and ignores its input.
  EXPECT_TRUE(relay_test::relocated_test_passes("Relocated.CancelledProcess", "#!/bin/sh\nexec sleep 60\n"));
}

}  // namespace
