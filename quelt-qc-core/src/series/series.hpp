// The series check's measurement of one episode file: a 5.1 PCM mix (or a 5.1 re-render of an
// Atmos mix) measured on its own channels, or an ADM master measured through the QC analysis,
// optionally with an external renderer's loudness report in place of the measured loudness.
// A failure is one word, which the front end turns into its own message, and its cause in words.
//
// How the series command of the backend uses it:
//   series_measure {path, source, reportPath?, confirmSmpte}: on one blocking worker,
//     `measure(path, source, reportPath, confirmSmpte)`; the record as JSON, or the error's
//     `error_word` as a JSON string, its cause on standard error.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "non_finite/non_finite.hpp"

namespace quelt::series {

// What kind of file an episode is. The words are sent by the front end: never rename.
enum class Source : std::uint8_t {
  surround,        // a 6-channel 5.1 PCM mix
  atmos_rerender,  // a 6-channel 5.1 PCM file rendered from an Atmos mix
  atmos_adm,       // an ADM BWF Atmos master
  atmos_report,    // an ADM BWF Atmos master with an external renderer's loudness report
};

// "surround", "atmos-rerender", "atmos-adm", "atmos-report", in the enumeration's order.
inline constexpr std::array<std::string_view, 4> source_words = {"surround", "atmos-rerender",
                                                                 "atmos-adm", "atmos-report"};
std::string_view source_word(Source source);
// The source of one of `source_words`; none for any other text.
std::optional<Source> source_from_word(std::string_view word);

// The loudness of one episode. Field order is the JSON key order.
struct Measurement {
  std::string file_name{};  // the path's final name, invalid UTF-8 replaced; empty when none
  std::optional<double> integrated_lufs{};
  std::optional<double> loudness_range_lu{};
  std::optional<double> true_peak_dbtp{};
  // What was measured: "surround-51", "atmos-rerender-51", a render basis word such as
  // "render-5.1-bed", or "renderer:{renderer version}:{measurement process version}".
  std::string basis{};
};

// Keys in field order; absent or non-finite numbers as null.
void write_json(json::Writer& w, const Measurement& measurement);

// Why an episode could not be measured. The words are read by the front end: never rename.
enum class MeasureError : std::uint8_t { read, layout, pcm, adm, render, report };

// "read", "layout", "pcm", "adm", "render" or "report".
std::string_view error_word(MeasureError error);

// A failed measurement: the word the front end shows, and what lay behind it, as one line for
// people (the whole error chain where an error was met).
struct MeasureFailure {
  MeasureError error = MeasureError::read;
  std::string cause{};
  // Where the NaN or infinite samples lie that kept the loudness from being measured.
  std::optional<non_finite::Samples> non_finite_samples{};
};

// The two 5.1 channel masks of WAVE_FORMAT_EXTENSIBLE: L R C LFE with back surrounds, and with
// side surrounds.
inline constexpr std::uint32_t mask_51_back = 0x3F;
inline constexpr std::uint32_t mask_51_side = 0x60F;

// Measures one episode.
// "surround" and "atmos-rerender" read the file as 6-channel integer PCM in a 5.1 layout (mask
// 0x3F or 0x60F, or no mask when `confirm_smpte` says the channels are in SMPTE order L, R, C,
// LFE, Ls, Rs) and measure its own channels with the 5.1 weighting; the two differ only in the
// basis word. "read": not openable or no WAVE header, or the measurement failed; "pcm": ADM
// chunks, another sample format, an inconsistent header or a data chunk that is empty, holds a
// partial frame or runs past the end of the file; "layout": not 6 channels, or another mask.
// "atmos-adm" and "atmos-report" need a WAVE header ("read") with axml and chna ("adm"), and
// take the loudness of the QC analysis ("render" when the analysis fails, has no loudness or
// measured no render); "atmos-report" imports the report at `report_path` into it first
// ("report" without a path, when the import fails, or without its renderer reference).
std::expected<Measurement, MeasureFailure> measure(
    const std::filesystem::path& path, Source source,
    const std::optional<std::filesystem::path>& report_path, bool confirm_smpte);

}  // namespace quelt::series
