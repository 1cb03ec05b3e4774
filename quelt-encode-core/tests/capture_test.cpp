/*
 * Checks the way from the helper's files to a capture in bus order: the sidecar is parsed, the
 * float file is loaded, the counts are checked and the tap channels are moved to their columns.
 * Most refusals are compared by their whole text, positions included, so a change of wording in
 * the reader shows up here. Map documents start from a valid identity list in which a test then
 * spoils an entry. The tests that need files write them to a temporary directory of their own.
 */
#include "encode/capture/capture.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "playtap/protocol.hpp"
#include "support/encode_signals.hpp"
#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt::encode::capture {
namespace {

using types::MasterPcm;

using types::Block;

// Little-endian bytes of 32-bit floats, as the helper writes its capture file.
test::Bytes float_bytes(const std::vector<float>& samples) {
  test::Bytes out;
  // The bit pattern is copied rather than the value converted, so negative zero, infinity and
  // denormals reach the file unchanged, at four bytes a sample.
  for (const float s : samples)
    test::put_u32_le(out, std::bit_cast<std::uint32_t>(s));
  return out;
}

// Rising quarter steps from -1: index 0 gives -1, index 4 gives 0, index 12 gives 2. Quarters are
// exact in a float and no two indexes share a value at these sizes, so plain equality works and a
// sample in the wrong place is noticed.
std::vector<float> counting(std::size_t count) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i)
    out[i] = static_cast<float>(i) * 0.25f - 1.0f;
  return out;
}

TEST(CaptureSidecar, ReadsTheKnownKeysAndSkipsTheRest) {
  const auto minimal = parse_sidecar(R"({"channels":12,"sample_rate":48000})");
  ASSERT_TRUE(minimal.has_value()) << minimal.error();
  EXPECT_EQ(minimal->channels, 12u);
  EXPECT_EQ(minimal->sample_rate, 48000u);
  EXPECT_EQ(minimal->dropouts, 0u);
  // The || asks whether an optional holds a value, not what the value is, so a field read as 0 or
  // as an empty string would fail here too.
  EXPECT_FALSE(minimal->frames || minimal->device_uid || minimal->device_name ||
               minimal->tap_frames_received || minimal->macos);

  // What the helper itself writes, with every key it has and three kinds of dropout.
  const playtap::Dropout drops[] = {
      {.at_frame = 10, .missing_frames = 512, .kind = playtap::DropKind::gap},
      {.at_frame = 20, .missing_frames = 3, .kind = playtap::DropKind::overlap},
      {.at_frame = 30, .missing_frames = 256, .kind = playtap::DropKind::ring_overflow}};
  // The input is chosen to strain the round trip: a rate with a fraction, which must arrive as the
  // whole number 48000, and a device name with quotes, a line break and a backslash, which must
  // survive escaping.
  const std::string written = playtap::sidecar_json({.channels = 12,
                                                     .sample_rate = 47999.5,
                                                     .frames = 96000,
                                                     .tap_frames_received = 96256,
                                                     .bytes = 4608000,
                                                     .device_uid = "null-7.1.4",
                                                     .device_name = "Null \"7.1.4\"\n\\",
                                                     .duration_src_sec = 2.0,
                                                     .os_description = "6.1.0 (Debian)",
                                                     .dropouts = drops});
  const auto helper = parse_sidecar(written);
  ASSERT_TRUE(helper.has_value()) << helper.error();
  EXPECT_EQ(helper->sample_rate, 48000u);
  EXPECT_EQ(helper->frames, 96000u);
  EXPECT_EQ(helper->tap_frames_received, 96256u);
  // The count is of list entries, not of lost frames: 3, and not 512 + 3 + 256 = 771.
  EXPECT_EQ(helper->dropouts, 3u);
  EXPECT_EQ(helper->device_name, "Null \"7.1.4\"\n\\");
  EXPECT_EQ(helper->macos, "6.1.0 (Debian)");
  EXPECT_EQ(parse_sidecar(playtap::sidecar_json({.channels = 2, .sample_rate = 44100}))->dropouts,
            0u);

  // A null in an optional field reads like an absent key. The dropouts field is stricter and
  // refuses null, as the next test shows.
  const auto nulls = parse_sidecar(R"({"channels":12,"sample_rate":48000,"frames":null})");
  ASSERT_TRUE(nulls.has_value()) << nulls.error();
  EXPECT_FALSE(nulls->frames.has_value());
}

