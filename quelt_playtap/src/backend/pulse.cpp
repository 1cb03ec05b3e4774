/*
 * Lists the PulseAudio sinks and opens playback streams to them. Listing runs a private main loop
 * on the calling thread and gathers the replies through callbacks into a Query on the stack.
 * Playback uses the blocking simple API, wrapped in a stream object that owns its connection. A
 * build without PulseAudio gets the same two functions, which report no sinks and refuse to open a
 * stream.
 */
#include "backend/pulse.hpp"

#ifdef QUELT_PLAYTAP_PULSE
#include <chrono>

#include <pulse/pulseaudio.h>
#include <pulse/simple.h>
#endif

namespace quelt::backend {

#ifdef QUELT_PLAYTAP_PULSE

namespace {

constexpr auto query_limit = std::chrono::seconds(2);
constexpr pa_usec_t target_latency_usec = 100'000;

// Callbacks fill the result and count pending down; list_pulse_sinks() stops waiting when it
// reaches zero.
struct Query {
  PulseSinks result;
  int pending = 0;
};

// Called once per sink and then once more with a non-zero eol, which marks the end of the list or
// an error. Both count as the reply, so a failed request does not hold up the wait.
void on_sink(pa_context* /*context*/, const pa_sink_info* info, int eol, void* user) {
  auto* query = static_cast<Query*>(user);
  if (eol != 0 || info == nullptr) {
    if (eol != 0) --query->pending;
    return;
  }
  query->result.sinks.push_back(
      PulseSink{.name = info->name != nullptr ? info->name : "",
                .description = info->description != nullptr ? info->description : "",
                .channels = info->channel_map.channels});
}

void on_server(pa_context* /*context*/, const pa_server_info* info, void* user) {
  auto* query = static_cast<Query*>(user);
  if (info != nullptr && info->default_sink_name != nullptr) {
    query->result.default_sink = info->default_sink_name;
  }
  // Counted down even when the info is null, as it is after a failed request.
  --query->pending;
}

// A lone channel is mono whatever its label. Speakers without a counterpart here take successive
// auxiliary positions: the first gets AUX0, the next AUX1. The caller keeps `aux` across one map
// so that they stay distinct.
pa_channel_position_t position_of(AVChannel speaker, std::size_t count, int& aux) {
  if (count == 1) return PA_CHANNEL_POSITION_MONO;
  switch (speaker) {
    case AV_CHAN_FRONT_LEFT:
      return PA_CHANNEL_POSITION_FRONT_LEFT;
    case AV_CHAN_FRONT_RIGHT:
      return PA_CHANNEL_POSITION_FRONT_RIGHT;
    case AV_CHAN_FRONT_CENTER:
      return PA_CHANNEL_POSITION_FRONT_CENTER;
    case AV_CHAN_LOW_FREQUENCY:
      return PA_CHANNEL_POSITION_LFE;
    case AV_CHAN_BACK_LEFT:
      return PA_CHANNEL_POSITION_REAR_LEFT;
    case AV_CHAN_BACK_RIGHT:
      return PA_CHANNEL_POSITION_REAR_RIGHT;
    case AV_CHAN_FRONT_LEFT_OF_CENTER:
      return PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER;
    case AV_CHAN_FRONT_RIGHT_OF_CENTER:
      return PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER;
    case AV_CHAN_BACK_CENTER:
      return PA_CHANNEL_POSITION_REAR_CENTER;
    case AV_CHAN_SIDE_LEFT:
      return PA_CHANNEL_POSITION_SIDE_LEFT;
    case AV_CHAN_SIDE_RIGHT:
      return PA_CHANNEL_POSITION_SIDE_RIGHT;
    case AV_CHAN_TOP_CENTER:
      return PA_CHANNEL_POSITION_TOP_CENTER;
    case AV_CHAN_TOP_FRONT_LEFT:
      return PA_CHANNEL_POSITION_TOP_FRONT_LEFT;
    case AV_CHAN_TOP_FRONT_CENTER:
      return PA_CHANNEL_POSITION_TOP_FRONT_CENTER;
    case AV_CHAN_TOP_FRONT_RIGHT:
      return PA_CHANNEL_POSITION_TOP_FRONT_RIGHT;
    case AV_CHAN_TOP_BACK_LEFT:
      return PA_CHANNEL_POSITION_TOP_REAR_LEFT;
    case AV_CHAN_TOP_BACK_CENTER:
      return PA_CHANNEL_POSITION_TOP_REAR_CENTER;
    case AV_CHAN_TOP_BACK_RIGHT:
      return PA_CHANNEL_POSITION_TOP_REAR_RIGHT;
    default:
      return static_cast<pa_channel_position_t>(PA_CHANNEL_POSITION_AUX0 + aux++);
  }
}

class SimpleStream final : public PulseStream {
 public:
  explicit SimpleStream(pa_simple* stream, std::size_t frame_bytes)
      : stream_(stream), frame_bytes_(frame_bytes) {}
  SimpleStream(const SimpleStream&) = delete;
  SimpleStream& operator=(const SimpleStream&) = delete;
  ~SimpleStream() override { pa_simple_free(stream_); }

