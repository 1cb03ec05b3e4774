// The analysis pipeline: choice of kind, the passes in their fixed order with their warning
// lines, the check report and the refinement of its "File size" note.

#include "analysis/analysis.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "blocks/blocks.hpp"
#include "iamf/iamf.hpp"
#include "strip/strip.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"
#include "wav/wav.hpp"

namespace quelt::analysis {

std::string_view status_word(AuthenticityStatus status) {
  switch (status) {
    case AuthenticityStatus::not_requested:
      return "not_requested";
    case AuthenticityStatus::failed:
      return "failed";
    case AuthenticityStatus::not_measured:
      return "not_measured";
    case AuthenticityStatus::measured:
      return "measured";
    case AuthenticityStatus::non_finite_samples:
      return "non_finite_samples";
  }
  internal_error("unknown authenticity status");
}

check::AuthInput Analysis::auth_input() const {
  switch (authenticity_status) {
    case AuthenticityStatus::not_requested:
      return check::AuthNotRequested{};
    case AuthenticityStatus::failed:
      return check::AuthFailed{.message = authenticity_error ? std::string_view(*authenticity_error)
                                                             : std::string_view()};
    case AuthenticityStatus::not_measured:
      return check::AuthNotMeasured{};
    case AuthenticityStatus::measured:
      if (!authenticity) return check::AuthNotMeasured{};
      return check::AuthMeasured{.report = std::cref(*authenticity)};
    case AuthenticityStatus::non_finite_samples:
      return check::AuthNonFinite{};
  }
  internal_error("unknown authenticity status");
}

void write_json(json::Writer& w, AuthenticityStatus status) {
  w.value(status_word(status));
}

void write_json(json::Writer& w, const Analysis& analysis) {
  w.begin_object().key("probe");
  probe::write_json(w, analysis.probe);
  json::write_optional(w, "channel_stats", analysis.channel_stats);
  json::write_optional(w, "loudness", analysis.loudness);
  json::write_optional(w, "authenticity", analysis.authenticity);
  w.key("authenticity_status");
  write_json(w, analysis.authenticity_status);
  if (analysis.authenticity_error) w.field("authenticity_error", *analysis.authenticity_error);
  json::write_optional(w, "lfe", analysis.lfe);
  json::write_optional(w, "sync", analysis.sync);
  json::write_optional(w, "report", analysis.report);
  w.end_object();
}

namespace {

void warn(const std::string& line) {
  std::fputs(line.c_str(), stderr);
}

// The MP4 kind by extension: "mp4" or "m4a" in any ASCII case; never for an extension that is
// not valid UTF-8.
bool has_mp4_extension(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  if (extension.size() < 2 || !text::validate_utf8(extension)) return false;
  const std::string lower = text::ascii_lower(extension.substr(1));
  return lower == "mp4" || lower == "m4a";
}

loudness::LoudnessReport failed_loudness(const Error& error) {
  return loudness::LoudnessReport{
      .basis = loudness::Basis::unavailable,
      .basis_error = fmt::format("loudness measurement failed: {}", error.text()),
  };
}

// The report of `check::run` from what the analysis holds, with its "File size" note refined.
verdict::CheckReport build_report(const std::filesystem::path& path, const spec::Spec& spec,
                                  const Analysis& analysis, check::DamfPresence damf,
                                  const check::SyncInput& sync_input) {
  verdict::CheckReport report =
      check::run(spec, analysis.probe, analysis.loudness, analysis.auth_input(), analysis.lfe,
                 analysis.channel_stats, file_name_of(path), damf, sync_input);
  refine_file_size_note(path, spec, analysis.probe, analysis.channel_stats, report.items);
  return report;
}

// The bed channels whose label holds "LFE" in any ASCII case.
std::vector<const probe::BedInfo*> lfe_beds(const probe::QcProbe& probe) {
  std::vector<const probe::BedInfo*> found;
  for (const auto& bed : probe.beds) {
    if (text::ascii_upper(bed.label).find("LFE") != std::string::npos) found.push_back(&bed);
  }
  return found;
}

// What each pass of a WAVE file gave; absent for a pass that did not run.
struct PassResults {
  std::optional<std::expected<channel_stats::ChannelStats, Error>> stats;
  std::optional<std::expected<lfe::LfeReport, Error>> lfe;
  std::optional<std::expected<loudness::LoudnessReport, Error>> loudness;
  std::optional<std::expected<authenticity::FileAnalysis, Error>> authenticity;
};

// The measurement passes of a WAVE file. They run side by side over one read of the PCM, or one
// after another with a read each; either way their warning lines and results come in their fixed
// order: channel statistics, LFE band limit, loudness, authenticity.
void run_wav_passes(const std::filesystem::path& path, probe::WavProbe& probed, bool measure,
                    bool authenticity, Reading reading, Analysis& analysis) {
  const wav::WavInfo& info = probed.info;
  const bool is_adm_master = analysis.probe.has_chna && analysis.probe.has_axml;
  PassResults results;
  std::vector<blocks::Pass> passes;
  // A file whose frames cannot be measured as its header states them gets no pass, and so
  // nothing made for its channels: each pass it would have had takes the refusal as its result,
  // and warns and falls back as a failed pass does.
  std::optional<Error> refusal;
  if (measure || authenticity) {
    if (auto admitted = wav::check_measurable(path, info); !admitted) refusal = admitted.error();
  }
  const auto add_pass = [&](auto& result, blocks::Pass pass) {
    if (refusal) {
      result = std::unexpected(*refusal);
    } else {
      passes.push_back(std::move(pass));
    }
  };

  if (measure && is_adm_master) {
    add_pass(results.stats, [&](blocks::Source& source) {
      results.stats = channel_stats::analyze_channels(source, info);
    });
  }
  const auto beds = lfe_beds(analysis.probe);
  if (measure && is_adm_master && beds.size() == 1) {
    // chna track numbers count from 1; a track 0 would be malformed and reads as channel 0.
    const std::uint32_t track = beds.front()->track_index;
    add_pass(results.lfe, [&, track](blocks::Source& source) {
      results.lfe = lfe::analyze_lfe(source, info, track == 0 ? 0 : track - 1);
    });
  }

  // The render plan is parsed once: the probe's when it parsed one, as the passes need it.
  loudness::RenderPlanning planning;
  std::optional<adm::RenderPlanResult> plain_plan;
  const adm::AdmRenderPlan* authenticity_plan = nullptr;
  if ((measure || authenticity) && !refusal) {
    adm::RenderPlanResult planned = probed.plan
                                        ? std::move(*probed.plan)
                                        : adm::parse_measurement_render_plan(path, info.channels);
    if (!planned && authenticity) {
      // Keeping the objects' blocks can fail where the plan alone would not.
      plain_plan = adm::parse_render_plan(path, info.channels);
      if (*plain_plan && **plain_plan) authenticity_plan = &***plain_plan;
    }
    planning = loudness::measurement_planning(std::move(planned));
    if (const auto* plan = std::get_if<adm::AdmRenderPlan>(&planning)) authenticity_plan = plan;
  }
  if (measure) {
    add_pass(results.loudness, [&](blocks::Source& source) {
      results.loudness = loudness::measure_planned(path, source, info, planning);
    });
  }
  if (authenticity) {
    add_pass(results.authenticity, [&](blocks::Source& source) {
      results.authenticity =
          authenticity::analyze_file(source, info, analysis.probe, authenticity_plan);
    });
  }

  if (reading == Reading::shared && passes.size() > 1) {
    blocks::run_shared(path, info, passes);
  } else {
    for (const auto& pass : passes) {
      blocks::FileSource source(path, info);
      pass(source);
    }
  }

  if (results.stats) {
    if (*results.stats) {
      analysis.channel_stats = std::move(**results.stats);
    } else {
      warn(fmt::format("warning: channel analysis failed: {}\n",
                       results.stats->error().outermost()));
    }
  }
  if (results.lfe) {
    if (*results.lfe) {
      analysis.lfe = **results.lfe;
    } else {
      warn(fmt::format("warning: LFE band-limit analysis failed: {}\n",
                       results.lfe->error().outermost()));
    }
  } else if (measure && is_adm_master && beds.size() > 1) {
    warn(
        fmt::format("warning: {} LFE channels in bed - skipping LFE band-limit (routing row "
                    "will flag the count)\n",
                    beds.size()));
  }
  if (results.loudness) {
    if (*results.loudness) {
      analysis.loudness = std::move(**results.loudness);
    } else {
      warn(fmt::format("warning: loudness measurement failed: {}\n",
                       results.loudness->error().text()));
      analysis.loudness = failed_loudness(results.loudness->error());
    }
  }
  if (results.authenticity) {
    auto& report = *results.authenticity;
    if (!report) {
      warn(fmt::format("warning: authenticity analysis failed: {}\n", report.error().outermost()));
      analysis.authenticity_status = AuthenticityStatus::failed;
      analysis.authenticity_error = report.error().outermost();
    } else if (report->has_non_finite_samples) {
      analysis.authenticity_status = AuthenticityStatus::non_finite_samples;
    } else if (report->report) {
      analysis.authenticity = *report->report;
      analysis.authenticity_status = AuthenticityStatus::measured;
    } else {
      analysis.authenticity_status = AuthenticityStatus::not_measured;
    }
  }
}

}  // namespace

std::expected<Measured, Error> measure_file(const std::filesystem::path& path, bool measure,
                                            bool authenticity,
                                            const std::optional<std::filesystem::path>& stereo_ref,
                                            Reading reading) {
  // An MP4 file with an IAMF track is IAMF, so that test comes first.
  const bool is_iamf = iamf::is_iamf_path(path);
  const bool is_mp4 = !is_iamf && has_mp4_extension(path);
  Measured measured;
  Analysis& analysis = measured.analysis;
  if (is_iamf || is_mp4) {
    auto probed = is_iamf ? probe::probe_iamf(path) : probe::probe_mp4(path);
    if (!probed) return std::unexpected(probed.error());
    analysis.probe = std::move(*probed);
  } else {
    auto probed = probe::probe_wav_for_passes(path);
    if (!probed) return std::unexpected(probed.error());
    analysis.probe = std::move(probed->probe);
    run_wav_passes(path, *probed, measure, authenticity, reading, analysis);
  }
  if (!stereo_ref) return measured;
  if (is_iamf) {
    warn("warning: --stereo-ref is not supported for IAMF (no PCM pass)\n");
    return measured;
  }

  measured.sync = SyncOutcome::failed;
  if (is_mp4) {
    warn("warning: --stereo-ref is not supported for MP4 (no PCM pass)\n");
  } else if (const auto wav = wav::open(path); !wav) {
    warn(fmt::format("warning: stereo comparison failed (open adm): {}\n", wav.error().text()));
  } else {
    // The loudness pass reads every sample of the master: what it found there need not be
    // looked for again.
    const auto known = analysis.loudness ? analysis.loudness->non_finite_samples : std::nullopt;
    auto compared = sync::compare_with_stereo(path, *wav, *stereo_ref, known);
    if (!compared) {
      warn(fmt::format("warning: stereo comparison failed: {}\n", compared.error().text()));
    } else if (auto* report = std::get_if<sync::SyncReport>(&*compared)) {
      analysis.sync = std::move(*report);
      measured.sync = SyncOutcome::measured;
    } else if (const auto* non_finite = std::get_if<sync::NonFiniteInput>(&*compared)) {
      warn(fmt::format("warning: stereo comparison not made: {}\n",
                       sync::non_finite_text(*non_finite)));
      measured.sync = SyncOutcome::non_finite_samples;
      measured.sync_non_finite = *non_finite;
    } else {
      measured.sync = SyncOutcome::weak_correlation;
    }
  }
  return measured;
}

Analysis check_measured(const Measured& measured, const std::filesystem::path& path,
                        const spec::Spec* spec, check::DamfPresence damf) {
  Analysis analysis = measured.analysis;
  if (spec == nullptr) return analysis;
  check::SyncInput sync_input = check::SyncNoReference{};
  switch (measured.sync) {
    case SyncOutcome::no_reference:
      break;
    case SyncOutcome::failed:
      sync_input = check::SyncFailed{};
      break;
    case SyncOutcome::weak_correlation:
      sync_input = check::SyncWeakCorrelation{};
      break;
    case SyncOutcome::measured:
      if (analysis.sync) sync_input = check::SyncMeasured{.report = std::cref(*analysis.sync)};
      break;
    case SyncOutcome::non_finite_samples:
      if (measured.sync_non_finite) {
        sync_input = check::SyncNonFinite{.input = *measured.sync_non_finite};
      } else {
        sync_input = check::SyncFailed{};
      }
      break;
  }
  // IAMF and MP4 records hold no measurement, so the refinement of the "File size" note leaves
  // the engine's own note for them.
  analysis.report = build_report(path, *spec, analysis, damf, sync_input);
  return analysis;
}

std::expected<Analysis, Error> analyze(const std::filesystem::path& path, const spec::Spec* spec,
                                       bool measure, bool authenticity, check::DamfPresence damf) {
  return analyze_with_stereo(path, spec, measure, authenticity, damf, std::nullopt);
}

std::expected<Analysis, Error> analyze_with_stereo(
    const std::filesystem::path& path, const spec::Spec* spec, bool measure, bool authenticity,
    check::DamfPresence damf, const std::optional<std::filesystem::path>& stereo_ref) {
  auto measured = measure_file(path, measure, authenticity, stereo_ref);
  if (!measured) return std::unexpected(std::move(measured.error()));
  return check_measured(*measured, path, spec, damf);
}

std::optional<std::string> file_name_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !text::validate_utf8(name)) {
    return std::nullopt;
  }
  return name;
}

