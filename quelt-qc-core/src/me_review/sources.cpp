// Opening and validating the three sources, their alignment, and the review's records.
#include <algorithm>

#include <fmt/format.h>

#include "fs/fs.hpp"
#include "me_review/me_review.hpp"
#include "text/utf8.hpp"

namespace quelt::me_review {
namespace {

// Also used in check_header to work out the byte rate a header must state, so both checks follow
// one figure.
constexpr std::uint32_t required_rate = 48000;

// Each position in these tables is a channel's place in the interleaved frame, because scan looks
// labels up by channel index.
constexpr std::array<std::string_view, 1> mono_labels = {"Mono"};
constexpr std::array<std::string_view, 2> stereo_labels = {"Left", "Right"};
constexpr std::array<std::string_view, 6> back_labels = {"Left", "Right",     "Center",
                                                         "LFE",  "Back Left", "Back Right"};
constexpr std::array<std::string_view, 6> side_labels = {"Left", "Right",     "Center",
                                                         "LFE",  "Side Left", "Side Right"};

// The layout of a channel count and WAVE channel mask, when the role may have it.
std::optional<SourceLayout> layout_of(std::uint16_t channels, std::uint32_t mask, Role role) {
  // A mask of zero is accepted here and for stereo, since the channel count already settles the
  // layout. A mono printmaster or M&E falls through to nullopt.
  if (channels == 1 && (mask == 0 || mask == 0x4) && role == Role::guide) {
    return SourceLayout::mono;
  }
  if (channels == 2 && (mask == 0 || mask == 0x3)) return SourceLayout::stereo;
  // Six channels need an explicit mask, because the count cannot tell the two layouts apart: 0x3F
  // has the back pair's bits, 0x60F the side pair's.
  if (channels == 6 && mask == 0x3F) return SourceLayout::five_one_back;
  if (channels == 6 && mask == 0x60F) return SourceLayout::five_one_side;
  return std::nullopt;
}

bool is_integer_pcm(const wav::WavInfo& info) {
  if (info.format_code != 1) return false;
  if (info.bits_per_sample != 16 && info.bits_per_sample != 24) return false;
  // An extensible header must also name the PCM subformat and fill its container: 20 valid bits in
  // a 24-bit sample are refused.
  return !info.is_extensible || (info.subformat_pcm && info.valid_bits == info.bits_per_sample);
}

Issue read_issue(Role role, const Error& error) {
  return {role, IssueKind::read, error.text()};
}

// Checks 4 to 10 of an open: everything the header alone decides.
std::optional<Issue> check_header(const wav::WavInfo& info, std::uint64_t file_length, Role role,
                                  SourceLayout& layout) {
  // The checks stop at the first failure, so a file with several faults reports the earliest one.
  // Reordering them changes which issue the user sees.
  if (info.sample_rate != required_rate) {
    return Issue(role, IssueKind::format,
                 fmt::format("Sample rate: {} Hz (48,000 Hz required)", info.sample_rate));
  }
  if (!is_integer_pcm(info)) {
    return Issue(role, IssueKind::format,
                 fmt::format("Encoding: tag {:#06x}, {} bits (16/24-bit integer PCM required)",
                             info.format_code, info.bits_per_sample));
  }
  // Both chunks must be present to refuse; a file with just one of them goes on to the next
  // checks.
  if (info.has_chunk("axml") && info.has_chunk("chna")) {
    return Issue(role, "ADM WAV is outside M&E Review v1");
  }
  const auto found = layout_of(info.channels, info.channel_mask, role);
  if (!found) {
    return Issue(
        role, IssueKind::layout,
        fmt::format("{} ch \u00B7 WAVE channel mask {:#x}", info.channels, info.channel_mask));
  }
  // Later checks can still refuse the file, so `layout` means something to the caller only when
  // nullopt comes back.
  layout = *found;

  // Six channels at 24 bits give 6 × 3 = 18 bytes a frame and a byte rate of 18 × 48000 = 864000.
  // Channels and bits have passed their checks by now, so this cannot be zero and the modulo below
  // cannot divide by zero.
  const std::uint32_t block_align = std::uint32_t{info.channels} * (info.bits_per_sample / 8u);
  if (info.block_align != block_align || info.byte_rate != block_align * required_rate) {
    return Issue(role, "WAVE fmt block alignment / byte rate does not match PCM format");
  }
  std::uint64_t data_end = 0;
  // The data must be whole frames: 100 bytes of 18-byte frames leave 10 over and are refused. The
  // overflow test comes before the comparison, because a wrapped sum could look shorter than the
  // file. Data that ends exactly at the file's end passes.
  if (info.data_size == 0 || info.data_size % block_align != 0 ||
      __builtin_add_overflow(info.data_offset, info.data_size, &data_end) ||
      data_end > file_length) {
    return Issue(role, "WAVE data has zero, partial or truncated sample frames");
  }
  // Ids are compared after trimming, as RIFF pads "fmt" to four characters with a space. A missing
  // chunk counts zero and passes this loop; it looks for repeats alone.
  for (const std::string_view id : {"fmt", "data", "bext"}) {
    const auto count =
        std::count_if(info.chunks.begin(), info.chunks.end(),
                      [&](const wav::ChunkRef& c) { return text::trim_end(c.id) == id; });
    if (count > 1) return Issue(role, fmt::format("Duplicate WAVE {} chunks", id));
  }
  return std::nullopt;
}

}  // namespace

std::string_view word(Role role) {
  // The enumerator's value is the index, so role_words must keep the order of Role.
  return role_words[static_cast<std::size_t>(role)];
}

std::string_view display_name(Role role) {
  switch (role) {
    case Role::printmaster:
      return "Printmaster";
    case Role::me:
      return "M&E";
    case Role::guide:
      return "Dialogue Guide";
  }
  internal_error("unknown M&E review role");
}

std::optional<Role> role_from_word(std::string_view text) {
  // The match is exact, including case; text that is no role's word gives nullopt.
  for (const Role role : roles) {
    if (word(role) == text) return role;
  }
  return std::nullopt;
}

std::string_view word(IssueKind kind) {
  // Entries follow the enumerators' order. A new or moved kind needs the same change here, or
  // issues go out under the wrong word.
  constexpr std::array<std::string_view, 8> words = {
      "read", "format", "layout", "layout_mismatch", "length", "start", "confirm", "range"};
  return words[static_cast<std::size_t>(kind)];
}

void write_json(json::Writer& w, const Issue& issue) {
  w.begin_object()
      .field("role", word(issue.role))
      .field("kind", word(issue.kind))
      .field("detail", issue.detail)
      .end_object();
}

// Writes the same three fields as write_json, but in the order detail, kind, role.
void write_error_json(json::Writer& w, const Issue& issue) {
  w.begin_object()
      .field("detail", issue.detail)
      .field("kind", word(issue.kind))
      .field("role", word(issue.role))
      .end_object();
}

// The spans point at the constant tables above, so they stay valid for the whole run and callers
// may keep them.
std::span<const std::string_view> labels(SourceLayout layout) {
  switch (layout) {
    case SourceLayout::mono:
      return mono_labels;
    case SourceLayout::stereo:
      return stereo_labels;
    case SourceLayout::five_one_back:
      return back_labels;
    case SourceLayout::five_one_side:
      return side_labels;
  }
  internal_error("unknown M&E review layout");
}

// True for the layouts that audition folds from six channels to two.
bool is_downmix(SourceLayout layout) {
  return layout == SourceLayout::five_one_back || layout == SourceLayout::five_one_side;
}

std::expected<Source, Issue> Source::open(const std::filesystem::path& path, Role role) {
  auto file = fs::File::open_read(path);
  if (!file) return std::unexpected(read_issue(role, file.error()));
  auto length = file->size();
  if (!length) return std::unexpected(read_issue(role, length.error()));
  auto info = wav::open_file(*file);
  if (!info) return std::unexpected(read_issue(role, info.error()));

  // Only a starting value: check_header overwrites it before it can accept the file.
  SourceLayout layout = SourceLayout::stereo;
  if (auto refused = check_header(*info, *length, role, layout)) {
    return std::unexpected(std::move(*refused));
  }
  // This has to come before the reader is created, because that call moves both the file and its
  // header away.
  auto time_reference = wav::bwf_time_reference(*file, *info);
  if (!time_reference) return std::unexpected(read_issue(role, time_reference.error()));
  auto reader = wav::FrameReader::create(std::move(*file), std::move(*info));
  if (!reader) return std::unexpected(read_issue(role, reader.error()));
  return Source{.time_reference = *time_reference, .reader = std::move(*reader), .layout = layout};
}

std::expected<std::span<float>, Issue> Source::read(Role role, std::uint64_t first_frame,
                                                    std::span<float> out) {
  // The returned span, not `out`, tells how many samples there are; audition counts its frames
  // from it.
  auto got = reader.read(first_frame, out);
  if (!got) return std::unexpected(read_issue(role, got.error()));
  return *got;
}

std::expected<Review, Issue> Review::open(const std::filesystem::path& printmaster,
                                          const std::filesystem::path& me,
                                          const std::filesystem::path& guide) {
  auto printmaster_source = Source::open(printmaster, Role::printmaster);
  if (!printmaster_source) return std::unexpected(std::move(printmaster_source.error()));
  auto me_source = Source::open(me, Role::me);
  if (!me_source) return std::unexpected(std::move(me_source.error()));
  auto guide_source = Source::open(guide, Role::guide);
  if (!guide_source) return std::unexpected(std::move(guide_source.error()));
  // A source's position must equal its Role value, since the lookups below index the array by the
  // cast role.
  std::array<Source, 3> sources = {std::move(*printmaster_source), std::move(*me_source),
                                   std::move(*guide_source)};

  // Back and side 5.1 count as different layouts here. The guide is left out of the comparison, so
  // a mono or stereo guide can go with a 5.1 pair.
  if (sources[0].layout != sources[1].layout) {
    return std::unexpected(Issue(Role::me, IssueKind::layout_mismatch, "Printmaster / M&E"));
  }
  const std::uint64_t frames = sources[0].reader.frame_count();
  // Lengths must agree to the sample, with the printmaster as the measure. After this, one frame
  // count serves all three sources.
  for (const Role role : {Role::me, Role::guide}) {
    const std::uint64_t own = sources[static_cast<std::size_t>(role)].reader.frame_count();
    if (own != frames) {
      return std::unexpected(
          Issue(role, IssueKind::length, fmt::format("{} / {} samples", own, frames)));
    }
  }

  // The first source that has a time reference is the one the others must agree with.
  std::optional<Role> reference;
  for (const Role role : roles) {
    // Presence is tested, not the value, so a reference of 0 counts. If just the M&E and the guide
    // have one, say 48000 and 48001, they are still compared with each other and the review is
    // refused.
    const auto& start = sources[static_cast<std::size_t>(role)].time_reference;
    if (!start) continue;
    if (!reference) {
      reference = role;
      continue;
    }
    const auto expected = *sources[static_cast<std::size_t>(*reference)].time_reference;
    if (*start != expected) {
      return std::unexpected(
          Issue(role, IssueKind::start,
                fmt::format("{} / {} samples ({})", *start, expected, display_name(*reference))));
    }
  }
  // One missing reference is enough, even when the other two agree.
  const bool needs_confirmation = std::any_of(sources.begin(), sources.end(),
                                              [](const Source& s) { return !s.time_reference; });
  return Review(std::move(sources), frames, needs_confirmation);
}

ReviewInfo Review::info() const {
  ReviewInfo out{.frames = frames_, .needs_confirmation = needs_confirmation_};
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    const auto names = labels(sources_[i].layout);
    out.sources[i] = SourceInfo{.channels = {names.begin(), names.end()},
                                .bits = sources_[i].reader.info().bits_per_sample,
                                .downmix = is_downmix(sources_[i].layout)};
  }
  return out;
}

