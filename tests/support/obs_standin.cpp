/*
 * Turns the struct's fields into one ffmpeg command line and runs it as a Child, so the publisher
 * lives only as long as the returned object. Inputs come first, then encoder options, then the
 * output, because ffmpeg applies options to the file named after them. The progress file it writes
 * is what progress_kbps reads.
 */
#include "obs_standin.hpp"

#include <fstream>
#include <vector>

namespace test_support {

Child ObsStandIn::start(unsigned short port, const std::string& key, const std::filesystem::path& progress,
                        const std::filesystem::path& log) const {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re"};
  if (video) {
    argv.insert(argv.end(), {"-f", "lavfi", "-i",
                             "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
                                 ":rate=" + std::to_string(fps)});
  }
  if (audio) {
    // Peak amplitudes 10^(-6/20) and 10^(-20/20).
    argv.insert(argv.end(), {"-f", "lavfi", "-i",
                             "aevalsrc=exprs=0.501187*sin(2*PI*440*t)|0.1*sin(2*PI*660*t):s=48000:c=stereo"});
  }
  if (video) {
    // Minimum, maximum and buffer size all equal the target, which with nal-hrd=cbr keeps the
    // bitrate constant even for an easy picture.
    const auto rate = std::to_string(video_kbps) + "k";
    // With the defaults 30 * 2 = 60 frames. The same value as maximum and minimum, with scene cuts
    // off, keeps key frames evenly spaced.
    const auto keyint = std::to_string(fps * key_seconds);
    argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-pix_fmt",
                             "yuv420p", "-g", keyint, "-keyint_min", keyint,
                             "-sc_threshold", "0", "-b:v", rate, "-minrate", rate, "-maxrate", rate,
                             "-bufsize", rate, "-x264-params", "nal-hrd=cbr"});
  }
  if (audio) argv.insert(argv.end(), {"-c:a", "aac", "-b:a", "128k", "-ar", "48000", "-ac", "2"});
  argv.insert(argv.end(), {"-t", std::to_string(seconds), "-progress", progress.string(), "-f", "flv",
                           "rtmp://127.0.0.1:" + std::to_string(port) + "/live/" + key});
  return Child(argv, log.string());
}

double progress_kbps(const std::filesystem::path& progress) {
  std::ifstream in(progress);
  std::string line;
  double size = 0;
  double us = 0;
  // ffmpeg appends a new block of name=value lines at each update, so the last value read wins.
  // One that is not a number makes stod throw and leaves the earlier one in place.
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto name = line.substr(0, eq);
    auto value = line.substr(eq + 1);
    try {
      if (name == "total_size") size = std::stod(value);
      if (name == "out_time_us") us = std::stod(value);
    } catch (...) {
    }
  }
  // Bits per millisecond equal kbit/s: 1,875,000 bytes in 10,000,000 us give 15,000,000 / 10,000 =
  // 1500.
  return us > 0 ? size * 8.0 / (us / 1000.0) : 0;
}

}  // namespace test_support
