// PulseAudio sinks as output endpoints (also served by PipeWire's Pulse server). Without
// PulseAudio support in the build, or without a server that answers, there are none.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace quelt::backend {

struct PulseSink {
  std::string name;
  std::string description;
  int channels = 0;
};

struct PulseSinks {
  std::vector<PulseSink> sinks;
  std::string default_sink;
};

// Asks the server, giving up after two seconds; never starts a server.
PulseSinks list_pulse_sinks();

// A blocking playback stream of interleaved 32-bit float frames to one sink; its blocking
// writes pace playback in real time.
class PulseStream {
 public:
  virtual ~PulseStream() = default;
  virtual bool write(const float* interleaved, std::size_t frames) = 0;
  virtual double latency_secs() = 0;
  virtual bool drain() = 0;
};

// Null with the reason in `error` when the stream cannot be opened.
std::unique_ptr<PulseStream> open_pulse_stream(const std::string& sink, int sample_rate,
                                               std::span<const AVChannel> speakers,
                                               std::string& error);

}  // namespace quelt::backend