TEST(CaptureSidecar, CountsDropoutsFromANumberOrAList) {
  struct Case {
    const char* dropouts;
    std::uint64_t count;
  };
  // A list counts by its length alone. Its elements are not checked, so a number, a string and a
  // null make 3.
  const Case counted[] = {{"3", 3}, {"[{},{},{}]", 3}, {"[]", 0}, {"0", 0}, {"[1,\"x\",null]", 3}};
  for (const auto& c : counted) {
    SCOPED_TRACE(c.dropouts);
    // The doubled braces are how fmt writes literal ones; the single pair near the end takes the
    // value under test.
    const auto s = parse_sidecar(
        fmt::format(R"({{"channels":12,"sample_rate":48000,"dropouts":{}}})", c.dropouts));
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(s->dropouts, c.count);
  }
  for (const char* refused : {"-1", "2.5", "null", "\"3\"", "{}", "true"}) {
    SCOPED_TRACE(refused);
    const auto s = parse_sidecar(
        fmt::format(R"({{"channels":12,"sample_rate":48000,"dropouts":{}}})", refused));
    ASSERT_FALSE(s.has_value());
    // The text is compared up to the position, which is left open because the refused values
    // differ in length.
    EXPECT_TRUE(s.error().starts_with("data did not match any variant of untagged enum Raw at "))
        << s.error();
  }
}

TEST(CaptureSidecar, RefusesMissingRepeatedAndMistypedFields) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;
  };
  // The columns count from 1 and show where the reader noticed the fault. A missing field is
  // noticed at the closing brace, column 21 of the first text, and a repeated key at the colon
  // after it, column 46. The rate 4294967296 is 2^32, one more than 32 bits hold.
  const Case cases[] = {
      {"no channels", R"({"sample_rate":48000})", "missing field `channels` at line 1 column 21"},
      {"no rate", R"({"channels":12})", "missing field `sample_rate` at line 1 column 15"},
      {"channels twice", R"({"channels":12,"sample_rate":48000,"channels":12})",
       "duplicate field `channels` at line 1 column 46"},
      {"an integral float for a count", R"({"channels":12.0,"sample_rate":48000})",
       "invalid type: floating point `12.0`, expected u64 at line 1 column 16"},
      {"a rate beyond 32 bits", R"({"channels":12,"sample_rate":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 39"},
      {"a negative count", R"({"channels":-12,"sample_rate":48000})",
       "invalid value: integer `-12`, expected u64 at line 1 column 15"},
      {"a number for a name", R"({"channels":12,"sample_rate":48000,"device_name":7})",
       "invalid type: integer `7`, expected a string at line 1 column 50"},
      {"not an object", "[12,48000]",
       "invalid type: sequence, expected struct CaptureSidecar at line 1 column 10"},
      {"text after the object", R"({"channels":12,"sample_rate":48000} x)",
       "trailing characters at line 1 column 37"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = parse_sidecar(c.text);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), c.error);
  }
}

TEST(CaptureChannelMap, TheShippedMapIsTheIdentityWithTheBedVerified) {
  const ChannelMap map = channel_map();
  EXPECT_EQ(map.version, 1u);
  for (std::size_t tap = 0; tap < bus_channels; ++tap) {
    EXPECT_EQ(map.tap_to_render[tap], tap);
    // Columns 0 to 5, L to Rs, are verified, and those from Lrs on are not. When the shipped map's
    // statuses change, this bound must change with them.
    EXPECT_EQ(map.unverified[tap], tap >= 6) << bus_labels[tap];
  }
}

