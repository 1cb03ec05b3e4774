/*
 * Checks the list of rows that rows() builds from a spec and an IAMF probe, down to status, order
 * and exact text. Most tests take the passing stream of clean_stream(), change it through with(),
 * run it through rows_for() and compare one row found by name, the row names in order, or the last
 * row. The remaining tests cover wrong_format_rows(), for a probe that does not suit the spec, and
 * codec_name(). Most tests are tables of cases, with SCOPED_TRACE naming the case that failed.
 */
#include "check_iamf/check_iamf.hpp"

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quelt::verdict {
// Failures show the row's texts (defined once for this test executable, in verdict_test.cpp).
void PrintTo(const CheckItem& item, std::ostream* os);
}  // namespace quelt::verdict

namespace quelt::check_iamf {
namespace {

using iamf::AudioElement;
using iamf::ChannelLayer;
using iamf::CodecConfig;
using iamf::IamfInfo;
using iamf::LayoutLoudness;
using iamf::MixPresentation;
using iamf::SubMix;
using probe::ProbeContainer;
using probe::QcProbe;
using verdict::CheckItem;
using verdict::Status;

// An unknown id throws, so a typo in a case fails the test with the id in the message instead of
// dereferencing a null pointer. The reference is to the object by_id points to, not to a copy.
const spec::Spec& spec_of(std::string_view id) {
  const spec::Spec* s = spec::by_id(id);
  if (s == nullptr) throw std::runtime_error("no spec " + std::string(id));
  return *s;
}

// Precondition: the spec has iamf_rules, because the pointer is dereferenced here. The tests pass
// only "eclipsa-youtube" and "iamf-format"; the ADM BWF spec goes to wrong_format_rows() directly.
std::vector<CheckItem> rows_for(std::string_view spec_id, const QcProbe& probe) {
  const spec::Spec& s = spec_of(spec_id);
  return rows(s, *s.iamf_rules, probe);
}

// Pass nullopt for a layout whose channel count is unknown, such as a reserved one. The Channel
// count row is then skipped and the element's own row fails.
ChannelLayer layer(std::string label, std::optional<std::uint16_t> channels) {
  return ChannelLayer{.label = std::move(label), .channels = channels};
}

// The id has to appear in a sub-mix's audio_element_ids for the element to count towards that
// mix's channels.
AudioElement stereo_element(std::uint64_t id) {
  return AudioElement{.id = id, .kind = "channel", .layers = {layer("Stereo", 2)}};
}

AudioElement ambisonics_element(std::uint64_t id, std::uint32_t order) {
  // Order N has (N+1)² channels: order 1 gives 4, order 2 gives 9 and order 3 gives 16. The
  // product is computed in 32 bits and then narrowed, so it fits up to order 254 (65025 channels);
  // order 255 would give 65536, which becomes 0.
  return AudioElement{.id = id,
                      .kind = "scene",
                      .ambisonics_order = order,
                      .ambisonics_channels = static_cast<std::uint16_t>((order + 1) * (order + 1))};
}

// Layout type 2 with sound system 0 is what the Mix presentation row accepts as Stereo loudness.
// Tests that need another layout start from this one and overwrite those fields. A true_peak of
// nullopt means that only a sample peak is declared.
LayoutLoudness stereo_loudness(double integrated, double digital_peak,
                               std::optional<double> true_peak) {
  return LayoutLoudness{.layout_type = 2,
                        .sound_system = 0,
                        .label = "Stereo",
                        .integrated_lkfs = integrated,
                        .digital_peak_dbfs = digital_peak,
                        .true_peak_dbtp = true_peak};
}

// A clean Simple-profile Opus stereo stream in an MP4 file.
QcProbe clean_stream() {
  // The ids tie the parts together: mix 7 refers to element 10 in audio_elements. A change that
  // swaps the element must keep id 10 if the mix is still to find it; otherwise the Channel count
  // row is skipped.
  IamfInfo info{.container = iamf::IamfContainer::mp4,
                .has_sequence_header = true,
                .primary_profile = 0,
                .additional_profile = 0,
                .codec_configs = {CodecConfig{.id = 0, .codec = "Opus", .sample_rate = 48000}},
                .audio_elements = {stereo_element(10)},
                .mix_presentations = {MixPresentation{
                    .id = 7,
                    .sub_mixes = {SubMix{.audio_element_ids = {10},
                                         .layouts = {stereo_loudness(-16.0, -1.5, -1.25)}}}}}};
  // The container here is iamf for raw streams and MP4 files alike. Which of the two it is comes
  // from info.container, and that is the field the Container cases change.
  return QcProbe{.format = "MP4 IAMF (Opus)",
                 .container = ProbeContainer::iamf,
                 .channels = 2,
                 .sample_rate = 48000,
                 .iamf = std::move(info)};
}

// Builds a new clean_stream() on each call, so a change made for one case cannot leak into the
// next. The callback sees only the IamfInfo: the probe's own channels and sample_rate stay at 2
// and 48000, even when the changed elements or codecs say otherwise, so the expected rows follow
// the IamfInfo values.
QcProbe with(const std::function<void(IamfInfo&)>& change) {
  QcProbe p = clean_stream();
  change(*p.iamf);
  return p;
}

std::vector<std::string> names(const std::vector<CheckItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items)
    out.push_back(i.name);
  return out;
}

// Returns the first row with exactly this name, or nullptr if there is none. The pointer leads
// into items, so keep the vector in a variable for as long as the row is used; with a temporary it
// would dangle.
const CheckItem* find_row(const std::vector<CheckItem>& items, std::string_view name) {
  for (const auto& i : items) {
    if (i.name == name) return &i;
  }
  return nullptr;
}

// Lives as long as the program, which lets the case tables store declared_note.c_str() as a plain
// const char*.
const std::string declared_note =
    "values the encoder wrote into loudness_info() (BS.1770-4); QC reads them, it does not "
    "decode IAMF audio to re-measure";

TEST(CheckIamfRows, CleanStreamWritesEveryText) {
  // The rows stand in output order. The peak shown is the true peak, -1.25, so the unit is dBTP
  // and the digital peak of -1.5 does not appear. -1.25 is exact in binary and lies halfway
  // between two one-decimal values; it prints with the even digit, as -1.2.
  const std::vector<CheckItem> expected = {
      {"IAMF bitstream", Status::pass, "valid IA Sequence Header and descriptor OBUs",
       "descriptors parse cleanly", ""},
      {"Container", Status::pass, "MP4", "MP4 ('iamf' track)", ""},
      {"IAMF profile", Status::pass, "Simple or Base", "Simple", ""},
      {"Audio elements", Status::pass, "1 (Simple profile)", "1", ""},
      {"Channel count", Status::pass, "≤ 16 per mix (Simple profile)", "2 channels", ""},
      {"Codec", Status::pass, "Opus, LPCM or FLAC (as the Eclipsa plugin exports)", "Opus", ""},
      {"Sample rate", Status::pass, "48000 Hz", "48000 Hz", ""},
      {"Bit depth", Status::skip, "informational (no platform minimum)", "n/a",
       "lossy codec: no PCM word length"},
      {"Audio element 10", Status::pass, "an IAMF v1.x loudspeaker layout", "channel-based Stereo",
       ""},
      {"Mix presentation", Status::pass, "every sub-mix declares Stereo (sound system A) loudness",
       "1 presentation(s)", "IAMF requires it so every player can loudness-normalise"},
      {"Declared loudness", Status::pass, "measured loudness for each layout (no published target)",
       "Stereo -16.0 LKFS", declared_note},
      {"Declared peak", Status::pass,
       "≤ 0.0 (above full scale risks clipping unless the player attenuates or limits; no "
       "platform target)",
       "-1.2 dBTP", declared_note},
  };
  const auto got = rows_for("eclipsa-youtube", clean_stream());
  // Must stop the test on a mismatch: the loop runs over got and would index past the end of
  // expected if got were longer.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(got[i], expected[i]);
  }
  // The Bit depth row is a skip, yet the report as a whole passes, so a skipped row does not lower
  // the overall status.
  EXPECT_EQ(verdict::CheckReport{.items = got}.overall(), Status::pass);
}

