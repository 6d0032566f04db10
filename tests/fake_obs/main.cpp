// fake_obs: a stand-alone fake OBS Studio (obs-websocket 5) for tests.
//
//   fake_obs (--password PW | --password-env VAR | --no-auth) [--port N] [--ffmpeg PATH]
//
// Listens on 127.0.0.1:4455 (or --port), prints "ready <port>" on stdout once
// listening and then reads one control command per line on stdin; every
// command answers one line, "ok" or "error <why>" (or a JSON object for
// "status"). End of input or "quit" stops the server. The password is never
// printed; prefer --password-env so it does not show in the process list.
//
// Commands:
//   event TYPE [JSON]            emit an event (e.g. event SceneTransitionEnded)
//   frame ping|pong|binary|garbage   a raw frame to every identified connection
//   drop                         close every connection's TCP
//   press start|stop             the producer's own Start / Stop Streaming in OBS
//   break [MS]                   the stream's RTMP connection breaks; OBS reconnects after MS (2000)
//   delay TYPE MS                answer requests of TYPE after MS milliseconds
//   refuse TYPE CODE [COMMENT]   answer requests of TYPE with result false
//   drop-on TYPE                 close TCP instead of answering TYPE
//   ignore TYPE                  answer TYPE with success but do nothing
//   patch TYPE JSON              merge-patch every responseData of TYPE
//   clear                        forget delay/refuse/drop-on/patch rules
//   param CATEGORY NAME VALUE|null [DEFAULT|null]   set a profile parameter
//   service JSON                 {"streamServiceType":..,"streamServiceSettings":{..}}
//   keep-service on|off          SetStreamServiceSettings succeeds but changes nothing
//   recording on|off             GetRecordStatus outputActive
//   stream on BYTES | stream off simulated stream output without FFmpeg
//   auth off | auth on PASSWORD  switch authentication for new connections
//   status                       {"accepted":..,"open":..,"streaming":..,"publisherPid":..,
//                                 "outputBytes":..,"requests":[..],"service":{..}}
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "fake_obs.hpp"

