// Relay benchmark: a pre-encoded 1080p60 (~6 Mbit/s) source replayed in real
// time, fanned out to eight copy-mode RTMPS destinations (nginx-rtmp behind a
// TLS front), for a measuring window. Prints, for the relay and for two
// FFmpeg-only set-ups reading the same source from an nginx-rtmp ingest (one
// FFmpeg with the tee muxer; eight FFmpeg copy processes):
//   CPU seconds per minute (the process and its FFmpeg children), PSS (MiB),
//   time from the plan to the first and to all eight "En directo" (relay),
//   time until a player at destination 0 decodes its first frame.
// The replaying FFmpeg and nginx are left out of every figure.
//
// Run inside a private network namespace: bench/relay/run.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "child_process.hpp"
#include "core/destinations.hpp"
#include "core/runtime.hpp"
#include "core/session.hpp"
#include "core/status.hpp"
#include "ingest_listener.hpp"
#include "rtmp_destinations.hpp"
#include "vault/memory_store.hpp"
#include "vault/vault.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::Child;
using test_support::RtmpDestinations;

// Used both as the key given to serve_ingest and as the last part of the replay URL; the two must
// agree for the source to be accepted.
const std::string local_key = "00112233445566778899aabbccddeeff";
std::string destination_key(unsigned i) { return "bench" + std::to_string(i) + "-key"; }

// Counts the process's own user and system time. Its children are not included, so callers list
// each FFmpeg separately. A process that has gone gives 0.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The command name stands in parentheses and may itself contain spaces or parentheses, so
  // parsing starts two characters after the last one, at field 3.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  // The fields are in clock ticks: at 100 ticks per second, 250 user and 50 system ticks make 3.0
  // seconds.
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// PSS divides each shared page among the processes that map it, so the values of several processes
// can be added without counting shared libraries repeatedly. An unreadable file gives 0.
double pss_mib(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string name;
  double kib = 0;
  while (rollup >> name) {
    if (name == "Pss:") {
      rollup >> kib;
      break;
    }
  }
  return kib / 1024.0;
}

struct Figures {
  double cpu_per_minute = 0;
  double pss = 0;
};

// CPU and PSS of `pids()` (re-read during the window, as processes may come
// and go) over `window`.
template <class Pids>
Figures measure(Pids pids, std::chrono::seconds window) {
  std::map<pid_t, double> start;
  for (auto p : pids()) start[p] = cpu_seconds(p);
  std::this_thread::sleep_for(window / 2);
  // Memory is sampled once, halfway through the window, while CPU is the difference between its
  // two ends.
  double pss = 0;
  for (auto p : pids()) pss += pss_mib(p);
  std::this_thread::sleep_for(window / 2);
  double cpu = 0;
  // A process that appeared during the window has no start value, so all its CPU time counts; one
  // that ended before this point adds nothing. The sum is scaled to a minute: 6 s over a 30 s
  // window is reported as 12.
  for (auto p : pids()) cpu += cpu_seconds(p) - (start.count(p) ? start[p] : 0.0);
  return {cpu * 60.0 / static_cast<double>(window.count()), pss};
}

// Seconds until a player at destination 0 has decoded one video frame.
double first_frame_seconds(const Clock::time_point since) {
  int status = 0;
  (void)test_support::run_output({"ffmpeg", "-nostdin", "-v", "error", "-rw_timeout", "20000000", "-i",
                                  RtmpDestinations::play_url(0, destination_key(0)), "-frames:v", "1", "-f",
                                  "null", "-"},
                                 &status);
  // The figure includes starting the player, connecting and waiting for a picture it can decode,
  // not just the relay's delay.
  return std::chrono::duration<double>(Clock::now() - since).count();
}

fs::path make_source(const fs::path& dir) {
  const auto clip = dir / "source-1080p60.flv";
  // An existing clip is reused as it is, so after changing the encoder settings below, the old
  // file has to be deleted. A fixed group of 120 frames at 60 fps gives a key frame every two
  // seconds.
  if (fs::exists(clip)) return clip;
  std::printf("encoding the 1080p60 source once (%s)\n", clip.c_str());
  int status = 0;
  (void)test_support::run_output(
      {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=60", "-f", "lavfi",
       "-i", "sine=frequency=440:sample_rate=48000", "-t", "20", "-c:v", "libx264", "-preset", "veryfast",
       "-b:v", "6000k", "-maxrate", "6000k", "-bufsize", "6000k", "-g", "120", "-keyint_min", "120",
       "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "160k", "-ac", "2", "-f", "flv",
       clip.string()},
      &status);
  return clip;
}

// -re paces the input in real time and -stream_loop -1 repeats the clip without end, so the
// process runs until its owner stops it. Copying the streams keeps encoding cost out of the run.
Child replay(const fs::path& clip, const std::string& url, const fs::path& log) {
  return Child({"ffmpeg", "-nostdin", "-v", "error", "-re", "-stream_loop", "-1", "-i", clip.string(), "-c",
                "copy", "-f", "flv", url},
               log.string());
}

