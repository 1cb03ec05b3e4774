/*
 * Takes a check request from spec lookup to finished record, and a report's HTML to a recorded
 * file in the temporary folder. run_analysis resolves the spec, gets the measurement through the
 * store, which calls the engine only when it has no matching entry, and builds the check report on
 * that. For an export, write_report_to_temp gets the folder from the shell, has write_report
 * replace the file and take its state, and records the result. The analysis cache stands apart
 * from both paths; its list, index and byte sum must change together under one lock.
 */
#include "qc/qc.hpp"

#include <cerrno>
#include <chrono>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>

#include "analysis/analysis.hpp"
#include "batch/batch.hpp"
#include "fs/atomic_file.hpp"
#include "fs/fs.hpp"
#include "json/json.hpp"
#include "paths/paths.hpp"
#include "qc/measurements.hpp"
#include "renderer_reference/renderer_reference.hpp"
#include "shell/shell.hpp"
#include "spec/spec.hpp"
#include "text/utf8.hpp"

namespace quelt::qc {

AnalysisCache::Record AnalysisCache::get(std::string_view path) {
  auto entries = entries_.lock();
  Entries& held = *entries;
  const auto found = held.index.find(path);
  if (found == held.index.end()) return nullptr;
  // Splicing relinks the node without moving the entry, so the iterator in the index and the view
  // of its path stay valid.
  held.by_use.splice(held.by_use.begin(), held.by_use, found->second);
  return found->second->record;
}

void AnalysisCache::put(std::string path, Record record) {
  // Counted in its own statement because the call below moves `record` away, and before the lock
  // is taken, so that writing the JSON text holds up no other caller. A null record counts 0 and
  // is still stored.
  const std::size_t bytes = record ? record_bytes(*record) : 0;
  put(std::move(path), std::move(record), bytes);
}

void AnalysisCache::put(std::string path, Record record, std::size_t bytes) {
  auto entries = entries_.lock();
  Entries& held = *entries;
  if (const auto found = held.index.find(path); found != held.index.end()) {
    const auto replaced = found->second;
    held.bytes -= replaced->bytes;
    // The index goes first: its key is a view of the path inside the list entry. The iterator was
    // copied out above because this erase destroys `found`.
    held.index.erase(found);
    held.by_use.erase(replaced);
  }
  held.by_use.push_front(
      Entry{.path = std::move(path), .record = std::move(record), .bytes = bytes});
  // The key must view the path now held by the list; the parameter has been moved from and ends
  // with this call.
  held.index.emplace(held.by_use.front().path, held.by_use.begin());
  held.bytes += bytes;
  // With a budget of 100 and entries of 60 (oldest) and 30, storing 50 makes 140; dropping the 60
  // leaves 80 and the loop ends. A single record of 150 stays, since the last entry is not
  // dropped.
  while (held.bytes > budget_bytes_ && held.by_use.size() > 1) {
    const Entry& oldest = held.by_use.back();
    held.bytes -= oldest.bytes;
    held.index.erase(oldest.path);
    held.by_use.pop_back();
  }
}

std::size_t AnalysisCache::record_bytes(const analysis::Analysis& record) {
  return json::to_string(record).size();
}

Engine core_engine() {
  return Engine{
      .measure =
          [](const std::filesystem::path& path,
             const std::optional<std::filesystem::path>& stereo_ref) {
            // Both flags match the defaults that run_analysis leaves in its MeasureRequest. They
            // are part of the store's key, so a change here needs the same change there.
            return analysis::measure_file(path, /*measure=*/true, /*authenticity=*/true,
                                          stereo_ref);
          },
      .import_renderer_report =
          [](const std::filesystem::path& master, const std::filesystem::path& report,
             const analysis::Analysis& record) {
            return renderer_reference::import_at(master, report, record,
                                                 std::chrono::system_clock::now());
          },
      .damf_sibling_for = batch::damf_sibling_for,
  };
}

std::expected<const spec::Spec*, std::string> find_spec(const std::optional<std::string>& id) {
  // Null is a success here and means that no spec was asked for, so callers must test the expected
  // before the pointer.
  if (!id) return nullptr;
  const spec::Spec* spec = spec::by_id(*id);
  if (spec == nullptr) return std::unexpected(fmt::format("unknown spec '{}'", *id));
  return spec;
}

std::expected<analysis::Analysis, std::string> run_analysis(const Engine& engine,
                                                            MeasurementStore& store,
                                                            const CheckRequest& request) {
  auto found = find_spec(request.spec);
  if (!found) return std::unexpected(std::move(found.error()));
  const spec::Spec* spec = *found;
  const std::filesystem::path path = request.path;
  const check::DamfPresence damf = engine.damf_sibling_for(path);
  // The spec is left out of the key, which lets a check against another spec reuse the
  // measurement.
  const MeasureRequest measure_request{.path = request.path,
                                       .stereo_ref = request.stereo_ref,
                                       .renderer_report = request.renderer_report};
  // The store runs this before `measure` returns, so capturing by reference is sound. An error
  // from either step leaves the store without a new entry.
  auto measurement = store.measure(measure_request, [&]() -> std::expected<Measurement, Error> {
    std::optional<std::filesystem::path> stereo_ref;
    if (request.stereo_ref) stereo_ref = *request.stereo_ref;
    auto measured = engine.measure(path, stereo_ref);
    if (!measured) return std::unexpected(std::move(measured.error()));
    Measurement fresh;
    fresh.measured = std::move(*measured);
    if (request.renderer_report) {
      auto imported =
          engine.import_renderer_report(path, *request.renderer_report, fresh.measured.analysis);
      if (!imported) return std::unexpected(std::move(imported.error()));
      fresh.imported = std::move(*imported);
    }
    return fresh;
  });
  if (!measurement) return std::unexpected(measurement.error().text());
  // The stored measurement is shared and const. The spec's results go into this separate record,
  // so the next request starts from the measurement as it was taken.
  analysis::Analysis record = analysis::check_measured((*measurement)->measured, path, spec, damf);
  if ((*measurement)->imported) {
    renderer_reference::install(path, *(*measurement)->imported, record, spec, damf);
  }
  return record;
}

std::string report_file_name(std::string_view prefix, const std::optional<std::string>& part,
                             std::string_view fallback) {
  const bool usable = part && text::validate_utf8(*part).has_value();
  return fmt::format("{}{}.html", prefix, usable ? std::string_view(*part) : fallback);
}

std::string report_file_name(std::string_view path) {
  return report_file_name("quelt-qc-", paths::file_stem(std::filesystem::path(path)), "report");
}

std::string append_encode_section(std::string_view document, std::string_view section) {
  // In "<p>a</p></body></html>" the tag is found at 8, so the section lands between the first 8
  // bytes and "</body></html>". The search is case-sensitive: "</BODY>" counts as none.
  const auto body_end = document.rfind("</body>");
  std::string out;
  out.reserve(document.size() + section.size());
  if (body_end == std::string_view::npos) {
    out.append(document);
    out.append(section);
    return out;
  }
  out.append(document.substr(0, body_end));
  out.append(section);
  out.append(document.substr(body_end));
  return out;
}

std::expected<exports::Written, Error> write_report(const std::filesystem::path& folder,
                                                    std::string_view name, std::string_view html) {
  // A C path ends at its first NUL: such a name would silently write another file.
  if (name.find('\0') != std::string_view::npos) {
    return std::unexpected(Error("file name contained an unexpected NUL byte"));
  }
  const std::filesystem::path target = folder / std::string(name);
  auto file = fs::AtomicFile::create(target);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write(html); !written) return std::unexpected(written.error());
  // The state is taken after the rename, which moves the change time on, through a second
  // descriptor of the file written: whatever is at the path by then, it is this file's state.
  const int kept = ::fcntl(file->fd(), F_DUPFD_CLOEXEC, 0);
  // Giving up before the rename leaves an earlier report of this name in place.
  if (kept < 0) return std::unexpected(Error::from_errno(errno));
  const fs::File written(kept);
  if (auto committed = file->commit_replacing(); !committed) {
    return std::unexpected(committed.error());
  }
  // The new report is already in place here, so an error means that its state could not be read,
  // not that the write failed.
  auto state = exports::state_of(written.fd());
  if (!state) return std::unexpected(state.error());
  return exports::Written{.path = target, .state = *state};
}

std::expected<std::string, std::string> write_report_to_temp(const shell::ShellPort& shell,
                                                             exports::ExportedReports& exported,
                                                             std::string_view name,
                                                             std::string_view html) {
  auto folder = shell.temp_dir();
  if (!folder) return std::unexpected("write report: " + folder.error().text());
  auto written = write_report(*folder, name, html);
  if (!written) return std::unexpected("write report: " + written.error().text());
  // Taken before `written` is moved into the list of exported reports; the text is returned only
  // once that recording has succeeded.
  std::string shown = paths::display(written->path);
  if (auto recorded = exported.add(std::move(*written)); !recorded) {
    return std::unexpected("write report: " + recorded.error().text());
  }
  return shown;
}

}  // namespace quelt::qc
