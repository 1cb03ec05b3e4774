// The records every stage of the encode comparison shares: the master side (`MasterPcm`) and the
// reasons why no comparison is made (`Block`) with their words and texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "render/render.hpp"

namespace quelt::encode::types {

// The rendered master: interleaved 32-bit floats, `channels` per frame, in the 7.1.4 bus order
// L, R, C, LFE, Ls, Rs, Lrs, Rrs, Ltf, Rtf, Ltr, Rtr.
struct MasterPcm {
  std::vector<float> samples{};
  std::uint64_t channels = 12;
  std::uint64_t frames = 0;
  std::uint32_t sample_rate = 0;
};

// The master side of a render. A render passed with std::move hands its samples over instead of
// being copied, so the two are never held at once.
MasterPcm master_pcm(render::RenderedPcm render);

// Why no comparison was made; the field names are the JSON keys after "kind".
struct EndpointNotSpatialised {
  std::uint64_t channels = 0;
};
struct UnsupportedLayout {
  std::uint64_t channels = 0;
};
// From the helper's own dropout count (only `sidecar_dropouts`), or from the lag-constancy probe
// (all four, `sidecar_dropouts` 0).
struct CaptureDropout {
  std::uint64_t sidecar_dropouts = 0;
  std::optional<double> at_window_seconds{};
  std::optional<std::int64_t> window_lag_samples{};
  std::optional<std::int64_t> global_lag_samples{};
};
struct CaptureLengthNotFrameAligned {
  std::uint64_t samples = 0;
  std::uint64_t channels = 0;
};
struct SampleRateMismatch {
  std::uint32_t master = 0;   // Hz
  std::uint32_t capture = 0;  // Hz
};
struct NoAlignment {
  double coarse_correlation = 0;
};
// The capture holds NaN or infinite samples: how many, and the bus label and time of the first.
struct NonFiniteCapture {
  std::uint64_t count = 0;
  std::string first_channel{};
  double first_seconds = 0;
};
using Block =
    std::variant<EndpointNotSpatialised, UnsupportedLayout, CaptureDropout,
                 CaptureLengthNotFrameAligned, SampleRateMismatch, NoAlignment, NonFiniteCapture>;

// The JSON word of the block's kind: "endpoint_not_spatialised" … "no_alignment",
// "non_finite_capture". Stored in reports: never rename.
std::string_view block_kind(const Block& block);
// The sentence the report shows for the block.
std::string block_text(const Block& block);

}  // namespace quelt::encode::types