std::expected<RemovalCounts, Error> plan_silent_removal(const std::filesystem::path& path,
                                                        const probe::QcProbe& probe,
                                                        const channel_stats::ChannelStats& stats) {
  auto plan = strip::plan_silent_removal_with(path, probe, stats);
  if (!plan) return std::unexpected(plan.error());
  return RemovalCounts{.removable = plan->removable.size(), .kept = plan->kept.size()};
}

void refine_file_size_note(const std::filesystem::path& path, const spec::Spec& spec,
                           const probe::QcProbe& probe,
                           const std::optional<channel_stats::ChannelStats>& stats,
                           std::vector<verdict::CheckItem>& items, const RemovalPlanner& planner) {
  if (!stats || !spec.max_file_bytes || probe.file_bytes < *spec.max_file_bytes) return;
  if (check::silent_object_scan(probe, *stats).silent.empty()) return;
  const auto plan = planner(path, probe, *stats);
  if (!plan) return;  // without a plan the engine's own estimate stands
  const auto row = std::ranges::find_if(
      items, [](const verdict::CheckItem& item) { return item.name == "File size"; });
  auto note = check::file_size_note_with_plan(spec, probe, plan->removable, plan->kept);
  if (row != items.end() && note) row->note = std::move(*note);
}

}  // namespace quelt::analysis