// A map document with the given entries, each written "tap_index, label, status".
std::string map_document(const std::vector<std::tuple<int, const char*, const char*>>& entries) {
  std::string list;
  for (const auto& [tap, label, status] : entries) {
    if (!list.empty()) list += ",";
    // The note here and the schema below are keys that the map reader must pass over without a
    // fault.
    list += fmt::format(R"({{"tap_index":{},"label":"{}","status":"{}","note":1}})", tap, label,
                        status);
  }
  // The version differs from the shipped map's 1, so a test can tell that it was read from this
  // document.
  return fmt::format(R"({{"schema":"x","version":2,"channels":[{}]}})", list);
}

// A valid list to start from: taps 1 to 12 in bus order. It is returned by value, so spoiling one
// list leaves the others intact.
std::vector<std::tuple<int, const char*, const char*>> identity_entries() {
  std::vector<std::tuple<int, const char*, const char*>> out;
  for (std::size_t i = 0; i < bus_channels; ++i)
    out.emplace_back(static_cast<int>(i) + 1, bus_labels[i].data(), "verified");
  return out;
}

TEST(CaptureChannelMap, RefusesADocumentThatIsNoPermutationOfTheBus) {
  // Taps 1 and 2 trade labels, and tap 2 alone gets the inexact status. The two results are
  // indexed differently: tap_to_render by tap, unverified by bus column. The status given to tap 2
  // therefore appears at index 0.
  auto swapped = identity_entries();
  std::get<1>(swapped[0]) = "R";
  std::get<1>(swapped[1]) = "L";
  std::get<2>(swapped[1]) = "Verified";  // not exactly "verified"
  const auto map = channel_map_from(map_document(swapped));
  ASSERT_TRUE(map.has_value()) << map.error();
  EXPECT_EQ(map->version, 2u);
  EXPECT_EQ(map->tap_to_render[0], 1u);
  EXPECT_EQ(map->tap_to_render[1], 0u);
  EXPECT_TRUE(map->unverified[0]);  // column L, carried on tap 2
  EXPECT_FALSE(map->unverified[1]);

  // From here on, each list breaks one rule. Taps 0 and 13 lie just outside the valid range of 1
  // to 12 and share a message.
  auto eleven = identity_entries();
  eleven.pop_back();
  auto zero = identity_entries();
  std::get<0>(zero[0]) = 0;
  auto thirteen = identity_entries();
  std::get<0>(thirteen[11]) = 13;
  auto lss = identity_entries();
  std::get<1>(lss[4]) = "Lss";
  auto repeated = identity_entries();
  // Tap 1 now occurs twice and tap 12 not at all. There are still twelve entries, all in range and
  // with valid labels, so this is left to the permutation check.
  std::get<0>(repeated[11]) = 1;
  struct Case {
    const char* name;
    std::string document;
    const char* error;
  };
  const Case cases[] = {
      {"eleven entries", map_document(eleven), "channel map must cover all 12 tap channels"},
      {"tap 0", map_document(zero), "tap_index is 1-based in the map file"},
      {"tap 13", map_document(thirteen), "tap_index is 1-based in the map file"},
      {"a label off the bus", map_document(lss), "channel map label Lss is not a render-bus label"},
      {"a tap given twice", map_document(repeated), "channel map is not a permutation"},
      {"no version", R"({"channels":[]})", "missing field `version` at line 1 column 15"},
  };
  // The case without a version also has an empty channel list, yet the missing field is what gets
  // reported: the document must read before its entries are counted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refused = channel_map_from(c.document);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), c.error);
  }
}

