// The Linux player: FFmpeg decodes the file's first audio stream on a player thread; the samples
// are brought to 32-bit float and into the output endpoint's channel layout by our own code,
// handed to the tap block by block and played out in real time (clock-paced for the null
// endpoints, a PulseAudio stream for a sink).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/channel_mix.hpp"
#include "backend/endpoints.hpp"
#include "backend/pulse.hpp"
#include "playtap/run.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace quelt::backend {

struct FormatClose {
  void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct CodecFree {
  void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FormatContext = std::unique_ptr<AVFormatContext, FormatClose>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;

// The tap announces blocks of at most this many frames.
inline constexpr int max_block_frames = 4096;

class FfmpegPlayer final : public playtap::Player {
 public:
  explicit FfmpegPlayer(Endpoints& endpoints);
  FfmpegPlayer(const FfmpegPlayer&) = delete;
  FfmpegPlayer& operator=(const FfmpegPlayer&) = delete;
  ~FfmpegPlayer() override;

  playtap::LoadResult load(const std::string& path) override;
  int create_tap(playtap::TapState& state) override;
  void set_output_device(const std::string& uid) override;
  void set_volume(float volume) override;
  void observe_end(std::function<void()> played_to_end,
                   std::function<void()> failed_to_end) override;
  void remove_end_observers() override;
  void play() override;
  void pause() override;
  double current_time() override;
  std::optional<std::string> item_error() override;
  int item_status() override;
  int time_control_status() override;

 private:
  using SteadyTime = std::chrono::steady_clock::time_point;

  playtap::LoadResult open_file(const std::string& path);
  void play_thread();
  bool decode_all(AVCodecContext& codec);
  bool send_packet(AVCodecContext& codec, const AVPacket* packet);
  bool receive_frames(AVCodecContext& codec);
  bool take_frame(const AVFrame& frame);
  bool set_up(const AVFrame& frame);
  bool convert(const AVFrame& frame);
  bool append(std::int64_t ticks, bool numeric, int frames);
  bool emit_block();
  bool wait_until(SteadyTime deadline);
  bool wait_played_out();
  std::int64_t frames_to_ticks(std::int64_t frames) const;
  void fail_playback(const std::string& message);
  void end_played();

  Endpoints& endpoints_;
  FormatContext format_;
  int stream_index_ = -1;
  playtap::TapState* tap_ = nullptr;
  std::optional<std::string> device_uid_;
  float volume_ = 0.0F;

  // Set up by create_tap so a failed allocation is reported before playback.
  Packet packet_;
  Frame frame_;

  // Player thread state.
  Endpoint endpoint_;
  bool configured_ = false;
  AVChannelLayout configured_layout_{};
  int configured_format_ = -1;
  int sample_rate_ = 0;
  std::int32_t timescale_ = 0;
  ChannelMix mix_;
  std::vector<std::vector<float>> decoded_;  // planar, decoded channel order
  std::vector<std::vector<float>> mixed_;    // planar, device order
  std::vector<std::vector<float>> block_;    // planar, device order, up to one block
  std::vector<float> interleaved_;           // what a PulseAudio sink is sent
  int block_frames_ = 0;
  std::int64_t block_ticks_ = 0;
  bool block_numeric_ = false;
  std::unique_ptr<PulseStream> pulse_;
  SteadyTime started_at_{};

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;                   // guarded by mutex_
  std::function<void()> on_played_to_end_;  // guarded by mutex_
  std::function<void()> on_failed_to_end_;  // guarded by mutex_
  std::optional<std::string> error_;        // guarded by mutex_
  std::thread thread_;
  std::atomic<int> item_status_{0};
  std::atomic<int> time_control_{0};
  std::atomic<bool> clock_paced_{true};
  std::atomic<bool> started_{false};
  std::atomic<std::int64_t> start_ns_{0};
  std::atomic<std::int64_t> delivered_frames_{0};
  std::atomic<double> rate_{0.0};
  std::atomic<double> latency_secs_{0.0};
};

}  // namespace quelt::backend
