/*
 * Opens a local media file, decodes one audio stream and hands it in blocks to the tap and, for a
 * sink, to PulseAudio. load(), create_tap() and the device choice come before play(), which starts
 * the player thread. There samples pass from decode_all() through send_packet(), receive_frames(),
 * take_frame() and append() to emit_block(). A false result from these steps means stopped or
 * already reported as failed, so callers just unwind. The mutex covers the stop flag, handlers and
 * error text; the status and clock getters read atomics.
 */
#include "backend/ffmpeg_player.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

#include "backend/samples.hpp"

namespace quelt::backend {

namespace {

std::string av_error_text(int status) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(status, text, sizeof text);
  return text;
}

// When FFmpeg cannot describe the layout, the text falls back to the channel count, such as "6
// channels".
std::string unmappable_layout_text(const AVChannelLayout& layout, std::size_t device_channels) {
  char text[256] = {};
  const std::string name = av_channel_layout_describe(&layout, text, sizeof text) >= 0
                               ? std::string(text)
                               : std::to_string(layout.nb_channels) + " channels";
  return "cannot map the decoded channel layout " + name + " onto the " +
         std::to_string(device_channels) + " channels of the output device";
}

std::int64_t to_ns(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

FfmpegPlayer::FfmpegPlayer(Endpoints& endpoints) : endpoints_(endpoints) {}

FfmpegPlayer::~FfmpegPlayer() {
  // The thread uses format_, pulse_ and the buffers, so it has to be joined before any member is
  // destroyed. Destroying a std::thread that is still joinable would end the process.
  pause();
  av_channel_layout_uninit(&configured_layout_);
}

playtap::LoadResult FfmpegPlayer::load(const std::string& path) {
  // Loading runs on a job of its own while the caller waits, as the player's loading does.
  playtap::LoadResult result;
  // The job captures locals by reference, which holds only because it is joined before they go out
  // of scope.
  std::thread job([&] { result = open_file(path); });
  job.join();
  return result;
}

playtap::LoadResult FfmpegPlayer::open_file(const std::string& path) {
  // The path is always a local file: the "file:" prefix keeps a name such as "http://…" or
  // "pipe:0" from choosing another protocol, and the whitelist keeps playlists and other
  // container references to local files.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  AVFormatContext* raw = nullptr;
  const std::string url = "file:" + path;
  const int opened = avformat_open_input(&raw, url.c_str(), nullptr, &options);
  // FFmpeg leaves the options it did not consume in the dictionary, so it is freed whether or not
  // the open succeeded.
  av_dict_free(&options);
  // avformat_open_input frees the context itself on failure; format_ therefore takes ownership
  // only after this check.
  if (opened < 0) return {};
  format_.reset(raw);
  if (avformat_find_stream_info(raw, nullptr) < 0) return {};
  // The first audio stream wins. decode_all() drops the packets of every other stream.
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    if (raw->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      stream_index_ = static_cast<int>(i);
      break;
    }
  }
  if (stream_index_ < 0) return {};
  const AVStream* stream = raw->streams[stream_index_];
  playtap::LoadResult result{.has_track = true, .duration_secs = 0.0, .item_duration_secs = {}};
  // The container's duration is in microseconds: 2500000 gives 2.5 seconds. An unknown duration
  // stays 0.0.
  if (raw->duration != AV_NOPTS_VALUE && raw->duration > 0) {
    result.duration_secs = static_cast<double>(raw->duration) / AV_TIME_BASE;
  }
  // The stream counts in its own time base: 441000 ticks of 1/44100 give 10 seconds. Without a
  // duration the item's value stays unset.
  if (stream->duration != AV_NOPTS_VALUE) {
    result.item_duration_secs = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  }
  item_status_.store(1);
  return result;
}

// Keeps only a pointer to the state, so the caller's object must outlive the player thread.
int FfmpegPlayer::create_tap(playtap::TapState& state) {
  tap_ = &state;
  packet_.reset(av_packet_alloc());
  frame_.reset(av_frame_alloc());
  if (!packet_ || !frame_) return AVERROR(ENOMEM);
  return 0;
}

void FfmpegPlayer::set_output_device(const std::string& uid) {
  device_uid_ = uid;
}

void FfmpegPlayer::set_volume(float volume) {
  volume_ = volume;
}

void FfmpegPlayer::observe_end(std::function<void()> played_to_end,
                               std::function<void()> failed_to_end) {
  const std::lock_guard lock(mutex_);
  on_played_to_end_ = std::move(played_to_end);
  on_failed_to_end_ = std::move(failed_to_end);
}

void FfmpegPlayer::remove_end_observers() {
  const std::lock_guard lock(mutex_);
  on_played_to_end_ = nullptr;
  on_failed_to_end_ = nullptr;
}

// Does nothing when a thread already exists, no file is open or no tap was created. The endpoint
// is resolved before the thread starts, so the thread can read it without a lock. The time control
// status stays 1 until set_up() has prepared the output and moves it to 2.
void FfmpegPlayer::play() {
  if (thread_.joinable() || !format_ || tap_ == nullptr) return;
  endpoint_ = endpoints_.resolve(device_uid_);
  clock_paced_.store(endpoint_.is_null);
  time_control_.store(1);
  thread_ = std::thread([this] { play_thread(); });
}

// Blocks until the player thread has left. The end handlers run on that thread, so they must not
// call this: a thread cannot join itself.
void FfmpegPlayer::pause() {
  {
    // Setting the flag under the mutex keeps the wake-up from falling between the check in
    // wait_until() and its sleep, where it would be lost.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Stored after the join, so a late store of 2 by set_up() cannot overwrite it.
  time_control_.store(0);
}

// For a sink the position is what was delivered minus what is still buffered: 48000 frames at
// 48000 Hz with 0.1 seconds of latency give 0.9. With clock pacing it is the time since the first
// block, capped at what was delivered so it never runs past the decoded audio.
double FfmpegPlayer::current_time() {
  const double rate = rate_.load();
  if (!started_.load() || rate <= 0.0) return 0.0;
  const double delivered = static_cast<double>(delivered_frames_.load()) / rate;
  if (!clock_paced_.load()) return std::max(0.0, delivered - latency_secs_.load());
  const double elapsed =
      static_cast<double>(to_ns(std::chrono::steady_clock::now()) - start_ns_.load()) / 1e9;
  return std::clamp(elapsed, 0.0, delivered);
}

std::optional<std::string> FfmpegPlayer::item_error() {
  const std::lock_guard lock(mutex_);
  return error_;
}

int FfmpegPlayer::item_status() {
  return item_status_.load();
}

int FfmpegPlayer::time_control_status() {
  return time_control_.load();
}

void FfmpegPlayer::fail_playback(const std::string& message) {
  // The handler is copied under the lock and called after its release, so it may call methods that
  // take the mutex, such as item_error(). The error and both statuses are stored first, so the
  // handler sees them.
  std::function<void()> handler;
  {
    const std::lock_guard lock(mutex_);
    error_ = message;
    handler = on_failed_to_end_;
  }
  item_status_.store(2);
  time_control_.store(0);
  if (handler) handler();
}

void FfmpegPlayer::end_played() {
  std::function<void()> handler;
  {
    const std::lock_guard lock(mutex_);
    handler = on_played_to_end_;
  }
  time_control_.store(0);
  if (handler) handler();
}

// True once the deadline has passed, false as soon as playback is stopped. A deadline already in
// the past returns at once, and a spurious wake-up goes back to waiting.
bool FfmpegPlayer::wait_until(SteadyTime deadline) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_until(lock, deadline, [this] { return stopping_; });
}

void FfmpegPlayer::play_thread() {
  const AVStream* stream = format_->streams[stream_index_];
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  if (decoder == nullptr) {
    fail_playback("no decoder for this audio format");
    return;
  }
  CodecContext codec(avcodec_alloc_context3(decoder));
  if (!codec) {
    fail_playback(av_error_text(AVERROR(ENOMEM)));
    return;
  }
  if (const int status = avcodec_parameters_to_context(codec.get(), stream->codecpar); status < 0) {
    fail_playback(av_error_text(status));
    return;
  }
  // Gives the decoder the unit of the packet timestamps, which it needs to shift them when it
  // trims samples from a frame.
  codec->pkt_timebase = stream->time_base;
  if (const int status = avcodec_open2(codec.get(), decoder, nullptr); status < 0) {
    fail_playback(av_error_text(status));
    return;
  }
  if (!decode_all(*codec)) return;
  // The last block is usually short: 10000 continuous frames leave as 4096, 4096 and 1808.
  if (block_frames_ > 0 && !emit_block()) return;
  // The end is reported only after the last block has played, not when decoding finishes.
  if (!wait_played_out()) return;
  end_played();
}

// False when playback was stopped or failed (already reported).
bool FfmpegPlayer::decode_all(AVCodecContext& codec) {
  for (;;) {
    {
      // The stop flag is looked at once per packet here and again after each block in
      // emit_block().
      const std::lock_guard lock(mutex_);
      if (stopping_) return false;
    }
    const int read = av_read_frame(format_.get(), packet_.get());
    if (read == AVERROR_EOF) break;
    if (read < 0) {
      fail_playback(av_error_text(read));
      return false;
    }
    // Each successful read hands over a reference to packet data, so skipped packets are released
    // too.
    if (packet_->stream_index != stream_index_) {
      av_packet_unref(packet_.get());
      continue;
    }
    const bool going_on = send_packet(codec, packet_.get());
    av_packet_unref(packet_.get());
    if (!going_on) return false;
  }
  // Decoders may hold back frames until they are told that the input has ended; without this the
  // tail would be lost.
  return send_packet(codec, nullptr);
}

// Sends one packet (nullptr: the end of the stream, which drains the decoder) and takes every
// frame it completes. A decoder that still holds frames refuses input until they are taken, so
// the packet is sent again after taking them.
bool FfmpegPlayer::send_packet(AVCodecContext& codec, const AVPacket* packet) {
  int sent = avcodec_send_packet(&codec, packet);
  if (sent == AVERROR(EAGAIN)) {
    if (!receive_frames(codec)) return false;
    sent = avcodec_send_packet(&codec, packet);
  }
  // A corrupt packet is skipped: its samples are missing and the next block's timestamp shows
  // the gap to the tap.
  if (sent < 0 && sent != AVERROR_INVALIDDATA) {
    fail_playback(av_error_text(sent));
    return false;
  }
  return receive_frames(codec);
}

bool FfmpegPlayer::receive_frames(AVCodecContext& codec) {
  for (;;) {
    const int received = avcodec_receive_frame(&codec, frame_.get());
    // The decoder wants more input, is fully drained, or met corrupt data. In all three cases
    // decoding goes on with the next packet, if there is one.
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF || received == AVERROR_INVALIDDATA) {
      return true;
    }
    if (received < 0) {
      fail_playback(av_error_text(received));
      return false;
    }
    const bool going_on = take_frame(*frame_);
    av_frame_unref(frame_.get());
    if (!going_on) return false;
  }
}

