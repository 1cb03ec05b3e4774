/*
 * Turns one episode file into a Measurement or a MeasureFailure. measure() picks the path by
 * source: 5.1 files go through measure_surround(), which checks the header before any loudness is
 * measured, and ADM masters go through measure_adm(), which takes the loudness from the QC
 * analysis and lets adm_basis() name what was measured. The first check that fails decides the
 * error word, so the order of the checks is part of the behaviour. Both paths end in
 * measurement_of(), and no state is kept between calls.
 */
#include "series/series.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "analysis/analysis.hpp"
#include "fs/fs.hpp"
#include "loudness/loudness.hpp"
#include "paths/paths.hpp"
#include "renderer_reference/renderer_reference.hpp"
#include "text/utf8.hpp"
#include "wav/wav.hpp"

namespace quelt::series {
namespace {

namespace fs = std::filesystem;

// The WAVE code for integer PCM. IEEE float has code 3, so pcm_problem() refuses it.
constexpr std::uint16_t format_integer_pcm = 1;
constexpr std::uint16_t surround_channels = 6;

// Leaves non_finite_samples empty; adm_basis() builds its failure by hand when it has sample
// positions to pass on.
std::unexpected<MeasureFailure> fail(MeasureError error, std::string cause) {
  return std::unexpected(MeasureFailure{.error = error, .cause = std::move(cause)});
}

// The three optionals are passed on as they are, so a value that was not measured stays absent
// instead of turning into zero.
Measurement measurement_of(const fs::path& path, const loudness::LoudnessReport& report,
                           std::string basis) {
  return Measurement{
      .file_name = text::decode_lossy(paths::file_name(path).value_or("")),
      .integrated_lufs = report.integrated_lufs,
      .loudness_range_lu = report.loudness_range_lu,
      .true_peak_dbtp = report.true_peak_dbtp,
      .basis = std::move(basis),
  };
}

// Why the channels are not read as a 5.1 layout; none when they are.
std::optional<std::string> layout_problem(const wav::WavInfo& info, bool confirm_smpte) {
  // The count is tested before the mask, so a stereo file that carries mask 0x3F is still refused.
  if (info.channels != surround_channels) {
    return fmt::format("{} channels, not {}", info.channels, surround_channels);
  }
  // Both masks have six bits set: 0x3F has bits 0 to 5, 0x60F has bits 0 to 3, 9 and 10.
  if (info.channel_mask == mask_51_back || info.channel_mask == mask_51_side) return std::nullopt;
  // A file that names no layout is read in SMPTE order only when the user says it is in it.
  if (info.channel_mask == 0) {
    if (confirm_smpte) return std::nullopt;
    return "no channel mask, and the channels were not confirmed to be in SMPTE order";
  }
  // A mask that names another layout is refused even with `confirm_smpte`, which speaks only for
  // files without a mask.
  return fmt::format("channel mask 0x{:X} is not a 5.1 layout", info.channel_mask);
}

// What keeps the file from being plain interleaved integer PCM whose header agrees with itself
// and whose data chunk holds whole frames, all of them inside the file; none when nothing does.
std::optional<std::string> pcm_problem(const wav::WavInfo& info, std::uint64_t file_size) {
  if (info.format_code != format_integer_pcm) {
    return fmt::format("format code {} is not integer PCM", info.format_code);
  }
  const std::uint16_t bits = info.bits_per_sample;
  // Besides limiting the formats, this keeps `block` below from being zero, which the remainder
  // further down relies on.
  if (bits != 16 && bits != 24 && bits != 32) {
    return fmt::format("{} bits per sample, not 16, 24 or 32", bits);
  }
  if (info.is_extensible && !info.subformat_pcm) return "the extensible SubFormat is not PCM";
  // Refuses padded samples, such as 20 valid bits in a 24-bit container.
  if (info.is_extensible && info.valid_bits != bits) {
    return fmt::format("{} valid bits in {}-bit samples", info.valid_bits, bits);
  }
  // Six channels of 24 bits give 6 * 3 = 18 bytes for one frame; 16 and 32 bits give 12 and 24.
  const std::uint64_t block = std::uint64_t{surround_channels} * (bits / 8U);
  if (info.block_align != block) {
    return fmt::format("block align {}, not {}", info.block_align, block);
  }
  // Multiplied in 64 bits so that a large rate cannot wrap round into a match. At 48 kHz and 24
  // bits the result is 18 * 48000 = 864000.
  const std::uint64_t byte_rate = std::uint64_t{info.block_align} * info.sample_rate;
  if (byte_rate > std::numeric_limits<std::uint32_t>::max() || byte_rate != info.byte_rate) {
    return fmt::format("byte rate {}, not {}", info.byte_rate, byte_rate);
  }
  // Needs its own test, because zero bytes would pass the whole-frame test below.
  if (info.data_size == 0) return "the data chunk is empty";
  // For example, 1000 bytes at 18 bytes a frame are 55 frames with 10 bytes left over.
  if (info.data_size % block != 0) {
    return fmt::format("the data chunk's {} bytes are not whole frames of {} bytes", info.data_size,
                       block);
  }
  // The first half rules out overflow, so the sum in the second half cannot wrap. Data that ends
  // exactly at the end of the file is accepted.
  if (info.data_size > std::numeric_limits<std::uint64_t>::max() - info.data_offset ||
      info.data_offset + info.data_size > file_size) {
    return fmt::format("the data chunk's {} bytes run past the end of the file", info.data_size);
  }
  return std::nullopt;
}

std::expected<Measurement, MeasureFailure> measure_surround(const fs::path& path, Source source,
                                                            bool confirm_smpte) {
  auto file = quelt::fs::File::open_read(path);
  if (!file) return fail(MeasureError::read, file.error().text());
  const auto info = wav::open_file(*file);
  if (!info) return fail(MeasureError::read, info.error().text());
  // An ADM master is not a plain 5.1 mix, whatever its channel count.
  if (info->has_chunk("axml") || info->has_chunk("chna")) {
    return fail(MeasureError::pcm, "an ADM master (axml or chna chunk), not a plain 5.1 mix");
  }
  // Must come before pcm_problem(), whose frame size assumes six channels.
  if (auto problem = layout_problem(*info, confirm_smpte)) {
    return fail(MeasureError::layout, std::move(*problem));
  }
  const auto file_size = file->size();
  if (!file_size) return fail(MeasureError::pcm, file_size.error().text());
  if (auto problem = pcm_problem(*info, *file_size)) {
    return fail(MeasureError::pcm, std::move(*problem));
  }

  const auto report = loudness::measure(path, *info);
  if (!report) return fail(MeasureError::read, report.error().text());
  return measurement_of(path, *report,
                        source == Source::surround ? "surround-51" : "atmos-rerender-51");
}

// The basis text of an ADM master's loudness; "render" when no render was measured, or when the
// PCM holds NaN or infinite samples, with where the first lies. The samples are asked about before
// the basis, a renderer report's included: that report measured the same broken PCM.
std::expected<std::string, MeasureFailure> adm_basis(const loudness::LoudnessReport& report) {
  if (report.non_finite_samples) {
    const std::string place =
        fmt::format("NaN or infinite samples: {}", non_finite::text(*report.non_finite_samples));
    // The cause puts an earlier basis error first and the sample position after it, joined by a
    // semicolon. The positions also travel as data, for callers that need more than the text.
    return std::unexpected(MeasureFailure{
        .error = MeasureError::render,
        .cause = report.basis_error ? fmt::format("{}; {}", *report.basis_error, place) : place,
        .non_finite_samples = report.non_finite_samples});
  }
  // The two bases that are no render are refused here; render bases leave through the default and
  // get their word below.
  switch (report.basis) {
    case loudness::Basis::source_bed:
      return fail(MeasureError::render, "only the source bed was measured, not a render");
    case loudness::Basis::unavailable:
      return fail(MeasureError::render,
                  report.basis_error.value_or("no loudness basis was available"));
    case loudness::Basis::dolby_renderer_report:
      if (!report.renderer_reference) {
        return fail(MeasureError::report, "the renderer report gave no renderer reference");
      }
      // Renderer version 5.2 with measurement process version 1.0 gives "renderer:5.2:1.0".
      return fmt::format("renderer:{}:{}", report.renderer_reference->renderer_version,
                         report.renderer_reference->measurement_process_version);
    default:
      break;
  }
  const std::string_view word = loudness::basis_word(report.basis);
  // Stops a Measurement with an empty basis from being returned.
  if (word.empty()) return fail(MeasureError::render, "the loudness basis has no word");
  return std::string(word);
}

// "axml", "chna" or "axml or chna": the ADM chunks the file lacks; empty when it has both.
std::string missing_adm_chunks(const wav::WavInfo& info) {
  const bool axml = info.has_chunk("axml");
  const bool chna = info.has_chunk("chna");
  if (!axml && !chna) return "axml or chna";
  if (!axml) return "axml";
  if (!chna) return "chna";
  return {};
}

// Reads the header first, so a file without both ADM chunks is turned away before the analysis
// runs.
std::expected<Measurement, MeasureFailure> measure_adm(const fs::path& path, Source source,
                                                       const std::optional<fs::path>& report_path) {
  const auto info = wav::open(path);
  if (!info) return fail(MeasureError::read, info.error().text());
  if (const std::string missing = missing_adm_chunks(*info); !missing.empty()) {
    return fail(MeasureError::adm, fmt::format("not an ADM master: no {} chunk", missing));
  }

  // No spec is checked, so whether a DAMF set lies beside the master is never asked.
  constexpr auto damf = check::DamfPresence::unreadable;
  auto analysed = analysis::analyze(path, nullptr, /*measure=*/true, /*authenticity=*/false, damf);
  if (!analysed) return fail(MeasureError::render, analysed.error().text());
  // The report is applied to the analysis before its loudness is read, so the basis and the
  // numbers below are those left after the import. A failed analysis is answered with "render"
  // even when no report path was given.
  if (source == Source::atmos_report) {
    if (!report_path) return fail(MeasureError::report, "no renderer report was given");
    if (auto applied = renderer_reference::apply(path, *report_path, *analysed, nullptr, damf);
        !applied) {
      const auto context = fmt::format("import renderer report {}", report_path->string());
      return fail(MeasureError::report, applied.error().with_context(context).text());
    }
  }
  if (!analysed->loudness) return fail(MeasureError::render, "the analysis measured no loudness");
  auto basis = adm_basis(*analysed->loudness);
  // Passes on the whole failure; rebuilding it with fail() would lose the sample positions.
  if (!basis) return std::unexpected(std::move(basis.error()));
  return measurement_of(path, *analysed->loudness, std::move(*basis));
}

}  // namespace

// The enumeration value is the index, so both must keep the same order: atmos_adm is 2 and
// source_words[2] is "atmos-adm".
std::string_view source_word(Source source) {
  return source_words[static_cast<std::size_t>(source)];
}

// The reverse of source_word(): the index of an exact, case-sensitive match becomes the
// enumeration value.
std::optional<Source> source_from_word(std::string_view word) {
  for (std::size_t i = 0; i < source_words.size(); ++i) {
    if (source_words[i] == word) return static_cast<Source>(i);
  }
  return std::nullopt;
}

void write_json(json::Writer& w, const Measurement& measurement) {
  w.begin_object();
  w.field("file_name", measurement.file_name);
  w.field("integrated_lufs", measurement.integrated_lufs);
  w.field("loudness_range_lu", measurement.loudness_range_lu);
  w.field("true_peak_dbtp", measurement.true_peak_dbtp);
  w.field("basis", measurement.basis);
  w.end_object();
}

// There is no default case, so a compiler can warn when an enumerator is added without a word. The
// last return serves values outside the enumeration.
std::string_view error_word(MeasureError error) {
  switch (error) {
    case MeasureError::read:
      return "read";
    case MeasureError::layout:
      return "layout";
    case MeasureError::pcm:
      return "pcm";
    case MeasureError::adm:
      return "adm";
    case MeasureError::render:
      return "render";
    case MeasureError::report:
      return "report";
  }
  return "read";
}

// `report_path` counts only for atmos_report and `confirm_smpte` only for the two 5.1 sources; the
// other sources ignore them without an error.
std::expected<Measurement, MeasureFailure> measure(const fs::path& path, Source source,
                                                   const std::optional<fs::path>& report_path,
                                                   bool confirm_smpte) {
  switch (source) {
    case Source::surround:
    case Source::atmos_rerender:
      return measure_surround(path, source, confirm_smpte);
    case Source::atmos_adm:
    case Source::atmos_report:
      return measure_adm(path, source, report_path);
  }
  return fail(MeasureError::read, "unknown source");
}

}  // namespace quelt::series
