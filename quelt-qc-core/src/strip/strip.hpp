// The silent-object strip of an ADM BWF master: which of its silent object tracks can go without
// changing what any renderer plays (the plan), and a new master without them, written beside the
// untouched source, verified and published.
// This face offers the plan (`plan_silent_removal`, `plan_silent_removal_with`), the strip
// (`strip_silent_objects`), the records they return (`RemovalPlan` with its `KeptTrack`s,
// `StripReport`) with their JSON, and the `nothing_to_remove` error kind. The machinery sits in
// topic headers beside this one that only src/strip/, its tests, fuzzers and benches include:
// riff.hpp (RIFF bounds, `chna`, `dbmd`), index.hpp (the `axml` index and its walks), edit.hpp
// (the `axml` edit), gain.hpp (the ADM gain model), peaks.hpp, plan.hpp, bookkeeping.hpp,
// scratch.hpp (scratch files, their registry, publishing), verify.hpp and write.hpp (the strip
// run on a given environment).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "channel_stats/channel_stats.hpp"
#include "error/error.hpp"
#include "json/json.hpp"
#include "probe/probe.hpp"

namespace quelt::strip {

// ---- Errors ----

// The error of "nothing can be removed safely". It displays its message unchanged; callers tell
// it from every other failure by its kind, never by its text.
Error nothing_to_remove(std::string message);
bool is_nothing_to_remove(const Error& error);

// ---- The records ----

// Why a flagged track stays. The words are sent to the front end: never rename.
enum class KeptKind : std::uint8_t { linked, spanning, complex, level, diffuse, sum };

// "linked", "spanning", "complex", "level", "diffuse" or "sum".
std::string_view kind_word(KeptKind kind);

struct KeptTrack {
  std::uint32_t track = 0;  // 1-based
  KeptKind kind = KeptKind::level;
  std::string reason{};                // the same as an English sentence
  std::optional<double> peak_dbfs{};   // exact peak, where the kind carries it
  std::optional<double> worst_dbfs{};  // peak with the worst ADM gain, or the summed level

  bool operator==(const KeptTrack&) const = default;
};

struct RemovalPlan {
  std::vector<std::uint32_t> removable{};  // ascending, distinct
  std::vector<KeptTrack> kept{};           // by track, ascending

  bool operator==(const RemovalPlan&) const = default;
};

// The result of a strip (filled by the writer and its verification).
struct StripReport {
  std::string input{};
  std::string output{};
  std::vector<std::uint32_t> removed_tracks{};
  std::vector<std::string> removed_objects{};
  std::uint16_t channels_before = 0;
  std::uint16_t channels_after = 0;
  std::uint64_t objects_before = 0;
  std::uint64_t objects_after = 0;
  std::uint64_t bytes_before = 0;
  std::uint64_t bytes_after = 0;
  bool uids_renumbered = false;
  bool dbmd_rewritten = false;
  std::vector<std::string> copied_chunks{};
  std::vector<std::string> dropped_chunks{};
  std::vector<double> removed_peaks_dbfs{};  // −∞ (a track of zeros) written as null
  std::vector<std::uint32_t> kept_quiet_tracks{};
  std::vector<KeptTrack> kept{};
  bool verified_render_plan = false;
  bool verified_binaural = false;
};

// Keys in declaration order; absent and non-finite levels written as null.
void write_json(json::Writer& w, KeptKind kind);
void write_json(json::Writer& w, const KeptTrack& kept);
void write_json(json::Writer& w, const RemovalPlan& plan);
void write_json(json::Writer& w, const StripReport& report);

// ---- The plan ----

// The removal plan of the master at `path`: which of its silent object tracks (flagged by the QC
// statistics) can be removed, and why each other one stays. Reads the file, writes nothing. Fails
// with `nothing_to_remove` when no object track is flagged.
std::expected<RemovalPlan, Error> plan_silent_removal(const std::filesystem::path& path);
// The same with the probe and statistics the caller already has for this file.
std::expected<RemovalPlan, Error> plan_silent_removal_with(
    const std::filesystem::path& path, const probe::QcProbe& probe,
    const channel_stats::ChannelStats& stats);

// ---- The strip ----

// Plans, then removes what the plan allows; fails with `nothing_to_remove` when no flagged track
// may go. The new master at `output` is proved against the source before it is published; `output`
// is never replaced, `source` never written.
std::expected<StripReport, Error> strip_silent_objects(const std::filesystem::path& source,
                                                       const std::filesystem::path& output);

}  // namespace quelt::strip
