/*
 * Pins the catalogue of delivery specs: its order, its ids, its figures and its exact wording. The
 * helpers ahead of the tests stream every entry through the JSON writer, and the result is
 * compared with an approved text on disk. The other tests check lookup, the short listing and the
 * rule blocks against literals kept here, so a change to the catalogue may need both the approved
 * text and a literal updated. Positions such as 2, 8, 9 and 29 are checked too, so inserting or
 * moving an entry breaks more than the snapshot.
 */
#include "spec/spec.hpp"

#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/approved.hpp"

namespace quelt::spec {
namespace {

// Stands for the open end of a loudness window, where a spec sets no limit on that side.
constexpr double inf = std::numeric_limits<double>::infinity();

// A number, or "-inf" / "inf" where the writer would print null.
void number(json::Writer& w, std::string_view key, double value) {
  w.key(key);
  // The sign goes into the text, so an open lower end and an open upper end stay distinct. Written
  // as null, both would look alike and a swap of the two would go unnoticed.
  if (std::isinf(value)) {
    w.value(value < 0 ? "-inf" : "inf");
  } else {
    w.value(value);
  }
}

// Writes a span as an array in its own order, so reordering a list changes the approved text. An
// empty span gives an empty array, not null. T is deduced from the argument, which must therefore
// already be a span of const elements; a vector would not convert.
template <typename T>
void list(json::Writer& w, std::string_view key, std::span<const T> values) {
  w.key(key).begin_array();
  for (const T& v : values) {
    // std::uint8_t is normally an alias of unsigned char. Widening it hands the writer a plain
    // integer, so profile 2 comes out as the number 2 however the writer treats character types.
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      w.value(unsigned{v});
    } else {
      w.value(v);
    }
  }
  w.end_array();
}

// Null means the spec has no window at all, which differs from a window with an open end such as a
// low of "-inf". Both ends go through number() to keep that difference.
void window(json::Writer& w, std::string_view key, const std::optional<LoudnessWindow>& value) {
  w.key(key);
  if (!value) {
    // The key is already written at this point, so a value has to follow even when there is no
    // window.
    w.null();
    return;
  }
  w.begin_object();
  number(w, "low", value->low);
  number(w, "high", value->high);
  w.end_object();
}

// Fixed words keep the approved text independent of the enumerators' numbering. The switch has no
// default label, so a compiler that warns about unhandled enumerators can point here when a mix is
// added.
std::string_view mix_name(NetflixMix mix) {
  switch (mix) {
    case NetflixMix::atmos:
      return "atmos";
    case NetflixMix::surround_51:
      return "surround_51";
    case NetflixMix::stereo_20:
      return "stereo_20";
    case NetflixMix::theatrical:
      return "theatrical";
  }
  // Reached only by a value outside the four cases. Without it the function would run off its end,
  // which is undefined behaviour.
  return "?";
}

// Writes the four optional rule blocks. Each is a pointer that is null when the spec lacks the
// block, and its key is written either way, so gaining or losing a block shows as a change between
// null and an object. The caller must have an object open, because the first thing written is a
// key.
void write_rules(json::Writer& w, const Spec& s) {
  w.key("label_rules");
  // Each block names its members by hand. A member added to a rule struct stays out of the
  // approved text until it gets a line here.
  if (const LabelRules* r = s.label_rules) {
    w.begin_object();
    w.field("max_name_chars", r->max_name_chars);
    w.field("mask", r->mask);
    w.field("no_leading_underscore", r->no_leading_underscore);
    w.end_object();
  } else {
    w.null();
  }
  w.key("iamf_rules");
  if (const IamfRules* r = s.iamf_rules) {
    w.begin_object();
    list(w, "allowed_profiles", r->allowed_profiles);
    list(w, "warn_profiles", r->warn_profiles);
    w.field("profiles_text", r->profiles_text);
    w.field("warn_profile_note", r->warn_profile_note);
    list(w, "codecs", r->codecs);
    w.field("codecs_text", r->codecs_text);
    list(w, "sample_rates", r->sample_rates);
    w.field("container_note", r->container_note);
    w.field("min_bit_depth", r->min_bit_depth);
    w.field("mp4_required", r->mp4_required);
    w.end_object();
  } else {
    w.null();
  }
  w.key("film_rules");
  if (const FilmRules* r = s.film_rules) {
    w.begin_object();
    window(w, "programme_window", r->programme_window);
    w.field("true_peak_max_dbtp", r->true_peak_max_dbtp);
    w.field("loudness_range_max_lu", r->loudness_range_max_lu);
    list(w, "frame_rates", r->frame_rates);
    w.field("dialogue_rule", r->dialogue_rule);
    w.field("programme_rule", r->programme_rule);
    w.field("container_note", r->container_note);
    w.field("max_bed_channels", r->max_bed_channels);
    w.field("frame_rate_advisory", r->frame_rate_advisory);
    w.field("rf64_required", r->rf64_required);
    w.field("programme_decides", r->programme_decides);
    w.field("requires_24_bit", r->requires_24_bit);
    w.end_object();
  } else {
    w.null();
  }
  w.key("netflix_delivery");
  if (const NetflixDelivery* d = s.netflix_delivery) {
    w.begin_object();
    w.field("true_peak_max_dbtp", d->true_peak_max_dbtp);
    w.field("loudness_targets", d->loudness_targets);
    w.field("mix", mix_name(d->mix));
    w.end_object();
  } else {
    w.null();
  }
}

// Every field of every entry, in catalogue order, one key a line.
std::string catalogue_text() {
  json::Writer w;
  w.begin_array();
  for (const Spec* s : catalogue()) {
    w.begin_object();
    w.field("id", s->id);
    w.field("name", s->name);
    // group() and netflix_accepts_pcm() are calls, not stored members, so the snapshot also covers
    // what they work out for each entry.
    w.field("group", s->group());
    w.field("netflix_accepts_pcm", s->netflix_accepts_pcm());
    window(w, "integrated_window", s->integrated_window);
    w.field("loudness_tolerance_lu", s->loudness_tolerance_lu);
    w.field("true_peak_max_dbtp", s->true_peak_max_dbtp);
    w.field("true_peak_warn_only", s->true_peak_warn_only);
    w.field("true_peak_advisory", s->true_peak_advisory);
    w.field("timecode_fps", s->timecode_fps);
    w.field("timecode_advisory", s->timecode_advisory);
    list(w, "sample_rates", s->sample_rates);
    w.field("sample_rate_advisory", s->sample_rate_advisory);
    w.field("bit_depth", s->bit_depth);
    w.field("bit_depth_exact", s->bit_depth_exact);
    w.field("bit_depth_advisory", s->bit_depth_advisory);
    w.field("bed_channels", s->bed_channels);
    w.field("bed_advisory", s->bed_advisory);
    w.field("max_objects", s->max_objects);
    w.field("object_count_advisory", s->object_count_advisory);
    w.field("min_channels", s->min_channels);
    w.field("lfe_above_400hz_max_dbfs", s->lfe_above_400hz_max_dbfs);
    w.field("max_file_bytes", s->max_file_bytes);
    w.field("stereo_duration_tolerance_ms", s->stereo_duration_tolerance_ms);
    w.field("binaural_rule_stated", s->binaural_rule_stated);
    w.field("adm_bwf_only", s->adm_bwf_only);
    write_rules(w, *s);
    w.field("note", s->note);
    w.end_object();
  }
  w.end_array();
  // The compact text is parsed and dumped again with an indent of 2, so a difference shows up on
  // its own line. Parsing throws on malformed JSON, so a writer mistake such as a key without a
  // value fails the test here.
  return json::Json::parse(w.take()).dump(2) + "\n";
}

// The whole catalogue against its approved text. After a deliberate change to the catalogue,
// QUELT_APPROVE=1 rewrites quelt-qc-core/tests/approved/spec_catalogue.json from the code.
TEST(SpecCatalogue, HoldsEveryEntryAsApproved) {
  // Kept apart from the snapshot: rewriting the approved text does not accept an added or dropped
  // entry until this number changes as well. EXPECT lets the text comparison run even when the
  // count is wrong.
  EXPECT_EQ(catalogue().size(), 30u);
  test::expect_approved("quelt-qc-core/tests/approved/spec_catalogue.json", catalogue_text());
}

// Lookup takes the whole id exactly, with no case folding, trimming or prefix match. The misses
// try one slip each: capitals, an empty id, a trailing space, a leading space and an id one letter
// short.
TEST(SpecById, MatchesTheIdByteForByte) {
  const Spec* tidal = by_id("tidal");
  ASSERT_NE(tidal, nullptr);
  // Pointers are compared, so by_id has to hand out the catalogue's own entry and not a copy. The
  // index also fixes this entry in third place.
  EXPECT_EQ(tidal, catalogue()[2]);
  for (const char* miss : {"TIDAL", "", "tidal ", " tidal", "tida"}) {
    SCOPED_TRACE(miss);
    EXPECT_EQ(by_id(miss), nullptr);
  }
  // Each entry must be found under its own id. Two entries sharing an id would fail here, since
  // the lookup can return only one of them.
  for (const Spec* s : catalogue())
    EXPECT_EQ(by_id(s->id), s);
}

TEST(SpecCatalogue, NetflixEntriesCarryTheirDeliveryData) {
  // The eleven Netflix deliveries follow the eight music and IAMF entries.
  const auto all = catalogue();
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i]->id);
    // The half-open range covers indexes 8 to 18, which is 19 - 8 = 11 entries. Both checks
    // compare with this flag, so they work in both directions: an entry outside the range may
    // carry neither the delivery data nor the id prefix.
    const bool netflix = i >= 8 && i < 19;
    EXPECT_EQ(all[i]->netflix_delivery != nullptr, netflix);
    EXPECT_EQ(all[i]->id.starts_with("netflix-"), netflix);
  }
  EXPECT_EQ(by_id("NETFLIX-FILM-ATMOS"), nullptr);
}