// Runs for the first frame and again whenever the sample format or channel layout changes. Each
// run rebuilds the mix and the working planes, while the sink, the block buffer and the tap are
// set up once.
bool FfmpegPlayer::set_up(const AVFrame& frame) {
  const int channels = frame.ch_layout.nb_channels;
  if (channels <= 0) {
    fail_playback("the decoder reports no channels");
    return false;
  }
  if (!converts_sample_format(frame.format)) {
    const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame.format));
    fail_playback(std::string("the decoder gives samples of an unknown format: ") +
                  (name != nullptr ? name : std::to_string(frame.format)));
    return false;
  }
  if (frame.sample_rate <= 0) {
    fail_playback("the decoder reports no sample rate");
    return false;
  }
  // The tap runs at one rate for the whole capture.
  if (configured_ && frame.sample_rate != sample_rate_) {
    fail_playback("the sample rate changed from " + std::to_string(sample_rate_) + " to " +
                  std::to_string(frame.sample_rate) + " Hz during playback");
    return false;
  }
  const std::vector<AVChannel> device = device_labels(endpoint_.channels);
  std::optional<ChannelMix> mix = plan_mix(input_labels(frame.ch_layout), device);
  if (!mix) {
    fail_playback(unmappable_layout_text(frame.ch_layout, device.size()));
    return false;
  }
  av_channel_layout_uninit(&configured_layout_);
  if (av_channel_layout_copy(&configured_layout_, &frame.ch_layout) < 0) {
    fail_playback(av_error_text(AVERROR(ENOMEM)));
    return false;
  }
  configured_format_ = frame.format;
  mix_ = std::move(*mix);
  // Only the number of planes is fixed here; convert() sizes them for each frame.
  decoded_.assign(static_cast<std::size_t>(channels), {});
  mixed_.assign(device.size(), {});
  if (!configured_) {
    configured_ = true;
    sample_rate_ = frame.sample_rate;
    const AVRational base = format_->streams[stream_index_]->time_base;
    // Tap timestamps are a value over a whole timescale. A time base of 1/90000 gives 90000 and
    // its ticks pass unchanged; one such as 1001/48000 has no whole timescale, so ticks are
    // counted in samples instead.
    timescale_ = base.num == 1 ? base.den : sample_rate_;
    block_.assign(device.size(), std::vector<float>(max_block_frames));
    if (!endpoint_.is_null) {
      std::string error;
      // Opened before tap_prepare, so a sink that cannot be opened ends playback without the tap
      // having been prepared.
      pulse_ = open_pulse_stream(endpoint_.uid, sample_rate_, device, error);
      if (!pulse_) {
        fail_playback(error);
        return false;
      }
      interleaved_.resize(device.size() * max_block_frames);
    }
    rate_.store(sample_rate_);
    playtap::tap_prepare(*tap_, max_block_frames, static_cast<std::int32_t>(device.size()),
                         static_cast<double>(sample_rate_));
    time_control_.store(2);
  }
  return true;
}