TEST(CaptureLoad, ReadsLittleEndianFloatsAndIgnoresAPartialSample) {
  const test::TempDir temp;
  std::vector<float> samples = counting(12 * 3);
  samples[5] = -0.0f;
  samples[6] = std::numeric_limits<float>::infinity();
  samples[7] = std::numeric_limits<float>::denorm_min();
  test::Bytes bytes = float_bytes(samples);
  // The 36 samples take 144 bytes. These three make 147, too few for another sample, so the load
  // must still give 36.
  bytes.insert(bytes.end(), {0xAA, 0xBB, 0xCC});
  const auto capture_path = temp.write("cap.f32", bytes);
  temp.write("cap.json", R"({"channels":12,"sample_rate":48000,"bytes":147})");

  auto raw = load(capture_path, std::nullopt);  // the default sidecar: the extension replaced
  ASSERT_TRUE(raw.has_value()) << raw.error().text();
  EXPECT_EQ(raw->sidecar.channels, 12u);
  ASSERT_EQ(raw->samples.size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Bits are compared because == would take -0 for 0.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(raw->samples[i]),
              std::bit_cast<std::uint32_t>(samples[i]))
        << i;
  }
  // The sidecar found beside the capture is used as given.
  temp.write("cap.f32.json", R"({"channels":2,"sample_rate":44100})");
  // The cap.json beside it still says 12 channels, so a 2 proves that the given path was used.
  // Loading accepts the 2; refusing such a count is left to from_raw.
  EXPECT_EQ(load(capture_path, temp / "cap.f32.json")->sidecar.channels, 2u);

  // An empty capture with a valid sidecar is a capture of no frames.
  const auto empty_path = temp.write("empty.f32", test::Bytes{});
  temp.write("empty.json", R"({"channels":12,"sample_rate":48000})");
  auto empty = load(empty_path, std::nullopt);
  ASSERT_TRUE(empty.has_value()) << empty.error().text();
  // Zero samples are a whole number of frames, so the length check lets them through.
  auto capture = from_raw(std::move(empty->samples), empty->sidecar);
  ASSERT_TRUE(capture.has_value());
  EXPECT_EQ(capture->frames, 0u);
}