// The answer has three states: empty for a spec without Netflix delivery data, false for the three
// Atmos deliveries and true for the remaining Netflix entries.
TEST(SpecNetflixAcceptsPcm, FalseOnlyForAtmosDeliveries) {
  for (const Spec* s : catalogue()) {
    SCOPED_TRACE(s->id);
    const auto accepts = s->netflix_accepts_pcm();
    if (s->netflix_delivery == nullptr) {
      EXPECT_FALSE(accepts.has_value());
      continue;
    }
    // The ids are spelled out rather than read from the mix field, so the expected answer does not
    // depend on the data being tested.
    const bool atmos = s->id == "netflix-film-atmos" || s->id == "netflix-branded-dub-atmos" ||
                       s->id == "netflix-branded-me-atmos";
    // The expected value is wrapped in an optional because an empty optional equals neither true
    // nor false. A missing answer therefore fails even where false is expected.
    EXPECT_EQ(accepts, std::optional<bool>(!atmos));
  }
}

TEST(SpecListSpecs, WritesOneObjectPerEntryInCatalogueOrder) {
  const auto infos = list_specs();
  // ASSERT, because the code below indexes up to 29 and must not go on with a shorter list.
  ASSERT_EQ(infos.size(), 30u);
  const auto parsed = json::Json::parse(json::to_string(infos));
  ASSERT_EQ(parsed.size(), 30u);
  EXPECT_EQ(parsed[0]["id"], "apple-music");
  // Where there is no answer the key is left out altogether, not written as null.
  EXPECT_FALSE(parsed[0].contains("netflix_accepts_pcm"));
  EXPECT_EQ(parsed[8]["id"], "netflix-film-atmos");
  EXPECT_EQ(parsed[8]["netflix_accepts_pcm"], false);
  EXPECT_EQ(parsed[9]["netflix_accepts_pcm"], true);
  EXPECT_EQ(parsed[29]["id"], "tme-atmos");
  EXPECT_EQ(parsed[29]["group"], "music");

  // The lookups above find keys by name and cannot see their order. Comparing the raw text fixes
  // the order id, name, note, group, netflix_accepts_pcm, and the compact form without spaces.
  json::Writer w;
  write_json(w, infos[9]);
  EXPECT_EQ(w.take(),
            R"j({"id":"netflix-branded-original-51","name":"Netflix Branded: Original 5.1",)j"
            R"j("note":"Check that the 5.1 dialogue, music and effects stems sum to the mix. )j"
            R"j(Confirm channel order, discrete packaging and 79 or 82 dB SPL monitoring.",)j"
            R"j("group":"film","netflix_accepts_pcm":true})j");
  json::Writer w2;
  write_json(w2, infos[29]);
  const std::string tme = w2.take();
  EXPECT_TRUE(tme.starts_with(
      R"j({"id":"tme-atmos","name":"腾讯音乐 TME 杜比全景声（QQ／酷狗／酷我）",)j"
      R"j("note":"腾讯音乐人《杜比全景声母版文件规范》（docs.example.com，需 QQ 登录)j"))
      << tme;
  EXPECT_TRUE(tme.ends_with(R"j(3 个工作日内审核发布。","group":"music"})j")) << tme;
}

