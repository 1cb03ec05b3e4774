/*
 * Checks how profiles reduce free text to the letters, digits and underscores that a name may
 * hold. Both halves of the returned pair matter: the normalised text must fit the policy, and the
 * original must come back unaltered. One table pins exact results for each policy, while the other
 * tests loop over profiles or values to check properties that don't depend on it.
 */
#include "fields/fields.hpp"

#include <gtest/gtest.h>

namespace quelt::ship::fields {
namespace {

using profile::ProfileId;

std::string normalised(ProfileId profile, std::string_view value) {
  const auto pair = normalise(profile, value);
  EXPECT_TRUE(pair.has_value());
  EXPECT_EQ(pair->original, value);  // never trimmed or changed
  return pair->normalised;
}

TEST(FieldsNormalise, ByEachPolicy) {
  struct Case {
    ProfileId profile;
    const char* value;
    const char* want;
  };
  // Casing runs before the charset filter, and the results depend on that order: "élan" first
  // becomes "Élan", then loses the É, which leaves "lan" and not "Lan". A hyphen doesn't start a
  // new word, so "rock-n-roll" gives "Rocknroll".
  const Case cases[] = {
      // PascalCase (Sony)
      {ProfileId::sony_music_atmos, "my song", "MySong"},
      {ProfileId::sony_music_atmos, "hello  WORLD", "HelloWORLD"},
      {ProfileId::sony_music_atmos, "  take two ", "TakeTwo"},
      {ProfileId::sony_music_atmos, "a\tb", "AB"},
      {ProfileId::sony_music_atmos, "a\u00A0b", "AB"},  // no-break space
      {ProfileId::sony_music_atmos, "a\u3000b", "AB"},  // ideographic space
      {ProfileId::sony_music_atmos, "a\u2028b\u0085c", "ABC"},
      {ProfileId::sony_music_atmos, "déjà vu", "DjVu"},
      {ProfileId::sony_music_atmos, "ßtrasse", "SStrasse"},  // full mapping: two letters
      {ProfileId::sony_music_atmos, "ﬁne", "FIne"},
      {ProfileId::sony_music_atmos, "élan", "lan"},  // É is dropped by the charset
      {ProfileId::sony_music_atmos, "O'Brien", "OBrien"},
      {ProfileId::sony_music_atmos, "2nd take", "2ndTake"},
      {ProfileId::sony_music_atmos, "rock-n-roll", "Rocknroll"},
      {ProfileId::sony_music_atmos, "x\xFFy", "Xy"},  // invalid bytes count as U+FFFD
      // DeleteSpaces (UMG)
      {ProfileId::umg_atmos, "My Song", "MySong"},
      {ProfileId::umg_atmos, "my song", "mysong"},
      {ProfileId::umg_archival, "Jane Doe-Smith", "JaneDoeSmith"},
      {ProfileId::umg_atmos, "a\tb", "ab"},
      // AsIs
      {ProfileId::dolby_generic, "My Song!", "MySong"},
      {ProfileId::distributor_generic, "Beyoncé", "Beyonc"},
      {static_cast<ProfileId>(9), "My Song!", "MySong"},  // out of range: distributor-generic
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(normalised(c.profile, c.value), c.want);
  }
}

TEST(FieldsNormalise, NothingThatCouldLeaveAFolderSurvives) {
  // The explicit length of 11 keeps the bytes after the embedded NUL. Built from the literal
  // alone, the view would stop after "../x/".
  const std::string_view hostile("../x/\0y\\z\r\n", 11);
  for (const auto& record : profile::profiles()) {
    SCOPED_TRACE(profile::id_text(record.id));
    const auto pair = normalise(record.id, hostile);
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->original, hostile);
    EXPECT_EQ(pair->normalised.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_"),
              std::string::npos);
  }
  EXPECT_EQ(normalised(ProfileId::dolby_generic, hostile), "xyz");
}

// Text with nothing left is a success with an empty result, not an error, so has_value() alone
// doesn't tell a caller that there is a name to use.
TEST(FieldsNormalise, EmptyAndBlankTexts) {
  for (const auto& record : profile::profiles()) {
    SCOPED_TRACE(profile::id_text(record.id));
    EXPECT_EQ(normalised(record.id, ""), "");
    EXPECT_EQ(normalised(record.id, "   "), "");
    EXPECT_EQ(normalised(record.id, "\t\n\r"), "");
  }
}

TEST(FieldsNormalise, DeleteSpacesEqualsAsIsUnderTheSharedCharset) {
  for (const char* value : {"My Song", " a\tb\u00A0c ", "Beyoncé", "x_y-9", "", "ß é"}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(normalised(ProfileId::umg_atmos, value),
              normalised(ProfileId::distributor_generic, value));
  }
}

}  // namespace
}  // namespace quelt::ship::fields
