// Following a real OBS Studio: how long from OBS's own start of its stream to
// the first destination "En directo", and to the plan disarmed after OBS's
// stop. Real OBS (headless on a private Xvfb, software GL) streams into
// build/relaydeck, which relays to two nginx RTMPS destinations.
//
//   tests/support/netns-run build/bench/bench_follow_obs [ROUNDS] [TRANSCRIPT]
//
// OBS is asked to start and stop over a WebSocket connection of the
// benchmark's own, which is what OBS does for its Start / Stop Streaming
// buttons too; the application never asks. TRANSCRIPT, when given, receives
// every frame OBS sent to a listening connection, one per line with its time.
// Needs obs-studio (not installed by scripts/setup).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "app_process.hpp"
#include "child_process.hpp"
#include "obs_client/obs_client.hpp"
#include "rtmp_destinations.hpp"
#include "stored_record.hpp"
#include "x_session.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace fs = std::filesystem;
using app_test::AppProcess;
using app_test::Json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The same value goes into OBS's global.ini, into the application's OBS entry and into the hash
// that Obs sends to identify itself, so the three cannot drift apart.
const std::string kPassword = "bench-follow-Pa55word";
// Only indices 0 and 4 are non-zero. They are the two destinations measure() configures, and
// both_live() waits for exactly two, so a change here needs the same change in both places.
const std::array<int, 8> kModes{1, 0, 0, 0, 9, 0, 0, 0};