// Works in two stages: the decoded samples become float planes in the decoder's channel order,
// then the mix writes them into device order for append().
bool FfmpegPlayer::convert(const AVFrame& frame) {
  const auto frames = static_cast<std::size_t>(frame.nb_samples);
  std::vector<float*> planes;
  for (auto& plane : decoded_) {
    // Each pointer is taken after its plane is resized, since resizing may move the storage.
    plane.resize(frames);
    planes.push_back(plane.data());
  }
  if (!to_float_planes(frame, planes)) {
    fail_playback("cannot convert the decoded samples to 32-bit float");
    return false;
  }
  std::vector<float*> out;
  for (auto& plane : mixed_) {
    plane.resize(frames);
    out.push_back(plane.data());
  }
  const std::vector<const float*> in(planes.begin(), planes.end());
  apply_mix(mix_, in, frames, out);
  return true;
}

bool FfmpegPlayer::take_frame(const AVFrame& frame) {
  // Empty frames are dropped before the comparison, so they cannot trigger a set_up().
  if (frame.nb_samples <= 0) return true;
  if (!configured_ || frame.format != configured_format_ || frame.sample_rate != sample_rate_ ||
      av_channel_layout_compare(&frame.ch_layout, &configured_layout_) != 0) {
    if (!set_up(frame)) return false;
  }
  if (!convert(frame)) return false;
  const bool numeric = frame.best_effort_timestamp != AV_NOPTS_VALUE;
  std::int64_t ticks = 0;
  if (numeric) {
    const AVRational base = format_->streams[stream_index_]->time_base;
    // Must choose the same case as timescale_ in set_up(). In a base of 1001/48000, tick 48 is
    // 1.001 seconds and becomes 48048 at 48000 Hz.
    ticks = base.num == 1
                ? frame.best_effort_timestamp
                : av_rescale_q(frame.best_effort_timestamp, base, AVRational{1, sample_rate_});
  }
  return append(ticks, numeric, frame.nb_samples);
}

