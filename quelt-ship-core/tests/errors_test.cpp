#include "errors/errors.hpp"

#include <gtest/gtest.h>

namespace quelt::ship::errors {
namespace {

TEST(ShipErrorDisplay, EveryVariant) {
  using plan::GateBlocked;
  const std::vector<GateBlocked> two = {
      {.blocker = plan::QcFail{.fail_items = {"True peak"}},
       .profile = profile::ProfileId::sony_music_atmos},
      {.blocker = plan::NoStereoEvidence{}, .profile = profile::ProfileId::sony_music_atmos},
  };
  struct Case {
    ShipError error;
    const char* text;
  };
  const Case cases[] = {
      {ForeignFiles{.paths = {"/d/R/x"}},
       "destination tree has 1 foreign file(s); refusing to ship"},
      {Cancelled{.path = "/m/Song.wav", .stage = ShipStage::hashing_source},
       "cancelled by caller at stage hashing_source on /m/Song.wav"},
      {SourceChanged{.path = "/m/Song.wav",
                     .was_bytes = 10,
                     .was_mtime = 1700000000,
                     .now_bytes = 12,
                     .now_mtime = -1},
       "source changed between plan and ship: /m/Song.wav (was 10 bytes / mtime 1700000000, now 12 "
       "bytes / mtime -1)"},
      {SourceMissing{.path = "/m/\xFFgone.wav"}, "source missing: /m/\xEF\xBF\xBDgone.wav"},
      {NotShippable{.blocked = two},
       "plan not shippable (2): QC Fail: True peak under profile sony-music-atmos; no stereo "
       "evidence under profile sony-music-atmos"},
      {NotShippable{}, "plan not shippable (0): "},
      {EmptyPlan{}, "plan has no entries: nothing to ship"},
      {HashMismatch{.src = "/m/a", .dest = "/d/a", .src_sha256 = "00", .dest_sha256 = "11"},
       "SHA-256 mismatch after copy: src=/m/a dest=/d/a"},
      {Io{.path = "/d", .detail = std::string(no_scratch_name), .op = IoOp::create_new_scratch},
       "io error on /d (create_new_scratch): no unique scratch name available"},
      {Io{.path = "/d/manifest.json",
          .detail = "path contains invalid UTF-8 characters",
          .op = IoOp::serde_json},
       "io error on /d/manifest.json (serde_json): path contains invalid UTF-8 characters"},
      {DamfPointer{.path = "/s/Song.atmos",
                   .message = "line 5: `audio: Other.atmos.audio` does not name the expected "
                              "sibling `Song.atmos.audio`"},
       "refusing to ship DAMF: cannot point /s/Song.atmos at the renamed siblings: line 5: `audio: "
       "Other.atmos.audio` does not name the expected sibling `Song.atmos.audio`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(display(c.error), c.text);
  }
}

TEST(ShipStageNames, TextAndDebugNames) {
  const char* texts[] = {"between_entries", "before_scratch",  "copying",
                         "hashing_source",  "hashing_scratch", "hashing_existing_dest",
                         "before_promote",  "before_manifest", "verifying"};
  const char* debug[] = {"BetweenEntries", "BeforeScratch",  "Copying",
                         "HashingSource",  "HashingScratch", "HashingExistingDest",
                         "BeforePromote",  "BeforeManifest", "Verifying"};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(stage_text(static_cast<ShipStage>(i)), texts[i]);
    EXPECT_EQ(stage_debug_name(static_cast<ShipStage>(i)), debug[i]);
  }
  const char* ops[] = {
      "open_ro",        "read",       "write",    "rename",        "create_new_scratch",
      "create_dir_all", "serde_json", "read_dir", "next_dir_entry"};
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(op_word(static_cast<IoOp>(i)), ops[i]);
}

}  // namespace
}  // namespace quelt::ship::errors