// The temporary stream closes at the end of its statement, so each file is complete on disk before
// OBS is launched. An existing file is replaced.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A fresh OBS home: profile, scene collection with a looping clip, obs-websocket on.
void write_obs_home(const fs::path& home, const fs::path& clip) {
  const fs::path cfg = home / ".config/obs-studio";
  // Nobody can click a dialog on the headless display, so first-run, update and confirmation
  // prompts are turned off. Port 4455 is repeated in Obs and in measure(), and AuthRequired must
  // stay true because Obs reads the salt and challenge without checking for them.
  write(
      cfg / "global.ini",
      "[General]\nFirstRun=true\nEnableAutoUpdates=false\nConfirmOnExit=false\n"
      "[Basic]\nProfile=relaydeck\nProfileDir=relaydeck\nSceneCollection="
      "relaydeck\nSceneCollectionFile=relaydeck\n"
      "[BasicWindow]\nPreviewEnabled=false\nWarnBeforeStartingStream="
      "false\nWarnBeforeStoppingStream=false\n"
      "SysTrayEnabled=false\n"
      "[OBSWebSocket]\nFirstLoad=false\nServerEnabled=true\nServerPort=4455\nAlertsEnabled=false\n"
      "AuthRequired=true\nServerPassword=" +
          kPassword + "\n");
  // The canvas and output are 640x360 at 30 fps, the same as the generated clip, so OBS neither
  // scales nor changes the frame rate.
  write(cfg / "basic/profiles/relaydeck/basic.ini",
        "[General]\nName=relaydeck\n[Output]\nMode=Advanced\n[AdvOut]\nEncoder=obs_"
        "x264\nTrackIndex=1\n"
        "[Video]\nBaseCX=640\nBaseCY=360\nOutputCX=640\nOutputCY=360\nFPSType=0\nFPSCommon=30\n"
        "[Audio]\nSampleRate=48000\nChannelSetup=Stereo\n");
  write(
      cfg / "basic/profiles/relaydeck/service.json",
      R"({"type":"rtmp_custom","settings":{"server":"rtmp://127.0.0.1:1935/live","key":"unset","use_auth":false}})");
  // A two-second key frame interval at 30 fps gives one key frame every 60 frames. That interval
  // can show up in the live times, since a decoder joining a stream has to begin at a key frame.
  write(
      cfg / "basic/profiles/relaydeck/streamEncoder.json",
      R"({"bitrate":1500,"keyint_sec":2,"preset":"ultrafast","tune":"zerolatency","rate_control":"CBR"})");
  // OBS links these entries by name: the scene's item finds its source through "Clip", and "Scene"
  // must read the same in the current scene, the scene order and the source list.
  const Json scenes = {
      {"name", "relaydeck"},
      {"current_scene", "Scene"},
      {"current_program_scene", "Scene"},
      {"scene_order", {{{"name", "Scene"}}}},
      {"sources",
       {{{"id", "scene"},
         {"versioned_id", "scene"},
         {"name", "Scene"},
         {"settings",
          {{"id_counter", 1}, {"items", {{{"name", "Clip"}, {"id", 1}, {"visible", true}}}}}}},
        {{"id", "ffmpeg_source"},
         {"versioned_id", "ffmpeg_source"},
         {"name", "Clip"},
         {"settings",
          {{"local_file", clip.string()}, {"is_local_file", true}, {"looping", true}}}}}}};
  write(cfg / "basic/scenes/relaydeck.json", scenes.dump(2));
}

// A plain obs-websocket client: identify, then requests or a log of frames.
class Obs {
 public:
  // The constructor blocks through connect, WebSocket handshake and identification, so an Obs that
  // exists is ready for requests. Any failure on the way throws.
  Obs() : ws_(io_) {
    asio::ip::tcp::resolver resolver(io_);
    asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", "4455"));
    ws_.handshake("127.0.0.1:4455", "/");
    const Json hello = next();
    const std::string salt = hello["d"]["authentication"]["salt"];
    const std::string challenge = hello["d"]["authentication"]["challenge"];
    // The password is never sent. It is hashed with the salt, and that result is hashed again with
    // the challenge, which ties the answer to this connection.
    send(
        {{"op", 1},
         {"d",
          {{"rpcVersion", 1},
           {"eventSubscriptions", 84},
           {"authentication", obs_client::hash(obs_client::hash(kPassword + salt) + challenge)}}}});
    // Waiting for this frame makes a refused password show up here, as a read that throws on the
    // closed connection, and not in a later request.
    next();  // Identified
  }
  // Blocks until one whole message has arrived and throws once the connection closes. The listener
  // thread uses the raw text so that the transcript keeps frames just as OBS sent them.
  std::string next_text() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return beast::buffers_to_string(buffer.data());
  }
  Json next() { return Json::parse(next_text()); }
  void send(const Json& m) { ws_.write(asio::buffer(m.dump())); }
  // One request is in flight at a time, so the next response frame must be the answer and its id
  // is not compared. Events that arrive in between are dropped, which is why the transcript needs
  // a connection of its own. A response that reports failure is returned like any other.
  Json request(const std::string& type, Json data = Json::object()) {
    send({{"op", 6},
          {"d", {{"requestType", type}, {"requestId", type}, {"requestData", std::move(data)}}}});
    for (;;) {
      Json m = next();
      if (m["op"] == 7) return m["d"];
    }
  }
  bool active() {
    const Json d = request("GetStreamStatus");
    // A failed request carries no responseData and counts as not active.
    return d.contains("responseData") && d["responseData"].value("outputActive", false);
  }

 private:
  // Declared before the WebSocket so that it is built first and destroyed last; the socket uses it
  // for its whole life.
  asio::io_context io_;
  beast::websocket::stream<asio::ip::tcp::socket> ws_;
};

