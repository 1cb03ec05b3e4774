/*
 * Pins how folder and file names are built from a profile and a set of name fields. base()
 * supplies a plain set of fields, tests copy it and change one or two, and the copies become rows
 * of a table run through the profile's record. A root path comes from build_root_path; a master's
 * name comes from master_file_name and is then placed under a root by master_dest. check_file_name
 * works on a finished name and reports at most one broken rule.
 */
#include "naming/naming.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quelt::ship::naming {
namespace {

using profile::profile_for;
using profile::ProfileId;

// Returns a fresh value on each call, so a test may alter its copy freely. The fields not named
// here, such as product number and initials, stay absent.
NameInputs base() {
  return NameInputs{
      .artist = "MyArtist", .product_title = "MyAlbum", .track_title = "MySong", .track_no = 1};
}

TEST(NamingRoot, ByProfile) {
  struct Case {
    const char* name;
    ProfileId profile;
    NameInputs inputs;
    const char* want;
  };
  NameInputs with_number = base();
  with_number.product_number = "ABC123";
  // An empty number is present but has no text. It has to give the same root as an absent one,
  // without a doubled underscore.
  NameInputs empty_number = base();
  empty_number.product_number = "";
  NameInputs umg = base();
  umg.mixer_initials = " AB ";
  umg.delivery_date = "D";
  // A missing date keeps its separator, so the root ends in "_AB_". Sony's product number differs:
  // it takes its underscore away with it.
  NameInputs umg_no_date = base();
  umg_no_date.mixer_initials = "AB";
  const Case cases[] = {
      {"sony with product number", ProfileId::sony_music_atmos, with_number,
       "MyArtist_MyAlbum_ABC123_Atmos"},
      {"sony without", ProfileId::sony_music_atmos, base(), "MyArtist_MyAlbum_Atmos"},
      {"sony with an empty number", ProfileId::sony_music_atmos, empty_number,
       "MyArtist_MyAlbum_Atmos"},
      {"dolby: two folder levels", ProfileId::dolby_generic, base(), "DolbyAtmos/MyArtist-MyAlbum"},
      {"umg: initials trimmed", ProfileId::umg_atmos, umg, "MyArtist_MyAlbum_AB_D"},
      {"umg without a date", ProfileId::umg_archival, umg_no_date, "MyArtist_MyAlbum_AB_"},
      {"distributor", ProfileId::distributor_generic, with_number, "MyArtist_MyAlbum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_root_path(profile_for(c.profile), c.inputs), c.want);
  }
}

TEST(NamingParts, TrackTitleAndSuffix) {
  // Two digits are a minimum width, not a limit, so 123 keeps its three digits.
  EXPECT_EQ(track_number_text(0), "00");
  EXPECT_EQ(track_number_text(1), "01");
  EXPECT_EQ(track_number_text(12), "12");
  EXPECT_EQ(track_number_text(123), "123");
  EXPECT_EQ(title_text(""), "Untitled");
  // U+3000 is the ideographic space. Trimming has to know more than ASCII blanks, or this title
  // would count as real text.
  EXPECT_EQ(title_text(" \t\u3000"), "Untitled");
  EXPECT_EQ(title_text(" Song "), "Song");
  // Absent, 0 and 1 all mean a first submission, so suffixes start at 2.
  EXPECT_EQ(version_suffix(std::nullopt), "");
  EXPECT_EQ(version_suffix(0), "");
  EXPECT_EQ(version_suffix(1), "");
  EXPECT_EQ(version_suffix(2), "_v2");
  EXPECT_EQ(version_suffix(17), "_v17");
}

TEST(NamingMaster, FileNameAndDestination) {
  struct Case {
    const char* name;
    ProfileId profile;
    NameInputs inputs;
    std::uint32_t sample_rate;
    const char* want;
  };
  NameInputs resubmitted = base();
  resubmitted.track_no = 3;
  resubmitted.resubmission = 2;
  NameInputs first_submission = resubmitted;
  first_submission.resubmission = 1;
  NameInputs umg = base();
  umg.mixer_initials = "AB";
  umg.studio_location = "London";
  // Track 0 drops the number and its underscore from a UMG name, while the distributor row below
  // writes it as "00".
  umg.track_no = 0;
  NameInputs umg_track = umg;
  umg_track.track_no = 7;
  NameInputs umg_absent = base();
  NameInputs untitled = base();
  untitled.track_no = 0;
  untitled.track_title = "  ";
  // The rate changes the path in the archival rows alone: 44100 and 48000 share the 48 kHz folder,
  // 96000 and 192000 the 96 kHz one.
  const Case cases[] = {
      {"sony resubmission 2", ProfileId::sony_music_atmos, resubmitted, 48000,
       "R/ADMBWF/03_MySong_ADMBWF_v2.wav"},
      {"sony resubmission 1", ProfileId::sony_music_atmos, first_submission, 48000,
       "R/ADMBWF/03_MySong_ADMBWF.wav"},
      {"track 0 without UMG names", ProfileId::distributor_generic, untitled, 48000,
       "R/ADMBWF/00_Untitled_ADMBWF.wav"},
      {"umg single track, flat", ProfileId::umg_atmos, umg, 48000,
       "R/MyArtist_MySong_AtmosMix_AB_London.wav"},
      {"umg album track", ProfileId::umg_atmos, umg_track, 48000,
       "R/MyArtist_07_MySong_AtmosMix_AB_London.wav"},
      {"umg absent initials and location", ProfileId::umg_atmos, umg_absent, 48000,
       "R/MyArtist_01_MySong_AtmosMix__.wav"},
      {"archival 44.1 kHz", ProfileId::umg_archival, umg, 44100,
       "R/ADM 48kHz/MyArtist_MySong_AtmosMix_AB_London.wav"},
      {"archival 48 kHz", ProfileId::umg_archival, umg, 48000,
       "R/ADM 48kHz/MyArtist_MySong_AtmosMix_AB_London.wav"},
      {"archival 96 kHz", ProfileId::umg_archival, umg, 96000,
       "R/ADM 96kHz/MyArtist_MySong_AtmosMix_AB_London.wav"},
      {"archival 192 kHz", ProfileId::umg_archival, umg, 192000,
       "R/ADM 96kHz/MyArtist_MySong_AtmosMix_AB_London.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file_name = master_file_name(profile_for(c.profile), c.inputs);
    EXPECT_EQ(master_dest(profile_for(c.profile), "R", file_name, c.sample_rate).native(), c.want);
  }
}

TEST(NamingRules, AtMostOneViolation) {
  // 116 letters and the 4 of ".wav" make 120, the longest name that passes; one more letter fails.
  const std::string name120 = std::string(116, 'a') + ".wav";
  const std::string name121 = std::string(117, 'a') + ".wav";
  // This name is 135 characters long and so breaks both rules.
  const std::string long_underscore = "_" + std::string(130, 'a') + ".wav";
  struct Case {
    const char* name;
    ProfileId profile;
    std::string file_name;
    std::optional<std::string_view> rule;
  };
  // In the last row 58 + 2 + 56 + 4 gives 120 characters but 122 bytes in UTF-8.
  const Case cases[] = {
      {"120 characters pass", ProfileId::umg_atmos, name120, std::nullopt},
      {"121 fail", ProfileId::umg_atmos, name121, rule_too_long},
      {"a leading underscore", ProfileId::umg_archival, "_A_01_T_AtmosMix__.wav",
       rule_leading_underscore},
      {"underscore reported alone when also too long", ProfileId::umg_atmos, long_underscore,
       rule_leading_underscore},
      {"sony has rules without limits", ProfileId::sony_music_atmos, "_" + name121, std::nullopt},
      {"dolby has no rules", ProfileId::dolby_generic, "_" + name121, std::nullopt},
      // Length counts characters, not bytes.
      {"multi-byte characters", ProfileId::umg_atmos,
       std::string(58, 'a') + "éé" + std::string(56, 'b') + ".wav", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto violation = check_file_name(profile_for(c.profile), c.file_name);
    // Stops the test on a mismatch, so that c.rule holds a value when it is dereferenced below.
    ASSERT_EQ(violation.has_value(), c.rule.has_value());
    if (violation) {
      EXPECT_EQ(violation->name, c.file_name);
      EXPECT_EQ(violation->rule, *c.rule);
    }
  }
}

}  // namespace
}  // namespace quelt::ship::naming
