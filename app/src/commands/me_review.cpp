/*
 * Runs a review in three steps over one shared slot: preparing opens three sources and hands out
 * an id, then scanning and auditioning quote that id and work on the same open review. Arguments
 * are parsed before the slot is touched, so a malformed call changes nothing. Engine failures
 * leave as JSON error values, while a stale id or a missing scan leaves as a fixed message. Scan
 * and audition call the engine with the lock held; prepare takes the lock twice and opens the
 * sources in between.
 */
#include "commands/me_review.hpp"

#include <bit>
#include <string>
#include <utility>
#include <vector>

#include "json/json.hpp"

namespace quelt::commands {

namespace {

dispatch::Answer issue_answer(const me_review::Issue& issue) {
  json::Writer w;
  me_review::write_error_json(w, issue);
  return dispatch::error_value_answer(w.take());
}

// Each sample as its four bytes, least significant first, in the order given.
std::vector<std::uint8_t> little_endian_bytes(const std::vector<float>& samples) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(samples.size() * 4);
  for (const float sample : samples) {
    const auto bits = std::bit_cast<std::uint32_t>(sample);
    // For 1.0f the bits are 0x3F800000 and the bytes pushed are 00 00 80 3F; shifting the value
    // gives this order whatever the host's own byte order is.
    for (int shift = 0; shift < 32; shift += 8)
      bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
  }
  return bytes;
}

}  // namespace

ReviewOpener core_review_opener() {
  return [](const std::array<std::filesystem::path, 3>& paths) {
    return me_review::Review::open(paths[0], paths[1], paths[2]);
  };
}

dispatch::Answer me_prepare_command(const ReviewOpener& open, ReviewState& state,
                                    const dispatch::Args& args) {
  auto paths = args.texts("paths", 3);
  if (!paths) return std::move(paths.error());

  std::uint32_t id = 0;
  {
    auto slot = state.lock();
    // Raising the id and dropping the old review under one lock makes the previous id stale at
    // once, even if the opening below fails.
    id = ++slot->review_id;
    slot->review.reset();
    slot->scanned = false;
  }

  auto review = open({(*paths)[0], (*paths)[1], (*paths)[2]});
  if (!review) return issue_answer(review.error());
  // Taken before the review is moved into the slot, because the answer is written after the lock
  // is released.
  const me_review::ReviewInfo info = review->info();

  {
    auto slot = state.lock();
    // With two overlapping prepares, the first holds id 1 and the second id 2; if the first
    // finishes opening later it finds 2 here and gives up its own review instead of replacing the
    // newer one.
    if (slot->review_id != id) return dispatch::error_answer(review_changed);
    slot->review = std::move(*review);
  }
  json::Writer w;
  w.begin_object().field("id", id).key("info");
  me_review::write_json(w, info);
  w.end_object();
  return dispatch::json_text_answer(w.take());
}

dispatch::Answer me_scan_command(const ReviewScan& scan_review, ReviewState& state,
                                 const dispatch::Args& args) {
  const auto id = args.u32("id");
  if (!id) return id.error();
  const auto confirmed = args.boolean("confirmed");
  if (!confirmed) return confirmed.error();

  auto slot = state.lock();
  ReviewSlot& current = *slot;
  if (!current.review || current.review_id != *id) return dispatch::error_answer(review_changed);
  const auto scan = scan_review(*current.review, *confirmed);
  // A failed rescan clears the mark an earlier success left, so auditioning is refused until a
  // scan succeeds again.
  current.scanned = scan.has_value();
  if (!scan) return issue_answer(scan.error());
  return dispatch::json_text_answer(json::to_string(*scan));
}

dispatch::Answer me_audio_command(const ReviewAudition& audition, ReviewState& state,
                                  const dispatch::Args& args) {
  const auto id = args.u32("id");
  if (!id) return id.error();
  const auto role_word = args.one_of("role", me_review::role_words);
  if (!role_word) return role_word.error();
  const auto start = args.u64("start");
  if (!start) return start.error();
  // one_of accepted exactly one of the role words.
  const me_review::Role role = *me_review::role_from_word(*role_word);

  auto slot = state.lock();
  ReviewSlot& current = *slot;
  if (!current.scanned) return dispatch::error_answer(scan_before_audition);
  if (!current.review || current.review_id != *id) return dispatch::error_answer(review_changed);
  const auto samples = audition(*current.review, role, *start);
  if (!samples) return issue_answer(samples.error());
  return dispatch::bytes_answer(little_endian_bytes(*samples));
}

void register_me_review_commands(dispatch::Dispatcher& dispatcher,
                                 std::shared_ptr<ReviewState> state, ReviewWork work) {
  dispatcher.add("me_prepare", [state, open = std::move(work.open)](const dispatch::Args& args) {
    return me_prepare_command(open, *state, args);
  });
  dispatcher.add("me_scan", [state, scan = std::move(work.scan)](const dispatch::Args& args) {
    return me_scan_command(scan, *state, args);
  });
  // The state pointer can be moved here because the two handlers above took copies; the three
  // handlers together keep the state alive.
  dispatcher.add("me_audio", [state = std::move(state),
                              audition = std::move(work.audition)](const dispatch::Args& args) {
    return me_audio_command(audition, *state, args);
  });
}

}  // namespace quelt::commands
