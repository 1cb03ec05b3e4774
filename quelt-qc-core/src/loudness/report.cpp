/*
 * Turns a loudness result into report output: fixed words for the basis and the channel order,
 * English notes on what a measurement covers, and JSON. The note lookup that takes a whole report
 * refines the source PCM wording by channel order and otherwise falls back to the lookup by basis
 * alone. The JSON for a report carries the basis word, not the note, and nested records go to the
 * overload for their type once their key is written. Words and notes are views of string literals,
 * so they stay valid for the whole run, and no function here keeps state.
 */
#include <fmt/format.h>

#include "loudness/loudness.hpp"
#include "text/number.hpp"

namespace quelt::loudness {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a Basis is added. The same word goes out under the "basis" key in write_json, so renaming one
// here changes the JSON as well.
std::string_view basis_word(Basis basis) {
  switch (basis) {
    case Basis::render_714:
      return "render-7.1.4";
    case Basis::render_51_bed:
      return "render-5.1-bed";
    // The rate is part of the word: a 96 kHz bed render reads "render-5.1-bed-96k" and its 48 kHz
    // counterpart "render-5.1-bed". A reader of the JSON can tell the two apart without another
    // field.
    case Basis::render_51_bed_96k:
      return "render-5.1-bed-96k";
    case Basis::render_51_bed_fold:
      return "render-5.1-bed-fold";
    case Basis::render_51_bed_fold_96k:
      return "render-5.1-bed-fold-96k";
    case Basis::render_51_bed_prologic:
      return "render-5.1-bed-prologic";
    case Basis::render_51_bed_prologic_96k:
      return "render-5.1-bed-prologic-96k";
    case Basis::render_51_static:
      return "render-5.1-static";
    case Basis::render_51_static_96k:
      return "render-5.1-static-96k";
    case Basis::render_51_motion:
      return "render-5.1-motion";
    case Basis::render_51_motion_96k:
      return "render-5.1-motion-96k";
    case Basis::dolby_renderer_report:
      return "dolby-renderer-report";
    case Basis::source_bed:
      return "source-bed";
    case Basis::unavailable:
      return "unavailable";
  }
  // Reached when the value matches no case, such as an integer cast to Basis from outside its
  // list. There is no word to show for it, so the message carries the number.
  internal_error(fmt::format("basis value {}", static_cast<int>(basis)));
}

// Works like basis_word, with no default in the switch. The result becomes the "order" field of
// the source channels object, and measurement_note picks its wording from the same enum, so a new
// order needs a look at both places.
std::string_view channel_order_word(ChannelOrder order) {
  switch (order) {
    case ChannelOrder::channel_mask:
      return "channel-mask";
    case ChannelOrder::bed:
      return "bed";
    case ChannelOrder::bus_714:
      return "bus-7.1.4";
  }
  internal_error(fmt::format("channel order value {}", static_cast<int>(order)));
}

// Gives the note for a basis without looking at the rest of the report. The literal pieces of a
// note are joined by the compiler with nothing between them, so each piece that ends inside a
// sentence needs its trailing space; without it two words run together in the output.
std::optional<std::string_view> measurement_note(Basis basis) {
  switch (basis) {
    case Basis::render_714:
      return "Measured on QUELT's internal 7.1.4 render (BS.1770-4), not Dolby's 5.1 loudness "
             "render. Dolby 5.1 downmix and trim metadata are not applied. Loudness and true peak "
             "are not calibrated equivalents to Dolby Renderer; use its analysis for label "
             "delivery "
             "decisions.";
    // The 0.04 dB remark in this and later notes is about rounding for display. Around the
    // boundary at -23.45, a value of -23.47 is shown as -23.5 and one of -23.43 as -23.4, so two
    // readings only 0.04 dB apart can differ by a full 0.1 step.
    case Basis::render_51_bed:
      return "Measured on QUELT's 5.1 bed render with the master's Direct render and Manual trims "
             "(BS.1770-4). Includes a linked limiter validated on own 48 kHz hot, burst and "
             "dual-channel fixtures against Renderer 5.5. Integrated and true peak can differ from "
             "Renderer 5.5 by one 0.1 display step when the underlying value lies within 0.04 dB "
             "of "
             "a rounding boundary. Active objects, nonneutral balances and other downmix modes are "
             "not covered by this basis.";
    // Two sample rates meet in this basis: the limiter runs on the 96 kHz render and the loudness
    // is measured after conversion to 48 kHz, while source channel peaks come from the original
    // PCM. The note spells this out because peaks of the source and of the render are then not
    // taken from the same samples.
    case Basis::render_51_bed_96k:
      return "Measured on QUELT's 96 kHz Direct 5.1 bed render with Manual trims and a linked "
             "limiter before conversion to 48 kHz for BS.1770-4 measurement. Own Renderer 5.5 PCM "
             "and unseen hot, modulated and dual-channel controls validate the limiter order and "
             "timing. Source channel peaks retain the original 96 kHz PCM. Short-burst Range "
             "remains "
             "under validation. Integrated and true peak can differ from Renderer 5.5 by one 0.1 "
             "display step when the underlying value lies within 0.04 dB of a rounding boundary. "
             "Active objects, nonneutral balances and other profiles are outside this basis. Not a "
             "certified Dolby-equivalent measurement.";
    // The two -3 dB channels add as amplitudes, not as powers: 0.70795 + 0.70795 = 1.41589, about
    // 3 dB above the original surround before the trim. The Lo/Ro and room balance routes of the
    // bed render use this same gain, so the text and that matrix have to change together.
    case Basis::render_51_bed_fold:
      return "Measured on QUELT's canonical six-channel 5.1 bed fold-down using Lo/Ro or Direct "
             "render with room balance and Manual trims (BS.1770-4). Each surround's two -3 dB "
             "expanded channels sum into its surround output, with no front leakage. Own Renderer "
             "5.5 PCM and independent modulated, mixed and trim controls validate this matrix. A "
             "linked bed limiter runs before measurement. Objects, other bed layouts, nonneutral "
             "balances and Pro Logic IIx are outside this profile. Integrated and true peak can "
             "differ from Renderer 5.5 by one 0.1 display step when the underlying value lies "
             "within "
             "0.04 dB of a rounding boundary. Not a certified Dolby-equivalent measurement.";
    case Basis::render_51_bed_fold_96k:
      return "Measured on QUELT's 96 kHz canonical six-channel 5.1 bed fold-down using Lo/Ro or "
             "Direct render with room balance and Manual trims. Each surround's two -3 dB expanded "
             "channels sum into its surround output, with no front leakage. The existing linked "
             "bed "
             "limiter runs before conversion to 48 kHz for BS.1770-4 measurement. Own Renderer 5.5 "
             "and independent mixed and hot transient controls validate this profile. Source "
             "channel "
             "peaks retain the original 96 kHz PCM. Objects, other bed layouts, nonneutral "
             "balances "
             "and Pro Logic IIx are outside this profile. Integrated and true peak can differ from "
             "Renderer 5.5 by one 0.1 display step when the underlying value lies within 0.04 dB "
             "of "
             "a rounding boundary. Not a certified Dolby-equivalent measurement.";
    // Both rates share one note here, unlike the other 5.1 bases, because its text names 48 and 96
    // kHz controls together. basis_word still keeps the two apart.
    case Basis::render_51_bed_prologic:
    case Basis::render_51_bed_prologic_96k:
      return "Measured on QUELT's canonical six-channel 5.1 bed Pro Logic IIx render with Manual "
             "trims. Symmetric surround crossfeed, physical bed trim gains and a linked limiter "
             "with "
             "fast and slow recovery are checked against own Renderer 5.5 PCM and independent "
             "quiet "
             "and hot 48/96 kHz controls. Objects, other bed layouts and nonneutral balances "
             "remain "
             "outside this profile. Integrated and true peak can differ from Renderer 5.5 by one "
             "0.1 "
             "display step when the underlying value lies within 0.04 dB of a rounding boundary. "
             "Not "
             "a certified Dolby-equivalent measurement.";
    // Static and motion bases exclude different things, so their notes cannot be merged: this one
    // rules out moving objects and arbitrary block gain, while the motion notes accept movement
    // and rule out changing block gains.
    case Basis::render_51_static:
      return "Measured on QUELT's 5.1 Direct render with the master's Manual trims and static "
             "Cartesian point objects (BS.1770-4). Cartesian point routing and a linked limiter "
             "with "
             "fast and slow recovery are calibrated against own Renderer 5.5 PCM exports and "
             "independently checked on new hot transient controls. Own 48/96 kHz static, "
             "vertical-motion and hot controls also check height-weighted Manual trims. Some "
             "panner "
             "boundaries remain under validation. Integrated and true peak can differ from "
             "Renderer "
             "5.5 by one 0.1 display step when the underlying value lies within 0.04 dB of a "
             "rounding boundary. Moving objects, size/diffuse metadata, arbitrary block gain, "
             "nonneutral balances and other downmix modes are not covered. Not a certified "
             "Dolby-equivalent measurement.";
    case Basis::render_51_static_96k:
      return "Measured on QUELT's 96 kHz Direct 5.1 render with Manual trims and static Cartesian "
             "point objects. A linked limiter with fast and slow recovery runs before conversion "
             "to "
             "48 kHz for BS.1770-4 measurement. Own Renderer 5.5 PCM and independent hot transient "
             "controls check the limiter's source clock and recovery. Source channel peaks retain "
             "the original 96 kHz PCM. Moving objects, active non-5.1 beds, size/diffuse metadata, "
             "arbitrary block gain, nonneutral balances and other downmix modes are outside this "
             "profile. Own 48/96 kHz static, vertical-motion and hot controls also check "
             "height-weighted Manual trims. Integrated and true peak can differ from Renderer 5.5 "
             "by "
             "one 0.1 display step when the underlying value lies within 0.04 dB of a rounding "
             "boundary. Not a certified Dolby-equivalent measurement.";
    case Basis::render_51_motion:
      return "Measured on QUELT's 48 kHz 5.1 Direct render with Manual trims and Cartesian point "
             "motion. Raw ADM events, coordinate smoothing and speaker-gain interpolation are "
             "validated against own Renderer 5.5 PCM and independent motion fixtures. A linked "
             "limiter with fast and slow recovery is checked against own hot motion PCM and "
             "independent transient controls. Size/diffuse objects, changing block gains, "
             "nonneutral "
             "balances and other downmix modes remain outside this profile. Own 48/96 kHz static, "
             "vertical-motion and hot controls also check height-weighted Manual trims. Some "
             "panner "
             "boundaries remain under validation. Integrated and true peak can differ from "
             "Renderer "
             "5.5 by one 0.1 display step when the underlying value lies within 0.04 dB of a "
             "rounding boundary. Not a certified Dolby-equivalent measurement.";
    case Basis::render_51_motion_96k:
      return "Measured on QUELT's 96 kHz Direct 5.1 render with Manual trims and Cartesian point "
             "motion. A linked limiter with fast and slow recovery runs before conversion to 48 "
             "kHz "
             "for BS.1770-4 measurement. Event timing uses the original source rate; the "
             "1024-frame "
             "ramp preserves the 48 kHz smoothing duration. Native Renderer 5.5 PCM, paired-rate "
             "controls and independent hot motion with bed audio check this pipeline. Size/diffuse "
             "objects, changing block gains, active non-5.1 beds, nonneutral balances and other "
             "downmix modes remain outside this profile. Own 48/96 kHz static, vertical-motion and "
             "hot controls also check height-weighted Manual trims. Integrated and true peak can "
             "differ from Renderer 5.5 by one 0.1 display step when the underlying value lies "
             "within "
             "0.04 dB of a rounding boundary. Not a certified Dolby-equivalent measurement.";
    // The one basis whose figures are read from a report instead of being measured here. The note
    // therefore says which checks the import made and where the trust ends, since the numbers
    // depend on a file the user supplied.
    case Basis::dolby_renderer_report:
      return "Imported from the selected Dolby Renderer Entire-master Dolby Atmos report. Master "
             "path, full measurement range and file modification order were checked; import "
             "records "
             "the current master and report SHA-256. These are Dolby's displayed Integrated, True "
             "Peak and Range, not QUELT estimates. The report is user-supplied and is not "
             "cryptographically authenticated by Dolby.";
    // The wording assumes the bed channel map. For source PCM in another channel order the
    // overload that takes a report answers first with its own text.
    case Basis::source_bed:
      return "Measured on source PCM using the bed channel map (BS.1770-4); no Dolby Atmos "
             "loudness "
             "render.";
    // The only basis without a note: nothing was measured, so there is no method to describe.
    // Callers have to handle the empty optional.
    case Basis::unavailable:
      return std::nullopt;
  }
  internal_error(fmt::format("basis value {}", static_cast<int>(basis)));
}

// Adds to the lookup by basis the one thing a Basis value cannot tell, namely how the source
// channels were matched to speakers. Callers that hold a report should use this overload, or a
// file weighted by its channel mask is described as using the bed channel map.
std::optional<std::string_view> measurement_note(const LoudnessReport& report) {
  // Both conditions are needed. A render basis may come with source_channels too, but its note
  // describes the render, and a source_bed report without source_channels has no order to refine
  // by.
  if (report.basis == Basis::source_bed && report.source_channels) {
    switch (report.source_channels->order) {
      case ChannelOrder::channel_mask:
        return "Measured on source PCM weighted by the speakers the file's channel mask names "
               "(BS.1770-4); no Dolby Atmos loudness render.";
      case ChannelOrder::bus_714:
        return "Measured on source PCM in the 7.1.4 bus order (BS.1770-4); no Dolby Atmos "
               "loudness render.";
      // The general source_bed text already names the bed channel map, so this case leaves the
      // switch and takes the fallback below.
      case ChannelOrder::bed:
        break;
    }
  }
  // Passing the Basis selects the other overload, so this does not call itself.
  return measurement_note(report.basis);
}

// Fields come out in the order of the calls. The four records tested with an if are left out
// altogether when unset, so a consumer has to treat a missing key as "not present"; the other
// fields are handed to the writer on every call.
void write_json(json::Writer& w, const LoudnessReport& report) {
  w.begin_object();
  w.field("integrated_lufs", report.integrated_lufs);
  w.field("loudness_range_lu", report.loudness_range_lu);
  w.field("true_peak_dbtp", report.true_peak_dbtp);
  w.field("sample_peak_dbfs", report.sample_peak_dbfs);
  w.field("true_peak_per_channel_dbtp", report.true_peak_per_channel_dbtp);
  w.field("excluded_channels", report.excluded_channels);
  // Written as a word and not as the enum's number, so reordering the enumerators leaves existing
  // output readable.
  w.field("basis", basis_word(report.basis));
  if (report.basis_error) w.field("basis_error", *report.basis_error);
  w.field("rendered_true_peak_per_channel_dbtp", report.rendered_true_peak_per_channel_dbtp);
  // The key has to be written directly before the nested call, because the overload starts with
  // begin_object and knows nothing of the name it is stored under. The same holds for the two
  // records below.
  if (report.renderer_reference) {
    w.key("renderer_reference");
    // The overloads for RendererReference and SourceChannels are defined further down, so this
    // call relies on their declarations in the header.
    write_json(w, *report.renderer_reference);
  }
  if (report.source_channels) {
    w.key("source_channels");
    write_json(w, *report.source_channels);
  }
  if (report.non_finite_samples) {
    w.key("non_finite_samples");
    // Qualified because this writer belongs to another namespace, unlike the two calls above.
    non_finite::write_json(w, *report.non_finite_samples);
  }
  w.end_object();
}

// Writes a bare object without a key, so it can be used under whatever name the caller has just
// written.
void write_json(json::Writer& w, const SourceChannels& channels) {
  w.begin_object();
  w.field("order", channel_order_word(channels.order));
  w.field("lfe", channels.lfe);
  w.field("no_speaker", channels.no_speaker);
  w.end_object();
}

// Records where imported figures came from. The two digests tie the entry to one master and one
// report file: if either file changes, its SHA-256 no longer matches the one stored here.
void write_json(json::Writer& w, const RendererReference& reference) {
  w.begin_object();
  w.field("report_path", reference.report_path);
  w.field("renderer_version", reference.renderer_version);
  w.field("measurement_process_version", reference.measurement_process_version);
  w.field("analyzed_at_local", reference.analyzed_at_local);
  w.field("master_sha256", reference.master_sha256);
  w.field("report_sha256", reference.report_sha256);
  w.field("in_timecode", reference.in_timecode);
  w.field("out_timecode", reference.out_timecode);
  // This value goes through a write_json overload instead of field, so its key is written
  // separately. It must stay between begin_object and end_object to belong to this reference.
  w.key("internal_measurement");
  write_json(w, reference.internal_measurement);
  w.end_object();
}

}  // namespace quelt::loudness
