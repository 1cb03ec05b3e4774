/*
 * Converts a delivery's manifest to JSON and back, and derives the sidecar folder and the checksum
 * list from the same data. Reading goes through one function per record, each with a table that
 * ties a key to the member it fills, and the first error ends the whole read. Writing mirrors this
 * with one write_json per nested record, called from to_json, which checks the paths before it
 * writes anything. A new member therefore has to be added to the struct, to its reading table and
 * to its writer, under the same key.
 */
#include "manifest/manifest.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "json/json.hpp"
#include "paths/paths.hpp"
#include "strict_json/strict_json.hpp"
#include "text/utf8.hpp"

namespace quelt::ship::manifest {
namespace {

// Indexed by the numeric value of ManifestStatus, both when writing and when reading, so the order
// here must follow the enumerators.
constexpr std::array<std::string_view, 4> status_words = {"Complete", "Incomplete", "Blocked",
                                                          "DryRun"};

// Looks at every path that to_json writes: the inputs and both ends of each entry. The JSON writer
// is handed the native bytes of these paths, so one bad path has to stop the whole text
// beforehand.
bool paths_are_utf8(const Manifest& manifest) {
  const auto valid = [](const std::filesystem::path& p) {
    return text::validate_utf8(p.native()).has_value();
  };
  for (const auto& input : manifest.inputs) {
    if (!valid(input)) return false;
  }
  for (const auto& entry : manifest.entries) {
    if (!valid(entry.source_path) || !valid(entry.dest_path)) return false;
  }
  return true;
}

// ---- Reading ----

using strict_json::Field;
using strict_json::Kind;
using strict_json::read_bool;
using strict_json::read_f64;
using strict_json::read_list;
using strict_json::read_nullable;
using strict_json::read_record;
using strict_json::read_string;
using strict_json::read_unsigned;
using strict_json::Reader;
using strict_json::refuse_unless;
using strict_json::Result;

// Wraps a message so that a function returning Result can return it directly as its error.
std::unexpected<std::string> fail(std::string message) {
  return std::unexpected(std::move(message));
}

// Goes through a string because JSON has no path type; on failure `out` keeps its former value.
Result read_path(Reader& r, std::filesystem::path& out) {
  std::string text;
  if (auto ok = read_string(r, text); !ok) return ok;
  out = std::filesystem::path(std::move(text));
  return {};
}

Result read_warn_item(Reader& r, EntryWarnItem& item) {
  // Each row gives the key, whether it is required, and the reader of its value. The lambdas hold
  // references to `item` and run inside read_record below, while both the table and the item are
  // alive.
  const Field fields[] = {
      {"name", true, [&](Reader& in) { return read_string(in, item.name); }},
      {"interpretation", true, [&](Reader& in) { return read_string(in, item.interpretation); }},
  };
  return read_record(r, "struct EntryWarnItem", fields);
}

Result read_qc(Reader& r, EntryQc& qc) {
  const Field fields[] = {
      {"spec_id", true, [&](Reader& in) { return read_string(in, qc.spec_id); }},
      {"overall", true, [&](Reader& in) { return read_string(in, qc.overall); }},
      {"fail_items", true, [&](Reader& in) { return read_list(in, qc.fail_items, read_string); }},
      {"warn_items", true,
       [&](Reader& in) { return read_list(in, qc.warn_items, read_warn_item); }},
  };
  return read_record(r, "struct EntryQc", fields);
}

// The two times are optional in both senses: the flag false lets the key be missing, and
// read_nullable accepts null. An empty optional is written as null, so it reads back as empty.
Result read_pairing(Reader& r, EntryPairing& pairing) {
  const Field fields[] = {
      {"damf_match", true, [&](Reader& in) { return read_string(in, pairing.damf_match); }},
      {"adm_start_secs", false,
       [&](Reader& in) { return read_nullable(in, pairing.adm_start_secs, read_f64); }},
      {"damf_offset_secs", false,
       [&](Reader& in) { return read_nullable(in, pairing.damf_offset_secs, read_f64); }},
  };
  return read_record(r, "struct EntryPairing", fields);
}

Result read_stereo(Reader& r, EntryStereo& stereo) {
  const Field fields[] = {
      {"offset_ms", true, [&](Reader& in) { return read_f64(in, stereo.offset_ms); }},
      {"peak_correlation", true, [&](Reader& in) { return read_f64(in, stereo.peak_correlation); }},
      {"ref_path", true, [&](Reader& in) { return read_string(in, stereo.ref_path); }},
  };
  return read_record(r, "struct EntryStereo", fields);
}

// A missing `no_stereo_evidence_ack` leaves the member at its default, false; unlike
// `resumed_from` it may not be null, since it is read by plain read_bool.
Result read_overrides(Reader& r, OverridesRecord& overrides) {
  const Field fields[] = {
      {"allow_fail", true, [&](Reader& in) { return read_bool(in, overrides.allow_fail); }},
      {"resumed_from", false,
       [&](Reader& in) { return read_nullable(in, overrides.resumed_from, read_string); }},
      {"no_stereo_evidence_ack", false,
       [&](Reader& in) { return read_bool(in, overrides.no_stereo_evidence_ack); }},
  };
  return read_record(r, "struct OverridesRecord", fields);
}

// The three evidence records are read by the functions above through read_nullable, so an entry
// without them, or with null, leaves those optionals empty.
Result read_entry(Reader& r, ManifestEntry& entry) {
  const Field fields[] = {
      {"role", true, [&](Reader& in) { return read_string(in, entry.role); }},
      {"source_path", true, [&](Reader& in) { return read_path(in, entry.source_path); }},
      {"dest_path", true, [&](Reader& in) { return read_path(in, entry.dest_path); }},
      {"bytes", true,
       [&](Reader& in) { return read_unsigned(in, UINT64_MAX, "u64", entry.bytes); }},
      {"sha256", true, [&](Reader& in) { return read_string(in, entry.sha256); }},
      {"qc", false, [&](Reader& in) { return read_nullable(in, entry.qc, read_qc); }},
      {"pairing", false,
       [&](Reader& in) { return read_nullable(in, entry.pairing, read_pairing); }},
      {"stereo", false, [&](Reader& in) { return read_nullable(in, entry.stereo, read_stereo); }},
  };
  return read_record(r, "struct ManifestEntry", fields);
}

// Finds the word's position in status_words and turns that into the enumerator: "Blocked" is at
// index 2, which is ManifestStatus::blocked. The comparison is exact, so the note's spelling
// "blocked" is refused as an unknown variant.
Result read_status(Reader& r, ManifestStatus& status) {
  // The kind is tested before the string is read, so that a number or an object here is reported
  // as a wrong kind of value for a variant.
  if (auto refused = refuse_unless(r, Kind::string, "variant identifier"))
    return fail(std::move(*refused));
  const auto word = r.string();
  if (!word) return fail(word.error());
  for (std::size_t i = 0; i < status_words.size(); ++i) {
    if (status_words[i] == *word) {
      status = static_cast<ManifestStatus>(i);
      return {};
    }
  }
  return fail(r.error(fmt::format(
      "unknown variant `{}`, expected one of `Complete`, `Incomplete`, `Blocked`, `DryRun`",
      *word)));
}

Result read_manifest(Reader& r, Manifest& m) {
  const Field fields[] = {
      {"schema_version", true,
       [&](Reader& in) {
         std::uint64_t value = 0;
         // The limit passed here is what makes the narrowing below lossless: 4294967295 is the
         // largest value that gets through.
         if (auto ok = read_unsigned(in, UINT32_MAX, "u32", value); !ok) return ok;
         m.schema_version = static_cast<std::uint32_t>(value);
         // The type is spelled out because the lambda's return type is deduced, which a bare {}
         // would not allow.
         return Result{};
       }},
      {"profile_id", true, [&](Reader& in) { return read_string(in, m.profile_id); }},
      {"profile_version", true, [&](Reader& in) { return read_string(in, m.profile_version); }},
      {"ship_version", true, [&](Reader& in) { return read_string(in, m.ship_version); }},
      {"created_utc", true, [&](Reader& in) { return read_string(in, m.created_utc); }},
      {"inputs", true, [&](Reader& in) { return read_list(in, m.inputs, read_path); }},
      {"entries", true, [&](Reader& in) { return read_list(in, m.entries, read_entry); }},
      {"blocked", true, [&](Reader& in) { return read_list(in, m.blocked, read_string); }},
      {"overrides", true, [&](Reader& in) { return read_overrides(in, m.overrides); }},
      {"status", true, [&](Reader& in) { return read_status(in, m.status); }},
      {"qc_version", true, [&](Reader& in) { return read_string(in, m.qc_version); }},
      {"engine_version", true, [&](Reader& in) { return read_string(in, m.engine_version); }},
  };
  return read_record(r, "struct Manifest", fields);
}

}  // namespace

void write_json(json::Writer& w, const EntryWarnItem& item) {
  w.begin_object().field("name", item.name).field("interpretation", item.interpretation);
  w.end_object();
}

void write_json(json::Writer& w, const EntryQc& qc) {
  w.begin_object()
      .field("spec_id", qc.spec_id)
      .field("overall", qc.overall)
      .field("fail_items", qc.fail_items);
  // A list of records goes through a free function taking the writer, so the chain of field calls
  // stops before it and the object is closed separately.
  json::write_list(w, "warn_items", qc.warn_items);
  w.end_object();
}

void write_json(json::Writer& w, const EntryPairing& pairing) {
  w.begin_object()
      .field("damf_match", pairing.damf_match)
      .field("adm_start_secs", pairing.adm_start_secs)
      .field("damf_offset_secs", pairing.damf_offset_secs)
      .end_object();
}

void write_json(json::Writer& w, const EntryStereo& stereo) {
  w.begin_object()
      .field("offset_ms", stereo.offset_ms)
      .field("peak_correlation", stereo.peak_correlation)
      .field("ref_path", stereo.ref_path)
      .end_object();
}

void write_json(json::Writer& w, const OverridesRecord& overrides) {
  w.begin_object()
      .field("allow_fail", overrides.allow_fail)
      .field("resumed_from", overrides.resumed_from)
      .field("no_stereo_evidence_ack", overrides.no_stereo_evidence_ack)
      .end_object();
}

// Paths are written as their native bytes without a check; to_json makes that check for its own
// output, so any other caller has to know that the paths are valid UTF-8.
void write_json(json::Writer& w, const ManifestEntry& entry) {
  w.begin_object()
      .field("role", entry.role)
      .field("source_path", entry.source_path.native())
      .field("dest_path", entry.dest_path.native())
      .field("bytes", entry.bytes)
      .field("sha256", entry.sha256);
  json::write_optional(w, "qc", entry.qc);
  json::write_optional(w, "pairing", entry.pairing);
  json::write_optional(w, "stereo", entry.stereo);
  w.end_object();
}

// A value outside the enumeration, such as 4, gives the first word instead of reading past the
// array.
std::string_view status_json_word(ManifestStatus status) {
  const auto index = static_cast<std::size_t>(status);
  return index < status_words.size() ? status_words[index] : status_words[0];
}

std::string_view status_note_word(ManifestStatus status) {
  switch (status) {
    case ManifestStatus::complete:
      return "complete";
    case ManifestStatus::incomplete:
      return "incomplete";
    case ManifestStatus::blocked:
      return "blocked";
    case ManifestStatus::dry_run:
      return "dry-run";
  }
  // Reached only by a value that is no enumerator, matching the fallback of status_json_word.
  return "complete";
}

std::filesystem::path sidecar_dir(const std::filesystem::path& out,
                                  const std::filesystem::path& root) {
  // Without a stem the folder is named just "__ship". The stem is decoded first, so the folder's
  // name is valid text even when the root's bytes are not.
  const std::string stem = text::decode_lossy(paths::file_stem(root).value_or(""));
  return out / (stem + "__ship");
}

// The order of the calls below is the key order of the file, so it has to be kept in step with the
// members of Manifest.
std::expected<std::string, std::string> to_json(const Manifest& m) {
  if (!paths_are_utf8(m)) return std::unexpected("path contains invalid UTF-8 characters");
  json::Writer w(2);
  w.begin_object().field("schema_version", m.schema_version);
  w.field("profile_id", m.profile_id)
      .field("profile_version", m.profile_version)
      .field("ship_version", m.ship_version)
      .field("created_utc", m.created_utc);
  // Inputs are bare paths and not records, so the array is written by hand, one string per path.
  w.key("inputs").begin_array();
  for (const auto& input : m.inputs)
    w.value(input.native());
  w.end_array();
  json::write_list(w, "entries", m.entries);
  w.field("blocked", m.blocked);
  // write_json emits an object without a key, so the key has to come first.
  w.key("overrides");
  write_json(w, m.overrides);
  w.field("status", status_json_word(m.status))
      .field("qc_version", m.qc_version)
      .field("engine_version", m.engine_version)
      .end_object();
  return w.take();
}

// The manifest is filled in place but returned only when both steps succeed, so a caller never
// sees a half-read one. finish comes last because it judges what follows the closing brace.
std::expected<Manifest, std::string> from_json(std::string_view text) {
  Reader reader(text);
  Manifest manifest;
  if (auto ok = read_manifest(reader, manifest); !ok) return std::unexpected(ok.error());
  if (auto ok = reader.finish(); !ok) return std::unexpected(ok.error());
  return manifest;
}

std::string render_sha256sums(const Manifest& manifest, const std::filesystem::path& sidecar) {
  const auto parent = paths::parent(sidecar);
  std::string out;
  for (const auto& entry : manifest.entries) {
    std::filesystem::path shown = entry.dest_path;
    // The sidecar is tried before its parent, because a file inside it is under both and would
    // otherwise get a needless "../". With the sidecar "/d/A-B__ship", "/d/A-B__ship/x.wav" is
    // shown as "x.wav" and "/d/R/x.wav" as "../R/x.wav"; "/e/x.wav" stays whole.
    if (auto inside = paths::strip_prefix(entry.dest_path, sidecar)) {
      shown = std::move(*inside);
    } else if (auto beside =
                   parent ? paths::strip_prefix(entry.dest_path, *parent) : std::nullopt) {
      shown = std::filesystem::path("..") / *beside;
    }
    // Digest, two blanks and name is the line form that sha256sum reads, and the relative paths
    // resolve when it is run from the sidecar folder.
    out += fmt::format("{}  {}\n", entry.sha256, paths::display(shown));
  }
  return out;
}

}  // namespace quelt::ship::manifest
