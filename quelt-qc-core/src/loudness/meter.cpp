/*
 * Drives a libebur128 measuring state and turns its status codes into MeterError values. Creation
 * checks the arguments, initialises the state under a lock and hands it to a Meter that owns it.
 * Speakers are then assigned per channel, interleaved float frames are added, and loudness and
 * peaks are read back. A reading is available when its mode was requested at creation; otherwise
 * the library's refusal comes back as invalid_mode.
 */
#include "loudness/meter.hpp"

#include <algorithm>
#include <mutex>

#include <ebur128.h>

namespace quelt::loudness {

namespace {

// Call this with a failure code: EBUR128_SUCCESS would also land in the default branch and come
// back as out_of_memory.
MeterError error_of(int code) {
  switch (code) {
    case EBUR128_ERROR_INVALID_MODE:
      return MeterError::invalid_mode;
    case EBUR128_ERROR_INVALID_CHANNEL_INDEX:
      return MeterError::invalid_channel_index;
    default:
      return MeterError::out_of_memory;
  }
}

// The library's mode constants overlap, as the richer ones include the bits of those they build
// on, so they are joined with OR; adding them would corrupt the mask.
int mode_bits(const MeterModes& modes) {
  int bits = 0;
  if (modes.momentary) bits |= EBUR128_MODE_M;
  if (modes.short_term) bits |= EBUR128_MODE_S;
  if (modes.integrated) bits |= EBUR128_MODE_I;
  if (modes.loudness_range) bits |= EBUR128_MODE_LRA;
  if (modes.sample_peak) bits |= EBUR128_MODE_SAMPLE_PEAK;
  if (modes.true_peak) bits |= EBUR128_MODE_TRUE_PEAK;
  return bits;
}

// The position decides the channel's weight in the loudness sum. The ±110° and ±90° pairs count
// 1.41 times, about +1.5 dB, while the ±135° pair counts once, so swapping surround and rear
// changes the result.
int channel_of(Designation designation) {
  switch (designation) {
    case Designation::excluded:
      return EBUR128_UNUSED;
    case Designation::left:
      return EBUR128_Mp030;
    case Designation::right:
      return EBUR128_Mm030;
    case Designation::centre:
      return EBUR128_Mp000;
    case Designation::left_surround:
      return EBUR128_Mp110;
    case Designation::right_surround:
      return EBUR128_Mm110;
    case Designation::left_side:
      return EBUR128_Mp090;
    case Designation::right_side:
      return EBUR128_Mm090;
    case Designation::left_rear:
      return EBUR128_Mp135;
    case Designation::right_rear:
      return EBUR128_Mm135;
    case Designation::upper_left_front:
      return EBUR128_Up045;
    case Designation::upper_right_front:
      return EBUR128_Um045;
    case Designation::upper_left_rear:
      return EBUR128_Up135;
    case Designation::upper_right_rear:
      return EBUR128_Um135;
    case Designation::left_of_centre:
      return EBUR128_MpSC;
    case Designation::right_of_centre:
      return EBUR128_MmSC;
    case Designation::rear_centre:
      return EBUR128_Mp180;
    case Designation::top:
      return EBUR128_Tp000;
    case Designation::upper_front_centre:
      return EBUR128_Up000;
    case Designation::upper_rear_centre:
      return EBUR128_Up180;
  }
  // Reached for a value outside the enumerators, which is left out of the sum. With no default
  // label above, compilers can warn when a new designation has no case.
  return EBUR128_UNUSED;
}

// The library's status code as an error, or the value read.
std::expected<double, MeterError> reading(int code, double value) {
  if (code != EBUR128_SUCCESS) return std::unexpected(error_of(code));
  return value;
}

ebur128_state* state(void* p) {
  return static_cast<ebur128_state*>(p);
}

}  // namespace

std::string_view meter_error_text(MeterError error) {
  switch (error) {
    case MeterError::out_of_memory:
      return "out of memory";
    case MeterError::invalid_mode:
      return "invalid mode";
    case MeterError::invalid_channel_index:
      return "invalid channel index";
    case MeterError::invalid_sample_rate:
      return "invalid sample rate";
  }
  return "unknown meter error";
}

void Meter::Destroy::operator()(void* p) const {
  auto* s = state(p);
  // ebur128_destroy takes the address of the pointer and nulls it, hence the typed local copy.
  ebur128_destroy(&s);
}

std::expected<Meter, MeterError> Meter::create(std::uint32_t channels, std::uint32_t sample_rate,
                                               MeterModes modes) {
  // libebur128 answers a refused state with a null pointer only; tell the causes apart here so
  // that the message names the real one.
  if (channels == 0 || channels > meter_max_channels) {
    // Refusing zero here also keeps the division in add_frames defined.
    return std::unexpected(MeterError::invalid_channel_index);
  }
  if (sample_rate < meter_min_sample_rate || sample_rate > meter_max_sample_rate) {
    return std::unexpected(MeterError::invalid_sample_rate);
  }
  ebur128_state* s = nullptr;
  {
    // ebur128_init rewrites the library's shared histogram tables on every call; meters created
    // on several threads at once (album workers) must not write them together.
    static std::mutex init_mutex;
    const std::lock_guard lock(init_mutex);
    // The lock ends with this block, so metering on different states runs in parallel.
    s = ebur128_init(channels, sample_rate, mode_bits(modes));
  }
  if (s == nullptr) return std::unexpected(MeterError::out_of_memory);
  return Meter(s, channels);
}

std::expected<void, MeterError> Meter::set_channel(std::uint32_t channel, Designation designation) {
  const int code = ebur128_set_channel(state(state_.get()), channel, channel_of(designation));
  if (code != EBUR128_SUCCESS) return std::unexpected(error_of(code));
  return {};
}

std::expected<void, MeterError> Meter::add_frames(std::span<const float> interleaved) {
  // Integer division drops a trailing partial frame: 7 floats in 2 channels give 3 frames, and the
  // seventh is not carried into the next call.
  const std::size_t frames = interleaved.size() / channels_;
  if (frames == 0) return {};
  const int code = ebur128_add_frames_float(state(state_.get()), interleaved.data(), frames);
  if (code != EBUR128_SUCCESS) return std::unexpected(error_of(code));
  return {};
}

// Silence, or audio too short to fill a gating block, reads as minus infinity with a success code,
// so callers must test for a finite value.
std::expected<double, MeterError> Meter::integrated_lufs() const {
  double out = 0;
  const int code = ebur128_loudness_global(state(state_.get()), &out);
  return reading(code, out);
}

std::expected<double, MeterError> Meter::loudness_range_lu() const {
  double out = 0;
  const int code = ebur128_loudness_range(state(state_.get()), &out);
  return reading(code, out);
}

// The peak is a linear amplitude, not decibels: 0.5 is about −6 dB.
std::expected<double, MeterError> Meter::sample_peak(std::uint32_t channel) const {
  double out = 0;
  const int code = ebur128_sample_peak(state(state_.get()), channel, &out);
  return reading(code, out);
}

std::expected<double, MeterError> Meter::true_peak(std::uint32_t channel) const {
  double out = 0;
  const int code = ebur128_true_peak(state(state_.get()), channel, &out);
  const auto true_peak = reading(code, out);
  if (!true_peak) return true_peak;
  // libebur128 already reports the larger of the two; the rule is kept here so that it holds
  // whatever the library version does.
  const auto sample = sample_peak(channel);
  // Requesting true peak alone is enough for this second reading, because the library's true-peak
  // mode includes the sample-peak bit.
  if (!sample) return sample;
  return std::max(*true_peak, *sample);
}

}  // namespace quelt::loudness