TEST(SpecNotes, KeepTheirExactCharacters) {
  struct Landmark {
    const char* id;
    const char* part;
  };
  // These fragments hold characters that are easily replaced by lookalikes: long dashes, ≤, ≈, ±
  // and full-width punctuation. They are matched byte for byte, so this source has to stay in
  // UTF-8, and a plain hyphen in place of a dash would not match.
  const Landmark landmarks[] = {
      {"amazon-music-hd", "DERIVED, not platform-sourced — docs/platform-specs/ contains"},
      {"amazon-music-hd", "(48 kHz / 24-bit, ≤118 objects, ≤ -1 dBTP, ≈ -18 LUFS)"},
      {"umg-atmos", "deferred to ticket 0030."},
      {"umg-atmos", "Binaural Metadata Required (Not all 'Off')."},
      {"sony-music", "covered by dedicated checks 0026-0031;"},
      {"disney-plus-atmos",
       "REFERENCE VALUES, NOT DISNEY'S SPEC: Disney's delivery spec site (specs.example.com) is "
       "not public. Loudness -27 LKFS ±2"},
      {"disney-plus-atmos", "Ask your Disney delivery contact for the current spec."},
      {"pdunity-atmos", "真实峰值不得 超过 -1 dBTP（ITU-R BS.1770-4）；"},
      {"tme-atmos", "2022-10-15 版）： BWF ADM 交付"},
      {"tme-atmos", "母版文件在立体声上架后 以网盘链接"},
      {"hbo-max-atmos", "Loudness -24 LKFS ±2 dialog-gated OR overall"},
  };
  for (const auto& l : landmarks) {
    SCOPED_TRACE(l.part);
    const Spec* s = by_id(l.id);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(s->note.find(l.part), std::string_view::npos);
  }
  EXPECT_TRUE(by_id("pdunity-atmos")->note.starts_with("PDUNITY 杜比全景声音频分发指南：BWF ADM"));
  EXPECT_TRUE(by_id("pdunity-atmos")->note.ends_with("改用网盘并联系支持团队。"));
  for (const Spec* s : catalogue()) {
    SCOPED_TRACE(s->id);
    // A double space, or a space at either end, is the usual trace of a wrong seam between
    // adjacent string literals.
    EXPECT_EQ(s->note.find("  "), std::string_view::npos);
    // back() and front() need a non-empty view, so the loop relies on every entry having a note.
    EXPECT_NE(s->note.back(), ' ');
    EXPECT_NE(s->note.front(), ' ');
  }
}

