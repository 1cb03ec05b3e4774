#include "spec/spec.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netflix/netflix.hpp"

namespace quelt::spec {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// The advisory and rule flags in a fixed order, one character each ('x' set, '.' clear):
// sample rate, bit depth, bed, object count, true peak warn only, true peak, timecode,
// bit depth exact, binaural rule stated, ADM BWF only.
std::string flags_of(const Spec& s) {
  const bool flags[] = {s.sample_rate_advisory,  s.bit_depth_advisory,  s.bed_advisory,
                        s.object_count_advisory, s.true_peak_warn_only, s.true_peak_advisory,
                        s.timecode_advisory,     s.bit_depth_exact,     s.binaural_rule_stated,
                        s.adm_bwf_only};
  std::string out;
  for (const bool f : flags)
    out += f ? 'x' : '.';
  return out;
}

std::string rule_of(const Spec& s) {
  std::string out;
  if (s.label_rules != nullptr) out += "label";
  if (s.iamf_rules != nullptr) out += "iamf";
  if (s.film_rules != nullptr) out += "film";
  if (netflix::delivery(s.id) != nullptr) out += "netflix";
  return out;
}

struct Entry {
  const char* id;
  const char* name;
  const char* group;
  const char* rule;
  std::optional<LoudnessWindow> window;
  double tolerance_lu;
  double true_peak_max_dbtp;
  std::optional<double> timecode_fps;
  std::vector<std::uint32_t> sample_rates;
  std::uint16_t bit_depth;
  std::uint16_t bed_channels;
  std::uint64_t max_objects;
  std::optional<std::uint16_t> min_channels;
  std::optional<double> lfe_above_400hz_max_dbfs;
  std::optional<std::uint64_t> max_file_bytes;
  std::optional<double> stereo_duration_tolerance_ms;
  const char* flags;
};

TEST(SpecCatalogue, HoldsEveryEntryWithItsNumbersAndFlags) {
  const Entry entries[] = {
      {"apple-music",
       "Apple Spatial Audio",
       "music",
       "",
       LoudnessWindow{-inf, -18},
       0,
       -1,
       24,
       {48000, 96000},
       24,
       10,
       118,
       {},
       {},
       {},
       {},
       "..x.x...x."},
      {"amazon-music-hd",
       "Amazon Music HD (Atmos)",
       "music",
       "",
       LoudnessWindow{-20, -16},
       0,
       -1,
       24,
       {48000},
       24,
       10,
       118,
       {},
       {},
       {},
       {},
       "xxxxxxx.x."},
      {"tidal",
       "TIDAL (Atmos)",
       "music",
       "",
       LoudnessWindow{-20, -16},
       0,
       -1,
       24,
       {48000},
       24,
       10,
       118,
       {},
       {},
       {},
       {},
       "xxxxxxx.x."},
      {"umg-atmos",
       "UMG Delivery (Atmos)",
       "music",
       "label",
       LoudnessWindow{-31, -18},
       0,
       -1,
       24,
       {48000, 96000},
       24,
       10,
       118,
       {},
       {},
       {},
       {},
       "..x.x...x."},
      {"sony-music",
       "Sony Music (Atmos)",
       "music",
       "label",
       LoudnessWindow{-20, -18},
       0,
       -1,
       24,
       {48000, 96000},
       24,
       10,
       118,
       {},
       -60,
       2000000000,
       {},
       "..x.x...x."},
      {"warner-music",
       "Warner Music (Atmos)",
       "music",
       "",
       LoudnessWindow{-inf, -18},
       0.1,
       -1,
       24,
       {48000, 96000},
       24,
       10,
       118,
       {},
       {},
       {},
       {},
       "..x.x...x."},
      {"eclipsa-youtube",
       "Eclipsa Audio (YouTube)",
       "eclipsa",
       "iamf",
       {},
       0,
       0,
       {},
       {},
       0,
       0,
       0,
       {},
       {},
       {},
       {},
       "....x...x."},
      {"iamf-format",
       "Eclipsa Audio / IAMF (format only)",
       "eclipsa",
       "iamf",
       {},
       0,
       0,
       {},
       {},
       0,
       0,
       0,
       {},
       {},
       {},
       {},
       "....x...x."},
      {"netflix-film-atmos",
       "Netflix Branded: Original Atmos",
       "film",
       "netflix",
       {},
       0,
       0,
       {},
       {48000},
       24,
       0,
       128,
       {},
       {},
       {},
       {},
       "..xxxxxx.."},
      {"netflix-branded-original-51",
       "Netflix Branded: Original 5.1",
       "film",
       "netflix",
       {},
       0,
       -2,
       {},
       {48000},
       24,
       0,
       128,
       {},
       {},
       {},
       {},
       "..xxxxxx.."},
      {"netflix-branded-original-20",
       "Netflix Branded: Original 2.0",
       "film",
       "netflix",
       {},
       0,
       -2,
       {},
       {48000},
       24,
       0,
       128,
       {},
       {},
       {},
       {},
       "..xxxxxx.."},
      {"netflix-branded-dub-atmos",
       "Netflix Branded: Dubbed / AD Atmos",
       "film",
       "netflix",
       {},
       0,
       -2,
       {},
       {48000},
       24,
       0,
       128,
       {},
       {},
       {},
       {},
       "..xxxxxx.."},
      {"netflix-branded-dub-51",
       "Netflix Branded: Dubbed / AD 5.1",
       "film",
       "netflix",
       {},
       0,
       -2,
       {},
       {48000},
       16,
       0,
       128,
       {},
       {},
       {},
       {},
       "..xxxxx..."},
      {"netflix-branded-dub-20",
       "Netflix Branded: Dubbed / AD 2.0",
       "film",
       "netflix",
       {},
       0,
       -2,
       {},
       {48000},
       16,
       0,
       128,
       {},
       {},
       {},
       {},
       "..xxxxx..."},
      {"netflix-branded-me-atmos",
       "Netflix Branded: M&E Atmos",
       "film",
       "netflix",
       {},
       0,
       0,
       {},
       {48000},
       24,
       0,
       128,
       {},
       {},
       {},
       {},
       "..xxxxxx.."},
      {"netflix-branded-me-51",
       "Netflix Branded: M&E 5.1",
       "film",
       "netflix",
       {},
       0,
       -2,
       {},
       {48000},
       24,
       0,
       128,
       {},
       {},
       {},
       {},
       "..xxxxxx.."},
      {"netflix-branded-stream-51",
       "Netflix Branded: Original Atmos streaming re-render 5.1",
       "film",
       "netflix",
       {},
       0,
       -2,
       {},
       {48000},
       24,
       0,
       128,
       {},
       {},
       {},
       {},
       "..xxxxxx.."},
      {"netflix-branded-stream-20",
       "Netflix Branded: Original Atmos streaming re-render 2.0",
       "film",
       "netflix",
       {},
       0,
       -2,
       {},
       {48000},
       24,
       0,
       128,
       {},
       {},
       {},
       {},
       "..xxxxxx.."},
      {"netflix-branded-theatrical",
       "Netflix Branded: Theatrical",
       "film",
       "netflix",
       {},
       0,
       0,
       {},
       {48000},
       24,
       0,
       128,
       {},
       {},
       {},
       {},
       "..xxxxxx.."},
      {"apple-film-atmos",
       "Apple TV (Film Atmos)",
       "film",
       "film",
       {},
       0,
       0,
       {},
       {48000},
       24,
       0,
       118,
       {},
       {},
       {},
       {},
       "..xxxxx.x."},
      {"prime-video-atmos",
       "Prime Video (Film/TV Atmos)",
       "film",
       "film",
       {},
       0,
       0,
       {},
       {48000},
       24,
       10,
       118,
       {},
       {},
       {},
       {},
       "..x.xxx.x."},
      {"dolby-atmos-home",
       "Dolby Atmos Home (Film/TV)",
       "film",
       "film",
       {},
       0,
       0,
       {},
       {48000},
       24,
       10,
       118,
       {},
       {},
       {},
       {},
       "..x.xx..x."},
      {"hbo-max-atmos",
       "HBO Max / WBD (Film/TV Atmos)",
       "film",
       "film",
       {},
       0,
       -2,
       {},
       {48000},
       24,
       0,
       118,
       {},
       {},
       {},
       {},
       "....x...x."},
      {"paramount-plus-atmos",
       "Paramount+ (Film/TV Atmos)",
       "film",
       "film",
       {},
       0,
       -0.1,
       {},
       {48000},
       24,
       0,
       118,
       {},
       {},
       {},
       {},
       "..xxx.x.x."},
      {"disney-plus-atmos",
       "Disney+ (reference values)",
       "film",
       "film",
       {},
       0,
       -2,
       {},
       {},
       0,
       0,
       118,
       {},
       {},
       {},
       {},
       "xxxxxxx.x."},
      {"distrokid-atmos",
       "DistroKid (Atmos)",
       "music",
       "",
       LoudnessWindow{-inf, -18},
       0,
       -1,
       24,
       {48000},
       24,
       0,
       118,
       {},
       {},
       {},
       0.022675736961451247,
       "..x.x..x.x"},
      {"tunecore-atmos",
       "TuneCore (Atmos, Apple Music)",
       "music",
       "",
       LoudnessWindow{-inf, -18},
       0,
       -1,
       24,
       {48000},
       24,
       0,
       118,
       {},
       {},
       {},
       50,
       "..x.x..x.x"},
      {"fuga-atmos",
       "FUGA (Atmos)",
       "music",
       "",
       {},
       0,
       -1,
       24,
       {48000},
       24,
       0,
       118,
       8,
       {},
       {},
       0.022675736961451247,
       "..x.xxxx.x"},
      {"pdunity-atmos",
       "PDUNITY 杜比全景声",
       "music",
       "",
       LoudnessWindow{-inf, -18},
       0,
       -1,
       24,
       {48000},
       24,
       0,
       118,
       {},
       {},
       {},
       {},
       "..x.x..x.x"},
      {"tme-atmos",
       "腾讯音乐 TME 杜比全景声（QQ／酷狗／酷我）",
       "music",
       "",
       LoudnessWindow{-inf, -18},
       0,
       -1,
       24,
       {48000},
       24,
       0,
       118,
       {},
       {},
       {},
       {},
       "..x.x..x.x"},
  };
  const auto all = catalogue();
  ASSERT_EQ(all.size(), std::size(entries));
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Spec& s = *all[i];
    const Entry& e = entries[i];
    SCOPED_TRACE(e.id);
    EXPECT_EQ(s.id, e.id);
    EXPECT_EQ(s.name, e.name);
    EXPECT_EQ(s.group(), e.group);
    EXPECT_EQ(rule_of(s), e.rule);
    EXPECT_EQ(s.integrated_window, e.window);
    EXPECT_EQ(s.loudness_tolerance_lu, e.tolerance_lu);
    EXPECT_EQ(s.true_peak_max_dbtp, e.true_peak_max_dbtp);
    EXPECT_EQ(s.timecode_fps, e.timecode_fps);
    EXPECT_EQ(std::vector<std::uint32_t>(s.sample_rates.begin(), s.sample_rates.end()),
              e.sample_rates);
    EXPECT_EQ(s.bit_depth, e.bit_depth);
    EXPECT_EQ(s.bed_channels, e.bed_channels);
    EXPECT_EQ(s.max_objects, e.max_objects);
    EXPECT_EQ(s.min_channels, e.min_channels);
    EXPECT_EQ(s.lfe_above_400hz_max_dbfs, e.lfe_above_400hz_max_dbfs);
    EXPECT_EQ(s.max_file_bytes, e.max_file_bytes);
    EXPECT_EQ(s.stereo_duration_tolerance_ms, e.stereo_duration_tolerance_ms);
    EXPECT_EQ(flags_of(s), e.flags);
    EXPECT_FALSE(s.note.empty());
  }
}