// Rounds to the nearest tick: 1024 frames at 44100 Hz in a timescale of 90000 give 2090.
std::int64_t FfmpegPlayer::frames_to_ticks(std::int64_t frames) const {
  if (timescale_ == sample_rate_) return frames;
  return av_rescale(frames, timescale_, sample_rate_);
}

// Re-chunks the mixed frame into blocks of up to 4096 frames. A frame whose timestamp does not
// continue the block being filled starts a new block, so a jump reaches the tap at a block edge.
bool FfmpegPlayer::append(std::int64_t ticks, bool numeric, int frames) {
  // At 48000 Hz and a timescale of 90000, a block starting at 0 with 1024 frames expects 1920
  // next; a frame at 3840 sends the short block out first. Without a timestamp continuity cannot
  // be checked, so such a frame also starts a new block.
  if (block_frames_ > 0 &&
      (!numeric || !block_numeric_ || ticks != block_ticks_ + frames_to_ticks(block_frames_))) {
    if (!emit_block()) return false;
  }
  int done = 0;
  while (done < frames) {
    if (block_frames_ == 0) {
      block_numeric_ = numeric;
      // A block that begins inside a frame is stamped with the frame's time plus the part already
      // used. With 3072 frames waiting, a frame of 2048 gives 1024 to the old block and starts the
      // next one 1024 frames later.
      block_ticks_ = ticks + frames_to_ticks(done);
    }
    const int take = std::min(frames - done, max_block_frames - block_frames_);
    for (std::size_t c = 0; c < block_.size(); ++c) {
      std::memcpy(block_[c].data() + block_frames_, mixed_[c].data() + done,
                  static_cast<std::size_t>(take) * sizeof(float));
    }
    block_frames_ += take;
    done += take;
    // A full block leaves at once, so there is always room on the next pass; otherwise the loop
    // would take zero frames forever.
    if (block_frames_ == max_block_frames && !emit_block()) return false;
  }
  return true;
}

