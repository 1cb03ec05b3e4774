#include "non_finite/non_finite.hpp"

#include <bit>

#include <fmt/format.h>

#include "text/number.hpp"

namespace quelt::non_finite {
namespace {

// An all-ones exponent is what NaN and the infinities share. Tested on the bits, a scan needs no
// branch and no floating-point compare.
constexpr std::uint32_t exponent_bits = 0x7F800000U;

bool is_non_finite(float value) {
  return (std::bit_cast<std::uint32_t>(value) & exponent_bits) == exponent_bits;
}

}  // namespace

bool all_finite(std::span<const float> values) {
  // Runs of a fixed length, which the compiler vectorises at -O2 as it does not a loop of unknown
  // length.
  constexpr std::size_t run = 16;
  std::uint32_t seen = 0;
  std::size_t at = 0;
  for (; at + run <= values.size(); at += run) {
    for (std::size_t k = 0; k < run; ++k)
      seen |= static_cast<std::uint32_t>(is_non_finite(values[at + k]));
  }
  for (; at < values.size(); ++at)
    seen |= static_cast<std::uint32_t>(is_non_finite(values[at]));
  return seen == 0;
}

std::string text(const Samples& samples) {
  return fmt::format("{} sample{}, the first on channel {} at {} s", samples.count,
                     samples.count == 1 ? "" : "s", samples.first_channel + 1,
                     text::format_fixed(samples.first_secs, 3));
}

void write_json(json::Writer& w, const Samples& samples) {
  w.begin_object();
  w.field("count", samples.count);
  w.field("first_channel", samples.first_channel);
  w.field("first_secs", samples.first_secs);
  w.end_object();
}

void Scan::add(std::span<const float> frames) {
  if (channels_ == 0) return;
  const std::size_t whole = frames.size() / channels_;
  const auto block = frames.first(whole * channels_);
  if (!all_finite(block)) {
    for (std::size_t at = 0; at < block.size(); ++at) {
      if (!is_non_finite(block[at])) continue;
      // Frames come in order and channels in order within one, so the first found is the first.
      if (count_++ == 0) {
        first_frame_ = frames_ + at / channels_;
        first_channel_ = static_cast<std::uint16_t>(at % channels_);
      }
    }
  }
  frames_ += whole;
}

std::optional<Samples> Scan::found(std::uint32_t sample_rate) const {
  if (count_ == 0) return std::nullopt;
  return Samples{.count = count_,
                 .first_channel = first_channel_,
                 .first_secs = sample_rate == 0 ? 0.0
                                                : static_cast<double>(first_frame_) /
                                                      static_cast<double>(sample_rate)};
}

std::optional<Samples> scan(std::span<const float> frames, std::size_t channels,
                            std::uint32_t sample_rate) {
  Scan scan(channels);
  scan.add(frames);
  return scan.found(sample_rate);
}

}  // namespace quelt::non_finite