TEST(CheckIamfRows, JudgesEachRowByItsRule) {
  // The first text names the case in failures, and row is the name to look up after change has
  // been applied. The texts are bare pointers, so they must outlive the table, as string literals
  // and declared_note do.
  struct Case {
    const char* what;
    const char* spec_id;
    std::function<void(IamfInfo&)> change;
    const char* row;
    Status status;
    const char* expected;
    const char* actual;
    const char* note;
  };
  const auto two_codecs = [](IamfInfo& i) {
    // Both configs share one rate, but only the second has a bit depth. The Bit depth row
    // therefore reads "16-bit": the config without a depth is passed over and does not turn the
    // row into a skip.
    i.codec_configs = {
        CodecConfig{.id = 0, .codec = "Opus", .sample_rate = 48000},
        CodecConfig{.id = 1, .codec = "fLaC", .sample_rate = 48000, .bit_depth = 16}};
  };
  // One mix of `n` distinct elements of `channels` each.
  const auto one_mix = [](std::uint8_t primary, std::uint8_t additional, std::uint64_t n,
                          std::uint16_t channels) {
    // Captures by value because the returned function runs after one_mix has returned, when
    // references to its parameters would dangle.
    return [=](IamfInfo& i) {
      i.primary_profile = primary;
      i.additional_profile = additional;
      // Elements and mix ids are cleared together and refilled in step with ids 1 to n, so every
      // id in the mix finds its element. The sub-mix keeps its loudness layouts.
      i.audio_elements.clear();
      i.mix_presentations[0].sub_mixes[0].audio_element_ids.clear();
      for (std::uint64_t id = 1; id <= n; ++id) {
        // Each element has two layers, and the last one gives its channel count; the layers are
        // not added up. So one_mix(1, 1, 2, 10) makes 2 × 10 = 20 channels, not 24.
        i.audio_elements.push_back(AudioElement{
            .id = id,
            .kind = "channel",
            .layers = {layer("Stereo", 2), layer("upper", channels)},
        });
        i.mix_presentations[0].sub_mixes[0].audio_element_ids.push_back(id);
      }
    };
  };
  // Each case judges one row and says nothing about others that its change may upset. The same
  // change can appear under both specs because the spec decides the outcome: profile 2 is a
  // warning for "eclipsa-youtube" and a pass for "iamf-format".
  const Case cases[] = {
      {"no sequence header", "iamf-format",
       [](IamfInfo& i) {
         // A missing header decides the text: although two problems are listed, the row reads "no
         // IA Sequence Header" and not "2 problem(s)". The note still joins both problems with ";
         // ".
         i.has_sequence_header = false;
         i.problems = {"stream does not start with an IA Sequence Header", "OBU 3 truncated"};
       },
       "IAMF bitstream", Status::fail, "valid IA Sequence Header and descriptor OBUs",
       "no IA Sequence Header",
       "stream does not start with an IA Sequence Header; OBU 3 truncated"},
      {"problems", "iamf-format", [](IamfInfo& i) { i.problems = {"reserved OBU type 20"}; },
       "IAMF bitstream", Status::fail, "valid IA Sequence Header and descriptor OBUs",
       "1 problem(s)", "reserved OBU type 20"},
      {"problems past the listed ones", "iamf-format",
       [](IamfInfo& i) {
         // The last entry is a summary line, not a problem of its own. The count is therefore 2
         // entries - 1 summary + 7 unlisted = 8, not 2 or 9.
         i.problems = {"reserved OBU type 20", "… and 7 more"};
         i.unlisted_problems = 7;
       },
       "IAMF bitstream", Status::fail, "valid IA Sequence Header and descriptor OBUs",
       "8 problem(s)", "reserved OBU type 20; … and 7 more"},
      {"later sequences", "iamf-format", [](IamfInfo& i) { i.later_sequences = 2; },
       "IAMF bitstream", Status::warn, "valid IA Sequence Header and descriptor OBUs",
       "first IA Sequence parses cleanly; 2 later sequence(s) not checked",
       "the stream changes configuration mid-way (a new IA Sequence Header); QC reports the "
       "first sequence only"},
      {"raw stream where MP4 is required", "eclipsa-youtube",
       [](IamfInfo& i) { i.container = iamf::IamfContainer::raw; }, "Container", Status::warn,
       "MP4", "raw .iamf stream",
       "YouTube takes Eclipsa Audio in an MP4: export with \"Mux video\" in the Eclipsa plugin "
       "(or mux the .iamf into MP4) before uploading"},
      {"raw stream where it is not", "iamf-format",
       [](IamfInfo& i) { i.container = iamf::IamfContainer::raw; }, "Container", Status::pass,
       ".iamf or MP4", "raw .iamf stream", ""},
      {"MP4 where it is not required", "iamf-format", [](IamfInfo&) {}, "Container", Status::pass,
       ".iamf or MP4", "MP4 ('iamf' track)", ""},
      {"unreadable profile", "iamf-format", [](IamfInfo& i) { i.primary_profile.reset(); },
       "IAMF profile", Status::skip, "Simple, Base or Base-Enhanced (IAMF v1.x)", "unreadable", ""},
      {"Base-Enhanced on YouTube", "eclipsa-youtube",
       [](IamfInfo& i) { i.primary_profile = i.additional_profile = 2; }, "IAMF profile",
       Status::warn, "Simple or Base", "Base-Enhanced",
       "valid IAMF v1.1, but YouTube has not published Base-Enhanced support (user reports say "
       "YouTube decodes Simple and Base only); re-export as Base if it does not play"},
      {"Base-Enhanced on any player", "iamf-format",
       [](IamfInfo& i) { i.primary_profile = i.additional_profile = 2; }, "IAMF profile",
       Status::pass, "Simple, Base or Base-Enhanced (IAMF v1.x)", "Base-Enhanced", ""},
      {"profile 3", "iamf-format",
       [](IamfInfo& i) { i.primary_profile = i.additional_profile = 3; }, "IAMF profile",
       Status::fail, "Simple, Base or Base-Enhanced (IAMF v1.x)", "profile 3 (unknown)",
       "IAMF v2.0 profile: newer than the IAMF v1.x that Eclipsa Audio players decode"},
      {"additional profile named", "eclipsa-youtube", [](IamfInfo& i) { i.additional_profile = 1; },
       "IAMF profile", Status::pass, "Simple or Base", "Simple (additional: Base)", ""},
      {"two elements on Simple", "iamf-format",
       [](IamfInfo& i) { i.audio_elements.push_back(stereo_element(11)); }, "Audio elements",
       Status::fail, "1 (Simple profile)", "2", ""},
      {"no element", "iamf-format", [](IamfInfo& i) { i.audio_elements.clear(); }, "Audio elements",
       Status::fail, "1 (Simple profile)", "0", "no Audio Element OBU"},
      {"Simple judged as its additional Base", "iamf-format",
       [](IamfInfo& i) {
         // Primary 0 with additional 1 is judged by the larger value, so two elements are allowed
         // where Simple alone allows one. Element 11 is in no mix and still counts, since this row
         // counts the elements of the stream.
         i.additional_profile = 1;
         i.audio_elements.push_back(stereo_element(11));
       },
       "Audio elements", Status::pass, "1–2 (Base profile)", "2", ""},
      {"channel limit of the additional Base", "iamf-format",
       [](IamfInfo& i) { i.additional_profile = 1; }, "Channel count", Status::pass,
       "≤ 18 per mix (Base profile)", "2 channels", ""},
      {"a smaller additional profile is ignored", "iamf-format",
       [](IamfInfo& i) {
         // The reverse of the case above: 1 with 0 stays Base. If the additional profile simply
         // replaced the primary one, the limit would read "1 (Simple profile)".
         i.primary_profile = 1;
         i.additional_profile = 0;
       },
       "Audio elements", Status::pass, "1–2 (Base profile)", "1", ""},
      {"Base with 20 channels", "iamf-format", one_mix(1, 1, 2, 10), "Channel count", Status::fail,
       "≤ 18 per mix (Base profile)", "20 channels", ""},
      {"Base-Enhanced additional, no mix for Base", "iamf-format", one_mix(1, 2, 3, 6),
       "Channel count", Status::fail, "≤ 28 per mix (Base-Enhanced profile)", "18 channels",
       "no Mix Presentation fits the primary Base profile (2 elements / 18 channels)"},
      {"Base-Enhanced additional, 20 channels in 3 elements", "iamf-format",
       [&](IamfInfo& i) {
         // Raising the third element to 8 gives 6 + 6 + 8 = 20 channels, well under 28. The row
         // fails all the same, because at least one mix must fit the primary Base profile, and the
         // only mix has 3 elements and 20 channels.
         one_mix(1, 2, 3, 6)(i);
         i.audio_elements[2].layers.back().channels = 8;
       },
       "Channel count", Status::fail, "≤ 28 per mix (Base-Enhanced profile)", "20 channels",
       "no Mix Presentation fits the primary Base profile (2 elements / 18 channels)"},
      {"a second mix fits the primary profile", "iamf-format",
       [&](IamfInfo& i) {
         // This mix has 3 × 6 = 18 channels, within Base's channel limit, but its 3 elements are
         // one too many. Alone it would fail, as in the case "no mix for Base".
         one_mix(1, 2, 3, 6)(i);
         // Names element 1 twice. Even counted twice, that is 2 elements and 12 channels, which
         // fits Base and lets the row pass. The figure shown stays 18, from the larger mix.
         i.mix_presentations.push_back(MixPresentation{
             .id = 8,
             .sub_mixes = {SubMix{.audio_element_ids = {1, 1},
                                  .layouts = {stereo_loudness(-20, -3, std::nullopt)}}}});
       },
       "Channel count", Status::pass, "≤ 28 per mix (Base-Enhanced profile)", "18 channels", ""},
      {"ambisonics counted", "iamf-format",
       [](IamfInfo& i) { i.audio_elements = {ambisonics_element(10, 3)}; }, "Channel count",
       Status::pass, "≤ 16 per mix (Simple profile)", "16 channels", ""},
      {"unknown layout", "iamf-format",
       [](IamfInfo& i) { i.audio_elements[0].layers = {layer("reserved 14", std::nullopt)}; },
       "Channel count", Status::skip, "≤ 16 per mix (Simple profile)", "not analyzed", ""},
      {"element missing from the stream", "iamf-format",
       [](IamfInfo& i) { i.mix_presentations[0].sub_mixes[0].audio_element_ids = {99}; },
       "Channel count", Status::skip, "≤ 16 per mix (Simple profile)", "not analyzed", ""},
      {"an empty mix has 0 channels", "iamf-format",
       [](IamfInfo& i) { i.mix_presentations[0].sub_mixes[0].audio_element_ids.clear(); },
       "Channel count", Status::skip, "≤ 16 per mix (Simple profile)", "not analyzed", ""},
      {"without mixes the elements add up", "iamf-format",
       [](IamfInfo& i) {
         // With no mix to go by, all elements of the stream are added up: 2 for stereo and (1+1)²
         // = 4 for first-order ambisonics make 6. Setting the primary profile to 1 also moves the
         // limit in the text from 16 to 18.
         i.mix_presentations.clear();
         i.audio_elements = {stereo_element(1), ambisonics_element(2, 1)};
         i.primary_profile = 1;
       },
       "Channel count", Status::pass, "≤ 18 per mix (Base profile)", "6 channels", ""},
      {"two codec configs", "eclipsa-youtube", two_codecs, "Codec configs", Status::fail,
       "1 (IAMF v1.x)", "2", "IAMF v1.1 profiles allow only one unique Codec Config OBU"},
      {"both codecs allowed", "eclipsa-youtube", two_codecs, "Codec", Status::pass,
       "Opus, LPCM or FLAC (as the Eclipsa plugin exports)", "Opus, FLAC", ""},
      {"AAC on YouTube", "eclipsa-youtube", [](IamfInfo& i) { i.codec_configs[0].codec = "mp4a"; },
       "Codec", Status::fail, "Opus, LPCM or FLAC (as the Eclipsa plugin exports)", "AAC-LC", ""},
      {"AAC anywhere else", "iamf-format", [](IamfInfo& i) { i.codec_configs[0].codec = "mp4a"; },
       "Codec", Status::pass, "Opus, AAC-LC, LPCM or FLAC", "AAC-LC", ""},
      {"unknown codec", "iamf-format", [](IamfInfo& i) { i.codec_configs[0].codec = "opus"; },
       "Codec", Status::fail, "Opus, AAC-LC, LPCM or FLAC", "unknown 'opus'", ""},
      {"no codec config", "iamf-format", [](IamfInfo& i) { i.codec_configs.clear(); }, "Codec",
       Status::fail, "Opus, AAC-LC, LPCM or FLAC", "no Codec Config OBU", ""},
      {"no codec config, no rate", "iamf-format", [](IamfInfo& i) { i.codec_configs.clear(); },
       "Sample rate", Status::skip, "any rate the codec allows", "not readable", ""},
      {"a rate unreadable", "eclipsa-youtube",
       [&](IamfInfo& i) {
         // The first config still has a readable 48000 Hz, but one missing rate is enough to skip
         // the row. It does not pass on the rates that are known.
         two_codecs(i);
         i.codec_configs[1].sample_rate.reset();
       },
       "Sample rate", Status::skip, "48000 Hz", "not readable", ""},
      {"rates sorted without repeats", "eclipsa-youtube",
       [](IamfInfo& i) {
         // 96000 comes first and occurs twice, so the text "44100 Hz / 96000 Hz" proves both the
         // sorting and the removal of repeats. Equal codecs at different rates are listed together
         // in one row.
         i.codec_configs = {CodecConfig{.codec = "ipcm", .sample_rate = 96000, .bit_depth = 24},
                            CodecConfig{.codec = "ipcm", .sample_rate = 44100, .bit_depth = 16},
                            CodecConfig{.codec = "ipcm", .sample_rate = 96000, .bit_depth = 24}};
       },
       "Sample rate", Status::fail, "48000 Hz", "44100 Hz / 96000 Hz", ""},
      {"any rate", "iamf-format", [](IamfInfo& i) { i.codec_configs[0].sample_rate = 16000; },
       "Sample rate", Status::pass, "any rate the codec allows", "16000 Hz", ""},
      {"smallest bit depth", "iamf-format", two_codecs, "Bit depth", Status::pass,
       "informational (no platform minimum)", "16-bit", ""},
      {"placeholder loudness", "iamf-format",
       [](IamfInfo& i) {
         // One layout has no true peak and the other has one of exactly 0.0. An absent value does
         // not stop the set from counting as all zero.
         i.mix_presentations[0].sub_mixes[0].layouts = {stereo_loudness(0, 0, std::nullopt),
                                                        stereo_loudness(0, 0, 0.0)};
       },
       "Declared loudness", Status::warn, "measured loudness for each layout",
       "all 0.0 (placeholder)",
       "every loudness_info value is exactly 0.0 LKFS / dBFS: these may be placeholders rather "
       "than measurements (a real programme at 0 LKFS integrated would be near full-scale "
       "noise), and players normalise with them. Re-check the export's loudness measurement (the "
       "Eclipsa plugin and iamf-tools measure)"},
      {"every layout named", "iamf-format",
       [](IamfInfo& i) {
         // Starts as Stereo and then has its type, sound system and label overwritten. The label
         // supplies the name in the text, -18.04 is rounded to -18.0, and the layouts are listed
         // in stored order.
         auto binaural = stereo_loudness(-18.04, -2, std::nullopt);
         binaural.layout_type = 3;
         binaural.sound_system.reset();
         binaural.label = "Binaural";
         i.mix_presentations[0].sub_mixes[0].layouts.push_back(binaural);
       },
       "Declared loudness", Status::pass, "measured loudness for each layout (no published target)",
       "Stereo -16.0 LKFS · Binaural -18.0 LKFS", declared_note.c_str()},
      {"sample peak above full scale", "iamf-format",
       [](IamfInfo& i) {
         // 0.5 is above 0.0, so the row warns. With no true peak the sample peak is judged
         // instead, and both the unit and the words in brackets say so.
         i.mix_presentations[0].sub_mixes[0].layouts = {stereo_loudness(-14, 0.5, std::nullopt)};
       },
       "Declared peak", Status::warn,
       "≤ 0.0 (above full scale risks clipping unless the player attenuates or limits; no "
       "platform target)",
       "0.5 dBFS sample peak (no true peak declared)", declared_note.c_str()},
      {"the first layout at the peak decides the wording", "iamf-format",
       [](IamfInfo& i) {
         // A tie at -0.5: the first layout reaches it by its sample peak, the second by its true
         // peak, whose -3.0 sample peak plays no part. The first keeps the wording, so a
         // comparison that let a later equal value win would change the text to dBTP.
         i.mix_presentations[0].sub_mixes[0].layouts = {stereo_loudness(-14, -0.5, std::nullopt),
                                                        stereo_loudness(-14, -3.0, -0.5)};
       },
       "Declared peak", Status::pass,
       "≤ 0.0 (above full scale risks clipping unless the player attenuates or limits; no "
       "platform target)",
       "-0.5 dBFS sample peak (no true peak declared)", declared_note.c_str()},
      {"a true peak wins over a larger sample peak", "iamf-format",
       [](IamfInfo& i) {
         // Judging by the larger value, 0.25, would give a warning. A declared true peak replaces
         // the sample peak of its layout, so -0.75 counts and the row passes. It is again an exact
         // halfway value and prints with the even digit, as -0.8.
         i.mix_presentations[0].sub_mixes[0].layouts = {stereo_loudness(-14, 0.25, -0.75)};
       },
       "Declared peak", Status::pass,
       "≤ 0.0 (above full scale risks clipping unless the player attenuates or limits; no "
       "platform target)",
       "-0.8 dBTP", declared_note.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = rows_for(c.spec_id, with(c.change));
    const CheckItem* row = find_row(got, c.row);
    // A missing row ends the whole test here because the next line dereferences the pointer. A row
    // that is found but differs is only recorded, and the remaining cases still run.
    ASSERT_NE(row, nullptr) << c.row;
    EXPECT_EQ(*row, (CheckItem{c.row, c.status, c.expected, c.actual, c.note}));
  }
}

// Compares only which rows exist and in what order, which the lookups by name in the test above
// cannot show.
TEST(CheckIamfRows, RowsPresentFollowTheStream) {
  struct Case {
    const char* what;
    std::function<void(IamfInfo&)> change;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"profile 3 has no element or channel rows",
       [](IamfInfo& i) { i.primary_profile = 3; },
       {"IAMF bitstream", "Container", "IAMF profile", "Codec", "Sample rate", "Bit depth",
        "Audio element 10", "Mix presentation", "Declared loudness", "Declared peak"}},
      {"an unreadable profile leaves out rows 4 to 6",
       [](IamfInfo& i) {
         // Works together with the second codec config below. With a known profile, two configs
         // would add a "Codec configs" row; with one config its absence here would prove nothing.
         i.primary_profile.reset();
         i.codec_configs.push_back(CodecConfig{.id = 1, .codec = "Opus", .sample_rate = 48000});
       },
       {"IAMF bitstream", "Container", "IAMF profile", "Codec", "Sample rate", "Bit depth",
        "Audio element 10", "Mix presentation", "Declared loudness", "Declared peak"}},
      {"two codecs",
       [](IamfInfo& i) {
         // Both configs are 48000 Hz Opus and differ only in id, yet the row "Codec configs"
         // appears. It depends on the number of configs, not on the codecs being different, and is
         // left out when there is just one.
         i.codec_configs.push_back(CodecConfig{.id = 1, .codec = "Opus", .sample_rate = 48000});
       },
       {"IAMF bitstream", "Container", "IAMF profile", "Codec configs", "Audio elements",
        "Channel count", "Codec", "Sample rate", "Bit depth", "Audio element 10",
        "Mix presentation", "Declared loudness", "Declared peak"}},
      {"no mix presentation ends the list",
       [](IamfInfo& i) { i.mix_presentations.clear(); },
       {"IAMF bitstream", "Container", "IAMF profile", "Audio elements", "Channel count", "Codec",
        "Sample rate", "Bit depth", "Audio element 10", "Mix presentation"}},
      {"sub-mixes named when there are several; none without layouts",
       [](IamfInfo& i) {
         auto& mix = i.mix_presentations[0];
         // A sub-mix without layouts gets no loudness or peak row but keeps its number, so the
         // next one is reported as sub-mix 3.
         mix.sub_mixes.push_back(SubMix{.audio_element_ids = {10}});
         // All values are 0 here, which leaves a Declared loudness row and no Declared peak row.
         mix.sub_mixes.push_back(
             SubMix{.audio_element_ids = {10}, .layouts = {stereo_loudness(0, 0, std::nullopt)}});
       },
       {"IAMF bitstream", "Container", "IAMF profile", "Audio elements", "Channel count", "Codec",
        "Sample rate", "Bit depth", "Audio element 10", "Mix presentation",
        "Declared loudness (mix 7 sub-mix 1)", "Declared peak (mix 7 sub-mix 1)",
        "Declared loudness (mix 7 sub-mix 3)"}},
      {"headphone modes add the last row",
       [](IamfInfo& i) { i.mix_presentations[0].sub_mixes[0].headphones_rendering_modes = {0}; },
       {"IAMF bitstream", "Container", "IAMF profile", "Audio elements", "Channel count", "Codec",
        "Sample rate", "Bit depth", "Audio element 10", "Mix presentation", "Declared loudness",
        "Declared peak", "Headphone rendering"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole list is compared, so an extra, missing or moved row fails the case.
    EXPECT_EQ(names(rows_for("iamf-format", with(c.change))), c.names);
  }
}

TEST(CheckIamfRows, AudioElementRows) {
  struct Case {
    const char* what;
    AudioElement element;
    CheckItem row;
  };
  // Between them the cases cover known layers joined by arrows, a layer without a channel count, a
  // scene-based element and one with neither layers nor an order. For ambisonics of order 2 the
  // text shows (2+1)² = 9 channels.
  const Case cases[] = {
      {"scalable channel-based",
       AudioElement{.id = 3,
                    .kind = "channel",
                    .layers = {layer("Stereo", 2), layer("5.1ch", 6), layer("7.1.4ch", 12)}},
       {"Audio element 3", Status::pass, "an IAMF v1.x loudspeaker layout",
        "channel-based Stereo → 5.1ch → 7.1.4ch",
        "scalable: lower layers are embedded for smaller speaker setups"}},
      {"a reserved layout",
       AudioElement{.id = 4, .kind = "channel", .layers = {layer("reserved 10", std::nullopt)}},
       {"Audio element 4", Status::fail, "an IAMF v1.x loudspeaker layout",
        "channel-based reserved 10", ""}},
      {"scene-based",
       ambisonics_element(5, 2),
       {"Audio element 5", Status::pass, "ambisonics, (N+1)² channels",
        "scene-based, order 2 (9 ch)", ""}},
      {"no readable layout",
       AudioElement{.id = 6, .kind = "type 2"},
       {"Audio element 6", Status::fail, "channel-based or scene-based",
        "type 2 (no readable layout)", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The element replaces the whole list and its id is not the 10 that the mix names. Its row
    // appears anyway, as these rows come from audio_elements and need no mix that uses them.
    const auto got =
        rows_for("iamf-format", with([&](IamfInfo& i) { i.audio_elements = {c.element}; }));
    // Searches by the expected name, which contains the element's id, so a wrong id shows up as a
    // missing row rather than a differing one.
    const CheckItem* row = find_row(got, c.row.name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(*row, c.row);
  }
}

TEST(CheckIamfRows, MixPresentationNeedsStereoLoudnessInEverySubMix) {
  const auto got = rows_for("iamf-format", with([](IamfInfo& i) {
                              // The copy keeps the label "Stereo" and layout type 2; only the
                              // sound system changes. As the sub-mix is then reported as lacking
                              // Stereo loudness, the rule goes by the sound system and not by the
                              // label.
                              auto five_one = stereo_loudness(-20, -2, std::nullopt);
                              five_one.sound_system = 1;
                              i.mix_presentations[0].sub_mixes.push_back(
                                  SubMix{.audio_element_ids = {10}, .layouts = {five_one}});
                              // Covers the other way to fail: a sub-mix with no layouts at all, in
                              // a second mix.
                              i.mix_presentations.push_back(MixPresentation{
                                  .id = 9, .sub_mixes = {SubMix{.audio_element_ids = {10}}}});
                            }));
  // Sub-mix 1 of mix 7 does declare Stereo, but one sub-mix without it is enough to fail the row.
  // Mixes are named by id and sub-mixes by position, counted from 1, in stream order.
  EXPECT_EQ(*find_row(got, "Mix presentation"),
            (CheckItem{"Mix presentation", Status::fail,
                       "every sub-mix declares Stereo (sound system A) loudness",
                       "no Stereo loudness in mix 7 sub-mix 2, mix 9 sub-mix 1",
                       "IAMF requires it so every player can loudness-normalise"}));
}

TEST(CheckIamfRows, HeadphoneRendering) {
  struct Case {
    const char* what;
    std::function<void(IamfInfo&)> change;
    CheckItem row;
  };
  const Case cases[] = {
      {"reserved mode in sub-mix 2 of mix 7",
       [](IamfInfo& i) {
         auto& mix = i.mix_presentations[0];
         // Copied before any mode is set, so sub-mix 1 has none and the note must point to sub-mix
         // 2. The standard requires push_back to work with an element of the same vector.
         mix.sub_mixes.push_back(mix.sub_mixes[0]);
         // Mode 0 reads "stereo" and 3 is reserved. Both are listed, and the one reserved mode is
         // enough for a warning.
         mix.sub_mixes[1].headphones_rendering_modes = {0, 3};
       },
       {"Headphone rendering", Status::warn, "informational", "stereo, reserved (IAMF v1.1)",
        "reserved headphones_rendering_mode in mix 7 sub-mix 2: Eclipsa (IAMF v1.x) players may "
        "not render it"}},
      {"each reserved entry is named",
       [](IamfInfo& i) {
         // Modes 2 and 3 are both reserved. The list of names drops repeats and keeps the order of
         // first appearance, giving "reserved (IAMF v1.1), binaural", while the note has one entry
         // per reserved mode and so names the same sub-mix twice.
         i.mix_presentations[0].sub_mixes[0].headphones_rendering_modes = {2, 1, 3, 1};
       },
       {"Headphone rendering", Status::warn, "informational", "reserved (IAMF v1.1), binaural",
        "reserved headphones_rendering_mode in mix 7 sub-mix 1, mix 7 sub-mix 1: Eclipsa (IAMF "
        "v1.x) players may not render it"}},
      {"binaural with its own layout",
       [](IamfInfo& i) {
         auto& sub_mix = i.mix_presentations[0].sub_mixes[0];
         sub_mix.headphones_rendering_modes = {1};
         auto binaural = stereo_loudness(-18, -2, std::nullopt);
         // Only the layout type changes; the label is still "Stereo". The note about a Binaural
         // layout therefore depends on type 3.
         binaural.layout_type = 3;
         sub_mix.layouts.push_back(binaural);
       },
       {"Headphone rendering", Status::pass, "informational", "binaural",
        "a Binaural layout with its own loudness is also declared"}},
      {"stereo only",
       [](IamfInfo& i) { i.mix_presentations[0].sub_mixes[0].headphones_rendering_modes = {0}; },
       {"Headphone rendering", Status::pass, "informational", "stereo", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = rows_for("iamf-format", with(c.change));
    // Calling back() on an empty vector is undefined, so an empty result has to end the test
    // first. The headphone row is expected last whenever a sub-mix lists modes.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), c.row);
  }
}

// A probe that does not suit the spec gets a single failing row that says what was expected and
// what the file is. It replaces the usual list of rows.
TEST(CheckIamfWrongFormat, NamesTheFileAndTheOtherFamily) {
  const std::string iamf_expected = "IAMF (.iamf, or MP4 with an 'iamf' track)";
  const std::string iamf_note =
      "this spec checks Eclipsa Audio (IAMF) deliverables; pick a Dolby Atmos spec for ADM BWF";
  // Having both chna and axml makes this an ADM BWF. The next probe has chna without axml and is
  // reported as a plain WAV.
  const QcProbe adm{.container = ProbeContainer::wav, .has_chna = true, .has_axml = true};
  const QcProbe plain{.container = ProbeContainer::wav, .has_chna = true};
  // For a plain file the reported name follows form: w64 gives "W64" and, in the next probe, bw64
  // gives "BW64", although container is wav in both.
  const QcProbe w64{.container = ProbeContainer::wav, .form = riff::Form::w64, .format_code = 1};
  const QcProbe bw64{.container = ProbeContainer::wav,
                     .is_rf64 = true,
                     .form = riff::Form::bw64,
                     .format_code = 1};
  const QcProbe mp4{.container = ProbeContainer::mp4};
  // Still says iamf as its container but has lost its description, so there is nothing to judge.
  // It is reported as "IAMF", without the "(Eclipsa Audio)" that a readable stream gets.
  QcProbe unread_iamf = clean_stream();
  unread_iamf.iamf.reset();
  struct Case {
    const char* what;
    const char* spec_id;
    QcProbe probe;
    CheckItem row;
  };
  const Case cases[] = {
      {"IAMF against an ADM BWF spec",
       "apple-music",
       clean_stream(),
       {"Deliverable format", Status::fail, "ADM BWF (Dolby Atmos)", "IAMF (Eclipsa Audio)",
        "this spec checks Dolby Atmos ADM BWF masters; pick an Eclipsa Audio spec for this "
        "file"}},
      {"ADM master against IAMF",
       "iamf-format",
       adm,
       {"Deliverable format", Status::fail, iamf_expected, "ADM BWF (Dolby Atmos)", iamf_note}},
      {"a chna chunk alone is a WAV",
       "eclipsa-youtube",
       plain,
       {"Deliverable format", Status::fail, iamf_expected, "WAV", iamf_note}},
      {"a plain file is named by its form",
       "eclipsa-youtube",
       w64,
       {"Deliverable format", Status::fail, iamf_expected, "W64", iamf_note}},
      {"BW64 as well",
       "iamf-format",
       bw64,
       {"Deliverable format", Status::fail, iamf_expected, "BW64", iamf_note}},
      {"MP4 without IAMF",
       "iamf-format",
       mp4,
       {"Deliverable format", Status::fail, iamf_expected, "MP4 without an IAMF track", iamf_note}},
      {"IAMF without a description",
       "iamf-format",
       unread_iamf,
       {"Deliverable format", Status::fail, iamf_expected, "IAMF", iamf_note}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const spec::Spec& s = spec_of(c.spec_id);
    // Compared with a vector of one element, so a second row would fail the case even if the first
    // were right.
    EXPECT_EQ(wrong_format_rows(s, c.probe), std::vector<CheckItem>{c.row});
    // The rows of an IAMF spec are these when the probe has no IAMF description.
    if (s.iamf_rules != nullptr) {
      // rows() has to detect the missing description by itself and return the same single row. The
      // condition keeps out the ADM BWF spec, whose probe does have a description and which has no
      // IAMF rules to pass.
      EXPECT_EQ(rows(s, *s.iamf_rules, c.probe), std::vector<CheckItem>{c.row});
    }
  }
}

// The match is exact, including case: "fLaC" is known and "FLAC" is not. An unknown id does not
// raise an error but is quoted in the returned name, which is how it reaches the text of the Codec
// row.
TEST(CheckIamfCodecName, NamesTheFourCodecs) {
  EXPECT_EQ(codec_name("ipcm"), "LPCM");
  EXPECT_EQ(codec_name("fLaC"), "FLAC");
  EXPECT_EQ(codec_name("Opus"), "Opus");
  EXPECT_EQ(codec_name("mp4a"), "AAC-LC");
  EXPECT_EQ(codec_name("FLAC"), "unknown 'FLAC'");
  EXPECT_EQ(codec_name(""), "unknown ''");
}

}  // namespace
}  // namespace quelt::check_iamf