TEST(SpecRules, LabelRulesOfTheTwoLabels) {
  const LabelRules* umg = by_id("umg-atmos")->label_rules;
  const LabelRules* sony = by_id("sony-music")->label_rules;
  ASSERT_NE(umg, nullptr);
  ASSERT_NE(sony, nullptr);
  // Comparing with a filled optional checks in one step that a limit exists and that it is 120.
  EXPECT_EQ(umg->max_name_chars, std::optional<std::uint64_t>(120));
  EXPECT_TRUE(umg->no_leading_underscore);
  EXPECT_EQ(umg->mask,
            "UMG §3.2 single-track mask: ArtistName_Title_AtmosMix_MixerInitials_StudioLocation."
            "wav; album mask: ArtistName_TrackNumber_Title_AtmosMix_MixerInitials_StudioLocation."
            "wav (re-mix append _v2).");
  // No limit is an empty optional, so it cannot be mistaken for a limit of zero characters.
  EXPECT_FALSE(sony->max_name_chars.has_value());
  EXPECT_FALSE(sony->no_leading_underscore);
  EXPECT_EQ(sony->mask,
            "Sony §5.2.2 root folder mask: Artist_ProductName_ProductNumber_Atmos (CamelCase "
            "replaces spaces); §5.2.3.1.1 ADM BWF name: TrackNo_TrackTitle_ADMBWF.wav.");
}