  bool write(const float* interleaved, std::size_t frames) override {
    int error = 0;
    // The simple API counts bytes: 4096 stereo frames of 8 bytes are 32768. The call blocks until
    // the server has taken the data.
    return pa_simple_write(stream_, interleaved, frames * frame_bytes_, &error) == 0;
  }
  double latency_secs() override {
    int error = 0;
    const pa_usec_t usec = pa_simple_get_latency(stream_, &error);
    // The largest value signals an error and is reported as no latency; 250000 microseconds become
    // 0.25 seconds.
    return usec == static_cast<pa_usec_t>(-1) ? 0.0 : static_cast<double>(usec) / 1e6;
  }
  bool drain() override {
    int error = 0;
    return pa_simple_drain(stream_, &error) == 0;
  }

 private:
  pa_simple* stream_;
  std::size_t frame_bytes_;
};

}  // namespace

// Callbacks run only inside pa_mainloop_dispatch on this thread, so the query needs no lock. One
// deadline covers both connecting and asking. Any failure gives an empty result.
PulseSinks list_pulse_sinks() {
  Query query;
  pa_mainloop* loop = pa_mainloop_new();
  if (loop == nullptr) return {};
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "quelt-playtap");
  const auto deadline = std::chrono::steady_clock::now() + query_limit;
  const auto in_time = [&] { return std::chrono::steady_clock::now() < deadline; };
  if (context != nullptr &&
      pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
    while (in_time()) {
      state = pa_context_get_state(context);
      if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state)) break;
      // Limits each poll to 100000 microseconds, so a silent server cannot keep the loop from
      // checking the deadline.
      pa_mainloop_prepare(loop, 100'000);
      pa_mainloop_poll(loop);
      pa_mainloop_dispatch(loop);
    }
    if (state == PA_CONTEXT_READY) {
      // Both replies are counted before the loop runs again and can deliver either. A request that
      // could not be created will never call back, so it is taken off below.
      query.pending = 2;
      pa_operation* server = pa_context_get_server_info(context, on_server, &query);
      pa_operation* sinks = pa_context_get_sink_info_list(context, on_sink, &query);
      if (server == nullptr) --query.pending;
      if (sinks == nullptr) --query.pending;
      while (query.pending > 0 && in_time() && PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        pa_mainloop_prepare(loop, 100'000);
        pa_mainloop_poll(loop);
        pa_mainloop_dispatch(loop);
      }
      if (server != nullptr) pa_operation_unref(server);
      if (sinks != nullptr) pa_operation_unref(sinks);
      // A half-finished answer is dropped whole, so callers never see a partial list or a default
      // sink without its list.
      if (query.pending > 0) query.result = {};
    }
    // Disconnecting ends any outstanding requests while the query still exists. The loop is freed
    // last because the context uses its API.
    pa_context_disconnect(context);
  }
  if (context != nullptr) pa_context_unref(context);
  pa_mainloop_free(loop);
  return query.result;
}

std::unique_ptr<PulseStream> open_pulse_stream(const std::string& sink, int sample_rate,
                                               std::span<const AVChannel> speakers,
                                               std::string& error) {
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_FLOAT32LE;
  spec.rate = static_cast<std::uint32_t>(sample_rate);
  spec.channels = static_cast<std::uint8_t>(speakers.size());
  pa_channel_map map{};
  map.channels = spec.channels;
  int aux = 0;
  // The map has a fixed array, so the loop also stops at its size; an unsupported channel count is
  // then turned down by the check below.
  for (std::size_t c = 0; c < speakers.size() && c < PA_CHANNELS_MAX; ++c) {
    map.map[c] = position_of(speakers[c], speakers.size(), aux);
  }
  if (pa_sample_spec_valid(&spec) == 0 || pa_channel_map_valid(&map) == 0) {
    error = "the sink's format cannot be played";
    return nullptr;
  }
  // A short target buffer keeps the tap near real time; the server's default of two seconds
  // would let the tap run that far ahead of what is heard.
  pa_buffer_attr buffer{};
  // The value -1 leaves a field to the server's choice; only the target length is set. At 48000 Hz
  // stereo, 100 ms of float samples come to 38400 bytes.
  buffer.maxlength = static_cast<std::uint32_t>(-1);
  buffer.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(target_latency_usec, &spec));
  buffer.prebuf = static_cast<std::uint32_t>(-1);
  buffer.minreq = static_cast<std::uint32_t>(-1);
  buffer.fragsize = static_cast<std::uint32_t>(-1);
  int status = 0;
  // The null server name selects the default server, while the sink is named explicitly.
  pa_simple* stream = pa_simple_new(nullptr, "quelt-playtap", PA_STREAM_PLAYBACK, sink.c_str(),
                                    "capture", &spec, &map, &buffer, &status);
  if (stream == nullptr) {
    error = pa_strerror(status);
    return nullptr;
  }
  // The stream object takes ownership and frees the connection in its destructor.
  return std::make_unique<SimpleStream>(stream, speakers.size() * sizeof(float));
}

#else

// An empty list lets callers treat such a build like a machine without sinks.
PulseSinks list_pulse_sinks() {
  return {};
}

std::unique_ptr<PulseStream> open_pulse_stream(const std::string& /*sink*/, int /*sample_rate*/,
                                               std::span<const AVChannel> /*speakers*/,
                                               std::string& error) {
  error = "this build has no PulseAudio support";
  return nullptr;
}

#endif

}  // namespace quelt::backend
