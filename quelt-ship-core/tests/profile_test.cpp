/*
 * Pins the table of delivery profiles against values written out by hand. Ids are tested first,
 * both as text that is parsed and printed and as enum values that index the table; the later tests
 * fetch records through profile_for and compare their fields, rules, warn interpretations and
 * notes. The tests share no state and may run in any order. A deliberate change to a profile needs
 * the matching row here changed with it.
 */
#include "profile/profile.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quelt::ship::profile {
namespace {

TEST(ProfileId, EveryIdSurvivesPrintThenParse) {
  // Fatal, so that a changed number of profiles stops the test before the loop; this literal has
  // to move with the table.
  ASSERT_EQ(profiles().size(), 5u);
  for (const auto& record : profiles()) {
    SCOPED_TRACE(id_text(record.id));
    // The parse result is compared directly with the id: a failed parse holds no value and so
    // compares unequal, which makes a separate has_value check needless.
    EXPECT_EQ(parse_id(id_text(record.id)), record.id);
  }
  EXPECT_EQ(parse_id("umg-archival"), ProfileId::umg_archival);
  // Fixes the numeric value as well as the name. Counting from 0, umg-archival is 3, and the
  // lookup test below relies on ids being table positions.
  EXPECT_EQ(static_cast<int>(*parse_id("umg-archival")), 3);
}

TEST(ProfileId, RefusesAnythingButTheExactId) {
  // The quoted member is the refused text as the message must show it, in double quotes and with
  // special characters escaped.
  struct Case {
    const char* text;
    const char* quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"Sony-Music-Atmos", R"("Sony-Music-Atmos")"},
      {" umg-atmos", R"(" umg-atmos")"},
      {"umg-atmos ", R"("umg-atmos ")"},
      {"sony", R"("sony")"},
      {"a\"b\\c\td\x01", R"("a\"b\\c\td\u{1}")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_id(c.text);
    // Has to be fatal, because error() may be read only when the result holds no value.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message(),
              std::string("unknown profile id ") + c.quoted +
                  " (available: sony-music-atmos | dolby-generic | umg-atmos | umg-archival | "
                  "distributor-generic)");
  }
}

TEST(ProfileFor, OutOfRangeIdsReadAsDistributorGeneric) {
  EXPECT_EQ(profile_for(ProfileId::distributor_generic).id, ProfileId::distributor_generic);
  // 200 matches no enumerator and lies far past the five records, so the lookup must fall back to
  // a real record instead of indexing with it.
  EXPECT_EQ(profile_for(static_cast<ProfileId>(200)).id, ProfileId::distributor_generic);
  EXPECT_EQ(id_text(static_cast<ProfileId>(200)), "distributor-generic");
  // Comparing addresses, not contents, shows that the lookup hands out a reference into the table
  // itself and that record i belongs to id i.
  for (std::size_t i = 0; i < profiles().size(); ++i)
    EXPECT_EQ(&profile_for(static_cast<ProfileId>(i)), &profiles()[i]);
}

