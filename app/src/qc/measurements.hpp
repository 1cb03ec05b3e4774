// The measurements of recently checked files, so that checking a file again against another
// delivery spec, or exporting its report, builds only the check report. A measurement is reused
// only for the same request on files in the same state; it is stored only when none of its files
// changed while it was measured, nor so shortly before that a later change could leave their
// stamps as they were. The store holds a fixed number of measurements and drops the least
// recently used one first.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.hpp"
#include "error/error.hpp"
#include "fs/fs.hpp"
#include "locking/recovering_mutex.hpp"
#include "loudness/loudness.hpp"

namespace quelt::qc {

// Everything measured for one request before any spec is applied: the file's measurement and,
// with a renderer report, the loudness that report gives.
struct Measurement {
  analysis::Measured measured{};
  std::optional<loudness::LoudnessReport> imported{};
};

// What a measurement is made from: the paths of the file, of the stereo reference and of the
// renderer report, as given. Each holds the path's own bytes (`path.native()`, or the command's
// text, which is those bytes), never a display text: two names that show alike are two files.
struct MeasureRequest {
  std::string path{};
  std::optional<std::string> stereo_ref{};
  std::optional<std::string> renderer_report{};
  bool measure = true;
  bool authenticity = true;
};

// A request with the state of each of its files.
struct MeasurementKey {
  struct Input {
    std::string path;
    fs::Stamp stamp;
    bool operator==(const Input&) const = default;
  };
  Input file{};
  std::optional<Input> stereo_ref{};
  std::optional<Input> renderer_report{};
  bool measure = true;
  bool authenticity = true;
  bool operator==(const MeasurementKey&) const = default;
};

// A file changed within this long before a measurement starts may change again without its
// stamp changing (file systems keep times in coarse steps, some in steps of 2 s).
inline constexpr std::chrono::seconds settle_time{2};

// The key of `request` with its files as they are at `now`; none when a file cannot be reached
// or changed less than `settle_time` before `now` (or after it).
std::optional<MeasurementKey> key_at(const MeasureRequest& request,
                                     std::chrono::system_clock::time_point now);

class MeasurementStore {
 public:
  using Record = std::shared_ptr<const Measurement>;
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  static constexpr std::size_t default_capacity = 16;

  explicit MeasurementStore(std::size_t capacity = default_capacity,
                            Clock clock = std::chrono::system_clock::now);

  // The stored measurement of `request` when its files are as they were measured; else
  // `measure_now()`'s, stored when the files stayed as they were while it ran. Fails with
  // `measure_now`'s error. The lock is never held while measuring.
  std::expected<Record, Error> measure(
      const MeasureRequest& request,
      const std::function<std::expected<Measurement, Error>()>& measure_now);

 private:
  struct Entry {
    MeasurementKey key;
    Record record;
  };

  Record find(const MeasurementKey& key);
  void put(MeasurementKey key, Record record);

  std::size_t capacity_;
  Clock clock_;
  // The most recently used last. A failure inside the lock empties the store.
  locking::RecoveringMutex<std::vector<Entry>> entries_{"measurement store"};
};

}  // namespace quelt::qc
