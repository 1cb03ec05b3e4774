/*
 * Turns a float capture and its JSON sidecar into 12-channel frames in bus order, or says why it
 * cannot. `load` parses the sidecar first and then converts the sample file chunk by chunk, still
 * in tap order. `from_raw` takes those samples and the sidecar, applies the blocking checks,
 * fetches the compiled-in channel map and reorders the samples in their own buffer. The parsers
 * share one pattern: a table of fields whose lambdas write straight into the result, handed to the
 * strict JSON reader. Ownership of the samples moves along the whole path.
 */
#include "encode/capture/capture.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <new>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "fs/fs.hpp"
#include "memory/memory.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

namespace quelt::encode::documents {
// The `extern` is needed: a const at namespace scope would otherwise have internal linkage and
// could not name the definition in another source.
extern const std::string_view channel_map_v1;
}

namespace quelt::encode::capture {
namespace {

using strict_json::Field;
using strict_json::Reader;
using strict_json::Result;
using types::Block;

// A sidecar lists at most 4,096 dropouts of a few dozen bytes each; anything far larger is no
// sidecar of the helper's.
constexpr std::uint64_t max_sidecar_bytes = 16 * 1024 * 1024;
// The capture is converted through a buffer of this many bytes (a whole number of samples).
constexpr std::size_t read_chunk_bytes = 1 << 20;

Result read_u64(Reader& r, std::uint64_t& out) {
  return strict_json::read_unsigned(r, UINT64_MAX, "u64", out);
}

Result read_u32(Reader& r, std::uint32_t& out) {
  std::uint64_t value = 0;
  // The limit passed to the reader makes the narrowing below lossless, and `out` keeps its old
  // value when the read fails.
  if (auto ok = strict_json::read_unsigned(r, UINT32_MAX, "u32", value); !ok) return ok;
  out = static_cast<std::uint32_t>(value);
  return {};
}

std::expected<std::size_t, std::string> bus_column(std::string_view label) {
  // The match is exact, case included: "Ls" gives column 4, while "LS" is refused.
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

Result read_map_entry(Reader& r, MapEntry& entry) {
  // The lambdas refer to `entry` and to nothing that outlives this call, so the table has to be
  // used up before returning.
  const Field fields[] = {
      {"tap_index", true, [&](Reader& in) { return read_u64(in, entry.tap_index); }},
      {"label", true, [&](Reader& in) { return strict_json::read_string(in, entry.label); }},
      {"status", true, [&](Reader& in) { return strict_json::read_string(in, entry.status); }},
  };
  return strict_json::read_record(r, "struct ChannelMapEntry", fields);
}

}  // namespace

Result dropouts_count(Reader& r, std::uint64_t& count) {
  const auto untagged = [&r] {
    return std::unexpected(r.error("data did not match any variant of untagged enum Raw"));
  };
  // Peeking leaves the value unread, so the branch that fits its kind can still consume it whole.
  const auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == strict_json::Kind::array) {
    // One element per stored dropout, whatever each holds.
    if (auto ok = r.begin_array(); !ok) return ok;
    std::uint64_t elements = 0;
    for (;;) {
      const auto more = r.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (auto ok = r.skip(); !ok) return ok;
      ++elements;
    }
    count = elements;
    return {};
  }
  if (*kind == strict_json::Kind::number) {
    const auto number = r.number();
    if (!number) return std::unexpected(number.error());
    const std::string_view digits = *number;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Only plain digits that fit 64 bits get through: "-1" fails at once, "3.0" and "1e3" stop
    // before their end, and a larger number reports out of range.
    if (ec != std::errc() || end != digits.data() + digits.size()) return untagged();
    count = value;
    return {};
  }
  // The value is consumed before it is refused, so broken JSON inside it is reported as the
  // reader's own error.
  if (auto ok = r.skip(); !ok) return ok;
  return untagged();
}

std::expected<CaptureSidecar, std::string> parse_sidecar(std::string_view text) {
  CaptureSidecar s;
  const auto optional_u64 = [](std::optional<std::uint64_t>& out) {
    // `out` is itself a reference, so the inner lambda refers to the member of `s` and stays valid
    // after the outer one has returned.
    return [&out](Reader& in) { return strict_json::read_nullable(in, out, read_u64); };
  };
  const auto optional_string = [](std::optional<std::string>& out) {
    return [&out](Reader& in) {
      return strict_json::read_nullable(in, out, strict_json::read_string);
    };
  };
  const Field fields[] = {
      {"channels", true, [&](Reader& in) { return read_u64(in, s.channels); }},
      {"sample_rate", true, [&](Reader& in) { return read_u32(in, s.sample_rate); }},
      {"frames", false, optional_u64(s.frames)},
      {"dropouts", false, [&](Reader& in) { return dropouts_count(in, s.dropouts); }},
      {"device_uid", false, optional_string(s.device_uid)},
      {"device_name", false, optional_string(s.device_name)},
      {"tap_frames_received", false, optional_u64(s.tap_frames_received)},
      {"macos", false, optional_string(s.macos)},
  };
  if (auto read = strict_json::read_whole_record(text, "struct CaptureSidecar", fields); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return s;
}

std::expected<ChannelMap, std::string> channel_map_from(std::string_view document) {
  ChannelMap map;
  std::vector<MapEntry> entries;
  const Field fields[] = {
      {"version", true, [&](Reader& in) { return read_u32(in, map.version); }},
      {"channels", true,
       [&](Reader& in) { return strict_json::read_list(in, entries, read_map_entry); }},
  };
  if (auto read = strict_json::read_whole_record(document, "struct ChannelMapFile", fields);
      !read) {
    return std::unexpected(std::move(read.error()));
  }
  // Exactly 12 entries are required. Together with the check for empty slots below, this means
  // that no tap index can be repeated.
  if (entries.size() != bus_channels) {
    return std::unexpected("channel map must cover all 12 tap channels");
  }
  std::array<std::optional<std::size_t>, bus_channels> slots{};
  for (const MapEntry& entry : entries) {
    // The document counts from 1 and the array from 0. The check has to come before the
    // subtraction, where 0 would wrap round to a huge index.
    if (entry.tap_index < 1 || entry.tap_index > bus_channels) {
      return std::unexpected("tap_index is 1-based in the map file");
    }
    const auto column = bus_column(entry.label);
    if (!column) return std::unexpected(column.error());
    // The entry {3, "LFE"} sets slot 2 to column 3. The verified mark is kept by column, not by
    // tap, so it still fits after the reorder.
    slots[entry.tap_index - 1] = *column;
    // Any status but the exact word "verified" marks the column as unverified, so an unknown word
    // errs towards a warning.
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
  // The document is parsed again on each call. `internal_error` must not return, because the
  // dereference below needs a map.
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
  // This is a view into `sidecar_bytes`, which has to stay alive until the parse is done.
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
  // Integer division drops an incomplete last sample: 4099 bytes give 1024 samples and leave 3
  // bytes unread.
  const std::uint64_t count = *size / sizeof(float);
  // With overcommit a reservation beyond what the system has can succeed and the process be
  // killed later, when the pages are touched: refuse it up front.
  if (count > memory_limit_bytes / sizeof(float)) {
    return std::unexpected(
        Error(fmt::format("cannot allocate {} samples: more than the {} bytes of memory available",
                          count, memory_limit_bytes)));
  }
  RawCapture raw{.sidecar = std::move(*sidecar)};
  // `resize` throws when the memory is refused or the count exceeds what a vector can hold. Both
  // become an ordinary error here.
  try {
    raw.samples.resize(count);
  } catch (const std::exception& e) {
    return std::unexpected(Error(fmt::format("cannot allocate {} samples: {}", count, e.what())));
  }
  // Converted as it is read, so the file's bytes are never held beside the samples.
  std::vector<std::byte> chunk(std::min<std::uint64_t>(read_chunk_bytes, count * sizeof(float)));
  std::uint64_t done = 0;
  while (done < count) {
    // A full chunk holds 262144 samples, so 300000 samples are read as 262144 and then 37856. An
    // empty file has an empty chunk and never enters the loop.
    const std::uint64_t take = std::min<std::uint64_t>(chunk.size() / sizeof(float), count - done);
    const std::span<std::byte> bytes(chunk.data(), take * sizeof(float));
    if (auto read = file->read_exact(bytes); !read) return std::unexpected(read.error());
    for (std::uint64_t i = 0; i < take; ++i) {
      // Assembling the integer from little-endian bytes and then reinterpreting its bits gives the
      // same float whatever the byte order of the host.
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
  // When every tap already sits in its own column there is nothing to move, and the pass over the
  // samples is saved.
  for (std::size_t tap = 0; tap < bus_channels; ++tap)
    identity = identity && slots[tap] == tap;
  if (identity) return;
  std::array<float, bus_channels> frame{};
  // An incomplete frame at the end is left as it is: of 25 samples, the frames at 0 and 12 are
  // rearranged and the last sample is not touched.
  for (std::size_t at = 0; at + bus_channels <= samples.size(); at += bus_channels) {
    // The frame is copied out first, because writing to a column in place would overwrite a tap
    // that has not been read yet.
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), bus_channels, frame.begin());
    for (std::size_t tap = 0; tap < bus_channels; ++tap)
      samples[at + slots[tap]] = frame[tap];
  }
}

std::expected<Capture, Block> from_raw(std::vector<float> samples, CaptureSidecar sidecar) {
  if (sidecar.channels < bus_channels) {
    return std::unexpected(types::EndpointNotSpatialised{.channels = sidecar.channels});
  }
  if (sidecar.channels > bus_channels) {
    return std::unexpected(types::UnsupportedLayout{.channels = sidecar.channels});
  }
  if (sidecar.dropouts > 0) {
    return std::unexpected(types::CaptureDropout{.sidecar_dropouts = sidecar.dropouts});
  }
  // This test divides by the fixed 12, which is meaningful only because the checks above have left
  // 12 as the one possible channel count. No samples at all pass, as 0 frames.
  if (samples.size() % bus_channels != 0) {
    return std::unexpected(
        types::CaptureLengthNotFrameAligned{.samples = samples.size(), .channels = bus_channels});
  }
  Capture capture{.sidecar = std::move(sidecar), .channel_map = channel_map()};
  reorder_to_bus(samples, capture.channel_map);
  // The frame count comes from the samples held, not from the sidecar's optional `frames`. It is
  // taken before the vector is moved away below.
  capture.frames = samples.size() / bus_channels;
  // The parameter `sidecar` has been moved from by now, so the rate is read from the capture's own
  // copy.
  capture.sample_rate = capture.sidecar.sample_rate;
  capture.samples = std::move(samples);
  return capture;
}

}  // namespace quelt::encode::capture