// A TCP relay from 127.0.0.1:`from` to 127.0.0.1:`to`, whose connections can
// be cut at once: the network blip between OBS and the ingest.
class Blip {
 public:
  Blip(std::uint16_t from, std::uint16_t to) : to_(to) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = address(from);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_, 4) != 0)
      throw std::runtime_error("cannot listen for the blip");
    // Started last, when the socket is already listening, so a client can connect as soon as the
    // constructor returns.
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~Blip() {
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    // The order matters. Once the accept thread has ended, no descriptor or pump can be added;
    // cut() then wakes the pumps blocked in read, and the descriptors are closed only after every
    // pump has finished, so none of them can touch a reused number.
    acceptor_.join();
    cut();
    for (auto& t : pumps_) t.join();
    for (int fd : fds_) ::close(fd);
  }
  // Shuts the sockets down but does not close them, since pumps may still be using the
  // descriptors. The listening socket is left alone, so OBS can connect again straight after the
  // cut.
  void cut() {
    std::lock_guard lock(mutex_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }

 private:
  static sockaddr_in address(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  // Copies one direction only; each connection has two pumps. At end of input it shuts down the
  // other socket, which also ends the read of the pump running the opposite way.
  static void pump(int from, int to) {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(from, buf, sizeof buf);
      if (n <= 0) break;
      // A write may take only part of the data: with 1000 bytes read and 600 written, the next
      // pass sends the remaining 400 from offset 600.
      for (ssize_t off = 0; off < n;) {
        const ssize_t w = ::write(to, buf + off, static_cast<std::size_t>(n - off));
        if (w <= 0) return;
        off += w;
      }
    }
    ::shutdown(to, SHUT_RDWR);
  }
  void accept_loop() {
    for (;;) {
      const int in = ::accept(listen_, nullptr, nullptr);
      if (in < 0) return;
      const int out = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a = address(to_);
      // If the ingest cannot be reached, the client sees its connection close and the loop goes on
      // to serve later attempts.
      if (::connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(in);
        ::close(out);
        continue;
      }
      // Held while both descriptors are recorded, so cut() can never see one half of a connection
      // without the other.
      std::lock_guard lock(mutex_);
      fds_.push_back(in);
      fds_.push_back(out);
      pumps_.emplace_back([in, out] { pump(in, out); });
      pumps_.emplace_back([in, out] { pump(out, in); });
    }
  }
  std::uint16_t to_;
  int listen_ = -1;
  std::thread acceptor_;
  std::mutex mutex_;
  // Both ends of every connection so far, including those already cut. They stay open until the
  // destructor, and shutting one down again does no harm.
  std::vector<int> fds_;
  std::vector<std::thread> pumps_;
};

// The status is const, so a missing "ports" has to be ruled out before it is indexed.
bool port_live(const Json& s) {
  if (!s.contains("ports") || !s["ports"].is_object()) return false;
  for (auto& [k, v] : s["ports"].items())
    if (v.is_object() && v.value("state", "") == "En directo") return true;
  return false;
}

bool both_live(const Json& s) {
  int n = 0;
  if (s.contains("ports") && s["ports"].is_object())
    for (auto& [k, v] : s["ports"].items())
      n += v.is_object() && v.value("state", "") == "En directo";
  // Exactly two, matching the two non-zero entries of kModes; a third live port would make this
  // false.
  return n == 2;
}

// Polls the status every 20 ms and returns the time since `from`, so a result can be late by one
// pause plus one status call. The limit also counts from `from`: if that lies 10 s back, 50 s of
// the default 60 remain. On timeout it throws with the latest status in the message.
template <class Pred>
std::chrono::milliseconds until(const AppProcess& app, Clock::time_point from, Pred pred,
                                int limit_ms = 60000) {
  const auto deadline = from + std::chrono::milliseconds(limit_ms);
  while (Clock::now() < deadline) {
    if (pred(app.status()))
      return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from);
    std::this_thread::sleep_for(20ms);
  }
  throw std::runtime_error("timed out: " + app.status().dump());
}

// Makes up to 200 checks, 50 ms apart, so it waits about ten seconds plus the time of the
// requests. It then returns without an error even if OBS has not reached the wanted state.
void wait_obs(Obs& obs, bool active) {
  for (int i = 0; i < 200 && obs.active() != active; ++i) std::this_thread::sleep_for(50ms);
}

}  // namespace

