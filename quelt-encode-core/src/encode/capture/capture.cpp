#include "encode/capture/capture.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "encode/align/align.hpp"
#include "fs/fs.hpp"
#include "memory/memory.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

namespace quelt::encode::documents {
extern const std::string_view channel_map_v1;
}

namespace quelt::encode::capture {
namespace {

using json::FieldReader;
using json::store;
using json::StrictValue;
using pipeline::Block;

// A sidecar lists at most 4,096 dropouts of a few dozen bytes each; anything far larger is no
// sidecar of the helper's.
constexpr std::uint64_t max_sidecar_bytes = 16 * 1024 * 1024;
// The capture is converted through a buffer of this many bytes (a whole number of samples).
constexpr std::size_t read_chunk_bytes = 1 << 20;

template <typename T>
auto optional_field(std::optional<T>& out,
                    std::expected<T, std::string> (*read)(const StrictValue&)) {
  return [&out, read](const StrictValue& v) { return store(out, json::read_optional(v, read)); };
}

std::expected<std::size_t, std::string> bus_column(std::string_view label) {
  const auto found = std::find(bus_labels.begin(), bus_labels.end(), label);
  if (found == bus_labels.end()) {
    return std::unexpected(fmt::format("channel map label {} is not a render-bus label", label));
  }
  return static_cast<std::size_t>(found - bus_labels.begin());
}

struct MapEntry {
  std::uint64_t tap_index = 0;
  std::string label{};
  std::string status{};
};

std::expected<std::vector<MapEntry>, std::string> read_map_entries(const StrictValue& list) {
  if (list.kind != StrictValue::Kind::array) {
    return std::unexpected(json::invalid_type(list, "a sequence"));
  }
  std::vector<MapEntry> entries;
  for (const StrictValue& item : list.items) {
    MapEntry entry;
    const FieldReader fields[] = {
        {"tap_index", true,
         [&](const StrictValue& v) { return store(entry.tap_index, json::read_u64(v)); }},
        {"label", true,
         [&](const StrictValue& v) { return store(entry.label, json::read_string(v)); }},
        {"status", true,
         [&](const StrictValue& v) { return store(entry.status, json::read_string(v)); }},
    };
    if (auto read = json::read_record(item, "ChannelMapEntry", fields); !read) {
      return std::unexpected(std::move(read.error()));
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string seconds_text(double seconds) {
  return text::format_fixed(seconds, 1);
}

}  // namespace

std::expected<std::uint64_t, std::string> dropouts_count(const StrictValue& value) {
  if (value.kind == StrictValue::Kind::array) return value.items.size();
  if (value.kind == StrictValue::Kind::unsigned_integer) return value.unsigned_integer;
  return std::unexpected(
      json::at_position("data did not match any variant of untagged enum Raw", value.end));
}

std::expected<CaptureSidecar, std::string> parse_sidecar(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value) return std::unexpected(std::move(value.error()));
  CaptureSidecar s;
  const FieldReader fields[] = {
      {"channels", true,
       [&](const StrictValue& v) { return store(s.channels, json::read_u64(v)); }},
      {"sample_rate", true,
       [&](const StrictValue& v) { return store(s.sample_rate, json::read_u32(v)); }},
      {"frames", false, optional_field(s.frames, json::read_u64)},
      {"dropouts", false,
       [&](const StrictValue& v) { return store(s.dropouts, dropouts_count(v)); }},
      {"device_uid", false, optional_field(s.device_uid, json::read_string)},
      {"device_name", false, optional_field(s.device_name, json::read_string)},
      {"tap_frames_received", false, optional_field(s.tap_frames_received, json::read_u64)},
      {"macos", false, optional_field(s.macos, json::read_string)},
  };
  if (auto read = json::read_record(*value, "CaptureSidecar", fields); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return s;
}

std::expected<ChannelMap, std::string> channel_map_from(std::string_view document) {
  auto value = json::parse_strict(document);
  if (!value) return std::unexpected(std::move(value.error()));
  ChannelMap map;
  std::vector<MapEntry> entries;
  const FieldReader fields[] = {
      {"version", true,
       [&](const StrictValue& v) { return store(map.version, json::read_u32(v)); }},
      {"channels", true, [&](const StrictValue& v) { return store(entries, read_map_entries(v)); }},
  };
  if (auto read = json::read_record(*value, "ChannelMapFile", fields); !read) {
    return std::unexpected(std::move(read.error()));
  }
  if (entries.size() != bus_channels) {
    return std::unexpected("channel map must cover all 12 tap channels");
  }
  std::array<std::optional<std::size_t>, bus_channels> slots{};
  for (const MapEntry& entry : entries) {
    if (entry.tap_index < 1 || entry.tap_index > bus_channels) {
      return std::unexpected("tap_index is 1-based in the map file");
    }
    const auto column = bus_column(entry.label);
    if (!column) return std::unexpected(column.error());
    slots[entry.tap_index - 1] = *column;
    map.unverified[*column] = entry.status != "verified";
  }
  // A repeated tap_index leaves another slot empty.
  for (std::size_t tap = 0; tap < bus_channels; ++tap) {
    if (!slots[tap]) return std::unexpected("channel map is not a permutation");
    map.tap_to_render[tap] = *slots[tap];
  }
  return map;
}

ChannelMap channel_map() {
  auto map = channel_map_from(documents::channel_map_v1);
  if (!map)
    internal_error(fmt::format("compiled-in channel_map.v1.json is valid: {}", map.error()));
  return *map;
}

std::expected<RawCapture, Error> load(const std::filesystem::path& capture_path,
                                      const std::optional<std::filesystem::path>& sidecar_path,
                                      std::uint64_t memory_limit_bytes) {
  const std::filesystem::path sidecar_file =
      sidecar_path ? *sidecar_path : std::filesystem::path(capture_path).replace_extension("json");
  auto sidecar_bytes = fs::read_all(sidecar_file, max_sidecar_bytes);
  if (!sidecar_bytes)
    return std::unexpected(sidecar_bytes.error().with_context(sidecar_file.string()));
  const std::string_view sidecar_text(reinterpret_cast<const char*>(sidecar_bytes->data()),
                                      sidecar_bytes->size());
  if (!text::validate_utf8(sidecar_text)) {
    return std::unexpected(
        Error("stream did not contain valid UTF-8").with_context(sidecar_file.string()));
  }
  auto sidecar = parse_sidecar(sidecar_text);
  if (!sidecar) return std::unexpected(Error(std::move(sidecar.error())));

  auto file = fs::File::open_read(capture_path);
  if (!file) return std::unexpected(file.error());
  const auto size = file->size();
  if (!size) return std::unexpected(size.error());
  const std::uint64_t count = *size / sizeof(float);
  // With overcommit a reservation beyond what the system has can succeed and the process be
  // killed later, when the pages are touched: refuse it up front.
  if (count > memory_limit_bytes / sizeof(float)) {
    return std::unexpected(
        Error(fmt::format("cannot allocate {} samples: more than the {} bytes of memory available",
                          count, memory_limit_bytes)));
  }
  RawCapture raw{.sidecar = std::move(*sidecar)};
  try {
    raw.samples.resize(count);
  } catch (const std::exception& e) {
    return std::unexpected(Error(fmt::format("cannot allocate {} samples: {}", count, e.what())));
  }
  // Converted as it is read, so the file's bytes are never held beside the samples.
  std::vector<std::byte> chunk(std::min<std::uint64_t>(read_chunk_bytes, count * sizeof(float)));
  std::uint64_t done = 0;
  while (done < count) {
    const std::uint64_t take = std::min<std::uint64_t>(chunk.size() / sizeof(float), count - done);
    const std::span<std::byte> bytes(chunk.data(), take * sizeof(float));
    if (auto read = file->read_exact(bytes); !read) return std::unexpected(read.error());
    for (std::uint64_t i = 0; i < take; ++i) {
      raw.samples[done + i] = std::bit_cast<float>(fs::load_u32_le(bytes.data() + i * 4));
    }
    done += take;
  }
  return raw;
}

std::expected<RawCapture, Error> load(const std::filesystem::path& capture_path,
                                      const std::optional<std::filesystem::path>& sidecar_path) {
  return load(capture_path, sidecar_path, memory::available_bytes());
}

void reorder_to_bus(std::span<float> samples, const ChannelMap& map) {
  const auto& slots = map.tap_to_render;
  bool identity = true;
  for (std::size_t tap = 0; tap < bus_channels; ++tap)
    identity = identity && slots[tap] == tap;
  if (identity) return;
  std::array<float, bus_channels> frame{};
  for (std::size_t at = 0; at + bus_channels <= samples.size(); at += bus_channels) {
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), bus_channels, frame.begin());
    for (std::size_t tap = 0; tap < bus_channels; ++tap)
      samples[at + slots[tap]] = frame[tap];
  }
}

std::expected<Capture, Block> from_raw(std::vector<float> samples, CaptureSidecar sidecar) {
  if (sidecar.channels < bus_channels) {
    return std::unexpected(pipeline::EndpointNotSpatialised{.channels = sidecar.channels});
  }
  if (sidecar.channels > bus_channels) {
    return std::unexpected(pipeline::UnsupportedLayout{.channels = sidecar.channels});
  }
  if (sidecar.dropouts > 0) {
    return std::unexpected(pipeline::CaptureDropout{.sidecar_dropouts = sidecar.dropouts});
  }
  if (samples.size() % bus_channels != 0) {
    return std::unexpected(pipeline::CaptureLengthNotFrameAligned{.samples = samples.size(),
                                                                  .channels = bus_channels});
  }
  Capture capture{.sidecar = std::move(sidecar), .channel_map = channel_map()};
  reorder_to_bus(samples, capture.channel_map);
  capture.frames = samples.size() / bus_channels;
  capture.sample_rate = capture.sidecar.sample_rate;
  capture.samples = std::move(samples);
  return capture;
}

std::string_view probe_status_word(ProbeStatus status) {
  return status == ProbeStatus::probed ? "probed" : "skipped";
}

std::expected<LagConstancyProbe, Block> check_lag_constancy(const pipeline::MasterPcm& master,
                                                            const Capture& capture,
                                                            const align::Alignment& alignment) {
  constexpr std::int64_t windows = 5;
  const auto rate = static_cast<double>(master.sample_rate);
  const auto frames = static_cast<std::int64_t>(master.frames);
  const auto head = static_cast<std::int64_t>(std::floor(2.0 * rate));
  const auto length = static_cast<std::int64_t>(std::floor(10.0 * rate));
  const std::int64_t span = std::max<std::int64_t>(frames - 2 * head, 0);
  if (length == 0 || span < windows * length) {
    return LagConstancyProbe{
        .reason = fmt::format("capture is {} s; the lag-constancy probe needs {} s ({} s head + "
                              "{} x {} s windows + {} s tail), so continuity was NOT checked",
                              seconds_text(static_cast<double>(frames) / rate), seconds_text(54.0),
                              2, windows, 10, 2)};
  }
  std::uint64_t checked = 0;
  align::LagSearch search;
  for (std::int64_t i = 0; i < windows; ++i) {
    const std::int64_t start = head + i * (span - length) / 4;
    const auto found = search.find(master, capture, 0, start, length, alignment.lag_samples);
    if (!found) continue;
    ++checked;
    if (found->lag != alignment.lag_samples) {
      return std::unexpected(pipeline::CaptureDropout{
          .sidecar_dropouts = capture.sidecar.dropouts,
          .at_window_seconds = static_cast<double>(start) / rate,
          .window_lag_samples = found->lag,
          .global_lag_samples = alignment.lag_samples,
      });
    }
  }
  if (checked == 0) {
    return LagConstancyProbe{.reason =
                                 "no probe window could be measured (silent or unusable material), "
                                 "so continuity was NOT checked"};
  }
  if (checked < windows) {
    return LagConstancyProbe{
        .status = ProbeStatus::probed,
        .reason = fmt::format("{} of {} windows could be measured; the rest were unusable", checked,
                              windows),
        .windows_checked = checked};
  }
  return LagConstancyProbe{.status = ProbeStatus::probed, .windows_checked = checked};
}

}  // namespace quelt::encode::capture
