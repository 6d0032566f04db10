// FFmpeg standing in for OBS: a test pattern with stereo tones (left -6 dBFS
// at 440 Hz, right -20 dBFS at 660 Hz), H.264 + AAC with 2-second key
// frames, published in real time to the local ingest.
#pragma once

#include <filesystem>
#include <string>

#include "child_process.hpp"

namespace test_support {

struct ObsStandIn {
  int width = 640;
  int height = 360;
  int fps = 30;
  int video_kbps = 1500;
  bool video = true;
  bool audio = true;
  int seconds = 120;
  int key_seconds = 2;  // the key frame interval OBS is set to

  // Starts publishing to rtmp://127.0.0.1:<port>/live/<key>; progress
  // (total_size, out_time_us) goes to `progress`.
  Child start(unsigned short port, const std::string& key, const std::filesystem::path& progress,
              const std::filesystem::path& log) const;
};

// Average bitrate in kbit/s of what the stand-in has written so far,
// from its progress file; 0 when not known yet.
double progress_kbps(const std::filesystem::path& progress);

}  // namespace test_support
