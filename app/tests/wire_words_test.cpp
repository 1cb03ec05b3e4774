// The closed word lists the backend sends and the front end narrows, written out in one approved
// file. The front end's tests read that file and compare their own lists with it, so a word added
// or renamed on one side fails a test on the other. After a deliberate change to a list,
// QUELT_APPROVE=1 rewrites app/tests/approved/wire_words.json from the code.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "authenticity/authenticity.hpp"
#include "loudness/loudness.hpp"
#include "me_review/me_review.hpp"
#include "plan/plan.hpp"
#include "stereo_platforms/stereo_platforms.hpp"
#include "strip/strip.hpp"
#include "support/approved.hpp"
#include "support/enumerators.hpp"

namespace quelt {
namespace {

// One word for each enumerator, in value order.
template <typename Enum, typename Word>
std::vector<std::string> words_of(Word word) {
  std::vector<std::string> words;
  for (std::size_t i = 0; i < test::enumerator_count<Enum>(); ++i)
    words.emplace_back(word(static_cast<Enum>(i)));
  return words;
}

// One word for each alternative of a variant, in alternative order.
template <typename Variant, typename Word>
std::vector<std::string> alternative_words(Word word) {
  std::vector<std::string> words;
  [&]<std::size_t... index>(std::index_sequence<index...>) {
    (words.emplace_back(word(Variant{std::in_place_index<index>})), ...);
  }
  (std::make_index_sequence<std::variant_size_v<Variant>>{});
  return words;
}

// The counts beside the enumerations are the enumerations' own.
static_assert(test::enumerator_count<loudness::Basis>() == loudness::basis_count);
static_assert(test::enumerator_count<loudness::ChannelOrder>() == loudness::channel_order_count);

std::string wire_words_text() {
  nlohmann::ordered_json words;
  words["analysis_basis"] = words_of<loudness::Basis>(loudness::basis_word);
  words["source_channel_orders"] = words_of<loudness::ChannelOrder>(loudness::channel_order_word);
  words["authenticity_verdicts"] =
      words_of<authenticity::AuthenticityVerdict>(authenticity::verdict_word);
  words["ship_blocker_kinds"] = alternative_words<ship::plan::Blocker>(
      [](const ship::plan::Blocker& blocker) { return ship::plan::kind_word(blocker); });
  words["strip_kept_kinds"] =
      words_of<strip::KeptKind>([](strip::KeptKind kind) { return strip::kind_word(kind); });
  words["stereo_preview_statuses"] =
      words_of<stereo_platforms::PreviewStatus>(stereo_platforms::status_word);
  words["stereo_positive_gain_rules"] =
      alternative_words<stereo_platforms::PositiveGainRule>(stereo_platforms::rule_word);
  words["review_roles"] = words_of<me_review::Role>([](me_review::Role role) {
    return me_review::role_words.at(static_cast<std::size_t>(role));
  });
  words["review_issue_kinds"] = words_of<me_review::IssueKind>(
      [](me_review::IssueKind kind) { return me_review::word(kind); });
  return words.dump(2) + "\n";
}

TEST(WireWords, ListsEveryClosedWordAsApproved) {
  test::expect_approved("app/tests/approved/wire_words.json", wire_words_text());
}

}  // namespace
}  // namespace quelt
