// The M&E review tab's commands and the one open review they share. `me_prepare` opens and
// checks a print master, its M&E and a dialogue guide and answers a review id; `me_scan` and
// `me_audio` quote that id back. Their errors are an engine `Issue` (a JSON object) or one of
// the messages below (a JSON string); argument errors stay the dispatcher's plain texts.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "dispatch/answer.hpp"
#include "dispatch/args.hpp"
#include "dispatch/dispatcher.hpp"
#include "locking/recovering_mutex.hpp"
#include "me_review/me_review.hpp"

namespace quelt::commands {

inline constexpr std::string_view review_changed =
    "M&E Review session changed. Check the sources again.";
inline constexpr std::string_view scan_before_audition =
    "Scan the aligned sources before auditioning.";

// What the state holds: the open review, the id of the latest prepare (0 at start-up, wrapping)
// and whether the open review's latest scan succeeded.
struct ReviewSlot {
  std::optional<me_review::Review> review{};
  std::uint32_t review_id = 0;
  bool scanned = false;
};

// The one open review. A scan or an audition holds the lock for its whole read, because reads
// move the sources' file positions; opening new sources happens outside it. A failure inside
// the lock closes the open review (its sources may stand anywhere) and keeps the id counter, so
// the next scan or audition of that review answers review_changed.
class ReviewState {
 public:
  using Guard = locking::RecoveringMutex<ReviewSlot>::Guard;

  Guard lock() { return slot_.lock(); }

 private:
  static void recover(ReviewSlot& slot) noexcept {
    slot.review.reset();
    slot.scanned = false;
  }

  locking::RecoveringMutex<ReviewSlot> slot_{"M&E review", recover};
};

// Opens the three sources in role order; `me_review::Review::open` outside tests.
using ReviewOpener = std::function<std::expected<me_review::Review, me_review::Issue>(
    const std::array<std::filesystem::path, 3>& paths)>;
// Scans the open review; `me_review::Review::scan` outside tests.
using ReviewScan = std::function<std::expected<me_review::Scan, me_review::Issue>(
    me_review::Review& review, bool confirmed)>;
// Auditions a source of the open review (confirmed); `me_review::Review::audition` outside tests.
using ReviewAudition = std::function<std::expected<std::vector<float>, me_review::Issue>(
    me_review::Review& review, me_review::Role role, std::uint64_t start)>;

ReviewOpener core_review_opener();

// What the three commands do with the sources: the engine's own work unless a test hands in
// other steps.
struct ReviewWork {
  ReviewOpener open = core_review_opener();
  ReviewScan scan = [](me_review::Review& review, bool confirmed) {
    return review.scan(confirmed);
  };
  ReviewAudition audition = [](me_review::Review& review, me_review::Role role,
                               std::uint64_t start) {
    return review.audition(role, start, /*confirmed=*/true);
  };
};

// `me_prepare` {paths: [printmaster, me, guide]} → {id, info}. Drops the open review first;
// stores the new one only while no later prepare has begun, else answers review_changed.
dispatch::Answer me_prepare_command(const ReviewOpener& open, ReviewState& state,
                                    const dispatch::Args& args);

// `me_scan` {id, confirmed} → the scan record. Refuses a stale id or a missing review with
// review_changed and leaves the scanned mark alone; otherwise the mark becomes whether the scan
// succeeded.
dispatch::Answer me_scan_command(const ReviewScan& scan, ReviewState& state,
                                 const dispatch::Args& args);

// `me_audio` {id, role, start} → up to half a second of the source as raw bytes: interleaved
// left/right 32-bit floats, little-endian. scan_before_audition comes before the id check.
dispatch::Answer me_audio_command(const ReviewAudition& audition, ReviewState& state,
                                  const dispatch::Args& args);

// Registers me_prepare, me_scan and me_audio on `state`, doing their work with `work`.
void register_me_review_commands(dispatch::Dispatcher& dispatcher,
                                 std::shared_ptr<ReviewState> state, ReviewWork work = {});

}  // namespace quelt::commands