TEST(SpecById, MatchesTheIdByteForByte) {
  const Spec* tidal = by_id("tidal");
  ASSERT_NE(tidal, nullptr);
  EXPECT_EQ(tidal, catalogue()[2]);
  for (const char* miss : {"TIDAL", "", "tidal ", " tidal", "tida"}) {
    SCOPED_TRACE(miss);
    EXPECT_EQ(by_id(miss), nullptr);
  }
  for (const Spec* s : catalogue())
    EXPECT_EQ(by_id(s->id), s);
}

TEST(SpecCatalogue, NetflixEntriesAreTheDeliveryRecordsSpecs) {
  const auto records = netflix::deliveries();
  ASSERT_EQ(records.size(), 11u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(records[i].spec.id);
    EXPECT_EQ(catalogue()[8 + i], &records[i].spec);
    EXPECT_EQ(netflix::delivery(records[i].spec.id), &records[i]);
  }
  EXPECT_EQ(netflix::delivery("apple-music"), nullptr);
  EXPECT_EQ(netflix::delivery("NETFLIX-FILM-ATMOS"), nullptr);
}

TEST(SpecNetflixAcceptsPcm, FalseOnlyForAtmosDeliveries) {
  for (const Spec* s : catalogue()) {
    SCOPED_TRACE(s->id);
    const auto accepts = s->netflix_accepts_pcm();
    if (netflix::delivery(s->id) == nullptr) {
      EXPECT_FALSE(accepts.has_value());
      continue;
    }
    const bool atmos = s->id == "netflix-film-atmos" || s->id == "netflix-branded-dub-atmos" ||
                       s->id == "netflix-branded-me-atmos";
    EXPECT_EQ(accepts, std::optional<bool>(!atmos));
  }
}

