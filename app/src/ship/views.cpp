/*
 * Writes the JSON texts that the ship commands answer with. Each view function creates a writer,
 * writes its keys in a fixed order, partly through the helpers, and takes the finished text at the
 * end. The calls must stay paired: a key is followed by exactly one value, and an opened object or
 * array is closed before its parent goes on.
 */
#include "ship/views.hpp"

#include "json/json.hpp"
#include "paths/paths.hpp"
#include "profile/profile.hpp"
#include "visit/visit.hpp"

namespace quelt::ship {
namespace {

void write_path(json::Writer& w, std::string_view key, const std::filesystem::path& path) {
  w.field(key, paths::display(path));
}

// An empty list is written as an empty array, not as null.
void write_paths(json::Writer& w, std::string_view key,
                 const std::vector<std::filesystem::path>& list) {
  w.key(key).begin_array();
  for (const auto& path : list)
    w.value(paths::display(path));
  w.end_array();
}

// The evidence records as generic values: keys in byte order at every level.
void write_sorted(json::Writer& w, const manifest::EntryQc& qc) {
  // The byte order comes only from the order of these calls: `fail_items`, `overall`, `spec_id`,
  // `warn_items`. A new key has to be put in its place by hand.
  w.begin_object().field("fail_items", qc.fail_items).field("overall", qc.overall);
  w.field("spec_id", qc.spec_id).key("warn_items").begin_array();
  for (const auto& item : qc.warn_items) {
    w.begin_object()
        .field("interpretation", item.interpretation)
        .field("name", item.name)
        .end_object();
  }
  w.end_array().end_object();
}

void write_sorted(json::Writer& w, const manifest::EntryStereo& stereo) {
  w.begin_object()
      .field("offset_ms", stereo.offset_ms)
      .field("peak_correlation", stereo.peak_correlation)
      .field("ref_path", stereo.ref_path)
      .end_object();
}

// A blocker's context, keys in byte order; null for the kinds that carry nothing.
void write_context(json::Writer& w, const plan::Blocker& blocker) {
  // The key is written before the visit, so each branch must write exactly one value. The generic
  // last branch takes the kinds without a branch of their own, which means a new kind that carries
  // data still compiles but shows null until it gets one.
  w.key("context");
  std::visit(
      visit::Overloaded{
          [&](const plan::QcFail& b) {
            w.begin_object().field("fail_items", b.fail_items).end_object();
          },
          [&](const plan::StereoOutOfTolerance& b) {
            w.begin_object()
                .field("offset_ms", b.offset_ms)
                .field("peak_correlation", b.peak_correlation)
                .end_object();
          },
          [&](const plan::DamfMismatch& b) {
            w.begin_object()
                .field("adm_start_secs", b.adm_start_secs)
                .field("damf_offset_secs", b.damf_offset_secs)
                .end_object();
          },
          [&](const plan::DamfUnreadable& b) { w.begin_object().field("why", b.why).end_object(); },
          [&](const plan::DamfAmbiguous& b) {
            w.begin_object().field("count", b.count).end_object();
          },
          [&](const plan::MissingRequiredField& b) {
            w.begin_object().field("field", profile::field_word(b.field)).end_object();
          },
          [&](const plan::NamingViolation& b) {
            w.begin_object().field("name", b.name).field("rule", b.rule).end_object();
          },
          [&](const auto&) { w.null(); },
      },
      blocker);
}

void write_field_pair(json::Writer& w, const fields::FieldPair& pair) {
  w.begin_object()
      .field("original", pair.original)
      .field("normalised", pair.normalised)
      .end_object();
}

// Writes the key and leaves the value to the manifest's own writer, so both delivery views show
// the overrides in the same form.
void write_overrides(json::Writer& w, const manifest::OverridesRecord& overrides) {
  w.key("overrides");
  manifest::write_json(w, overrides);
}

}  // namespace

std::string plan_view_json(const plan::Plan& plan, const std::optional<std::string>& hint) {
  json::Writer w;
  w.begin_object().field("profile", profile::id_text(plan.profile));
  write_path(w, "root", plan.root);
  w.key("entries").begin_array();
  for (const auto& entry : plan.entries) {
    w.begin_object().field("role", plan::role_word(entry.role));
    write_path(w, "source", entry.source);
    write_path(w, "dest", entry.dest);
    w.field("bytes", entry.bytes).end_object();
  }
  w.end_array().key("blocked").begin_array();
  for (const auto& gate : plan.blocked) {
    // `kind` and `context` come from the blocker alone, while `display` is made from the whole
    // gate.
    w.begin_object()
        .field("kind", plan::kind_word(gate.blocker))
        .field("display", plan::gate_text(gate));
    write_context(w, gate.blocker);
    w.end_object();
  }
  w.end_array().key("warnings").begin_array();
  for (const auto& warning : plan.warnings) {
    // Warnings of different shapes are brought to the same keys: a `RuleWarning` gives its subject
    // and message as `qc_item_name` and `interpretation`. Other kinds must have members of those
    // names, or this does not compile.
    std::visit(
        [&](const auto& item) {
          using Item = std::decay_t<decltype(item)>;
          w.begin_object().field("kind", plan::kind_word(warning));
          if constexpr (std::is_same_v<Item, plan::RuleWarning>) {
            w.field("qc_item_name", item.subject).field("interpretation", item.message);
          } else {
            w.field("qc_item_name", item.qc_item_name).field("interpretation", item.interpretation);
          }
          w.field("display", plan::warning_text(warning)).end_object();
        },
        warning);
  }
  w.end_array().key("fields_snapshot").begin_array();
  for (const auto& pair : plan.fields_snapshot)
    write_field_pair(w, pair);
  w.end_array().field("output", plan::output_word(plan.output)).key("qc");
  // Missing evidence is written as null, for `qc` and for `stereo` below, so both keys are present
  // in every plan view.
  if (plan.qc) {
    write_sorted(w, *plan.qc);
  } else {
    w.null();
  }
  w.key("stereo");
  if (plan.stereo) {
    write_sorted(w, *plan.stereo);
  } else {
    w.null();
  }
  // Unlike the evidence, the hint has no null form: without one the key is left out.
  if (hint) w.field("stereo_rehint", *hint);
  w.field("overridable_by_allow_fail", plan.overridable_by_allow_fail())
      .field("resumable", plan.is_resumable())
      .end_object();
  return w.take();
}

std::string ship_view_json(const artifacts::ShipOutcome& outcome, bool write) {
  using manifest::ManifestStatus;
  const ManifestStatus status = outcome.manifest.status;
  // Maps the manifest's status to the plan's words: complete becomes ready, a dry run becomes
  // dry-run only, and any other status becomes blocked. `manifest_status` below gives the status
  // unmapped.
  const plan::PlanOutput output = status == ManifestStatus::complete ? plan::PlanOutput::ready
                                  : status == ManifestStatus::dry_run
                                      ? plan::PlanOutput::dry_run_only
                                      : plan::PlanOutput::blocked;
  json::Writer w;
  w.begin_object();
  write_path(w, "manifest_path", outcome.manifest_path);
  write_path(w, "sha256sums_path", outcome.sha256sums_path);
  write_path(w, "delivery_note_path", outcome.delivery_note_path);
  w.field("status", plan::output_word(output))
      .field("manifest_status", manifest::status_note_word(status));
  write_overrides(w, outcome.manifest.overrides);
  // Both conditions are needed: a request with `write` true whose manifest did not end as complete
  // still reports false.
  w.field("wrote", write && status == ManifestStatus::complete)
      .field("resumable", false)
      .end_object();
  return w.take();
}

// Has the keys of `ship_view_json` plus `error`, so a reader can treat both alike. There is no
// outcome to take values from, hence the empty paths and the default overrides; `resumable` is
// true here and false there.
std::string incomplete_ship_view_json(std::string_view error) {
  json::Writer w;
  w.begin_object()
      .field("manifest_path", "")
      .field("sha256sums_path", "")
      .field("delivery_note_path", "")
      .field("status", plan::output_word(plan::PlanOutput::blocked))
      .field("manifest_status", manifest::status_note_word(manifest::ManifestStatus::incomplete));
  write_overrides(w, manifest::OverridesRecord{});
  w.field("wrote", false).field("resumable", true).field("error", error).end_object();
  return w.take();
}

// Added and missing files are plain paths, while a changed file also carries its expected and
// actual hash. Matching files are given only as a count.
std::string verify_view_json(const verify::VerifyOutcome& outcome) {
  json::Writer w;
  w.begin_object();
  write_paths(w, "added", outcome.added);
  write_paths(w, "missing", outcome.missing);
  w.key("changed").begin_array();
  for (const auto& diff : outcome.changed) {
    w.begin_object();
    write_path(w, "path", diff.path);
    w.field("expected_sha256", diff.expected).field("actual_sha256", diff.actual).end_object();
  }
  w.end_array()
      .field("matched", static_cast<std::uint64_t>(outcome.matched))
      .field("ok", outcome.ok)
      .field("display", verify::display(outcome))
      .end_object();
  return w.take();
}

// Rows and the required fields within them keep the order of the profile table.
std::string profile_rows_json() {
  json::Writer w;
  w.begin_array();
  for (const auto& p : profile::profiles()) {
    w.begin_object()
        .field("id", profile::id_text(p.id))
        .field("display_name", p.title)
        .field("qc_spec_id", p.qc_spec_id)
        .key("required_fields")
        .begin_array();
    for (const auto field : p.required_fields)
      w.value(profile::field_word(field));
    w.end_array().field("stereo_evidence_required", p.stereo_evidence_required).end_object();
  }
  w.end_array();
  return w.take();
}

// Uses the same helper as the plan's `fields_snapshot`, so a previewed pair has the same form as
// one in a plan.
std::string field_pair_json(const fields::FieldPair& pair) {
  json::Writer w;
  write_field_pair(w, pair);
  return w.take();
}

}  // namespace quelt::ship
