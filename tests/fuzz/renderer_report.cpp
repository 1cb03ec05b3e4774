// The parser of an external renderer's loudness summary: every line key, the numbers with their
// units, the analysis time and the In/Out timecodes at the usual frame rates.
#include <array>
#include <string_view>

#include "renderer_reference/renderer_reference.hpp"
#include "support/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelt;
  namespace rr = renderer_reference;
  if (size > rr::max_report_bytes) return 0;
  const auto text = fuzz::as_text(data, size);

  for (const auto key :
       {rr::renderer_version_key, rr::process_version_key, rr::layout_key, rr::master_key}) {
    (void)rr::field(text, key);
  }
  (void)rr::number(text, rr::integrated_key, "LKFS");
  (void)rr::number(text, rr::true_peak_key, "dBTP");
  (void)rr::number(text, rr::loudness_range_key, "LU");
  if (const auto at = rr::field(text, rr::analysis_time_key)) (void)rr::analysis_time(*at);
  if (const auto range = rr::field(text, rr::range_key)) {
    constexpr std::string_view out_separator = " Out: ";
    const std::string_view whole = *range;
    const std::size_t split = whole.find(out_separator);
    const std::string_view in = whole.substr(0, split);
    const std::string_view out =
        split == std::string_view::npos ? std::string_view{} : whole.substr(split + 6);
    for (const double fps : {23.976, 24.0, 25.0, 29.97, 30.0, 48.0, 50.0, 59.94, 60.0}) {
      (void)rr::timecode_seconds(in, fps);
      (void)rr::timecode_seconds(out, fps);
    }
  }
  return 0;
}
