#include "relay_engine/ffmpeg_args.hpp"

namespace relay_engine {

std::vector<std::string> transform_arguments(std::uint8_t mode) {
  // Short probing and per-packet flushing keep start-up and latency low.
  std::vector<std::string> a = {"-nostdin", "-progress", "pipe:2", "-loglevel", "error",
                                "-analyzeduration", "500000", "-f", "flv", "-i", "pipe:0",
                                "-map", "0:v:0", "-map", "0:a:0?"};
  const unsigned treatment = mode >= 1 ? (mode - 1u) / 2u : 0u;
  switch (treatment) {
    case 0:
      a.insert(a.end(), {"-c:a", "copy"});
      break;
    case 1:
      a.insert(a.end(), {"-af", "aformat=channel_layouts=mono", "-c:a", "aac", "-b:a", "128k"});
      break;
    case 2:
      a.insert(a.end(), {"-af", "aformat=channel_layouts=stereo,pan=mono|c0=c0", "-c:a", "aac",
                         "-b:a", "128k"});
      break;
    case 3:
      a.insert(a.end(), {"-af", "aformat=channel_layouts=stereo,pan=mono|c0=c1", "-c:a", "aac",
                         "-b:a", "128k"});
      break;
    default:
      a.insert(a.end(), {"-an"});
      break;
  }
  if (mode % 2 == 1) {
    a.insert(a.end(), {"-c:v", "copy"});
  } else {
    a.insert(a.end(), {"-vf", "scale=1080:1920:force_original_aspect_ratio=increase,crop=1080:1920,setsar=1",
                       "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-b:v", "4500k",
                       "-g", "60"});
  }
  a.insert(a.end(), {"-flush_packets", "1", "-f", "flv", "pipe:1"});
  return a;
}

bool copies_video_with_audio(std::uint8_t mode) {
  return mode >= 1 && mode <= 7 && mode % 2 == 1;
}

std::vector<std::string> meter_arguments() {
  // A tiny probe lets decoding start after the first few audio tags; every
  // input, mono or stereo, of any rate comes out as 48 kHz stereo. The pan
  // copies a mono (centre) channel to both sides at full level: FFmpeg's own
  // upmix would mix it in at 1/sqrt(2) and show the single-channel treatments
  // 3 dB below what the platform receives. Stereo input passes unchanged.
  return {"-nostdin", "-loglevel", "error", "-probesize", "1024", "-analyzeduration", "100000",
          "-f", "flv", "-i", "pipe:0", "-map", "0:a:0", "-af", "pan=stereo|FL=FL+FC|FR=FR+FC",
          "-ac", "2", "-ar", "48000", "-f", "s16le", "pipe:1"};
}

}  // namespace relay_engine