bool FfmpegPlayer::emit_block() {
  const int frames = block_frames_;
  block_frames_ = 0;
  const std::int64_t delivered = delivered_frames_.load();
  if (!started_.load()) {
    started_at_ = std::chrono::steady_clock::now();
    // Stored before started_, so current_time() never sees a started clock without its start time.
    start_ns_.store(to_ns(started_at_));
    started_.store(true);
  }
  if (pulse_ == nullptr) {
    // Clock pacing: a block is handed over when the previous ones have played out.
    const auto due =
        started_at_ + std::chrono::nanoseconds(av_rescale(delivered, 1'000'000'000, sample_rate_));
    if (!wait_until(due)) return false;
  }
  // One single-channel buffer per plane, pointing into block_, which is refilled after this call.
  // The byte size covers only the filled part.
  std::vector<playtap::AudioBuffer> buffers;
  for (const auto& plane : block_) {
    buffers.push_back(
        playtap::AudioBuffer{.channels = 1,
                             .data = plane.data(),
                             .byte_size = static_cast<std::size_t>(frames) * sizeof(float)});
  }
  playtap::tap_process(*tap_, playtap::SourceAudio{
                                  .status = 0,
                                  .frames = frames,
                                  .buffers = buffers,
                                  .start = playtap::MediaTime{.value = block_ticks_,
                                                              .timescale = timescale_,
                                                              .is_numeric = block_numeric_},
                              });
  if (pulse_ != nullptr) {
    // The volume applies to what is heard only; the tap has already taken the samples.
    const std::size_t channels = block_.size();
    for (int f = 0; f < frames; ++f) {
      for (std::size_t c = 0; c < channels; ++c) {
        // With two channels, the second channel of frame 3 lands at index 7.
        interleaved_[static_cast<std::size_t>(f) * channels + c] =
            block_[c][static_cast<std::size_t>(f)] * volume_;
      }
    }
    if (!pulse_->write(interleaved_.data(), static_cast<std::size_t>(frames))) {
      fail_playback("the PulseAudio stream stopped taking audio");
      return false;
    }
    latency_secs_.store(pulse_->latency_secs());
  }
  delivered_frames_.store(delivered + frames);
  // A stop may have arrived while the write was blocking.
  const std::lock_guard lock(mutex_);
  return !stopping_;
}

bool FfmpegPlayer::wait_played_out() {
  if (pulse_ != nullptr) {
    pulse_->drain();
    // Nothing is buffered after the drain, so current_time() reaches the full delivered length.
    latency_secs_.store(0.0);
    const std::lock_guard lock(mutex_);
    return !stopping_;
  }
  // No block was ever sent, as with a stream that decodes to no samples, so there is nothing to
  // wait for.
  if (!started_.load()) return true;
  return wait_until(started_at_ + std::chrono::nanoseconds(av_rescale(
                                      delivered_frames_.load(), 1'000'000'000, sample_rate_)));
}

}  // namespace quelt::backend