TEST(SpecRules, IamfRulesOfTheTwoIamfSpecs) {
  using Bytes = std::vector<std::uint8_t>;
  using Texts = std::vector<std::string_view>;
  const IamfRules* yt = by_id("eclipsa-youtube")->iamf_rules;
  const IamfRules* format = by_id("iamf-format")->iamf_rules;
  ASSERT_NE(yt, nullptr);
  ASSERT_NE(format, nullptr);

  // std::span has no operator==, so the spans are copied into vectors first. The extra parentheses
  // around the expected value stop the preprocessor from splitting the macro's arguments at the
  // comma inside the braces.
  EXPECT_EQ(Bytes(yt->allowed_profiles.begin(), yt->allowed_profiles.end()), (Bytes{0, 1}));
  // Profile 2 only draws a warning under this spec, whereas the general format spec below allows
  // it outright and warns about none.
  EXPECT_EQ(Bytes(yt->warn_profiles.begin(), yt->warn_profiles.end()), (Bytes{2}));
  // The readable text is a field of its own and is not built from the profile numbers in this
  // test's view, so a change to either list should be checked against its text.
  EXPECT_EQ(yt->profiles_text, "Simple or Base");
  EXPECT_EQ(yt->warn_profile_note,
            "valid IAMF v1.1, but YouTube has not published Base-Enhanced support (user reports "
            "say YouTube decodes Simple and Base only); re-export as Base if it does not play");
  EXPECT_EQ(Texts(yt->codecs.begin(), yt->codecs.end()), (Texts{"Opus", "ipcm", "fLaC"}));
  EXPECT_EQ(yt->codecs_text, "Opus, LPCM or FLAC (as the Eclipsa plugin exports)");
  EXPECT_EQ(std::vector<std::uint32_t>(yt->sample_rates.begin(), yt->sample_rates.end()),
            (std::vector<std::uint32_t>{48000}));
  EXPECT_EQ(yt->container_note,
            "YouTube takes Eclipsa Audio in an MP4: export with \"Mux video\" in the Eclipsa "
            "plugin (or mux the .iamf into MP4) before uploading");
  EXPECT_EQ(yt->min_bit_depth, 0);
  EXPECT_TRUE(yt->mp4_required);

  EXPECT_EQ(Bytes(format->allowed_profiles.begin(), format->allowed_profiles.end()),
            (Bytes{0, 1, 2}));
  // With no profile to warn about, the warning note below is expected to be empty as well.
  EXPECT_TRUE(format->warn_profiles.empty());
  EXPECT_EQ(format->profiles_text, "Simple, Base or Base-Enhanced (IAMF v1.x)");
  EXPECT_EQ(format->warn_profile_note, "");
  EXPECT_EQ(Texts(format->codecs.begin(), format->codecs.end()),
            (Texts{"Opus", "mp4a", "ipcm", "fLaC"}));
  EXPECT_EQ(format->codecs_text, "Opus, AAC-LC, LPCM or FLAC");
  EXPECT_TRUE(format->sample_rates.empty());
  EXPECT_EQ(format->container_note, "");
  EXPECT_EQ(format->min_bit_depth, 0);
  EXPECT_FALSE(format->mp4_required);
}

