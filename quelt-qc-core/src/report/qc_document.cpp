// The QC document: one section per analysed file with its verdict badge, facts, loudness and
// check table.
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "report/report.hpp"
#include "text/number.hpp"

namespace quelt::report {

namespace {

using analysis::AuthenticityStatus;
using loudness::Basis;

// An object counts as moving on an axis only beyond this range.
constexpr float motion_threshold = 0.001F;

// The automatic case is answered first and ignores the blocks. Otherwise only manual blocks are
// listed, so the text is empty when there are none.
std::string trims_text(const dbmd::AtmosTrims& trims) {
  if (trims.all_automatic) return "automatic (renderer-computed)";
  std::string text;
  for (std::size_t i = 0; i < trims.blocks.size(); ++i) {
    const dbmd::LayoutTrim& block = trims.blocks[i];
    if (block.mode != dbmd::TrimMode::manual) continue;
    if (!text.empty()) text += " · ";
    // The slot number is the position among all blocks, skipped ones included: an unnamed third
    // block is "slot 3" even if it is the only manual one. A trim value that is absent is shown as
    // zero.
    text += fmt::format("{}: S {} / H {} dB",
                        block.layout ? *block.layout : fmt::format("slot {}", i + 1),
                        text::format_signed_fixed(block.surround_db.value_or(0.0F), 2),
                        text::format_signed_fixed(block.height_db.value_or(0.0F), 2));
  }
  return text;
}

std::string motion_text(const std::vector<probe::ObjectMotion>& motion) {
  std::size_t still = 0;
  std::size_t horizontal = 0;
  std::size_t with_height = 0;
  for (const auto& object : motion) {
    // Height is tested first, so an object that moves in x and z counts once, under height. Each
    // object lands in exactly one group and the three counts add up to the number of objects. A
    // range of exactly the threshold is still static.
    if (object.d_z > motion_threshold) {
      ++with_height;
    } else if (object.d_x > motion_threshold || object.d_y > motion_threshold) {
      ++horizontal;
    } else {
      ++still;
    }
  }
  return fmt::format("{} static · {} horizontal · {} with height", still, horizontal, with_height);
}

// The 5.1 renders and the imported renderer report give true peak to one decimal; the 7.1.4
// render and the source channels to two.
int true_peak_decimals(Basis basis) {
  const auto value = static_cast<unsigned>(basis);
  // The range test relies on the enumerators' order: everything declared from render_51_bed to
  // render_51_motion_96k gets one decimal. A basis inserted between them would join that group.
  const bool one_decimal = (value >= static_cast<unsigned>(Basis::render_51_bed) &&
                            value <= static_cast<unsigned>(Basis::render_51_motion_96k)) ||
                           basis == Basis::dolby_renderer_report;
  return one_decimal ? 1 : 2;
}

// Passes an absent value on as absent, so that fmt_opt can write its dash.
std::optional<std::string> fixed(const std::optional<double>& value, int decimals) {
  if (!value) return std::nullopt;
  return text::format_fixed(*value, decimals);
}

// Opens the facts table and leaves it open: append_authenticity and append_loudness add their rows
// to it, and append_section closes it. A row fills four columns, either as two heading and value
// pairs or as one heading with a value spanning three.
void append_facts(std::string& out, const probe::QcProbe& probe) {
  out += "  <table class=\"facts\">\n";
  out += fmt::format("    <tr><th>Format</th><td>{}</td><th>Channels</th><td>{}</td></tr>\n",
                     esc(probe.format), probe.channels);
  out += fmt::format(
      "    <tr><th>Sample rate</th><td>{} Hz</td><th>Bit depth</th><td>{}-bit</td></tr>\n",
      probe.sample_rate, probe.bits_per_sample);
  // Holds finished markup and is inserted as it is, so text from the file has to be escaped while
  // it is built.
  std::string second_pair;
  if (probe.iamf) {
    second_pair = fmt::format("<th>IAMF</th><td>{}</td>", esc(probe.iamf->summary()));
  } else {
    // Three states: without a value nothing is added, otherwise the objects are marked dynamic or
    // static.
    const char* dynamic = !probe.is_dynamic ? "" : *probe.is_dynamic ? " (dynamic)" : " (static)";
    second_pair = fmt::format("<th>ADM</th><td>{} bed · {} objects{}</td>", probe.beds.size(),
                              probe.objects.size(), dynamic);
  }
  out += fmt::format("    <tr><th>Duration</th><td>{} s</td>{}</tr>\n",
                     text::format_fixed(probe.duration_secs, 1), second_pair);
  // An IAMF file gets no chunk row, just as its IAMF summary took the place of the ADM counts
  // above.
  if (!probe.iamf) {
    const auto yes_no = [](bool has) { return has ? "yes" : "no"; };
    out += fmt::format(
        "    <tr><th>Chunks</th><td colspan=\"3\">chna={} · axml={} · dbmd={}</td></tr>\n",
        yes_no(probe.has_chna), yes_no(probe.has_axml), yes_no(probe.has_dbmd));
  }
  if (probe.dbmd && probe.dbmd->atmos_trims) {
    out += fmt::format("    <tr><th>Trims</th><td colspan=\"3\">{}</td></tr>\n",
                       esc(trims_text(*probe.dbmd->atmos_trims)));
  }
  if (!probe.motion.empty()) {
    out += fmt::format("    <tr><th>Motion</th><td colspan=\"3\">{}</td></tr>\n",
                       motion_text(probe.motion));
  }
}

// The status rows and the score row are decided separately: a status other than the three tested
// here writes nothing itself, and the score appears whenever a result is present.
void append_authenticity(std::string& out, const analysis::Analysis& analysis) {
  if (analysis.authenticity_status == AuthenticityStatus::failed) {
    std::string error;
    // An absent and an empty error text are treated alike, so the row does not end in a dash with
    // nothing after it.
    if (analysis.authenticity_error && !analysis.authenticity_error->empty()) {
      error = " — " + esc(*analysis.authenticity_error);
    }
    out += fmt::format(
        "    <tr><th>Authenticity</th><td colspan=\"3\" class=\"warn\">analysis failed{} (result "
        "unavailable, not a pass)</td></tr>\n",
        error);
  } else if (analysis.authenticity_status == AuthenticityStatus::not_measured) {
    out +=
        "    <tr><th>Authenticity</th><td colspan=\"3\">not measured (no height bed to "
        "analyse)</td></tr>\n";
  } else if (analysis.authenticity_status == AuthenticityStatus::non_finite_samples) {
    out +=
        "    <tr><th>Authenticity</th><td colspan=\"3\">not measured (non-finite "
        "samples)</td></tr>\n";
  }
  if (analysis.authenticity) {
    const auto& report = *analysis.authenticity;
    out += fmt::format(
        "    <tr><th>Authenticity</th><td colspan=\"3\">{}/100 · {} · coh {}</td></tr>\n",
        report.score, verdict_label(report.verdict),
        text::format_fixed(report.height_coherence, 2));
  }
}

// "channel 4" or "channels 7–10, 12": 1-based numbers, runs of three or more as ranges.
std::string channel_list_text(const std::vector<std::uint16_t>& channels) {
  std::string numbers;
  // The input holds 0-based numbers and runs are found only between neighbours, so it should be in
  // ascending order. 6, 7, 8, 9, 11 gives "channels 7–10, 12".
  for (std::size_t i = 0; i < channels.size();) {
    std::size_t last = i;
    // The addition is done in int, so a channel number of 65,535 does not wrap to 0 and seem to
    // continue a run.
    while (last + 1 < channels.size() && channels[last + 1] == channels[last] + 1)
      ++last;
    if (!numbers.empty()) numbers += ", ";
    // A run of two is written as single numbers: 0 and 1 give "channels 1, 2". The other branch
    // moves on by one channel only, so the second is handled in the next turn.
    if (last - i >= 2) {
      numbers += fmt::format("{}\u2013{}", channels[i] + 1, channels[last] + 1);
      i = last + 1;
    } else {
      numbers += fmt::format("{}", channels[i] + 1);
      ++i;
    }
  }
  return fmt::format("{} {}", channels.size() == 1 ? "channel" : "channels", numbers);
}

// How a plain file's channels were placed, and which were left out of the loudness sum and why.
std::string source_channels_text(const loudness::SourceChannels& placed) {
  std::string text;
  // The sentence tells whether the weights rest on speakers the file names or on an assumed order,
  // since the loudness figure depends on that.
  switch (placed.order) {
    case loudness::ChannelOrder::channel_mask:
      text = "Weighted by the speakers the file's channel mask names.";
      break;
    case loudness::ChannelOrder::bed:
      text = "The file names no speakers, so the bed order L, R, C, LFE, Ls, Rs is assumed.";
      break;
    case loudness::ChannelOrder::bus_714:
      text =
          "The file names no speakers, so with 12 channels the 7.1.4 bus order L, R, C, LFE, Lss, "
          "Rss, Lrs, Rrs, Ltf, Rtf, Ltr, Rtr is assumed.";
      break;
  }
  std::vector<std::string> left_out;
  if (!placed.lfe.empty()) left_out.push_back(channel_list_text(placed.lfe) + " (LFE)");
  if (!placed.no_speaker.empty()) {
    // Why a channel has no speaker depends on the order used: with a mask, the mask names none for
    // it; otherwise it lies beyond the assumed order.
    left_out.push_back(channel_list_text(placed.no_speaker) +
                       (placed.order == loudness::ChannelOrder::channel_mask
                            ? " (no speaker in the file's mask)"
                            : " (past the bed order)"));
  }
  // `text` already ends with a full stop, so both endings are sentences of their own.
  if (left_out.empty()) return text + " Every channel is in the loudness sum.";
  return fmt::format("{} Left out of the loudness sum: {}.", text, fmt::join(left_out, "; "));
}

// Adds rows to the table append_facts opened, so it must run before append_section closes that
// table.
void append_loudness(std::string& out, const loudness::LoudnessReport& loudness) {
  // A figure over NaN or infinite samples is not taken: the cell says so rather than "—".
  const auto figure = [&](const std::optional<double>& value, int decimals, std::string_view unit) {
    // This comes before the value is looked at, so a number that is present is also withheld once
    // non-finite samples were found.
    if (loudness.non_finite_samples) return std::string("not measured (non-finite samples)");
    return fmt_opt(fixed(value, decimals), unit);
  };
  // The units bring their own leading blank because fmt_opt joins value and unit directly.
  out += fmt::format("    <tr><th>Loudness</th><td>{}</td><th>True peak</th><td>{}</td></tr>\n",
                     figure(loudness.integrated_lufs, 1, " LUFS"),
                     figure(loudness.true_peak_dbtp, true_peak_decimals(loudness.basis), " dBTP"));
  out += fmt::format("    <tr><th>Loudness range</th><td colspan=\"3\">{}</td></tr>\n",
                     figure(loudness.loudness_range_lu, 1, " LU"));
  if (loudness.non_finite_samples) {
    out += fmt::format(
        "    <tr><th>Non-finite samples</th><td colspan=\"3\" class=\"note\">NaN or infinity: "
        "{}</td></tr>\n",
        esc(non_finite::text(*loudness.non_finite_samples)));
  }

  const bool unavailable = loudness.basis == Basis::unavailable;
  std::string_view note;
  // An unavailable basis can still come with numbers. Only when both integrated loudness and true
  // peak are absent does the note say that the pass could not run; with either present, the usual
  // note is used, or the fallback that calls the numbers diagnostic.
  if (unavailable && !loudness.integrated_lufs && !loudness.true_peak_dbtp) {
    note = "The loudness pass could not run, so this report has no loudness numbers.";
  } else {
    note = loudness::measurement_note(loudness).value_or(
        "Measurement basis unavailable; source PCM numbers are diagnostic only.");
  }
  out += fmt::format(
      "    <tr><th>Measurement basis</th><td colspan=\"3\" class=\"note\">{}</td></tr>\n",
      esc(note));
  if (loudness.source_channels) {
    out += fmt::format(
        "    <tr><th>Measured channels</th><td colspan=\"3\" class=\"note\">{}</td></tr>\n",
        esc(source_channels_text(*loudness.source_channels)));
  }

  if (loudness.renderer_reference) {
    const auto& reference = *loudness.renderer_reference;
    // Each field is escaped by itself, because escaping the finished row would also turn its line
    // breaks into visible text.
    out += fmt::format(
        "    <tr><th>Renderer reference</th><td colspan=\"3\" class=\"note\">{}; process {}; "
        "range {} to {}<br>Master SHA-256: {}<br>Report SHA-256: {}</td></tr>\n",
        esc(reference.renderer_version), esc(reference.measurement_process_version),
        esc(reference.in_timecode), esc(reference.out_timecode), esc(reference.master_sha256),
        esc(reference.report_sha256));
  }
  // Written in addition to the measurement basis row, since the reason in basis_error is not part
  // of that note. The heading cell holds only a non-breaking space.
  if (unavailable) {
    std::string error;
    if (loudness.basis_error && !loudness.basis_error->empty()) {
      error = " - " + esc(*loudness.basis_error);
    }
    out += fmt::format(
        "    <tr><th>&nbsp;</th><td colspan=\"3\" class=\"note\">basis unavailable (analysis "
        "incomplete){}</td></tr>\n",
        error);
  }
}

// Writes a table of its own, so the facts table has to be closed before this is called.
void append_checks(std::string& out, const verdict::CheckReport& report) {
  out += fmt::format("  <h3>QC · {}</h3>\n", esc(report.spec_name));
  out += "  <table class=\"checks\">\n";
  out += "    <thead><tr><th>Status</th><th>Check</th><th>Expected</th><th>Got</th></tr></thead>\n";
  out += "    <tbody>\n";
  // One counter per status, indexed by the enumerator's value in the order pass, warn, fail, skip;
  // the summary line reads them by the same positions.
  std::array<std::size_t, 4> counts{};
  for (const auto& item : report.items) {
    ++counts.at(static_cast<std::size_t>(item.status));
    const auto word = status_class(item.status);
    // The status word is used twice: on the row, where the style sheet tints fail and warn, and on
    // the first cell, where it colours the label. It comes from a fixed list and needs no
    // escaping; the name, expected and actual texts do.
    out += fmt::format(
        "      <tr class=\"{0}\"><td class=\"st {0}\">{1}</td><td>{2}</td><td>{3}</td>"
        "<td>{4}</td></tr>\n",
        word, row_label(item.status), esc(item.name), esc(item.expected), esc(item.actual));
    // A note gets a row of its own under its check, with the status column left empty. It carries
    // no status class, so it is not tinted, and it does not change the counts.
    if (!item.note.empty()) {
      out += fmt::format(
          "      <tr class=\"notrow\"><td></td><td colspan=\"3\" class=\"note\">{}</td></tr>\n",
          esc(item.note));
    }
  }
  out += "    </tbody>\n";
  out += "  </table>\n";
  out += fmt::format("  <p class=\"summary\">{} pass · {} warn · {} fail · {} skip</p>\n",
                     counts[0], counts[1], counts[2], counts[3]);
}

void append_section(std::string& out, const Entry& entry) {
  const analysis::Analysis& analysis = entry.analysis;
  const probe::QcProbe& probe = analysis.probe;
  // Stays empty when there is no check report; the heading then shows the file name alone and no
  // check table follows.
  std::string badge;
  if (analysis.report) {
    const auto overall = analysis.report->overall();
    badge = fmt::format("<span class=\"badge {}\">{}</span>", status_class(overall),
                        badge_label(overall));
  }
  out += "<section class=\"file\">\n";
  out += fmt::format("  <h2>{}{}</h2>\n", badge, esc(display_name(entry.path)));
  // Both chunks must be absent: a WAV with only one of them gets no banner, and its chunk row
  // shows which one it has.
  if (probe.container == probe::ProbeContainer::wav && !probe.has_chna && !probe.has_axml) {
    out +=
        "  <p class=\"notmaster\"><strong>Not an Atmos master (ADM BWF).</strong> No chna/axml "
        "chunks, so bed, object, and ADM checks were skipped. This may be a valid stereo/PCM WAV, "
        "but it is not a Dolby Atmos delivery master.</p>\n";
  }
  // The order matters: append_facts opens the table, the next two calls may add rows, and the
  // closing tag follows them. Without a loudness record the table simply has no loudness rows.
  append_facts(out, probe);
  append_authenticity(out, analysis);
  if (analysis.loudness) append_loudness(out, *analysis.loudness);
  out += "  </table>\n";
  if (analysis.report) append_checks(out, *analysis.report);
  out += "</section>\n";
}

}  // namespace

// Entries hold a view and a reference, so the paths and analysis records must outlive this call;
// the returned string owns its text. An empty list gives a complete document with no sections.
std::string render_html(std::span<const Entry> entries, std::string_view generated) {
  std::string body;
  for (const Entry& entry : entries)
    append_section(body, entry);
  // `generated` is passed on raw because document escapes it; the body was escaped piece by piece
  // in the sections.
  return document(qc_frame, body, generated);
}

}  // namespace quelt::report
