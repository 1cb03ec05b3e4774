// The single-file QC work behind the check and export commands: the analysis cache, the analysis
// steps both commands share, and the export's report file (its name, the encode check's section
// and the write into the private temporary folder).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "error/error.hpp"
#include "exports/exports.hpp"
#include "locking/recovering_mutex.hpp"

// Declared only: callers that build or read these include the core's own headers.
namespace quelt::analysis {
struct Analysis;
struct Measured;
}  // namespace quelt::analysis
namespace quelt::loudness {
struct LoudnessReport;
}
namespace quelt::check {
enum class DamfPresence : std::uint8_t;
}
namespace quelt::spec {
struct Spec;
}
namespace quelt::shell {
class ShellPort;
}

namespace quelt::qc {

class MeasurementStore;

// The last successful analysis of the files the front end checked, for the commands that work on
// a checked file. The key is the path's bytes exactly as the command received or listed them, with
// no normalisation: "/m/a.wav" and "/m/./a.wav" are two entries, and a file whose name is not
// UTF-8 is keyed by its own bytes, never by its display text. An entry is replaced by a later
// success. The records together take at most the budget (counted by `record_bytes`); storing one
// beyond it drops the least recently used entries (stored or read) first, never the one just
// stored. A command that needs a dropped record answers as for a file never checked. Records are
// shared, so a reader keeps its record when the entry is replaced or dropped. The lock is held for
// one lookup or one insert only.
class AnalysisCache {
 public:
  using Record = std::shared_ptr<const analysis::Analysis>;

  // Room for a few hundred masters: the record of an Atmos master with a 7.1.2 bed and 16
  // objects, half of them moving, counts about 57 kB (quelt_bench_cache), most of it the object
  // map's samples; one whose every object moves, about twice that.
  static constexpr std::size_t default_budget_bytes = std::size_t{32} << 20;

  explicit AnalysisCache(std::size_t budget_bytes = default_budget_bytes)
      : budget_bytes_(budget_bytes) {}

  // The record stored under exactly `path`, or null; a record found counts as used.
  Record get(std::string_view path);
  // Stores `record` under `path`, replacing an earlier one, then drops what exceeds the budget.
  void put(std::string path, Record record);
  // The same, for a caller that has written the record's JSON text anyway: `bytes` is its
  // length, so the record is not written a second time to be counted.
  void put(std::string path, Record record, std::size_t bytes);

  // What a record counts against the budget: the length of its JSON text, which writes every
  // field and never takes fewer bytes for a number than the number does in memory.
  static std::size_t record_bytes(const analysis::Analysis& record);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  struct Entry {
    std::string path;
    Record record;
    std::size_t bytes = 0;
  };
  struct Entries {
    std::list<Entry> by_use;  // the most recently used first
    // Keyed by views of the entries' own paths, which a list never moves.
    std::unordered_map<std::string_view, std::list<Entry>::iterator, Hash, std::equal_to<>> index;
    std::size_t bytes = 0;
  };

  std::size_t budget_bytes_;
  // A failure inside the lock empties the cache: the next check measures afresh.
  locking::RecoveringMutex<Entries> entries_{"analysis cache"};
};

// What the check and the export were asked for (the commands' four arguments).
struct CheckRequest {
  std::string path;
  std::optional<std::string> spec;             // a catalogue id
  std::optional<std::string> stereo_ref;       // a stereo reference master
  std::optional<std::string> renderer_report;  // an external renderer's loudness summary
};

// The core operations the steps run; tests hand in fakes.
struct Engine {
  // The measurement with measurement and authenticity on, and the comparison with the stereo
  // reference when one is given.
  std::function<std::expected<analysis::Measured, Error>(
      const std::filesystem::path& path, const std::optional<std::filesystem::path>& stereo_ref)>
      measure;
  // The loudness the renderer's summary gives for the measured record, which stays as it is.
  std::function<std::expected<loudness::LoudnessReport, Error>(const std::filesystem::path& master,
                                                               const std::filesystem::path& report,
                                                               const analysis::Analysis& record)>
      import_renderer_report;
  // Whether a DAMF set lies beside the file.
  std::function<check::DamfPresence(const std::filesystem::path& path)> damf_sibling_for;
};

// The QC core's own operations.
Engine core_engine();

// The catalogue entry of a command's optional spec id, by the exact id: none without an id,
// "unknown spec '{}'" for an id the catalogue does not hold.
std::expected<const spec::Spec*, std::string> find_spec(const std::optional<std::string>& id);

// The shared steps: the spec (find_spec, before anything runs), the DAMF test, the measurement
// (from `store` when the same request on the same files was measured before), the renderer
// summary when one is given, then the check report against the spec. An error is the whole chain
// as one display text; a measurement whose import failed is dropped.
std::expected<analysis::Analysis, std::string> run_analysis(const Engine& engine,
                                                            MeasurementStore& store,
                                                            const CheckRequest& request);

// The HTML section of the encode check last published for a master path text (byte for byte),
// read when an export starts.
using EncodeSections = std::function<std::optional<std::string>(std::string_view master_path)>;

// "{prefix}{part}.html" when `part` is there and valid UTF-8, else "{prefix}{fallback}.html".
std::string report_file_name(std::string_view prefix, const std::optional<std::string>& part,
                             std::string_view fallback);

// "quelt-qc-{stem}.html" with the path's file stem when it has one that is valid UTF-8 (see
// paths::file_stem), else "quelt-qc-report.html".
std::string report_file_name(std::string_view path);

// The document with `section` placed just before its last "</body>", or at its end when it has
// none.
std::string append_encode_section(std::string_view document, std::string_view section);

// Writes `html` as `name` in `folder`, replacing an earlier report of that name: the bytes go to
// a scratch file created exclusively (never through a link), which is then renamed over the name
// (a link planted there is replaced, not followed). Returns the report's path and the state of
// the file written.
std::expected<exports::Written, Error> write_report(const std::filesystem::path& folder,
                                                    std::string_view name, std::string_view html);

// write_report into the shell's temporary folder, recorded in `exported`; the report's path as
// display text, or "write report: {}".
std::expected<std::string, std::string> write_report_to_temp(const shell::ShellPort& shell,
                                                             exports::ExportedReports& exported,
                                                             std::string_view name,
                                                             std::string_view html);

}  // namespace quelt::qc