TEST(Profiles, ScalarFields) {
  // The last two members are compared only where has_naming is true. In the dolby_generic and
  // distributor_generic rows they are fillers.
  struct Case {
    ProfileId id;
    const char* title;
    const char* qc_spec_id;
    std::vector<const char*> required;
    CharsetPolicy policy;
    FolderLayout layout;
    ZipPolicy zip;
    bool umg_naming;
    bool stereo;
    bool has_naming;
    std::optional<std::size_t> max_len;
    bool no_leading_underscore;
  };
  // The full set of field words, shared by both UMG rows.
  const std::vector<const char*> all = {"artist",         "product-title",   "track-title",
                                        "mixer-initials", "studio-location", "delivery-date"};
  const Case cases[] = {
      {ProfileId::sony_music_atmos,
       "Sony Music · Atmos ADM BWF + DAMF",
       "sony-music",
       {"artist", "product-title", "track-title"},
       CharsetPolicy::pascal_case,
       FolderLayout::adm_bwf_folder,
       ZipPolicy::allowed,
       false,
       true,
       true,
       std::nullopt,
       false},
      {ProfileId::dolby_generic,
       "Dolby · generic Atmos ADM BWF",
       "apple-music",
       {"artist", "product-title"},
       CharsetPolicy::as_is,
       FolderLayout::adm_bwf_folder,
       ZipPolicy::allowed,
       false,
       true,
       false,
       std::nullopt,
       false},
      {ProfileId::umg_atmos, "UMG · Dolby Atmos Audio Servicing", "umg-atmos", all,
       CharsetPolicy::delete_spaces, FolderLayout::flat, ZipPolicy::forbidden, true, false, true,
       120, true},
      {ProfileId::umg_archival, "UMG · archival delivery", "umg-atmos", all,
       CharsetPolicy::delete_spaces, FolderLayout::by_sample_rate, ZipPolicy::forbidden, true,
       false, true, 120, true},
      {ProfileId::distributor_generic,
       "Distributor generic · no first-party packaging spec",
       "apple-music",
       {"artist", "product-title"},
       CharsetPolicy::as_is,
       FolderLayout::adm_bwf_folder,
       ZipPolicy::allowed,
       false,
       false,
       false,
       std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    const auto& p = profile_for(c.id);
    SCOPED_TRACE(id_text(c.id));
    EXPECT_EQ(p.version, "0.2");
    EXPECT_EQ(p.title, c.title);
    EXPECT_EQ(p.qc_spec_id, c.qc_spec_id);
    std::vector<std::string> required;
    for (const auto field : p.required_fields)
      required.emplace_back(field_word(field));
    // Both sides are strings here because comparing const char* elements would compare addresses.
    // Order counts too: the same words in another order fail.
    EXPECT_EQ(required, std::vector<std::string>(c.required.begin(), c.required.end()));
    EXPECT_EQ(p.charset_policy, c.policy);
    EXPECT_EQ(p.folder_layout, c.layout);
    EXPECT_EQ(p.zip_policy, c.zip);
    EXPECT_EQ(p.umg_naming, c.umg_naming);
    EXPECT_EQ(p.stereo_evidence_required, c.stereo);
    // Presence is settled first, so the block below runs for exactly the rows that expect naming
    // rules.
    ASSERT_EQ(p.naming.has_value(), c.has_naming);
    if (p.naming) {
      EXPECT_EQ(p.naming->max_len, c.max_len);
      EXPECT_EQ(p.naming->no_leading_underscore, c.no_leading_underscore);
    }
    // Compares function addresses: the five profiles share one character test, whose accepted set
    // is pinned by the last test.
    EXPECT_EQ(p.charset, &ascii_alnum_underscore);
  }
  EXPECT_EQ(zip_policy_text(ZipPolicy::forbidden), "Forbidden");
  EXPECT_EQ(zip_policy_text(ZipPolicy::allowed), "Allowed");
}

TEST(Profiles, AdvisoryRulesInOrder) {
  struct Case {
    ProfileId id;
    // Counts the advisory and the other rules together. For sony_music_atmos that is 10 rules, 4
    // of them advisory, so 6 are not.
    std::size_t rules;
    std::vector<std::string> advisory;
  };
  const Case cases[] = {
      {ProfileId::sony_music_atmos,
       10,
       {"matched-to-stereo", "dbmd-optional", "track-no-zero-padded",
        "non-zero-programme-start-expected"}},
      {ProfileId::dolby_generic,
       5,
       {"no-trailing-silence-over-1-frame-non-album", "damf-warn-at-96khz-without-damf",
        "filename-charset-safety-only"}},
      {ProfileId::umg_atmos,
       14,
       {"space-merged-inside-field", "track-number-two-digits", "stereo-not-delivered"}},
      {ProfileId::umg_archival,
       8,
       {"file-name-mask-from-servicing-spec", "charset-ascii-alnum-underscore",
        "no-leading-underscore", "max-len-120", "zip-forbidden"}},
      {ProfileId::distributor_generic,
       4,
       {"charset-ascii-alnum-underscore", "no-first-party-packaging-spec"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(id_text(c.id));
    const auto& p = profile_for(c.id);
    EXPECT_EQ(p.rules.size(), c.rules);
    // Collected in record order, so a moved rule fails as well as a missing one or one whose
    // advisory flag changed.
    std::vector<std::string> advisory;
    for (const auto& rule : p.rules) {
      if (rule.advisory) advisory.emplace_back(rule.id);
    }
    EXPECT_EQ(advisory, c.advisory);
  }
}

TEST(Profiles, WarnInterpretationsNotesAndSources) {
  const auto& sony = profile_for(ProfileId::sony_music_atmos);
  // Fatal because both elements are indexed right after it.
  ASSERT_EQ(sony.warn_interpretations.size(), 2u);
  EXPECT_EQ(sony.warn_interpretations[0].check_item, "Programme start");
  EXPECT_EQ(sony.warn_interpretations[0].interpretation, WarnInterpretation::expected_by_profile);
  EXPECT_EQ(sony.warn_interpretations[1].check_item, "Stereo alignment");
  EXPECT_EQ(sony.warn_interpretations[1].interpretation, WarnInterpretation::defect_under_profile);
  ASSERT_EQ(profile_for(ProfileId::dolby_generic).warn_interpretations.size(), 1u);
  EXPECT_TRUE(profile_for(ProfileId::umg_atmos).warn_interpretations.empty());

  EXPECT_TRUE(sony.notes.empty());
  EXPECT_EQ(profile_for(ProfileId::umg_atmos).notes.size(), 3u);
  EXPECT_EQ(profile_for(ProfileId::umg_archival).notes.size(), 3u);
  EXPECT_EQ(profile_for(ProfileId::distributor_generic).notes.size(), 2u);
  EXPECT_TRUE(sony.source_version.ends_with(" (Wayback 2025-10-03 snapshot)"));
  EXPECT_EQ(profile_for(ProfileId::dolby_generic).source_version, "Version 2022.07");

  EXPECT_EQ(interpretation_word(WarnInterpretation::expected_by_profile), "expected-by-profile");
  EXPECT_EQ(interpretation_word(WarnInterpretation::defect_under_profile), "defect-under-profile");
  EXPECT_EQ(interpretation_word(WarnInterpretation::raw), "raw");
}

TEST(AsciiAlnumUnderscore, AcceptsOnlyTheAsciiWordCharacters) {
  // Takes both ends of the digit, upper-case and lower-case ranges. The cast prints the code as a
  // number, since C++20 deletes writing a char32_t to a char stream.
  for (const char32_t c : {U'_', U'9', U'0', U'A', U'Z', U'a', U'z'})
    EXPECT_TRUE(ascii_alnum_underscore(c)) << static_cast<unsigned>(c);
  // The characters / @ [ ` { sit directly next to the accepted ranges in ASCII, so a bound that is
  // off by one shows up here. The two accented or special letters are letters, but not ASCII ones.
  for (const char32_t c : {U'-', U' ', U'é', U'ß', U'@', U'[', U'`', U'{', U'/', U'.'})
    EXPECT_FALSE(ascii_alnum_underscore(c)) << static_cast<unsigned>(c);
}

}  // namespace
}  // namespace quelt::ship::profile
