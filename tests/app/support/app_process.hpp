// build/relaydeck as a child process for tests: a private HOME and
// XDG_DATA_HOME (so the credential store is the file store and starts empty
// unless the test fills it), no D-Bus session, stdout and stderr captured in
// files. Commands go through the browser bridge only, like the panel's.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include "temp_dir.hpp"
#include <nlohmann/json.hpp>

extern char** environ;

namespace app_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using test_support::TempDir;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Reply {
  int status = 0;
  Json body;
};

class AppProcess {
 public:
  // `data_home` becomes XDG_DATA_HOME; HOME is a fresh directory beside the logs.
  // `binary` is build/relaydeck unless given (an installed copy).
  // `extra_env` is set last (a program under wine keeps its session's display).
  AppProcess(fs::path data_home, fs::path logs, std::vector<std::string> args = {"--headless"},
             fs::path binary = fs::path(RELAYDECK_BINARY_DIR) / "relaydeck",
             std::map<std::string, std::string> extra_env = {})
      : logs_(std::move(logs)) {
    fs::create_directories(logs_);
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env.erase("DBUS_SESSION_BUS_ADDRESS");
    env.erase("DISPLAY");
    env.erase("WAYLAND_DISPLAY");
    env["HOME"] = (logs_ / "home").string();
    fs::create_directories(logs_ / "home");
    env["XDG_DATA_HOME"] = data_home.string();
    for (auto& [k, v] : extra_env) env[k] = v;
    std::vector<std::string> envs;
    for (auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_s{binary.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (logs_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (logs_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start relaydeck");

    const std::regex line(R"(panel: http://127\.0\.0\.1:(\d+)/#token=([A-Za-z0-9_-]{43})\n)");
    for (int i = 0; i < 500; ++i) {
      std::smatch m;
      const std::string out = stdout_text();
      if (std::regex_match(out, m, line)) {
        port_ = static_cast<unsigned short>(std::stoi(m[1]));
        token_ = m[2];
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("no panel line: " + stdout_text());
  }
  ~AppProcess() { stop(); }

  // `signal` (SIGTERM; SIGINT for a program under wine, which sees it as
  // Ctrl+C) and wait; the exit status (or -1 if it had to be killed).
  int stop(int signal = SIGTERM) {
    if (pid_ <= 0) return exit_;
    ::kill(pid_, signal);
    int status = 0;
    for (int i = 0; i < 1000; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return exit_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return exit_ = -1;
  }

  std::string stdout_text() const { return read_file(logs_ / "stdout"); }
  std::string stderr_text() const { return read_file(logs_ / "stderr"); }
  const std::string& token() const { return token_; }
  unsigned short port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // One HTTP exchange with the bridge; extra headers replace the defaults.
  Reply request(const std::string& method, const std::string& target, const std::string& body,
                std::map<std::string, std::string> headers = {}) const {
    namespace http = boost::beast::http;
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket s(io);
    s.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    std::map<std::string, std::string> h{{"Host", host()}, {"Authorization", "Bearer " + token_}};
    for (auto& [k, v] : headers) h[k] = v;
    for (auto& [k, v] : h)
      if (!v.empty()) req.set(k, v);
    req.body() = body;
    req.prepare_payload();
    http::write(s, req);
    boost::beast::flat_buffer buf;
    http::response_parser<http::string_body> parser;
    parser.skip(method == "HEAD");  // a HEAD answer announces a body it does not carry
    boost::system::error_code ec;
    http::read(s, buf, parser, ec);
    if (ec) return {0, nullptr};
    auto res = parser.release();
    return {static_cast<int>(res.result_int()), Json::parse(res.body(), nullptr, false)};
  }

  Reply call(const std::string& command, const Json& args = Json::object()) const {
    return request("POST", "/ipc/" + command, args.dump());
  }
  Json status() const { return call("status").body; }

  // Polls the status snapshot until `pred` holds (up to `ms`).
  template <class Pred>
  bool wait_status(Pred pred, int ms = 10000) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (pred(status())) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  fs::path logs_;
  pid_t pid_ = -1;
  int exit_ = -1;
  unsigned short port_ = 0;
  std::string token_;
};

inline bool is_true(const Json& doc, const char* key) {
  return doc.is_object() && doc.contains(key) && doc[key].is_boolean() && doc[key].get<bool>();
}

}  // namespace app_test