TEST(SpecListSpecs, WritesOneObjectPerEntryInCatalogueOrder) {
  const auto infos = list_specs();
  ASSERT_EQ(infos.size(), 30u);
  const auto parsed = json::Json::parse(json::to_string(infos));
  ASSERT_EQ(parsed.size(), 30u);
  EXPECT_EQ(parsed[0]["id"], "apple-music");
  EXPECT_FALSE(parsed[0].contains("netflix_accepts_pcm"));
  EXPECT_EQ(parsed[8]["id"], "netflix-film-atmos");
  EXPECT_EQ(parsed[8]["netflix_accepts_pcm"], false);
  EXPECT_EQ(parsed[9]["netflix_accepts_pcm"], true);
  EXPECT_EQ(parsed[29]["id"], "tme-atmos");
  EXPECT_EQ(parsed[29]["group"], "music");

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
    EXPECT_EQ(s->note.find("  "), std::string_view::npos);
    EXPECT_NE(s->note.back(), ' ');
    EXPECT_NE(s->note.front(), ' ');
  }
}

TEST(SpecRules, LabelRulesOfTheTwoLabels) {
  const LabelRules* umg = by_id("umg-atmos")->label_rules;
  const LabelRules* sony = by_id("sony-music")->label_rules;
  ASSERT_NE(umg, nullptr);
  ASSERT_NE(sony, nullptr);
  EXPECT_EQ(umg->max_name_chars, std::optional<std::uint64_t>(120));
  EXPECT_TRUE(umg->no_leading_underscore);
  EXPECT_EQ(umg->mask,
            "UMG §3.2 single-track mask: ArtistName_Title_AtmosMix_MixerInitials_StudioLocation."
            "wav; album mask: ArtistName_TrackNumber_Title_AtmosMix_MixerInitials_StudioLocation."
            "wav (re-mix append _v2).");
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

  EXPECT_EQ(Bytes(yt->allowed_profiles.begin(), yt->allowed_profiles.end()), (Bytes{0, 1}));
  EXPECT_EQ(Bytes(yt->warn_profiles.begin(), yt->warn_profiles.end()), (Bytes{2}));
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
  const double ntsc_film = 23.976023976023978;
  const double ntsc_video = 29.970029970029973;
  const std::vector<double> all_rates = {ntsc_film, 24, 25, ntsc_video, 30};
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
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->programme_window, f.programme_window);
    EXPECT_EQ(r->true_peak_max_dbtp, f.true_peak_max_dbtp);
    EXPECT_EQ(r->loudness_range_max_lu, f.loudness_range_max_lu);
    EXPECT_EQ(std::vector<double>(r->frame_rates.begin(), r->frame_rates.end()), f.frame_rates);
    EXPECT_EQ(r->max_bed_channels, f.max_bed_channels);
    const std::string flags = {r->frame_rate_advisory ? 'x' : '.', r->rf64_required ? 'x' : '.',
                               r->programme_decides ? 'x' : '.', r->requires_24_bit ? 'x' : '.'};
    EXPECT_EQ(flags, f.flags);
    EXPECT_EQ(r->dialogue_rule, f.dialogue_rule);
    EXPECT_EQ(r->programme_rule, f.programme_rule);
    EXPECT_EQ(r->container_note, f.container_note);
  }
}

TEST(SpecCatalogue, EdgeValues) {
  // Warner's window of at most -18 LKFS is widened by 0.1 LU; nobody else widens.
  EXPECT_EQ(by_id("warner-music")->loudness_tolerance_lu, 0.1);
  EXPECT_EQ(same_duration_ms, 0.022675736961451247);
  for (const char* id : {"eclipsa-youtube", "iamf-format", "disney-plus-atmos"})
    EXPECT_TRUE(by_id(id)->sample_rates.empty()) << id;
  EXPECT_EQ(by_id("disney-plus-atmos")->bit_depth, 0);
  EXPECT_EQ(by_id("apple-music")->integrated_window->low, -inf);
}

}  // namespace
}  // namespace quelt::spec
