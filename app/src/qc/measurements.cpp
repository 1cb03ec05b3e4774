#include "qc/measurements.hpp"

#include <algorithm>
#include <utility>

namespace quelt::qc {

namespace {

std::optional<MeasurementKey::Input> input_at(const std::string& path,
                                              std::chrono::system_clock::time_point now) {
  // A text with a NUL byte names no file; the C call would see only the part before it.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  const auto stamp = fs::stamp_of(path);
  if (!stamp) return std::nullopt;
  const std::int64_t settled_before =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch() - settle_time)
          .count();
  if (stamp->modified_ns >= settled_before || stamp->changed_ns >= settled_before) {
    return std::nullopt;
  }
  return MeasurementKey::Input{.path = path, .stamp = *stamp};
}

std::optional<std::string> path_of(const std::optional<MeasurementKey::Input>& input) {
  if (!input) return std::nullopt;
  return input->path;
}

// Whether two keys are of one request, whatever the state of its files.
bool same_request(const MeasurementKey& a, const MeasurementKey& b) {
  return a.file.path == b.file.path && path_of(a.stereo_ref) == path_of(b.stereo_ref) &&
         path_of(a.renderer_report) == path_of(b.renderer_report) && a.measure == b.measure &&
         a.authenticity == b.authenticity;
}

}  // namespace

std::optional<MeasurementKey> key_at(const MeasureRequest& request,
                                     std::chrono::system_clock::time_point now) {
  auto file = input_at(request.path, now);
  if (!file) return std::nullopt;
  MeasurementKey key{
      .file = std::move(*file), .measure = request.measure, .authenticity = request.authenticity};
  if (request.stereo_ref) {
    key.stereo_ref = input_at(*request.stereo_ref, now);
    if (!key.stereo_ref) return std::nullopt;
  }
  if (request.renderer_report) {
    key.renderer_report = input_at(*request.renderer_report, now);
    if (!key.renderer_report) return std::nullopt;
  }
  return key;
}

MeasurementStore::MeasurementStore(std::size_t capacity, Clock clock)
    : capacity_(std::max<std::size_t>(capacity, 1)), clock_(std::move(clock)) {}

std::expected<MeasurementStore::Record, Error> MeasurementStore::measure(
    const MeasureRequest& request,
    const std::function<std::expected<Measurement, Error>()>& measure_now) {
  const auto key = key_at(request, clock_());
  if (key) {
    if (auto found = find(*key)) return found;
  }
  auto measured = measure_now();
  if (!measured) return std::unexpected(std::move(measured.error()));
  auto record = std::make_shared<const Measurement>(std::move(*measured));
  // A file that changed while it was measured may have been read half old, half new.
  if (key && key_at(request, clock_()) == key) {
    put(*key, record);
  }
  return record;
}

MeasurementStore::Record MeasurementStore::find(const MeasurementKey& key) {
  auto entries = entries_.lock();
  auto& list = *entries;
  const auto found =
      std::ranges::find_if(list, [&](const Entry& entry) { return entry.key == key; });
  if (found == list.end()) return nullptr;
  Record record = found->record;
  std::rotate(found, found + 1, list.end());
  return record;
}

void MeasurementStore::put(MeasurementKey key, Record record) {
  auto entries = entries_.lock();
  auto& list = *entries;
  // One entry per request text: a file measured again in a new state replaces its old one.
  std::erase_if(list, [&](const Entry& entry) { return same_request(entry.key, key); });
  if (list.size() >= capacity_) list.erase(list.begin());
  list.push_back(Entry{.key = std::move(key), .record = std::move(record)});
}

}  // namespace quelt::qc
