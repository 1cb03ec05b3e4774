// The lag-constancy probe: the global lag measured again along the programme, so that audio lost
// or repeated inside the capture blocks the comparison instead of skewing its metrics.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "encode/align/align.hpp"
#include "text/number.hpp"

namespace quelt::encode::align {

// Values other than `probed` read as "skipped", so a status added later would too until it gets a
// case here.
std::string_view probe_status_word(ProbeStatus status) {
  return status == ProbeStatus::probed ? "probed" : "skipped";
}

std::expected<LagConstancyProbe, types::Block> check_lag_constancy(const types::MasterPcm& master,
                                                                   const capture::Capture& capture,
                                                                   const Alignment& alignment) {
  constexpr std::int64_t windows = 5;
  const auto rate = static_cast<double>(master.sample_rate);
  const auto frames = static_cast<std::int64_t>(master.frames);
  const auto head = static_cast<std::int64_t>(std::floor(2.0 * rate));
  const auto length = static_cast<std::int64_t>(std::floor(10.0 * rate));
  // Two seconds are kept clear at both ends. The clamp to 0 turns a programme shorter than 4 s
  // into a skipped probe.
  const std::int64_t span = std::max<std::int64_t>(frames - 2 * head, 0);
  // A rate of 0 makes `length` 0 and the span test 0 < 0, so it needs its own test. Otherwise 2 +
  // 5 x 10 + 2 = 54 s is the least that fits five windows without overlap.
  if (length == 0 || span < windows * length) {
    return LagConstancyProbe{
        .reason = fmt::format("capture is {} s; the lag-constancy probe needs {} s ({} s head + "
                              "{} x {} s windows + {} s tail), so continuity was NOT checked",
                              text::format_fixed(static_cast<double>(frames) / rate, 1),
                              text::format_fixed(54.0, 1), 2, windows, 10, 2)};
  }
  std::uint64_t checked = 0;
  LagSearch search;
  for (std::int64_t i = 0; i < windows; ++i) {
    // The divisor is `windows` - 1, so the last window ends where the tail begins. For 60 s at
    // 48000 Hz the starts are 96000, 648000, 1200000, 1752000 and 2304000, and the last ends at
    // 2784000, which is 96000 before the end. Change it together with `windows`.
    const std::int64_t start = head + i * (span - length) / 4;
    const auto found = search.find(master, capture, 0, start, length, alignment.lag_samples);
    // A window without a measurement says nothing about continuity: it neither blocks nor counts
    // as checked.
    if (!found) continue;
    ++checked;
    // There is no tolerance: one sample of difference from the global lag blocks, and the first
    // such window ends the probe.
    if (found->lag != alignment.lag_samples) {
      return std::unexpected(types::CaptureDropout{
          .sidecar_dropouts = capture.sidecar.dropouts,
          .at_window_seconds = static_cast<double>(start) / rate,
          .window_lag_samples = found->lag,
          .global_lag_samples = alignment.lag_samples,
      });
    }
  }
  if (checked == 0) {
    return LagConstancyProbe{.reason =
                                 "no probe window could be measured (silent or unusable material), "
                                 "so continuity was NOT checked"};
  }
  if (checked < windows) {
    return LagConstancyProbe{
        .status = ProbeStatus::probed,
        .reason = fmt::format("{} of {} windows could be measured; the rest were unusable", checked,
                              windows),
        .windows_checked = checked};
  }
  return LagConstancyProbe{.status = ProbeStatus::probed, .windows_checked = checked};
}

}  // namespace quelt::encode::align
