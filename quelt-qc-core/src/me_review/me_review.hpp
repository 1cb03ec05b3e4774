// The M&E review: a print master, its M&E stem (music and effects, which must carry no dialogue)
// and a dialogue guide are opened side by side and checked to line up; the M&E is then scanned
// for stretches that carry the guide's dialogue, and any of the three can be read back in short
// stereo pieces for listening. Every failure is an `Issue` naming the source it belongs to.
//
// How the review commands drive it (the application keeps one open review under a mutex):
//   prepare  under the lock: raise the review id, drop the open review. Without the lock:
//            `Review::open(printmaster, me, guide)`, then `review.info()`. Under the lock
//            again: keep the review only if the id is still this prepare's. A failed open
//            answers its `Issue` through `write_error_json`.
//   scan     under the lock, for the current id: `review.scan(confirmed)` answers a `Scan`
//            (`json::to_string`) or an `Issue`; whether it succeeded gates the audition.
//   audition under the lock, for the current id: `review.audition(role, start, true)` answers
//            at most `audition_frames` interleaved left/right floats, sent as raw little-endian
//            bytes, or an `Issue`. `role_from_word` (with `role_words` for the argument's
//            refusal text) turns the role argument into a `Role`.
// A `Review` serves one caller at a time: its reads move the sources' file positions. It is
// move-only and never changes after opening, so it can sit in an optional in the shared state.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/json.hpp"
#include "wav/wav.hpp"

namespace quelt::me_review {

// The three sources, in the order they are opened, listed and stored.
enum class Role { printmaster, me, guide };
inline constexpr std::array<Role, 3> roles = {Role::printmaster, Role::me, Role::guide};
// The JSON words of the roles, in role order.
inline constexpr std::array<std::string_view, 3> role_words = {"printmaster", "me", "guide"};

std::string_view word(Role role);
// "Printmaster", "M&E", "Dialogue Guide": the name shown in texts.
std::string_view display_name(Role role);
// The role a JSON word names exactly; nothing for any other text.
std::optional<Role> role_from_word(std::string_view word);

enum class IssueKind { read, format, layout, layout_mismatch, length, start, confirm, range };
// The snake_case word ("layout_mismatch").
std::string_view word(IssueKind kind);

// What went wrong, and with which source. `detail` is the text shown to the user (empty for
// "confirm").
struct Issue {
  Role role = Role::printmaster;
  IssueKind kind = IssueKind::format;
  std::string detail{};

  Issue(Role role_, IssueKind kind_, std::string detail_)
      : role(role_), kind(kind_), detail(std::move(detail_)) {}
  // A "format" issue with a fixed text.
  Issue(Role role_, std::string_view detail_)
      : role(role_), kind(IssueKind::format), detail(detail_) {}

  bool operator==(const Issue&) const = default;
};

// The record: role, kind, detail.
void write_json(json::Writer& w, const Issue& issue);
// The form the review commands answer an issue in: the same members in alphabetical order
// (detail, kind, role).
void write_error_json(json::Writer& w, const Issue& issue);

// The channel layouts a source may have.
enum class SourceLayout {
  mono,           // 1 channel, mask 0 or 0x4; the guide only
  stereo,         // 2 channels, mask 0 or 0x3
  five_one_back,  // 6 channels, mask 0x3F: L R C LFE Back-L Back-R
  five_one_side,  // 6 channels, mask 0x60F: L R C LFE Side-L Side-R
};

// The channel names of a layout in file order ("Left", "Right", "Center", "LFE", …).
std::span<const std::string_view> labels(SourceLayout layout);
// Whether an audition of the layout is folded down to stereo (the two 5.1 layouts).
bool is_downmix(SourceLayout layout);

// One validated source file: 48 kHz, 16- or 24-bit integer PCM, not ADM, one of the layouts.
// Owns the open file through its reader.
struct Source {
  std::optional<std::uint64_t> time_reference{};  // BWF TimeReference; absent without bext
  wav::FrameReader reader;
  SourceLayout layout = SourceLayout::stereo;

  // Opens and validates `path` as the source of `role`; the first failing check gives the
  // issue. Reads only the header, the chunk list and the bext time reference.
  static std::expected<Source, Issue> open(const std::filesystem::path& path, Role role);

  // Whole interleaved frames from `first_frame` on into the front of `out`, as many as fit and
  // are left; a failure is a "read" issue of `role`.
  std::expected<std::span<float>, Issue> read(Role role, std::uint64_t first_frame,
                                              std::span<float> out);
};
static_assert(std::is_nothrow_move_constructible_v<Source>);

// What the front end is told about one source.
struct SourceInfo {
  std::vector<std::string> channels{};  // labels of its layout
  std::uint16_t bits = 0;               // 16 or 24
  bool downmix = false;                 // auditions are folded to stereo
};

struct ReviewInfo {
  std::uint64_t frames = 0;
  bool needs_confirmation = false;
  std::array<SourceInfo, 3> sources{};  // in role order
};

void write_json(json::Writer& w, const SourceInfo& info);
void write_json(json::Writer& w, const ReviewInfo& info);

// One stretch of the M&E that carries the guide's dialogue.
struct Hit {
  std::uint64_t start_sample = 0;
  std::uint64_t end_sample = 0;  // exclusive
  std::string me_channel{};
  std::string guide_channel{};
  float peak_similarity = 0.0f;  // the highest similarity of the stretch, 0.75 to 1