int measure(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, and max raises that to one round; without an
  // argument there are three.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string transcript = argc > 2 ? argv[2] : "";
  // A machine without OBS is not a failure: the exit code is 0, while a step that goes wrong gives
  // 1.
  if (test_support::run_output({"sh", "-c", "command -v obs"}).empty()) {
    std::cout << "obs-studio is not installed: nothing measured\n";
    return 0;
  }
  // Declared first so that it is destroyed last, after the servers and processes that keep their
  // files in it.
  const test_support::TempDir dir("bench-follow");
  test_support::RtmpDestinations destinations(dir / "nginx");
  test_support::XSession x(dir / "x");

  const fs::path clip = dir / "clip.mp4";
  test_support::run_output({"ffmpeg",
                            "-v",
                            "error",
                            "-f",
                            "lavfi",
                            "-i",
                            "testsrc2=size=640x360:rate=30",
                            "-f",
                            "lavfi",
                            "-i",
                            "sine=frequency=440:sample_rate=48000",
                            "-t",
                            "10",
                            "-c:v",
                            "libx264",
                            "-pix_fmt",
                            "yuv420p",
                            "-c:a",
                            "aac",
                            "-shortest",
                            clip.string()});
  const fs::path home = dir / "obs-home";
  write_obs_home(home, clip);
  fs::create_directories(dir / "runtime");
  // XDG_RUNTIME_DIR is expected to be accessible to its owner only.
  fs::permissions(dir / "runtime", fs::perms::owner_all);
  // env -i starts OBS with nothing but the variables listed here, so the user's own OBS settings,
  // display and session bus stay out of the measurement.
  test_support::Child obs_studio(
      {"env", "-i", "HOME=" + home.string(), "DISPLAY=" + x.display(),
       "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
       // The session's own bus: OBS would otherwise start one that outlives it.
       "DBUS_SESSION_BUS_ADDRESS=" + x.bus_address(), "QT_QPA_PLATFORM=xcb",
       "LIBGL_ALWAYS_SOFTWARE=1", "PATH=/usr/bin:/bin", "obs", "--multi",
       "--disable-missing-files-check", "--profile", "relaydeck", "--collection", "relaydeck"},
      (dir / "obs.log").string());
  if (!test_support::wait_for_port(4455, 30000)) {
    std::cerr << "OBS did not open port 4455 (see " << (dir / "obs.log") << ")\n";
    return 1;
  }
  std::this_thread::sleep_for(1s);

  // Every frame OBS sends to a connection that only listens.
  std::mutex log_mutex;
  // Filled by both the listener thread and note(), always under log_mutex, until the listener has
  // been joined.
  std::vector<std::string> frames;
  const auto born = Clock::now();
  std::atomic<bool> listening{true};
  // The flag is tested only between reads, so a blocked read ends when OBS closes the connection.
  // The exception this raises is the normal way out and is swallowed.
  std::thread listener([&] {
    try {
      Obs listen;
      while (listening) {
        const std::string text = listen.next_text();
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - born).count();
        std::lock_guard lock(log_mutex);
        frames.push_back("+" + std::to_string(ms) + "ms <<< " + text);
      }
    } catch (const std::exception&) {
    }
  });
  // Puts the benchmark's own steps among OBS's frames on the same time scale, marked --- where
  // frames have <<<.
  auto note = [&](const std::string& what) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - born).count();
    std::lock_guard lock(log_mutex);
    frames.push_back("+" + std::to_string(ms) + "ms --- " + what);
  };

  Obs control;
  AppProcess app(dir / "data", dir / "app");
  until(app, Clock::now(), [](const Json& s) { return app_test::is_true(s, "rtmp"); });
  // Index 8 is the entry for OBS itself, next to the destinations at 0 to 7, and its key is the
  // WebSocket password.
  auto r = app.call("configure", {{"i", 8}, {"url", ""}, {"key", kPassword}});
  if (r.status != 200) throw std::runtime_error("configure OBS: " + r.body.dump());
  for (unsigned i : {0u, 4u}) {
    r = app.call("configure", {{"i", i},
                               {"url", test_support::RtmpDestinations::url(i)},
                               {"key", "bench-" + std::to_string(i)}});
    if (r.status != 200) throw std::runtime_error("configure destination: " + r.body.dump());
  }
  // One start from the panel makes the choice to follow with.
  const auto pressed = Clock::now();
  r = app.call("plan", {{"modes", kModes}, {"action", "start"}, {"single", false}});
  if (r.status != 200) throw std::runtime_error("panel start: " + r.body.dump());
  const auto panel_first = until(app, pressed, port_live);
  std::printf("panel start (OBS asked to start) -> first destination live %lld ms\n",
              static_cast<long long>(panel_first.count()));
  until(app, Clock::now(), both_live);
  app.call("plan", {{"modes", std::array<int, 8>{}}, {"action", "stop"}, {"single", false}});
  // OBS has to be idle before the rounds begin, or the first StartStream would find a stream
  // already running.
  wait_obs(control, false);
  app.call("configure", {{"i", 8}, {"follow", true}});
  until(app, Clock::now(), [](const Json& s) { return app_test::is_true(s, "followObs"); });

  for (int k = 1; k <= rounds; ++k) {
    std::this_thread::sleep_for(2s);
    note("OBS starts streaming");
    // Taken before the request, so the time OBS needs to answer is part of every figure.
    const auto started = Clock::now();
    control.request("StartStream");
    const auto armed =
        until(app, started, [](const Json& s) { return app_test::is_true(s, "armed"); });
    // The three waits run one after another but all count from `started`, so they are not added
    // up: armed after 200 ms and live after 900 ms prints 200 and 900. A later figure is never
    // smaller than an earlier one.
    const auto first = until(app, started, port_live);
    const auto both = until(app, started, both_live);
    std::this_thread::sleep_for(3s);
    note("OBS stops streaming");
    const auto stopping = Clock::now();
    control.request("StopStream");
    const auto disarmed =
        until(app, stopping, [](const Json& s) { return !app_test::is_true(s, "armed"); });
    std::printf(
        "round %d: OBS start -> armed %lld ms, first destination live %lld ms, both %lld ms; "
        "OBS stop -> disarmed %lld ms\n",
        k, static_cast<long long>(armed.count()), static_cast<long long>(first.count()),
        static_cast<long long>(both.count()), static_cast<long long>(disarmed.count()));
    // The plan can be disarmed while OBS is still closing its output, and the next round needs
    // that output stopped.
    wait_obs(control, false);
  }
  // The connection between OBS and the ingest breaks and OBS brings it back:
  // no OBS stop, so the show goes on. OBS streams through the blip for this.
  {
    Blip blip(1940, 1935);
    Json service = {{"streamServiceType", "rtmp_custom"},
                    {"streamServiceSettings",
                     {{"server", "rtmp://127.0.0.1:1940/live"},
                      {"key", app_test::stored(dir / "data", "local")},
                      {"use_auth", false}}}};
    control.request("SetStreamServiceSettings", service);
    note("OBS starts streaming through a relay that will break");
    control.request("StartStream");
    until(app, Clock::now(), both_live);
    std::this_thread::sleep_for(3s);
    note("the connection between OBS and the ingest breaks");
    const auto cut = Clock::now();
    blip.cut();
    // Waiting for the loss first is essential: just after the cut the status may still show both
    // destinations live, and the next wait would then succeed at once.
    const auto lost = until(app, cut, [](const Json& s) { return !app_test::is_true(s, "input"); });
    bool disarmed = false;
    const auto back = until(app, cut, [&](const Json& s) {
      // Remembers a disarm even if the plan is armed again later. It is sampled once per poll, so
      // it covers the states seen between the loss and the recovery.
      disarmed = disarmed || !app_test::is_true(s, "armed");
      return both_live(s);
    });
    std::printf(
        "reconnect: input lost %lld ms after the break, both destinations live again after %lld "
        "ms, "
        "armed throughout: %s\n",
        static_cast<long long>(lost.count()), static_cast<long long>(back.count()),
        disarmed ? "no" : "yes");
    note("OBS stops streaming");
    control.request("StopStream");
    until(app, Clock::now(), [](const Json& s) { return !app_test::is_true(s, "armed"); });
    wait_obs(control, false);
  }
  app.stop();
  // The flag is cleared before OBS is stopped; OBS's exit then releases the listener's blocked
  // read, and only after that can the join return. The frames can be read without the lock from
  // there on.
  listening = false;
  obs_studio.stop(15);
  listener.join();
  if (!transcript.empty()) {
    std::ofstream out(transcript);
    for (const auto& f : frames) out << f << "\n";
  }
  return 0;
}

// Every child ends with its owner, also when a step fails.
int main(int argc, char** argv) {
  try {
    return measure(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "bench_follow_obs: " << e.what() << "\n";
    return 1;
  }
}