// scan and audition call this before they read any samples. The issue names the first role without
// a time reference, and its kind alone carries the message, so the detail is empty.
std::optional<Issue> Review::missing_confirmation(bool confirmed) const {
  if (confirmed || !needs_confirmation_) return std::nullopt;
  for (const Role role : roles) {
    if (!source(role).time_reference) return Issue(role, IssueKind::confirm, "");
  }
  // Unreachable while needs_confirmation_ agrees with the sources, as Review::open sets it from
  // the same test.
  internal_error("M&E review needs confirmation although every source has a time reference");
}

void write_json(json::Writer& w, const SourceInfo& info) {
  w.begin_object().key("channels").begin_array();
  for (const auto& label : info.channels)
    w.value(label);
  w.end_array().field("bits", info.bits).field("downmix", info.downmix).end_object();
}

void write_json(json::Writer& w, const ReviewInfo& info) {
  w.begin_object()
      .field("frames", info.frames)
      .field("needs_confirmation", info.needs_confirmation)
      .key("sources")
      .begin_array();
  // The entries carry no role. Their position does, because info fills them in the order of the
  // sources: printmaster, M&E, guide.
  for (const auto& source : info.sources)
    write_json(w, source);
  w.end_array().end_object();
}

// The range is half-open: scan sets end_sample to the end of the last matching block, one past its
// last frame.
void write_json(json::Writer& w, const Hit& hit) {
  w.begin_object()
      .field("start_sample", hit.start_sample)
      .field("end_sample", hit.end_sample)
      .field("me_channel", hit.me_channel)
      .field("guide_channel", hit.guide_channel)
      .field("peak_similarity", hit.peak_similarity)
      .end_object();
}

void write_json(json::Writer& w, const Scan& scan) {
  // Tells apart two kinds of empty hit list: false means that no scanned block had a guide channel
  // loud enough to compare.
  w.begin_object().field("sufficient_guide", scan.sufficient_guide);
  json::write_list(w, "hits", scan.hits);
  w.end_object();
}

}  // namespace quelt::me_review
