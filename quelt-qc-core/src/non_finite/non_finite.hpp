// Samples of decoded PCM that are NaN or infinite. A float file that holds any is broken: no
// figure is taken over them, and whatever meets them says how many there are and where the first
// lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace quelt::non_finite {

// The actual value of a check row whose figure is not taken over such samples, and the note of
// the loudness and peak rows that say so.
inline constexpr std::string_view not_measured = "not measured — non-finite samples";
inline constexpr std::string_view no_loudness_figure =
    "no loudness or peak figure is taken over NaN or infinite samples";

struct Samples {
  std::uint64_t count = 0;          // over every channel
  std::uint16_t first_channel = 0;  // of the earliest, the lowest channel of its frame; 0-based
  double first_secs = 0.0;          // the earliest one's time from the start of the PCM
  bool operator==(const Samples&) const = default;
};

// "1 sample, the first on channel 1 at 0.500 s", "3 samples, …": the channel counted from 1.
std::string text(const Samples& samples);

// {"count": …, "first_channel": …, "first_secs": …}
void write_json(json::Writer& w, const Samples& samples);

// Whether no value is NaN or infinite.
bool all_finite(std::span<const float> values);

// Counts the NaN and infinite samples of interleaved frames handed over block by block, and keeps
// where the first lies.
class Scan {
 public:
  explicit Scan(std::size_t channels) : channels_(channels) {}

  // The next whole frames; a partial frame at the end is not read.
  void add(std::span<const float> frames);
  bool any() const { return count_ > 0; }
  // What was found, with times at `sample_rate` (0 gives 0 s); none when every sample was finite.
  std::optional<Samples> found(std::uint32_t sample_rate) const;

 private:
  std::size_t channels_;
  std::uint64_t frames_ = 0;  // before the current block
  std::uint64_t count_ = 0;
  std::uint64_t first_frame_ = 0;
  std::uint16_t first_channel_ = 0;
};

// The same over one whole interleaved buffer.
std::optional<Samples> scan(std::span<const float> frames, std::size_t channels,
                            std::uint32_t sample_rate);

}  // namespace quelt::non_finite