std::set<pid_t> ffmpegs_except(pid_t except) {
  std::set<pid_t> out;
  for (auto p : test_support::children_named("ffmpeg")) {
    if (p != except) out.insert(p);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::seconds window(argc > 1 ? std::stoi(argv[1]) : 60);
  const fs::path dir = fs::absolute(argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "relaydeck-bench");
  fs::create_directories(dir);
  const auto clip = make_source(dir);
  RtmpDestinations destinations(dir / "nginx");

  vault::install(std::make_shared<vault::MemoryStore>());
  for (unsigned i = 0; i < 8; ++i) {
    core::Json record = core::Json::array({RtmpDestinations::url(i), destination_key(i)});
    // Each record is an array of URL and key, stored under the name the destination table gives
    // it. They must be in the vault before the plan asks for all eight.
    if (!vault::save(std::string(core::kDestinationTable[i].record), record.dump())) return 1;
  }

  // 1. The relay.
  {
    // The block ends the relay's runtime before the FFmpeg set-ups start, so they are not measured
    // with it still at work.
    core::Runtime runtime;
    asio::ip::tcp::acceptor acceptor(runtime.executor(), {asio::ip::address_v4::loopback(), 1935});
    auto listener =
        asio::co_spawn(runtime.executor(), test_support::serve_ingest(acceptor, local_key), asio::use_future);
    auto source = replay(clip, "rtmp://127.0.0.1:1935/live/" + local_key, dir / "replay.log");
    while (!core::is_true(core::status(), "input")) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(2s);
    const auto planned = Clock::now();
    core::Modes modes;
    modes.fill(1);
    PLAN.replace(modes);
    // The player runs in its own thread because the loop below has to poll the status during the
    // same seconds.
    auto first_frame = std::async(std::launch::async, first_frame_seconds, planned);
    // -1 means not reached; it is printed unchanged if the 30 seconds run out.
    double first_live = -1, all_live = -1;
    while (all_live < 0 && Clock::now() - planned < 30s) {
      auto doc = core::status();
      int live = 0;
      for (int i = 0; i < 8; ++i) live += doc["ports"][std::to_string(i)].value("state", "") == "En directo";
      const double t = std::chrono::duration<double>(Clock::now() - planned).count();
      if (live > 0 && first_live < 0) first_live = t;
      if (live == 8) all_live = t;
      std::this_thread::sleep_for(5ms);
    }
    const double frame = first_frame.get();
    const pid_t self = ::getpid();
    const pid_t source_pid = source.pid();
    // The relay runs inside this process, so the benchmark's own pid is counted along with its
    // FFmpeg children. The list is rebuilt on each call, and the replaying FFmpeg is left out by
    // its pid.
    auto figures = measure(
        [&] {
          auto pids = ffmpegs_except(source_pid);
          pids.insert(self);
          return pids;
        },
        window);
    std::printf("relay: %.2f CPU s/min, PSS %.1f MiB, plan to first \"En directo\" %.3f s, to all 8 %.3f s, "
                "first frame at destination 0 after %.3f s\n",
                figures.cpu_per_minute, figures.pss, first_live, all_live, frame);
    PLAN.replace(core::Modes{});
    source.stop(9);
    while (core::is_true(core::status(), "input")) std::this_thread::sleep_for(10ms);
    // The close is posted so that it runs on the acceptor's own executor and not beside the accept
    // in progress. Waiting for the listener then keeps the acceptor alive until the coroutine has
    // ended.
    asio::post(acceptor.get_executor(), [&] { acceptor.close(); });
    listener.wait();
  }

  // 2. and 3. FFmpeg only, reading the same source from an nginx-rtmp ingest.
  const std::string ingest = "rtmp://127.0.0.1:" + std::to_string(RtmpDestinations::rtmp_port) + "/ingest/src";
  auto rtmps = [](unsigned i) { return RtmpDestinations::url(i) + "/" + destination_key(i); };
  for (int setup = 0; setup < 2; ++setup) {
    auto source = replay(clip, ingest, dir / "replay.log");
    // Gives the source time to be published, so the relays find a stream when they connect and the
    // clock does not include its start.
    std::this_thread::sleep_for(2s);
    const auto started = Clock::now();
    std::vector<Child> relays;
    if (setup == 0) {
      std::string tee;
      // Builds one output list for the tee muxer, with a bar between entries and none in front:
      // [f=flv]first|[f=flv]second and so on.
      for (unsigned i = 0; i < 8; ++i) tee += (i ? "|" : "") + std::string("[f=flv]") + rtmps(i);
      relays.emplace_back(std::vector<std::string>{"ffmpeg", "-nostdin", "-v", "error", "-i", ingest, "-map", "0",
                                                   "-c", "copy", "-f", "tee", tee},
                          (dir / "tee.log").string());
    } else {
      for (unsigned i = 0; i < 8; ++i) {
        relays.emplace_back(std::vector<std::string>{"ffmpeg", "-nostdin", "-v", "error", "-i", ingest, "-c",
                                                     "copy", "-f", "flv", rtmps(i)},
                            (dir / "copies.log").string());
      }
    }
    // Nothing has to be polled here, so the player runs in this thread, and it has exited before
    // the measuring window opens.
    const double frame = first_frame_seconds(started);
    std::set<pid_t> pids;
    for (auto& r : relays) pids.insert(r.pid());
    // These relays are started once and keep their pids, so a fixed set is enough; the source is
    // not in it.
    auto figures = measure([&] { return pids; }, window);
    std::printf("%s: %.2f CPU s/min, PSS %.1f MiB, first frame at destination 0 after %.3f s\n",
                setup == 0 ? "ffmpeg tee muxer" : "8 ffmpeg copy processes", figures.cpu_per_minute, figures.pss,
                frame);
    // The relays go first, while their input is still running, and then the source, so that the
    // next set-up starts with the ingest free.
    relays.clear();
    source.stop(9);
  }
  return 0;
}