namespace {

bool on_off(const std::string& word, bool& out) {
  if (word == "on") return out = true, true;
  if (word == "off") return out = false, true;
  return false;
}

fake_obs::Json parse_json(const std::string& text) { return fake_obs::Json::parse(text, nullptr, false); }

std::string rest_of(std::istringstream& in) {
  std::string rest;
  std::getline(in, rest);
  const auto start = rest.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : rest.substr(start);
}

std::string run(fake_obs::FakeObs& obs, const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  if (cmd == "event") {
    std::string type;
    in >> type;
    const std::string data = rest_of(in);
    fake_obs::Json j = data.empty() ? fake_obs::Json(nullptr) : parse_json(data);
    if (type.empty() || j.is_discarded()) return "error usage: event TYPE [JSON]";
    obs.emit_event(type, j);
  } else if (cmd == "frame") {
    std::string kind;
    in >> kind;
    using K = fake_obs::Frame::Kind;
    if (kind == "ping") obs.send_frame({K::ping, "p"});
    else if (kind == "pong") obs.send_frame({K::pong, "p"});
    else if (kind == "binary") obs.send_frame({K::binary, std::string("\x01\x02\x03", 3)});
    else if (kind == "garbage") obs.send_frame({K::text, "this is not JSON"});
    else return "error usage: frame ping|pong|binary|garbage";
  } else if (cmd == "drop") {
    obs.drop_all();
  } else if (cmd == "press") {
    std::string which;
    in >> which;
    if (which != "start" && which != "stop") return "error usage: press start|stop";
    if (which == "start" && !obs.press_start()) return "error output already running";
    if (which == "stop" && !obs.press_stop()) return "error output not running";
  } else if (cmd == "break") {
    long ms = 2000;
    if (!(in >> ms)) ms = 2000;
    if (!obs.break_stream(std::chrono::milliseconds(ms))) return "error not streaming";
  } else if (cmd == "delay" || cmd == "refuse" || cmd == "drop-on" || cmd == "ignore") {
    std::string type;
    in >> type;
    if (type.empty()) return "error missing TYPE";
    fake_obs::Rule rule;
    if (cmd == "delay") {
      long ms = -1;
      in >> ms;
      if (ms < 0) return "error usage: delay TYPE MS";
      rule.delay = std::chrono::milliseconds(ms);
    } else if (cmd == "refuse") {
      int code = 0;
      in >> code;
      if (code == 0) return "error usage: refuse TYPE CODE [COMMENT]";
      rule.refuse_code = code;
      rule.refuse_comment = rest_of(in);
    } else if (cmd == "ignore") {
      rule.ignore = true;
    } else {
      rule.drop = true;
    }
    obs.set_rule(type, rule);
  } else if (cmd == "patch") {
    std::string type;
    in >> type;
    auto j = parse_json(rest_of(in));
    if (type.empty() || j.is_discarded()) return "error usage: patch TYPE JSON";
    obs.patch_response(type, j);
  } else if (cmd == "clear") {
    obs.clear_rules();
  } else if (cmd == "param") {
    std::string category, name, value, fallback;
    in >> category >> name >> value >> fallback;
    if (value.empty()) return "error usage: param CATEGORY NAME VALUE|null [DEFAULT|null]";
    auto text = [](const std::string& v) { return v == "null" || v.empty() ? fake_obs::Json(nullptr) : fake_obs::Json(v); };
    obs.set_profile_parameter(category, name, text(value), text(fallback));
  } else if (cmd == "service") {
    auto j = parse_json(rest_of(in));
    if (j.is_discarded() || !j.is_object() || !j.value("streamServiceType", fake_obs::Json()).is_string())
      return "error usage: service {\"streamServiceType\":..,\"streamServiceSettings\":{..}}";
    obs.set_stream_service(j["streamServiceType"].get<std::string>(), j.value("streamServiceSettings", fake_obs::Json::object()));
  } else if (cmd == "keep-service" || cmd == "recording") {
    std::string word;
    in >> word;
    bool on = false;
    if (!on_off(word, on)) return "error usage: " + cmd + " on|off";
    if (cmd == "keep-service") obs.keep_stream_service(on);
    else obs.set_recording(on);
  } else if (cmd == "stream") {
    std::string word;
    std::uint64_t bytes = 0;
    in >> word >> bytes;
    bool on = false;
    if (!on_off(word, on)) return "error usage: stream on BYTES | stream off";
    obs.simulate_stream(on, bytes);
  } else if (cmd == "auth") {
    std::string word, password;
    in >> word >> password;
    bool on = false;
    if (!on_off(word, on) || (on && password.empty())) return "error usage: auth off | auth on PASSWORD";
    obs.set_auth(on, password);
  } else if (cmd == "status") {
    fake_obs::Json j = {{"accepted", obs.connections_accepted()}, {"open", obs.connections_open()},
                        {"streaming", obs.stream_active()},      {"publisherPid", obs.publisher_pid()},
                        {"outputBytes", obs.output_bytes()},     {"requests", obs.requests()}};
    fake_obs::Json service = obs.stream_service();
    // The stream key is a secret even in a test tool's output.
    if (service["streamServiceSettings"].contains("key")) service["streamServiceSettings"]["key"] = "***";
    j["service"] = service;
    return j.dump();
  } else if (cmd.empty()) {
    return "error empty command";
  } else {
    return "error unknown command " + cmd;
  }
  return "ok";
}

}  // namespace

int main(int argc, char** argv) {
  fake_obs::Options options;
  bool have_password = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "fake_obs: " << arg << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--password") {
      options.password = next();
      have_password = true;
    } else if (arg == "--password-env") {
      const std::string name = next();
      const char* value = std::getenv(name.c_str());
      if (!value) {
        std::cerr << "fake_obs: environment variable " << name << " is not set\n";
        return 2;
      }
      options.password = value;
      have_password = true;
    } else if (arg == "--no-auth") {
      options.auth = false;
    } else if (arg == "--port") {
      options.port = static_cast<std::uint16_t>(std::stoi(next()));
    } else if (arg == "--ffmpeg") {
      options.ffmpeg = next();
    } else {
      std::cerr << "usage: fake_obs (--password PW | --password-env VAR | --no-auth) [--port N] [--ffmpeg PATH]\n";
      return 2;
    }
  }
  if (options.auth && !have_password) {
    std::cerr << "fake_obs: give --password, --password-env or --no-auth\n";
    return 2;
  }
  try {
    fake_obs::FakeObs obs(options);
    std::cout << "ready " << options.port << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "quit") break;
      std::cout << run(obs, line) << std::endl;
    }
  } catch (const std::exception& e) {
    std::cerr << "fake_obs: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