TEST(SpecRules, FilmRulesOfTheSixPlatforms) {
  // These are 24000/1001 and 30000/1001 written out as doubles. The frame rates are compared
  // exactly, so the rounded 23.976 or 29.97 would not match.
  const double ntsc_film = 23.976023976023978;
  const double ntsc_video = 29.970029970029973;
  // Shared by five of the six rows. hbo-max-atmos lists its own four rates, without 29.97.
  const std::vector<double> all_rates = {ntsc_film, 24, 25, ntsc_video, 30};
  // One row of expected values per platform. Fields that a platform may leave open are optionals,
  // and the strings are compared by content.
  struct Film {
    const char* id;
    std::optional<LoudnessWindow> programme_window;
    std::optional<double> true_peak_max_dbtp;
    std::optional<double> loudness_range_max_lu;
    std::vector<double> frame_rates;
    std::optional<std::uint16_t> max_bed_channels;
    const char* flags;  // frame rate advisory, RF64 required, programme decides, 24-bit
    const char* dialogue_rule;
    const char* programme_rule;
    std::optional<std::string_view> container_note;
  };
  // An empty pair of braces stands for an empty optional or list. It demands that the platform
  // states no value there; it does not skip the check.
  const Film films[] = {
      {"apple-film-atmos",
       LoudnessWindow{-31, -5},
       {},
       {},
       all_rates,
       {},
       "x..x",
       "dialogue -31 to -10 LKFS (ideally -30 to -18), BS.1770 + Dialogue Intelligence or "
       "another speech gate, on a 5.1 render",
       "-31 to -5 LKFS full programme (Apple's rule when dialogue is not the anchor, < 10 %)",
       {}},
      {"prime-video-atmos",
       {},
       {},
       {},
       all_rates,
       {},
       "xx.x",
       "not public (Prime Video's loudness spec sits behind the Video Central login)",
       "",
       {}},
      {"dolby-atmos-home",
       {},
       {},
       {},
       all_rates,
       {},
       "...x",
       "set by the platform (Netflix, Apple, Prime Video ...); Dolby sets none",
       "",
       {}},
      {"hbo-max-atmos",
       LoudnessWindow{-26, -22},
       -2,
       20,
       {ntsc_film, 24, 25, 30},
       10,
       "...x",
       "-24 LKFS ±2 dialog-gated, OR -24 ±2 overall (either one satisfies WBD); BS.1770-3/-4",
       "-24 LKFS ±2 overall (meets WBD on its own; otherwise dialog-gated -24 ±2 must)",
       "WBD takes Dolby Atmos only as IAB in an IMF package (SMPTE ST 2067-201:2019 IAB Level 0 "
       "Plug-in), not as ADM BWF. QC checks the ADM master the IAB is made from; convert it to "
       "IAB for delivery."},
      {"paramount-plus-atmos",
       LoudnessWindow{-26, -22},
       -0.1,
       {},
       all_rates,
       {},
       "x.xx",
       "not dialogue-gated: Paramount targets the full programme (-24 LKFS ±2 on the 5.1 "
       "re-render)",
       "-24.0 LKFS ±2.0 LU on the 5.1 re-render (BS.1770-3/-4)",
       {}},
      {"disney-plus-atmos",
       {},
       -2,
       {},
       all_rates,
       {},
       "x...",
       "-27 LKFS ±2 speech-gated (ATSC A/85), per RTW's Disney Home Entertainment preset "
       "(Disney's spec is not public)",
       "",
       {}},
  };
  for (const auto& f : films) {
    SCOPED_TRACE(f.id);
    const FilmRules* r = by_id(f.id)->film_rules;
    // Stops the whole test, not just this row, because the lines below dereference the pointer.
    // The trace above names the platform at fault.
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->programme_window, f.programme_window);
    EXPECT_EQ(r->true_peak_max_dbtp, f.true_peak_max_dbtp);
    EXPECT_EQ(r->loudness_range_max_lu, f.loudness_range_max_lu);
    EXPECT_EQ(std::vector<double>(r->frame_rates.begin(), r->frame_rates.end()), f.frame_rates);
    EXPECT_EQ(r->max_bed_channels, f.max_bed_channels);
    // Packs the four booleans into one string in the order given at the flags member, so a
    // mismatch shows all four at once. For example, "x.xx" means the frame rate is advisory, RF64
    // is not required, the programme value decides and 24 bits are required.
    const std::string flags = {r->frame_rate_advisory ? 'x' : '.', r->rf64_required ? 'x' : '.',
                               r->programme_decides ? 'x' : '.', r->requires_24_bit ? 'x' : '.'};
    EXPECT_EQ(flags, f.flags);
    EXPECT_EQ(r->dialogue_rule, f.dialogue_rule);
    EXPECT_EQ(r->programme_rule, f.programme_rule);
    // A missing note is an empty optional here, while the IAMF test above expects an empty string
    // in the same situation.
    EXPECT_EQ(r->container_note, f.container_note);
  }
}

TEST(SpecCatalogue, EdgeValues) {
  // Warner's window of at most -18 LKFS is widened by 0.1 LU; nobody else widens.
  EXPECT_EQ(by_id("warner-music")->loudness_tolerance_lu, 0.1);
  // This is 1000 / 44100, the length in milliseconds of one sample at 44.1 kHz.
  EXPECT_EQ(same_duration_ms, 0.022675736961451247);
  for (const char* id : {"eclipsa-youtube", "iamf-format", "disney-plus-atmos"})
    EXPECT_TRUE(by_id(id)->sample_rates.empty()) << id;
  EXPECT_EQ(by_id("disney-plus-atmos")->bit_depth, 0);
  // The lower end is open, so no master is too quiet for this window. The approved text shows it
  // as "-inf".
  EXPECT_EQ(by_id("apple-music")->integrated_window->low, -inf);
}

}  // namespace
}  // namespace quelt::spec
