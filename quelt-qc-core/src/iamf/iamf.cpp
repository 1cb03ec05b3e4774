/*
 * Reads the descriptors of an IAMF file, either an MP4 or a raw OBU stream, into an IamfInfo.
 * `parse` looks at the first bytes and picks the reader; both readers walk the OBUs in order, pass
 * them to `handle_obu`, then check references and close the problem list. Failures to open or read
 * end the parse with an error, while most faults in the stream itself are recorded as problems and
 * what was decoded before them is kept. The rest answers whether a path is IAMF, builds a one-line
 * summary and writes the JSON.
 */
#include "iamf/iamf.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "fs/fs.hpp"
#include "iamf/mp4.hpp"
#include "iamf/obu.hpp"
#include "text/utf8.hpp"

namespace quelt::iamf {
namespace {

// IAMF caps an OBU, header included, at 2 MB.
constexpr std::uint64_t max_obu_bytes = 0x200000;
// Frames, parameter blocks and delimiters are only peeked: their header fields sit in front.
constexpr std::uint64_t peek_bytes = 32;
// The box size comes from the file, so this bounds the read; brands beyond it are not looked at.
constexpr std::uint64_t max_ftyp_bytes = 4096;

Error open_error(Error error, const std::filesystem::path& path) {
  return std::move(error).with_context(fmt::format("open {}", path.string()));
}

// Whether the first box is an 'ftyp' listing the 'iamf' brand, as major_brand or among the
// compatible brands (minor_version is not a brand). An I/O failure counts as listed: the check
// must not turn a read error into a conformance problem.
bool ftyp_lists_iamf(const std::filesystem::path& path) {
  auto file = fs::File::open_read(path);
  if (!file) return true;
  const auto length = file->size();
  if (!length) return true;
  const auto box = read_box(*file, 0, *length);
  if (!box) return true;
  // No box at all, or a first box of another type, counts as not listed.
  if (!*box || !has_text((*box)->box_type, 0, "ftyp")) return false;
  const std::uint64_t payload_at = (*box)->start + (*box)->header_len;
  const auto payload =
      read_at(*file, payload_at, std::min((*box)->end - payload_at, max_ftyp_bytes));
  if (!payload) return true;
  if (has_text(*payload, 0, "iamf")) return true;
  // The payload starts with major_brand at 0 and minor_version at 4, so the compatible brands
  // begin at 8, four bytes each. A tail shorter than four bytes is ignored.
  for (std::size_t at = 8; at + 4 <= payload->size(); at += 4) {
    if (has_text(*payload, at, "iamf")) return true;
  }
  return false;
}

// The descriptor OBUs of an 'iacb' box (IACodecConfigurationBox: configurationVersion,
// configOBUs_size, configOBUs).
std::expected<void, Error> read_config_obus(std::span<const std::byte> iacb, IamfInfo& info) {
  // Only a bad box header is returned as an error. A bad OBU becomes a problem and ends the walk,
  // because the start of the next OBU is then unknown.
  Bits bits(iacb);
  const auto version = bits.u8();
  if (!version) return std::unexpected(Error(version.error()));
  const auto size = bits.leb();
  if (!size) return std::unexpected(Error(size.error()));
  // Another version is reported but the box is still read as if it were version 1.
  if (*version != 1)
    info.add_problem(fmt::format("iacb configurationVersion is {}, expected 1", *version));
  // The version byte and the leb128 size both end on a byte boundary, so the division is exact: a
  // two-byte size puts the OBUs at byte 3.
  const std::uint64_t at = bits.bit_position() / 8;
  // Comparing with the bytes left, instead of adding to `at`, keeps a huge size from wrapping
  // round.
  if (*size > iacb.size() - at)
    return std::unexpected(Error("iacb configOBUs_size runs past the box"));
  const auto obus = iacb.subspan(at, *size);

  // Needed by `handle_obu`, but its totals are not used here: an MP4's duration comes from the
  // container.
  FrameCount count;
  for (std::uint64_t h = 0; h < obus.size();) {
    const auto header = obu_header(obus.subspan(h));
    if (!header) {
      info.add_problem(fmt::format("truncated OBU header at byte {}", h));
      break;
    }
    const std::uint64_t remaining = obus.size() - h;
    if (header->obu_size > remaining - header->header_len) {
      info.add_problem(
          fmt::format("OBU type {} at byte {} runs past the end of the data", header->obu_type, h));
      break;
    }
    const std::uint64_t total = header->header_len + header->obu_size;
    // The header counts too: with a 4-byte header the largest accepted payload is 2,097,152 - 4 =
    // 2,097,148 bytes.
    if (total > max_obu_bytes) {
      info.add_problem(fmt::format("OBU type {} at byte {} is {} bytes (IAMF caps an OBU at 2 MB)",
                                   header->obu_type, h, total));
      break;
    }
    handle_obu(*header, obus.subspan(h + header->header_len, header->obu_size), info, count);
    h += total;
  }
  return {};
}

// Relies on the OBU type constants being consecutive from the parameter block to the last audio
// frame id.
bool is_peeked(std::uint8_t type) {
  return type >= obu_parameter_block && type <= obu_audio_frame_id17;
}

// The payload bytes a raw OBU is handed over with: all of a descriptor, the start of anything
// else. With an extension header the peek grows to reach 16 bytes past it.
std::expected<std::vector<std::byte>, Error> read_payload(const fs::File& file,
                                                          const ObuHeader& header,
                                                          std::uint64_t payload_at) {
  // The caller has already checked the OBU against the 2 MB cap, so reading a whole descriptor
  // stays bounded.
  if (!is_peeked(header.obu_type)) return read_at(file, payload_at, header.obu_size);
  auto peek = read_at(file, payload_at, std::min(header.obu_size, peek_bytes));
  if (!peek || !header.extension) return peek;

  Bits bits(*peek);
  // With the trimming flag set, two leb128 fields stand before the extension size and must be
  // skipped to reach it. If a field is cut off, the short peek is returned as it is.
  if (header.trimming && (!bits.leb() || !bits.leb())) return peek;
  const auto extension_size = bits.leb();
  if (!extension_size) return peek;
  const std::uint64_t prefix = (bits.bit_position() + 7) / 8;
  // A sum that would overflow becomes the maximum, and the minimum below brings it down to the
  // OBU's size. With a prefix of 3 bytes and an extension of 100, 119 bytes are wanted.
  const std::uint64_t wanted =
      *extension_size > std::numeric_limits<std::uint64_t>::max() - prefix - 16
          ? std::numeric_limits<std::uint64_t>::max()
          : prefix + *extension_size + 16;
  // Reads again from the payload's start, so the caller gets one continuous run of bytes with the
  // same offsets as before.
  return read_at(file, payload_at, std::min(wanted, header.obu_size));
}

// samples per frame × frames − trimmed samples, over the sample rate of the first codec config.
std::optional<double> raw_duration(const IamfInfo& info, const FrameCount& count) {
  // The calculation uses one codec config for all frames, so a stream with later sequences gets no
  // duration.
  if (info.codec_configs.empty() || count.frames == 0 || info.later_sequences != 0)
    return std::nullopt;
  const auto& config = info.codec_configs.front();
  const auto rate = config.sample_rate.value_or(0);
  const auto samples_per_frame = config.samples_per_frame.value_or(0);
  if (rate == 0 || samples_per_frame == 0) return std::nullopt;
  // Tests the product before forming it; the check above has ruled out a division by zero.
  if (count.frames > std::numeric_limits<std::uint64_t>::max() / samples_per_frame)
    return std::nullopt;
  const std::uint64_t samples = samples_per_frame * count.frames;
  // Trimming more than there is gives 0 instead of wrapping. For example, 100 frames of 960
  // samples with 312 trimmed leave 95,688, which is 1.9935 s at 48 kHz.
  const std::uint64_t kept = samples > count.trimmed ? samples - count.trimmed : 0;
  return static_cast<double>(kept) / static_cast<double>(rate);
}

}  // namespace

std::expected<IamfInfo, Error> parse(const std::filesystem::path& path) {
  auto file = fs::File::open_read(path);
  if (!file) return std::unexpected(open_error(file.error(), path));
  std::array<std::byte, 8> start{};
  const auto got = file->read_at(0, start);
  if (!got) return std::unexpected(got.error());
  // An MP4 box starts with a 4-byte size, so its type is at byte 4. A file shorter than 8 bytes
  // goes to the raw reader.
  if (*got == start.size() && has_text(start, 4, "ftyp")) return parse_mp4(path);
  return parse_raw(path);
}

std::expected<IamfInfo, Error> parse_mp4(const std::filesystem::path& path) {
  // Two levels: an error means the search failed, an empty value that it found no IAMF track.
  auto found = find_iacb(path);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(Error("no IAMF track: the MP4 has no 'iamf' sample entry"));

  IamfInfo info{.container = IamfContainer::mp4, .duration_secs = (*found)->duration_secs};
  // A missing brand is a conformance problem, not a reason to stop reading.
  if (!ftyp_lists_iamf(path)) {
    info.add_problem(
        "MP4 'ftyp' does not list the 'iamf' brand (IAMF §6 requires it among the compatible "
        "brands)");
  }
  if (auto read = read_config_obus((*found)->payload, info); !read)
    return std::unexpected(read.error());
  // References can be checked only once the descriptors have been read, and this step may add
  // problems, so `close_problems` comes last.
  check_references(info);
  info.close_problems();
  return info;
}

std::expected<IamfInfo, Error> parse_raw(const std::filesystem::path& path) {
  auto file = fs::File::open_read(path);
  if (!file) return std::unexpected(open_error(file.error(), path));
  const auto length = file->size();
  if (!length) return std::unexpected(length.error());

  IamfInfo info{.container = IamfContainer::raw};
  FrameCount count;
  // Each round reads one header, then jumps over the payload by its declared size, so long audio
  // data is not loaded.
  for (std::uint64_t p = 0; p < *length;) {
    std::array<std::byte, 9> start{};  // a type byte and an obu_size of at most 8 bytes
    const auto got = file->read_at(p, start);
    if (!got) return std::unexpected(got.error());
    // Near the end fewer than nine bytes arrive; passing just those keeps the zero filling from
    // being parsed as header bytes.
    const auto header = obu_header(std::span(start).first(*got));
    if (!header) {
      info.add_problem(fmt::format("truncated OBU header at byte {}", p));
      break;
    }
    const std::uint64_t remaining = *length - p;
    // The first test keeps the subtraction in the second from wrapping below zero.
    if (header->header_len > remaining || header->obu_size > remaining - header->header_len) {
      info.add_problem(
          fmt::format("OBU type {} at byte {} runs past the end of the file", header->obu_type, p));
      break;
    }
    // The first OBU decides whether this is an IAMF stream at all, so a wrong type is an error
    // here and not a listed problem.
    if (p == 0 && header->obu_type != obu_sequence_header)
      return std::unexpected(
          Error("not an IAMF stream: the first OBU is not an IA Sequence Header"));
    // Must stand before `read_payload`, which loads descriptors whole. The sum cannot overflow,
    // since both parts were just shown to fit in the file.
    if (header->header_len + header->obu_size > max_obu_bytes) {
      info.add_problem(fmt::format(
          "OBU type {} at byte {} is {} bytes (IAMF caps an OBU at 2 MB); the rest of the stream "
          "was not read",
          header->obu_type, p, header->obu_size));
      break;
    }
    const std::uint64_t payload_at = p + header->header_len;
    const auto payload = read_payload(*file, *header, payload_at);
    if (!payload) return std::unexpected(payload.error());
    handle_obu(*header, *payload, info, count);
    // Advances by the declared size, not by `payload->size()`, which is smaller for a peeked OBU.
    p = payload_at + header->obu_size;
  }

  info.duration_secs = raw_duration(info, count);
  check_references(info);
  info.close_problems();
  return info;
}

// An .iamf name is accepted without opening the file; an .mp4 or .m4a must really hold an IAMF
// track, and one that cannot be searched counts as not IAMF.
bool is_iamf_path(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  if (extension.size() < 2 || !text::validate_utf8(extension)) return false;
  std::string lower = extension.substr(1);
  // Changes ASCII letters only, so the result does not depend on the locale and the bytes of other
  // UTF-8 characters stay intact.
  std::ranges::transform(lower, lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  if (lower == "iamf") return true;
  if (lower != "mp4" && lower != "m4a") return false;
  const auto found = find_iacb(path);
  return found && found->has_value();
}

// Keeps the list bounded for a badly damaged stream: past the limit, problems are counted but
// their text is dropped.
void IamfInfo::add_problem(std::string text) {
  if (problems.size() < max_listed_problems) {
    problems.push_back(std::move(text));
  } else {
    ++unlisted_problems;
  }
}

// Call once, after the last `add_problem`: each call with unlisted problems appends another
// closing line.
void IamfInfo::close_problems() {
  if (unlisted_problems > 0) problems.push_back(fmt::format("… and {} more", unlisted_problems));
}

std::uint64_t IamfInfo::problem_count() const {
  // The closing line is an entry of the list but not a problem, hence the minus 1; the count is
  // therefore right only after `close_problems`. With 5 unlisted, the result is the listed
  // problems plus 5.
  return unlisted_problems > 0 ? problems.size() - 1 + unlisted_problems : problems.size();
}

std::string IamfInfo::profile_label(std::uint8_t profile) {
  switch (profile) {
    case 0:
      return "Simple";
    case 1:
      return "Base";
    case 2:
      return "Base-Enhanced";
    default:
      return fmt::format("profile {} (unknown)", profile);
  }
}

std::string IamfInfo::summary() const {
  const std::string profile = primary_profile ? profile_label(*primary_profile) : "?";
  std::string elements;
  for (const auto& element : audio_elements) {
    if (!elements.empty()) elements += " + ";
    // The last layer's label stands for the whole element; without layers the ambisonics order is
    // used, and failing that the kind. Two ambisonics elements read "ambisonics order 1 +
    // ambisonics order 3".
    if (!element.layers.empty()) {
      elements += element.layers.back().label;
    } else if (element.ambisonics_order) {
      elements += fmt::format("ambisonics order {}", *element.ambisonics_order);
    } else {
      elements += element.kind;
    }
  }
  if (audio_elements.empty()) elements = "no audio element";
  return fmt::format("{} profile · {} · {} mix presentation(s)", profile, elements,
                     mix_presentations.size());
}

// ---- JSON ------------------------------------------------------------------------------------

void write_json(json::Writer& w, IamfContainer container) {
  w.value(container == IamfContainer::mp4 ? "mp4" : "raw");
}

void write_json(json::Writer& w, const CodecConfig& config) {
  w.begin_object()
      .field("id", config.id)
      .field("codec", config.codec)
      .field("samples_per_frame", config.samples_per_frame)
      .field("sample_rate", config.sample_rate)
      .field("bit_depth", config.bit_depth)
      .field("lpcm_little_endian", config.lpcm_little_endian)
      .end_object();
}

void write_json(json::Writer& w, const ChannelLayer& layer) {
  w.begin_object()
      .field("loudspeaker_layout", layer.loudspeaker_layout)
      .field("expanded_layout", layer.expanded_layout)
      .field("label", layer.label)
      .field("channels", layer.channels)
      .field("substream_count", layer.substream_count)
      .field("coupled_substream_count", layer.coupled_substream_count)
      .end_object();
}

void write_json(json::Writer& w, const AudioElement& element) {
  w.begin_object()
      .field("id", element.id)
      .field("kind", element.kind)
      .field("codec_config_id", element.codec_config_id)
      .field("num_substreams", element.num_substreams);
  json::write_list(w, "layers", element.layers);
  w.field("ambisonics_order", element.ambisonics_order)
      .field("ambisonics_channels", element.ambisonics_channels);
  // The key is left out when there is no mode, whereas `ambisonics_order` goes through `field` in
  // either case.
  if (element.ambisonics_mode) w.field("ambisonics_mode", *element.ambisonics_mode);
  w.end_object();
}

void write_json(json::Writer& w, const LayoutLoudness& layout) {
  w.begin_object()
      .field("layout_type", layout.layout_type)
      .field("sound_system", layout.sound_system)
      .field("label", layout.label)
      .field("info_type", layout.info_type)
      .field("integrated_lkfs", layout.integrated_lkfs)
      .field("digital_peak_dbfs", layout.digital_peak_dbfs)
      .field("true_peak_dbtp", layout.true_peak_dbtp)
      .end_object();
}

void write_json(json::Writer& w, const SubMix& sub_mix) {
  w.begin_object()
      .field("audio_element_ids", sub_mix.audio_element_ids)
      .field("headphones_rendering_modes", sub_mix.headphones_rendering_modes);
  json::write_list(w, "layouts", sub_mix.layouts);
  w.end_object();
}

void write_json(json::Writer& w, const MixPresentation& mix) {
  w.begin_object().field("id", mix.id).field("annotations", mix.annotations);
  json::write_list(w, "sub_mixes", mix.sub_mixes);
  w.end_object();
}

// The number of unlisted problems has no key of its own; it reaches the JSON through the closing
// line in `problems`, so close the list before writing.
void write_json(json::Writer& w, const IamfInfo& info) {
  w.begin_object().key("container");
  write_json(w, info.container);
  w.field("has_sequence_header", info.has_sequence_header)
      .field("primary_profile", info.primary_profile)
      .field("additional_profile", info.additional_profile);
  json::write_list(w, "codec_configs", info.codec_configs);
  json::write_list(w, "audio_elements", info.audio_elements);
  json::write_list(w, "mix_presentations", info.mix_presentations);
  w.field("duration_secs", info.duration_secs)
      .field("problems", info.problems)
      .field("later_sequences", info.later_sequences)
      .end_object();
}

}  // namespace quelt::iamf
