// The album measurement: the pairs spread over a few threads of the call, one pair per worker at
// a time, the rows kept in pair order whatever order they finish in.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "album/album.hpp"
#include "pool/pool.hpp"
#include "wav/wav.hpp"

namespace quelt::album {
namespace {

namespace fs = std::filesystem;

// Workers beyond this read more files at once than the disks serve faster.
constexpr std::size_t max_workers = 4;

// The description of an exception caught by `catch (...)`.
std::string describe_current_exception() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Opens the file by its path as listed and measures it with `measure`, unless its header's frames
// cannot be measured as they stand.
template <typename Measure>
std::expected<loudness::LoudnessReport, Error> measure_file(const fs::path& path, Measure measure) {
  const auto info = wav::open(path);
  if (!info) return std::unexpected(info.error());
  if (auto admitted = wav::check_measurable(path, *info); !admitted) {
    return std::unexpected(admitted.error());
  }
  return measure(path, *info);
}

}  // namespace

void write_json(json::Writer& w, const AlbumProgress& progress) {
  w.begin_object();
  w.field("done", progress.done);
  w.field("total", progress.total);
  w.field("current", progress.current);
  w.end_object();
}

std::size_t default_workers() {
  return std::min(pool::available_parallelism(), max_workers);
}

std::expected<AlbumMeasurements, Error> measure(const AlbumScan& scan, const ProgressFn& progress) {
  return measure(scan, progress, measure_row, default_workers());
}

std::expected<AlbumMeasurements, Error> measure(const AlbumScan& scan, const ProgressFn& progress,
                                                const MeasureRowFn& measure_one,
                                                std::size_t workers) {
  const std::size_t total = scan.pairs.size();
  struct Slot {
    std::mutex mutex;
    std::optional<MeasuredRow> row;
  };
  std::vector<Slot> slots(total);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> finished{0};
  std::atomic<bool> stop{false};
  std::mutex failure_mutex;
  std::optional<std::string> failure;  // the first abnormal end
  const auto fail = [&](std::string description) {
    const std::lock_guard lock(failure_mutex);
    if (!failure) failure = std::move(description);
    stop = true;
  };

  // An exception must not leave a thread (it would end the process): it ends this worker, and
  // the others take no further pair.
  const auto work = [&]() noexcept {
    try {
      while (!stop) {
        const std::size_t i = next.fetch_add(1);
        if (i >= total) return;
        MeasuredRow row = measure_one(scan.pairs[i], i);
        const std::size_t done = finished.fetch_add(1) + 1;
        if (progress) progress(AlbumProgress{.done = done, .total = total, .current = row.title});
        const std::lock_guard lock(slots[i].mutex);
        slots[i].row = std::move(row);
      }
    } catch (...) {
      fail(describe_current_exception());
    }
  };

  if (total > 0) {
    const std::size_t threads = std::clamp<std::size_t>(workers, 1, total);
    std::vector<std::jthread> helpers;
    try {
      helpers.reserve(threads - 1);
      for (std::size_t t = 1; t < threads; ++t)
        helpers.emplace_back(work);
    } catch (...) {
      fail("could not start a measurement thread: " + describe_current_exception());
    }
    work();  // the calling thread is the first worker
  }          // joins the helpers
  if (failure) return std::unexpected(Error(*failure));

  AlbumMeasurements result{.folder = scan.folder, .skipped = scan.skipped};
  result.rows.reserve(total);
  for (Slot& slot : slots) {
    if (!slot.row) internal_error("album measurement left a row unmeasured");
    result.rows.push_back(std::move(*slot.row));
  }
  return result;
}

MeasuredRow measure_row(const AlbumPair& pair, std::size_t index) {
  MeasuredRow row{
      .index = index, .title = pair.title, .track_number = pair.track_number, .note = pair.note};
  const auto add_note = [&row](std::string_view text) {
    if (!row.note.empty()) row.note += "; ";
    row.note += text;
  };

  // The stereo file first, so that its problem leads the note.
  if (pair.stereo) {
    row.stereo_file = pair.stereo->name;
    const auto report = measure_file(pair.stereo->path, [](const fs::path& p, const auto& info) {
      return loudness::measure(p, info);
    });
    if (!report) {
      add_note("stereo measurement failed: " + report.error().text());
    } else if (report->non_finite_samples) {
      add_note("stereo loudness could not be measured (NaN or infinite samples: " +
               non_finite::text(*report->non_finite_samples) + ")");
    } else if (!report->integrated_lufs) {
      add_note("stereo loudness could not be measured (silence or too short)");
    } else {
      row.stereo_lufs = report->integrated_lufs;
    }
  }
  if (pair.atmos) {
    row.atmos_file = pair.atmos->name;
    auto report = measure_file(pair.atmos->path, [](const fs::path& p, const auto& info) {
      return loudness::measure_auto(p, info);
    });
    if (!report) {
      add_note("Atmos measurement failed: " + report.error().text());
    } else {
      if (report->non_finite_samples) {
        add_note("Atmos loudness could not be measured (NaN or infinite samples: " +
                 non_finite::text(*report->non_finite_samples) + ")");
      }
      row.atmos_lufs = report->integrated_lufs;
      row.atmos_basis = report->basis;
      row.atmos_basis_error = std::move(report->basis_error);
    }
  }
  return row;
}

}  // namespace quelt::album
