// The encode comparison: the master side (`MasterPcm`), the reasons why no comparison is made
// (`Block`) with their texts, and `analyze`, which compares a rendered master with a loaded
// capture: alignment, lag constancy, per-channel metrics and advisories, or a block.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "render/render.hpp"

// The capture and the report are built from the records of this module; analyze only refers to
// them here.
namespace quelt::encode::capture {
struct Capture;
}
namespace quelt::encode::report {
struct EncodeReport;
}

namespace quelt::encode::pipeline {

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
using Block = std::variant<EndpointNotSpatialised, UnsupportedLayout, CaptureDropout,
                           CaptureLengthNotFrameAligned, SampleRateMismatch, NoAlignment>;

// The JSON word of the block's kind: "endpoint_not_spatialised" … "no_alignment". Stored in
// reports: never rename.
std::string_view block_kind(const Block& block);
// The sentence the report shows for the block.
std::string block_text(const Block& block);

// Compares the master with the capture: a sample-rate mismatch blocks before anything else, then
// the alignment, the lag-constancy probe, the 12 channel records and the advisories of the
// compiled-in thresholds. Never fails otherwise: every reason not to compare is a block.
std::expected<report::EncodeReport, Block> analyze(const MasterPcm& master,
                                                   const capture::Capture& capture);

}  // namespace quelt::encode::pipeline