TEST(CaptureLoad, FailsWithTheFileOrTheReaderButNeverReadsPastABadSidecar) {
  const test::TempDir temp;
  const auto capture_path = temp.write("cap.f32", float_bytes(counting(24)));
  const std::string sidecar = (temp / "cap.json").string();
  const std::string missing_capture = (temp / "none.f32").string();
  struct Case {
    const char* name;
    std::optional<std::string> sidecar_text;  // none: no sidecar file
    std::string capture;
    std::uint64_t memory = std::numeric_limits<std::uint64_t>::max();
    std::string error;
  };
  // An empty {} for the memory sets it to 0 bytes rather than to the member's default. Those four
  // cases thus also show that a bad sidecar or a missing capture is reported ahead of the memory
  // limit. Where both files are missing, the error names the sidecar, which is read first.
  const Case cases[] = {
      {"no sidecar, and no capture either",
       std::nullopt,
       missing_capture,
       {},
       (temp / "none.json").string() + ": No such file or directory (os error 2)"},
      {"a sidecar that does not read",
       R"({"sample_rate":48000})",
       missing_capture,
       {},
       "missing field `channels` at line 1 column 21"},
      {"a sidecar that is not UTF-8",
       "{\"device_name\":\"\xC3\"}",
       capture_path.string(),
       {},
       sidecar + ": stream did not contain valid UTF-8"},
      {"no capture",
       R"({"channels":12,"sample_rate":48000})",
       missing_capture,
       {},
       "No such file or directory (os error 2)"},
      {"more than the memory there is", R"({"channels":12,"sample_rate":48000})",
       capture_path.string(), 95,
       "cannot allocate 24 samples: more than the 95 bytes of memory available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A sidecar left by the case before would be picked up by this one. Removing a file that does
    // not exist is no error.
    std::filesystem::remove(sidecar);
    std::filesystem::remove(temp / "none.json");
    if (c.sidecar_text) {
      // The default sidecar path follows the capture's name, so the text is written for both
      // captures that the cases use.
      temp.write("cap.json", *c.sidecar_text);
      temp.write("none.json", *c.sidecar_text);
    }
    const auto raw = load(c.capture, std::nullopt, c.memory);
    ASSERT_FALSE(raw.has_value());
    EXPECT_EQ(raw.error().text(), c.error);
  }
  // The limit is inclusive: 24 samples of 4 bytes need exactly 96, and 95 was refused above.
  EXPECT_TRUE(load(capture_path, std::nullopt, 96).has_value());
}

TEST(CaptureFromRaw, TheFirstFailingCheckDecides) {
  struct Case {
    const char* name;
    std::uint64_t channels;
    std::uint64_t dropouts;
    std::size_t samples;
    Block block;
    const char* kind;
  };
  // The cases fix the order of the checks: channel count, then dropouts, then length. Stereo with
  // 5 dropouts is reported for its channels, and 13 samples, one frame and one sample over, are
  // reported for their length only once the dropouts are 0. More than 12 channels is a layout
  // finding, not an endpoint one.
  const Case cases[] = {
      {"stereo with dropouts", 2, 5, 24, types::EndpointNotSpatialised{.channels = 2},
       "endpoint_not_spatialised"},
      {"16 channels", 16, 0, 32, types::UnsupportedLayout{.channels = 16}, "unsupported_layout"},
      {"dropouts and a cut frame", 12, 3, 13, types::CaptureDropout{.sidecar_dropouts = 3},
       "capture_dropout"},
      {"a cut frame", 12, 0, 13, types::CaptureLengthNotFrameAligned{.samples = 13, .channels = 12},
       "capture_length_not_frame_aligned"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto capture = from_raw(
        counting(c.samples),
        CaptureSidecar{.channels = c.channels, .sample_rate = 48000, .dropouts = c.dropouts});
    ASSERT_FALSE(capture.has_value());
    EXPECT_EQ(types::block_kind(capture.error()), c.kind);
    // The block types have no equality operator, so their texts are compared, which carry the
    // counts set in these cases.
    EXPECT_EQ(types::block_text(capture.error()), types::block_text(c.block));
  }

  // A rate of 44100 Hz passes, as from_raw has no master to compare it with. The 36 samples make 3
  // frames of 12.
  const auto capture = from_raw(
      counting(36), CaptureSidecar{.channels = 12, .sample_rate = 44100, .device_uid = "dev"});
  ASSERT_TRUE(capture.has_value());
  EXPECT_EQ(capture->samples, counting(36));  // the shipped map is the identity
  EXPECT_EQ(capture->frames, 3u);
  EXPECT_EQ(capture->channels, 12u);
  EXPECT_EQ(capture->sample_rate, 44100u);
  EXPECT_EQ(capture->sidecar.device_uid, "dev");
  // Unverified columns do not refuse a capture; the flag travels along with it.
  EXPECT_EQ(capture->channel_map.unverified[11], true);
}

// An exchange of two channels is the case that a careless in-place move would spoil, since writing
// one column first overwrites the sample the other still needs. Two frames show that the move
// repeats per frame: in the second, index 16 must receive the 2.0 that stood at index 12. Column 7
// stands for those that stay put.
TEST(CaptureReorder, MovesEachTapChannelToItsBusColumn) {
  ChannelMap map = channel_map();
  std::swap(map.tap_to_render[0], map.tap_to_render[4]);  // tap 1 carries Ls, tap 5 carries L
  std::vector<float> samples = counting(24);
  reorder_to_bus(samples, map);
  for (std::size_t f = 0; f < 2; ++f) {
    EXPECT_EQ(samples[f * 12 + 4], counting(24)[f * 12 + 0]);
    EXPECT_EQ(samples[f * 12 + 0], counting(24)[f * 12 + 4]);
    EXPECT_EQ(samples[f * 12 + 7], counting(24)[f * 12 + 7]);
  }
}

}  // namespace
}  // namespace quelt::encode::capture