  bool operator==(const Hit&) const = default;
};

struct Scan {
  bool sufficient_guide = false;  // the guide carried dialogue in at least one scanned block
  std::vector<Hit> hits{};        // by start_sample, stably
};

void write_json(json::Writer& w, const Hit& hit);
void write_json(json::Writer& w, const Scan& scan);

// Frames per scan block (a quarter of a second), and the shortest final block still scanned.
inline constexpr std::uint64_t scan_block_frames = 12000;
inline constexpr std::uint64_t shortest_scan_block_frames = 6000;
// Frames an audition reads at most (half a second).
inline constexpr std::uint64_t audition_frames = 24000;

// Band-limiting of one source to the speech band, about 120 Hz to 3.8 kHz: per channel a one-pole
// 120 Hz tracker subtracted from the input, then two one-pole 3.8 kHz low-pass stages, all in
// 32-bit floats. The filtered signal is kept at every 4th sample of a block (the first included),
// and its energy is the sum of squares of what was kept. The filter state runs on from block to
// block.
class Band {
 public:
  explicit Band(std::size_t channels);

  // Filters one block of interleaved frames (a whole number of frames of the band's channels).
  void fill(std::span<const float> block);
  // Fills two bands in one pass, so that the filter chains of both run side by side; the same as
  // `first.fill(first_block)` and `second.fill(second_block)`.
  static void fill_together(Band& first, std::span<const float> first_block, Band& second,
                            std::span<const float> second_block);

  std::size_t channels() const { return channels_; }
  // Values kept per channel by the last fill.
  std::size_t count() const { return count_; }
  // The k-th kept value of a channel.
  float value(std::size_t channel, std::size_t k) const;
  float energy(std::size_t channel) const;
  // For every channel c of this band, Σ value(c, k) × other.value(other_channel, k) over the
  // kept values both have, summed in index order, into out[c] (`out` holds `channels()`).
  void dot_all(const Band& other, std::size_t other_channel, std::span<float> out) const;

 private:
  // Channels are filtered four at a time, one per lane; each lane does exactly the arithmetic of
  // its channel alone.
  using Lanes = float __attribute__((vector_size(16)));
  // The work of one group of lanes over one block.
  struct GroupJob;

  // Makes room for the values kept from `block` and adds a job for each group.
  void add_jobs(std::span<const float> block, std::vector<GroupJob>& jobs);
  static void run(std::span<const GroupJob> jobs, std::size_t frames);

  std::size_t channels_ = 0;
  std::size_t groups_ = 0;  // lanes of four channels; the last may be partly unused
  std::size_t count_ = 0;
  std::vector<Lanes> state_;   // per group: tracker, first and second stage
  std::vector<Lanes> kept_;    // group-major within each kept index
  std::vector<Lanes> energy_;  // per group
};

// One open review: the three sources in role order, aligned.
class Review {
 public:
  // Opens the print master, the M&E and the guide in that order (the first issue ends the open),
  // then checks that print master and M&E share a layout, that all three have the same length
  // and that their BWF starts agree.
  static std::expected<Review, Issue> open(const std::filesystem::path& printmaster,
                                           const std::filesystem::path& me,
                                           const std::filesystem::path& guide);

  ReviewInfo info() const;

  // Walks the M&E and the guide once, block by block, and reports the M&E channels that carry
  // the guide's dialogue. Without `confirmed` a review whose alignment is unproven is refused.
  std::expected<Scan, Issue> scan(bool confirmed);

  // Up to `audition_frames` frames of the source of `role` from `start` on, as interleaved
  // stereo (mono doubled, 5.1 folded down without the LFE).
  std::expected<std::vector<float>, Issue> audition(Role role, std::uint64_t start, bool confirmed);

  std::uint64_t frames() const { return frames_; }
  bool needs_confirmation() const { return needs_confirmation_; }
  const Source& source(Role role) const { return sources_[static_cast<std::size_t>(role)]; }

 private:
  Review(std::array<Source, 3> sources, std::uint64_t frames, bool needs_confirmation)
      : sources_(std::move(sources)), frames_(frames), needs_confirmation_(needs_confirmation) {}

  Source& mutable_source(Role role) { return sources_[static_cast<std::size_t>(role)]; }
  // The "confirm" issue when confirmation is missing and needed.
  std::optional<Issue> missing_confirmation(bool confirmed) const;

  std::array<Source, 3> sources_;
  std::uint64_t frames_ = 0;
  bool needs_confirmation_ = false;
};
static_assert(std::is_nothrow_move_constructible_v<Review>);

}  // namespace quelt::me_review
