/*
 * Drives the IAMF parser with byte streams put together field by field, and compares its results
 * and its messages word for word. Most tests hand bytes to parse_ok or parse_bytes, which write
 * them to a temporary file and run the full parse; the bit reader, the OBU header, the AAC
 * descriptor and the label functions are also called directly. Two kinds of failure are kept
 * apart: a defect the parser can live with becomes a line in info.problems, in a fixed order,
 * while a file it cannot use gives an Error. Most checks are tables of cases, each traced by name.
 * The last tests read reference files from the shared test data and skip themselves when that
 * folder is absent.
 */
#include "iamf/iamf.hpp"

#include <cmath>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "iamf/mp4.hpp"
#include "iamf/obu.hpp"
#include "support/iamf_builder.hpp"
#include "support/mp4_builder.hpp"
#include "support/temp_dir.hpp"

namespace quelt::iamf {
namespace {

using test::obu::Bytes;
namespace b = test::obu;
namespace mp4 = test::mp4;

// The span only points into the caller's container, so the argument has to be a named Bytes that
// outlives the reader built on it. A temporary would bind to the const reference here and leave
// the span dangling at the end of the statement.
std::span<const std::byte> as_bytes(const Bytes& bytes) {
  return std::as_bytes(std::span(bytes));
}

Bytes concat(std::initializer_list<Bytes> parts) {
  return mp4::concat(parts);
}

// A raw stream: the IA Sequence Header (Simple profile), then the given OBUs.
Bytes raw_stream(std::initializer_list<Bytes> obus) {
  // The header comes first because the raw parser refuses a stream whose first OBU has another
  // type. Tests that need a bad or second first header build their stream without this helper.
  Bytes out = b::obu(obu_sequence_header, b::sequence_header());
  for (const auto& part : obus)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The bytes go through a real file because parse takes a path. The directory object lives until
// parse has returned, so the file is there for the whole read, and the name lets a test choose the
// extension.
std::expected<IamfInfo, Error> parse_bytes(const Bytes& bytes, std::string_view name = "s.iamf") {
  const test::TempDir temp;
  return parse(temp.write(name, bytes));
}

// For streams that must parse. It returns a value, so it cannot use a fatal ASSERT; a failed parse
// is recorded with its text and an empty IamfInfo comes back, and the caller's own checks then run
// on that empty result.
IamfInfo parse_ok(const Bytes& bytes, std::string_view name = "s.iamf") {
  auto info = parse_bytes(bytes, name);
  if (!info) ADD_FAILURE() << info.error().text();
  return info.value_or(IamfInfo{});
}

using Problems = std::vector<std::string>;

// The default roll distance fits the default frame size. IAMF asks Opus for -ceil(3840 /
// samples_per_frame), so 960 needs -4 and 480 needs -8. A caller that changes one of the two must
// change the other, or the config is refused.
Bytes opus_config(std::uint64_t id = 1, std::uint64_t samples_per_frame = 960,
                  std::int16_t roll = -4) {
  return b::obu(obu_codec_config,
                b::codec_config(id, "Opus", samples_per_frame, roll, b::opus_decoder_config()));
}

// Holds a single Stereo layer, which accounts for one substream whatever the list says. Passing
// two ids therefore produces a "layers carry 1 substreams" problem on top of what the test is
// about, as the reference test expects.
Bytes stereo_element(std::uint64_t id = 10, std::uint64_t codec_config_id = 1,
                     std::vector<std::uint64_t> substreams = {0}) {
  return b::obu(obu_audio_element,
                b::audio_element({.id = id,
                                  .codec_config_id = codec_config_id,
                                  .substream_ids = std::move(substreams),
                                  .config = b::channel_config({{.loudspeaker_layout = 1}})}));
}

// The default ids of the three helpers form a chain: mix 20 plays element 10, which uses codec
// config 1. Joined with their defaults they give a configuration without reference problems.
Bytes stereo_mix(std::uint64_t id = 20, std::vector<std::uint64_t> elements = {10}) {
  return b::obu(obu_mix_presentation,
                b::mix_presentation({.id = id,
                                     .sub_mixes = {{.element_ids = std::move(elements),
                                                    .layouts = {{.layout_type = 2}}}}}));
}

// ---- Bits --------------------------------------------------------------------------------------

TEST(IamfBits, ReadsLeb128AndRefusesOverlongOrWideValues) {
  // An empty value marks a case that must fail, and only then is the error text compared.
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<std::uint64_t> value;
    const char* error;
  };
  // Each leb128 byte gives 7 bits, lowest group first, and its top bit says that another byte
  // follows: 0x80 0x01 is 0 + (1 << 7) = 128. Length and value have separate limits. The number 1
  // padded to 8 bytes is accepted and at 9 bytes refused, while 2^32 needs just 5 bytes and fails
  // for its value.
  const Case cases[] = {
      {"one byte", {0x7F}, 127, ""},
      {"two bytes", {0x80, 0x01}, 128, ""},
      {"padded to 8 bytes", b::leb128(1, 8), 1, ""},
      {"largest 32-bit value", b::leb128(0xFFFFFFFF), 0xFFFFFFFF, ""},
      {"2^32 in 5 bytes", b::leb128(0x100000000), std::nullopt,
       "leb128 value 4294967296 exceeds 32 bits"},
      {"nine bytes", b::leb128(1, 9), std::nullopt, "leb128 longer than 8 bytes"},
      {"runs out", {0x80, 0x80}, std::nullopt, "descriptor ends before its fields do"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bits bits(as_bytes(c.bytes));
    const auto value = bits.leb();
    if (c.value) {
      // Fatal, because the next line dereferences the value.
      ASSERT_TRUE(value.has_value()) << value.error();
      EXPECT_EQ(*value, *c.value);
    } else {
      ASSERT_FALSE(value.has_value());
      EXPECT_EQ(value.error(), c.error);
    }
  }
}

// The fields take 3 + 16 + 16 + 5 + 32 = 72 bits, exactly 9 bytes. The leading 3 bits push the two
// bytes of 300 and the signed 16-bit number off the byte grid, and the 5-bit field brings the
// reader back to it at bit 40.
TEST(IamfBits, ReadsFieldsAcrossByteBoundaries) {
  const Bytes bytes = b::BitWriter().u(3, 5).leb(300).i16(-2).u(5, 0).u32(0xDEADBEEF).take();
  Bits bits(as_bytes(bytes));
  EXPECT_EQ(bits.u(3).value(), 5U);
  EXPECT_EQ(bits.leb().value(), 300U);  // leb128 works at any bit position
  EXPECT_EQ(bits.i16().value(), -2);
  EXPECT_EQ(bits.u(5).value(), 0U);
  EXPECT_EQ(bits.u32().value(), 0xDEADBEEFU);
  // The 72 bits are used up, so even a single further bit has to fail instead of reading as zero.
  EXPECT_EQ(bits.u(1).error(), "descriptor ends before its fields do");
}

// The limit of 128 counts the characters without the closing null byte: 128 letters pass and 129
// fail. Both accepted strings are read from one buffer, so the second read also shows that the
// first one consumed its terminator.
TEST(IamfBits, ReadsStringsOfAtMost128Bytes) {
  const std::string longest(128, 'a');
  // The second literal is split after \xFF because "b" is itself a hex digit; written as one
  // piece, the escape would swallow it.
  const Bytes ok = b::BitWriter()
                       .string(longest)
                       .string(
                           "\xFF"
                           "b")
                       .take();
  Bits bits(as_bytes(ok));
  EXPECT_EQ(bits.string().value(), longest);
  // One invalid byte turns into the three bytes of U+FFFD, and the valid letter after it is kept.
  EXPECT_EQ(bits.string().value(),
            "\xEF\xBF\xBD"
            "b");  // invalid UTF-8 replaced

  const Bytes too_long = b::BitWriter().string(std::string(129, 'a')).take();
  Bits long_bits(as_bytes(too_long));
  EXPECT_EQ(long_bits.string().error(), "string longer than 128 bytes");

  // text writes the characters without a closing null, so the reader reaches the end of the data
  // while still looking for one.
  const Bytes unterminated = b::BitWriter().text("abc").take();
  Bits open_bits(as_bytes(unterminated));
  EXPECT_EQ(open_bits.string().error(), "descriptor ends before its fields do");
}

// Skipping exactly to the end is allowed and leaves the position at 4 * 8 = 32 bits; one byte more
// is refused.
TEST(IamfBits, SkipsWholeBytesOnlyOnABoundaryAndInsideTheData) {
  const Bytes bytes(4, 0);
  Bits bits(as_bytes(bytes));
  EXPECT_TRUE(bits.skip_bytes(4).has_value());
  EXPECT_EQ(bits.bit_position(), 32U);

  Bits past(as_bytes(bytes));
  EXPECT_EQ(past.skip_bytes(5).error(), "descriptor ends before its fields do");
  // The largest 64-bit count has to be refused as well. Multiplied by 8 to get bits it would wrap
  // around, so a bounds check made after such a multiplication could let it through.
  Bits huge(as_bytes(bytes));
  EXPECT_FALSE(huge.skip_bytes(std::numeric_limits<std::uint64_t>::max()).has_value());

  // After one bit, 31 bits are left, enough for a whole byte. The skip still fails, since it works
  // only from a byte boundary, and it gives the same message as running out of data.
  Bits unaligned(as_bytes(bytes));
  ASSERT_TRUE(unaligned.u(1).has_value());
  EXPECT_EQ(unaligned.skip_bytes(1).error(), "descriptor ends before its fields do");
}

// ---- OBU header --------------------------------------------------------------------------------

TEST(IamfObuHeader, ParsesTypeFlagsAndSize) {
  // An empty header marks bytes from which no complete header can be read.
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<ObuHeader> header;
  };
  // The first byte holds the type in its top 5 bits, then the redundant (4), trimming (2) and
  // extension (1) flags, so 0xF8 is type 31 with no flag. The size follows as leb128: four bytes
  // 0x80 and then 0x10 give 16 << 28 = 2^32, and header_len is 1 + 5 = 6. For a descriptor such as
  // type 2 the middle bit does not set trimming.
  const Case cases[] = {
      {"one byte", {0xF8}, std::nullopt},
      {"sequence header", {0xF8, 0x06}, ObuHeader{.header_len = 2, .obu_size = 6, .obu_type = 31}},
      {"obu_size of 2^32 has no 32-bit limit",
       {0x00, 0x80, 0x80, 0x80, 0x80, 0x10},
       ObuHeader{.header_len = 6, .obu_size = 0x100000000, .obu_type = 0}},
      {"obu_size of 8 bytes", concat({{0x00}, b::leb128(3, 8)}),
       ObuHeader{.header_len = 9, .obu_size = 3}},
      {"obu_size not ended in 8 bytes", concat({{0x00}, b::leb128(3, 9)}), std::nullopt},
      {"data ends inside obu_size", {0x00, 0x80}, std::nullopt},
      {"trimming flag of an audio frame",
       {static_cast<std::uint8_t>((6 << 3) | 0x07), 0x01},
       ObuHeader{.header_len = 2,
                 .obu_size = 1,
                 .obu_type = 6,
                 .trimming = true,
                 .extension = true,
                 .redundant = true}},
      {"trimming bit of a descriptor is not a flag",
       {static_cast<std::uint8_t>((2 << 3) | 0x02), 0x00},
       ObuHeader{.header_len = 2, .obu_size = 0, .obu_type = 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto header = obu_header(as_bytes(c.bytes));
    ASSERT_EQ(header.has_value(), c.header.has_value());
    // Both sides are empty at this point, so there are no fields to compare.
    if (!header) continue;
    EXPECT_EQ(header->header_len, c.header->header_len);
    EXPECT_EQ(header->obu_size, c.header->obu_size);
    EXPECT_EQ(header->obu_type, c.header->obu_type);
    EXPECT_EQ(header->trimming, c.header->trimming);
    EXPECT_EQ(header->extension, c.header->extension);
    EXPECT_EQ(header->redundant, c.header->redundant);
  }
}

// ---- Sequence headers and descriptor repeats --------------------------------------------------

TEST(IamfHandleObu, RepeatedDescriptorIsIgnoredAndAConflictingOneRefused) {
  // The second config equals the first and is dropped without a word. The third is valid by
  // itself, as 480 samples go with -8, so the conflict over id 1 is the single thing reported, and
  // the 960 samples of the first config stay.
  const auto info = parse_ok(raw_stream({opus_config(1), opus_config(1), opus_config(1, 480, -8)}));
  ASSERT_EQ(info.codec_configs.size(), 1U);
  EXPECT_EQ(info.codec_configs[0].samples_per_frame, 960U);
  EXPECT_EQ(info.problems, Problems{"OBU type 0: two different descriptors share id 1"});
}

// A leb128 field inside a descriptor is limited to 32 bits, unlike obu_size in the header, which
// may reach 2^32. The id is the first field of the body, so the config is lost before its codec is
// read.
TEST(IamfHandleObu, BodyLeb128Of2To32IsAProblem) {
  const Bytes body = b::BitWriter().leb(0x100000000).text("Opus").take();
  const auto info = parse_ok(raw_stream({b::obu(obu_codec_config, body)}));
  EXPECT_TRUE(info.codec_configs.empty());
  EXPECT_EQ(info.problems, Problems{"OBU type 0: leb128 value 4294967296 exceeds 32 bits"});
}

TEST(IamfHandleObu, RedundantSequenceHeaderChangesNothingAndANewOneStopsTheRead) {
  // The redundant copy declares profiles 1 and 1, yet the result keeps profile 0 from the header
  // that raw_stream put in front. Reading goes on after it, which the codec config behind it
  // shows.
  const auto redundant = parse_ok(raw_stream(
      {b::obu(obu_sequence_header, b::sequence_header(1, 1), {.redundant = true}), opus_config()}));
  EXPECT_EQ(redundant.primary_profile, 0);
  EXPECT_EQ(redundant.later_sequences, 0U);
  EXPECT_EQ(redundant.codec_configs.size(), 1U);

  // A header without the redundant flag begins a new sequence and ends the read: it is counted,
  // its profile is not taken over, and the stereo element after it never appears. There is no
  // duration either, although a frame of 960 samples stands before it; that number would cover
  // only the first sequence.
  const auto later = parse_ok(raw_stream({opus_config(), b::obu(6, b::audio_frame(std::nullopt)),
                                          b::obu(obu_sequence_header, b::sequence_header(1, 1)),
                                          stereo_element(), b::obu(6, b::audio_frame({}))}));
  EXPECT_EQ(later.primary_profile, 0);
  EXPECT_EQ(later.later_sequences, 1U);
  EXPECT_TRUE(later.audio_elements.empty());
  EXPECT_FALSE(later.duration_secs.has_value());
}

TEST(IamfHandleObu, BadIaCodeIsQuotedWithEscapesAndALaterHeaderReadsAsTheFirst) {
  // The four characters of the wrong code include a newline and a control character, which must
  // appear escaped in the message. A header refused this way does not count as seen, so the next
  // one, with profiles 2 and 1, becomes the first and not a later sequence.
  const Bytes stream = concat({b::obu(obu_sequence_header, b::sequence_header(1, 0, "ia\n\x01")),
                               b::obu(obu_sequence_header, b::sequence_header(2, 1))});
  const auto info = parse_ok(stream);
  EXPECT_EQ(info.problems,
            Problems{"OBU type 31: IA Sequence Header ia_code is \"ia\\n\\u{1}\", not 'iamf'"});
  EXPECT_TRUE(info.has_sequence_header);
  EXPECT_EQ(info.primary_profile, 2);
  EXPECT_EQ(info.additional_profile, 1);
  EXPECT_EQ(info.later_sequences, 0U);

  // A quote, a backslash and a tab get their usual escapes, and the invalid byte 0x80 becomes
  // U+FFFD. The parse itself succeeds: the first OBU has the right type, and the bad code inside
  // it is just a problem.
  const auto quotes = parse_ok(b::obu(obu_sequence_header, b::sequence_header(0, 0, "\"\\\t\x80")));
  EXPECT_EQ(quotes.problems,
            Problems{"OBU type 31: IA Sequence Header ia_code is \"\\\"\\\\\\t\xEF\xBF\xBD\", "
                     "not 'iamf'"});
  EXPECT_FALSE(quotes.has_sequence_header);
  EXPECT_FALSE(quotes.primary_profile.has_value());
}

TEST(IamfHandleObu, SequenceHeaderCutShortKeepsWhatWasRead) {
  // The body ends after the primary profile. A sequence header keeps the fields read before the
  // cut, whereas a codec config or audio element that ends early is left out as a whole.
  const Bytes body = b::BitWriter().text("iamf").u8(1).take();
  const auto info = parse_ok(b::obu(obu_sequence_header, body));
  EXPECT_TRUE(info.has_sequence_header);
  EXPECT_EQ(info.primary_profile, 1);
  EXPECT_FALSE(info.additional_profile.has_value());
  EXPECT_EQ(info.problems, Problems{"OBU type 31: descriptor ends before its fields do"});
}

// ---- Audio frames ------------------------------------------------------------------------------

TEST(IamfHandleObu, CountsFramesOfTheFirstSubstreamWithTheirTrims) {
  // The first frame seen decides which substream is counted, here 7. It names its substream in the
  // payload, while the types from obu_audio_frame_id0 upwards imply it, so id0 + 7 belongs to the
  // same substream. The trims add up to 10 + 5 + 20 = 35 samples.
  const Bytes stream = raw_stream({
      b::obu(obu_codec_config, b::codec_config(1, "ipcm", 100, 0, b::lpcm_decoder_config())),
      b::obu(obu_audio_frame, b::audio_frame(7), {.trim = std::pair{10, 5}}),
      b::obu(obu_audio_frame_id0, b::audio_frame(std::nullopt)),  // substream 0: not counted
      b::obu(obu_audio_frame, b::audio_frame(7)),
      b::obu(obu_audio_frame_id0 + 7, b::audio_frame(std::nullopt), {.trim = std::pair{0, 20}}),
  });
  const auto info = parse_ok(stream);
  // front is evaluated only when the check fails, which means the list has an entry.
  EXPECT_TRUE(info.problems.empty()) << info.problems.front();
  // 3 frames of 100 samples, 35 trimmed, at 48 kHz.
  EXPECT_EQ(info.duration_secs, 265.0 / 48000.0);
}

TEST(IamfHandleObu, TrimsSaturateAndTheDurationDoesNotWrap) {
  // The two trims add up to nearly 2^33, far more than the 100 samples of the frame. The result
  // has to stop at zero; a wrapped subtraction would give an enormous length. The duration is
  // present with the value 0.0, not absent.
  const Bytes stream = raw_stream({
      b::obu(obu_codec_config, b::codec_config(1, "ipcm", 100, 0, b::lpcm_decoder_config())),
      b::obu(obu_audio_frame_id0, b::audio_frame(std::nullopt),
             {.trim = std::pair{0xFFFFFFFF, 0xFFFFFFFF}}),
  });
  EXPECT_EQ(parse_ok(stream).duration_secs, 0.0);
}

TEST(IamfHandleObu, ExtensionHeaderIsSkippedAndMustFitThePayload) {
  const Bytes extension(40, 0xEE);  // longer than the 32-byte peek of a frame
  // In the explicit frames the substream id comes after the extension's size byte and its 40
  // bytes, so the reader must jump over the extension by its declared size to find the 3. The
  // codec config carries the same extension, and the frame of substream 0 between the others is
  // not counted.
  const Bytes stream = raw_stream({
      b::obu(obu_codec_config, b::codec_config(1, "ipcm", 10, 0, b::lpcm_decoder_config()),
             {.extension = extension}),
      b::obu(obu_audio_frame, b::audio_frame(3), {.trim = std::pair{1, 0}, .extension = extension}),
      b::obu(obu_audio_frame_id0, b::audio_frame(std::nullopt), {.extension = extension}),
      b::obu(obu_audio_frame, b::audio_frame(3), {.extension = extension}),
  });
  const auto info = parse_ok(stream);
  EXPECT_TRUE(info.problems.empty()) << info.problems.front();
  EXPECT_EQ(info.codec_configs.size(), 1U);
  EXPECT_EQ(info.duration_secs, 19.0 / 48000.0);  // two frames of substream 3, one sample trimmed
  // The last OBU says its extension header has 5 bytes but its payload holds only 1 more.
  const Bytes bad =
      raw_stream({concat({{static_cast<std::uint8_t>((2 << 3) | 1), 0x02, 0x05, 0x00}})});
  // The 5 bytes claimed for the extension have to fit into the payload of this OBU, so they may
  // not be taken from what lies beyond it.
  EXPECT_EQ(parse_ok(bad).problems, Problems{"OBU type 2: descriptor ends before its fields do"});
}

// ---- Codec Config ------------------------------------------------------------------------------

TEST(IamfCodecConfig, ReadsEachCodecAndReportsItsDefects) {
  // An empty config means that the descriptor was refused, and its problem then starts with "OBU
  // type 0". Defects that leave it usable start with "codec config 1", and the config is kept
  // beside them.
  struct Case {
    const char* name;
    Bytes body;
    std::optional<CodecConfig> config;
    Problems problems;
  };
  // The id is fixed at 1 because the expected messages name it.
  const auto cc = [](std::string_view codec, std::uint64_t spf, std::int16_t roll,
                     const Bytes& decoder) {
    return b::codec_config(1, codec, spf, roll, decoder);
  };
  // A refused config reports just its first defect: the mono Opus case also has a gain of 3, but
  // only the channel count is named. A frame size of 0 leaves the Opus roll rule, 3840 / size,
  // without a result, so the roll of 7 passes there. For FLAC both block sizes must equal the
  // frame size, hence 1024/4096 fails. AAC frequency index 15 means that the rate is written out
  // after it, and object type 42 uses the escape form, 32 + 10.
  const Case cases[] = {
      {"Opus 960 needs -4",
       cc("Opus", 960, -4, b::opus_decoder_config()),
       CodecConfig{.id = 1, .codec = "Opus", .samples_per_frame = 960, .sample_rate = 48000},
       {}},
      {"Opus 960 with -3",
       cc("Opus", 960, -3, b::opus_decoder_config()),
       std::nullopt,
       {"OBU type 0: audio_roll_distance is -3, IAMF requires -4 for Opus"}},
      {"Opus frame size 0: no roll check",
       cc("Opus", 0, 7, b::opus_decoder_config()),
       CodecConfig{.id = 1, .codec = "Opus", .samples_per_frame = 0, .sample_rate = 48000},
       {"codec config 1: num_samples_per_frame is 0 (IAMF requires a non-zero frame size)"}},
      {"Opus mono output",
       cc("Opus", 3840, -1, b::opus_decoder_config({.output_channel_count = 1, .output_gain = 3})),
       std::nullopt,
       {"OBU type 0: Opus decoder config: Output Channel Count is 1 (IAMF requires 2)"}},
      {"Opus output gain",
       cc("Opus", 4000, -1, b::opus_decoder_config({.output_gain = -3})),
       std::nullopt,
       {"OBU type 0: Opus decoder config: Output Gain is -3 (IAMF requires 0 dB)"}},
      {"Opus mapping family",
       cc("Opus", 960, -4, b::opus_decoder_config({.channel_mapping_family = 1})),
       std::nullopt,
       {"OBU type 0: Opus decoder config: Channel Mapping Family is 1 (IAMF requires 0)"}},
      {"FLAC",
       cc("fLaC", 1024, 0, b::flac_decoder_config({.sample_rate = 44100, .bits_per_sample = 24})),
       CodecConfig{.id = 1,
                   .codec = "fLaC",
                   .samples_per_frame = 1024,
                   .sample_rate = 44100,
                   .bit_depth = 24},
       {}},
      {"FLAC without STREAMINFO",
       cc("fLaC", 1024, 0, b::flac_decoder_config({.block_header = 0x84})),
       std::nullopt,
       {"OBU type 0: FLAC decoder config does not start with a complete STREAMINFO block"}},
      {"FLAC STREAMINFO cut short",
       cc("fLaC", 1024, 0, b::flac_decoder_config({.truncate_streaminfo = true})),
       std::nullopt,
       {"OBU type 0: FLAC decoder config does not start with a complete STREAMINFO block"}},
      {"FLAC block size",
       cc("fLaC", 1024, 0,
          b::flac_decoder_config({.min_block_size = 1024, .max_block_size = 4096})),
       std::nullopt,
       {"OBU type 0: FLAC STREAMINFO block size 1024/4096 differs from num_samples_per_frame "
        "1024"}},
      {"FLAC roll distance",
       cc("fLaC", 1024, -1, b::flac_decoder_config()),
       std::nullopt,
       {"OBU type 0: audio_roll_distance is -1, IAMF requires 0 for fLaC"}},
      {"LPCM",
       cc("ipcm", 256, 0, b::lpcm_decoder_config({.sample_format_flags = 0, .sample_size = 24})),
       CodecConfig{.id = 1,
                   .codec = "ipcm",
                   .samples_per_frame = 256,
                   .sample_rate = 48000,
                   .bit_depth = 24,
                   .lpcm_little_endian = false},
       {}},
      {"LPCM size and rate",
       cc("ipcm", 256, 0, b::lpcm_decoder_config({.sample_size = 20, .sample_rate = 22050})),
       CodecConfig{.id = 1,
                   .codec = "ipcm",
                   .samples_per_frame = 256,
                   .sample_rate = 22050,
                   .bit_depth = 20,
                   .lpcm_little_endian = true},
       {"codec config 1: LPCM sample_size 20 (IAMF allows 16, 24 or 32)",
        "codec config 1: LPCM sample_rate 22050 Hz (IAMF allows 16, 32, 44.1, 48 or 96 kHz)"}},
      {"AAC-LC",
       cc("mp4a", 1024, -1, b::aac_decoder_config({.frequency_index = 4})),
       CodecConfig{.id = 1, .codec = "mp4a", .samples_per_frame = 1024, .sample_rate = 44100},
       {}},
      {"AAC explicit rate",
       cc("mp4a", 1024, -1, b::aac_decoder_config({.frequency_index = 15, .explicit_rate = 50000})),
       CodecConfig{.id = 1, .codec = "mp4a", .samples_per_frame = 1024, .sample_rate = 50000},
       {}},
      {"AAC mono is unreadable, not a wrong object type",
       cc("mp4a", 1024, -1,
          b::aac_decoder_config({.audio_object_type = 5, .channel_configuration = 1})),
       std::nullopt,
       {"OBU type 0: AAC decoder config: DecoderConfigDescriptor / AudioSpecificConfig "
        "unreadable"}},
      {"AAC HE",
       cc("mp4a", 1024, -1, b::aac_decoder_config({.audio_object_type = 5})),
       std::nullopt,
       {"OBU type 0: AAC decoder config: audioObjectType 5 (IAMF requires AAC-LC, 2)"}},
      {"AAC escaped object type",
       cc("mp4a", 1024, -1, b::aac_decoder_config({.audio_object_type = 42})),
       std::nullopt,
       {"OBU type 0: AAC decoder config: audioObjectType 42 (IAMF requires AAC-LC, 2)"}},
      {"AAC roll distance",
       cc("mp4a", 1024, 0, b::aac_decoder_config()),
       std::nullopt,
       {"OBU type 0: audio_roll_distance is 0, IAMF requires -1 for mp4a"}},
      {"unknown codec",
       cc("abcd", 10, 5, {}),
       CodecConfig{.id = 1, .codec = "abcd", .samples_per_frame = 10},
       {"codec config 1: unknown codec_id 'abcd'"}},
      {"case matters",
       cc("opus", 960, 0, {}),
       CodecConfig{.id = 1, .codec = "opus", .samples_per_frame = 960},
       {"codec config 1: unknown codec_id 'opus'"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = parse_ok(raw_stream({b::obu(obu_codec_config, c.body)}));
    EXPECT_EQ(info.problems, c.problems);
    // Fatal, because the code below takes element 0. A refused config must leave the list empty,
    // not hold a half-filled entry.
    ASSERT_EQ(info.codec_configs.size(), c.config ? 1U : 0U);
    if (!c.config) continue;
    const auto& got = info.codec_configs[0];
    EXPECT_EQ(got.id, c.config->id);
    EXPECT_EQ(got.codec, c.config->codec);
    EXPECT_EQ(got.samples_per_frame, c.config->samples_per_frame);
    EXPECT_EQ(got.sample_rate, c.config->sample_rate);
    EXPECT_EQ(got.bit_depth, c.config->bit_depth);
    EXPECT_EQ(got.lpcm_little_endian, c.config->lpcm_little_endian);
  }
}

// Apart from the empty, short and flag cases, each input is the good descriptor with a single byte
// changed.
TEST(IamfCodecConfig, AacDescriptorMustHoldItsParts) {
  const Bytes good = b::aac_decoder_config();
  // The unchanged descriptor has to parse first; otherwise the refusals below would prove nothing
  // about the changed bytes.
  ASSERT_TRUE(parse_aac_config(as_bytes(good)).has_value());
  EXPECT_EQ(parse_aac_config(as_bytes(good))->sample_rate, 48000U);

  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Tag 4 is the DecoderConfigDescriptor that must open the data; 3 is another descriptor of the
  // same MPEG-4 family.
  auto wrong_tag = good;
  wrong_tag[0] = 3;
  auto too_long = good;
  too_long[1] = static_cast<std::uint8_t>(good.size());  // one byte more than there is
  // Byte 2, straight after tag and size, is the object type indication, where 0x40 stands for
  // MPEG-4 audio.
  auto not_audio = good;
  not_audio[2] = 0x20;
  // Byte 3 packs the stream type (6 bits), the upstream flag and a reserved bit. 0x16 is stream
  // type 5, audio, with the upstream flag set.
  auto upstream = good;
  upstream[3] = 0x16;
  // The fixed fields take 1 + 1 + 3 + 4 + 4 = 13 bytes after the 2 bytes of tag and size, so index
  // 15 is the tag of the inner descriptor. It must be 5, DecoderSpecificInfo.
  auto no_specific_info = good;
  no_specific_info[2 + 13] = 6;
  // Index 16 is the size of the inner descriptor. A size of 9 reaches past the end of the outer
  // one, which has to bound it.
  auto specific_info_past_descriptor = good;
  specific_info_past_descriptor[2 + 14] = 9;
  // A descriptor size uses 7 bits per byte like leb128 but may take four bytes at most, so the
  // fifth is refused. Frequency index 13 is reserved and gives no rate. The frameLengthFlag is the
  // first of three flag bits, hence the value 4.
  const Case cases[] = {
      {"empty", {}},
      {"tag only", {4}},
      {"wrong tag", wrong_tag},
      {"descriptor past the bytes", too_long},
      {"size of five bytes", {4, 0x80, 0x80, 0x80, 0x80, 0x01}},
      {"not MPEG-4 audio", not_audio},
      {"upstream", upstream},
      {"no DecoderSpecificInfo", no_specific_info},
      {"DecoderSpecificInfo past the descriptor", specific_info_past_descriptor},
      {"frequency index 13", b::aac_decoder_config({.frequency_index = 13})},
      {"frameLengthFlag", b::aac_decoder_config({.ga_flags = 4})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parse_aac_config(as_bytes(c.bytes)).has_value());
  }
}

// ---- Audio Element -----------------------------------------------------------------------------

struct ElementCase {
  // One element to build and the exact problems it must cause, shared by the channel and the
  // ambisonics tables.
  const char* name;
  b::AudioElement element;
  Problems problems;
};

// Parses one element behind a codec config with id 1, which the elements of both tables refer to.
// Without that config, a dangling reference would be added to each expected list.
void expect_element_problems(const ElementCase& c) {
  SCOPED_TRACE(c.name);
  const auto info = parse_ok(
      raw_stream({opus_config(1), b::obu(obu_audio_element, b::audio_element(c.element))}));
  EXPECT_EQ(info.problems, c.problems);
}

TEST(IamfAudioElement, ChecksChannelLayers) {
  // A coupled substream carries two channels and another one carries one, so a layer adds
  // substream_count + coupled_substream_count channels. 5.1.2 with 4 and 4 gives 8. Layers build
  // on each other: stereo gives 1 + 1 = 2, and the next layer's 3 + 1 = 4 bring the total to the 6
  // channels of 5.1.
  const auto element = [](std::vector<b::Layer> layers, std::vector<std::uint64_t> substreams,
                          std::optional<std::uint8_t> num_layers = std::nullopt) {
    return b::AudioElement{.id = 3,
                           .codec_config_id = 1,
                           .substream_ids = std::move(substreams),
                           .config = b::channel_config(layers, num_layers)};
  };
  // With seven stereo layers the running total is 2, then 4, then 6 and so on. The first layer
  // fits and the second does not, and just that first mismatch is reported. With 5 coupled of 4,
  // both the impossible count and the resulting 4 + 5 = 9 channels are listed. The expanded 9.1.6
  // case fits with 10 + 6 = 16.
  const ElementCase cases[] = {
      {"5.1.2 with 4 coupled of 4",
       element({{.loudspeaker_layout = 3, .substream_count = 4, .coupled_substream_count = 4}},
               {0, 1, 2, 3}),
       {}},
      {"5.1.2 with 5 coupled of 4",
       element({{.loudspeaker_layout = 3, .substream_count = 4, .coupled_substream_count = 5}},
               {0, 1, 2, 3}),
       {"audio element 3: layer coupled_substream_count 5 > substream_count 4",
        "audio element 3: substreams carry 9 channels but the 5.1.2 layer has 8"}},
      {"stereo then 5.1 with output gain",
       element({{.loudspeaker_layout = 1, .substream_count = 1, .coupled_substream_count = 1},
                {.loudspeaker_layout = 2,
                 .substream_count = 3,
                 .coupled_substream_count = 1,
                 .output_gain = true}},
               {0, 1, 2, 3}),
       {}},
      {"no layer", element({}, {0}), {"audio element 3: num_layers is 0 (IAMF allows 1 to 6)"}},
      {"seven layers",
       element(std::vector<b::Layer>(7, b::Layer{.loudspeaker_layout = 1}), {0, 1, 2, 3, 4, 5, 6}),
       {"audio element 3: num_layers is 7 (IAMF allows 1 to 6)",
        "audio element 3: substreams carry 4 channels but the Stereo layer has 2"}},
      {"reserved layout and empty layer",
       element({{.loudspeaker_layout = 12, .substream_count = 0, .coupled_substream_count = 0}},
               {}),
       {"audio element 3: reserved layout 12", "audio element 3: a layer adds no substream"}},
      {"substream count differs",
       element({{.loudspeaker_layout = 0, .substream_count = 1, .coupled_substream_count = 0}},
               {0, 1}),
       {"audio element 3: layers carry 1 substreams but num_substreams is 2"}},
      {"expanded 9.1.6",
       element({{.loudspeaker_layout = 15,
                 .substream_count = 10,
                 .coupled_substream_count = 6,
                 .expanded_layout = 8}},
               {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
       {}},
      {"expanded with two layers",
       element({{.loudspeaker_layout = 1},
                {.loudspeaker_layout = 15,
                 .substream_count = 1,
                 .coupled_substream_count = 0,
                 .expanded_layout = 14}},
               {0, 1}),
       {"audio element 3: expanded loudspeaker layout used with 2 layers (IAMF allows it only "
        "when num_layers = 1)",
        "audio element 3: IAMF v2.0-only expanded layout 14"}},
  };
  for (const auto& c : cases)
    expect_element_problems(c);
}

TEST(IamfAudioElement, ChecksAmbisonics) {
  // Type 1 makes the element scene-based, so its config is read as ambisonics and not as channel
  // layers.
  const auto element = [](b::AmbisonicsConfig config, std::vector<std::uint64_t> substreams) {
    return b::AudioElement{.id = 4,
                           .type = 1,
                           .codec_config_id = 1,
                           .substream_ids = std::move(substreams),
                           .config = b::ambisonics_config(config)};
  };
  // The substream ids 0 to 15. The shorter list drops the last one, so the fifteen-channel case
  // differs from its own substream count in nothing and fails for the channel count alone.
  std::vector<std::uint64_t> sixteen(16);
  for (std::uint64_t i = 0; i < 16; ++i)
    sixteen[i] = i;
  std::vector<std::uint64_t> fifteen(sixteen.begin(), sixteen.end() - 1);
  // A full set of order N has (N+1)^2 channels: 16 fits order 3, while 15 and 0 fit none. In the
  // mapping, 255 marks a channel without a substream and is accepted. Both 2 and 7 are too large
  // for two substreams, and the first is named. After a reserved mode the rest is not interpreted,
  // so its count of 9 causes no second problem.
  const ElementCase cases[] = {
      {"third order", element({.output_channel_count = 16, .substream_count = 16}, sixteen), {}},
      {"fifteen channels",
       element({.output_channel_count = 15, .substream_count = 15}, fifteen),
       {"audio element 4: 15 ambisonics channels is not (N+1)^2"}},
      {"no channel",
       element({.output_channel_count = 0, .substream_count = 0}, {}),
       {"audio element 4: 0 ambisonics channels is not (N+1)^2"}},
      {"mapping past the substreams",
       element({.output_channel_count = 4, .substream_count = 2, .channel_mapping = {0, 255, 2, 7}},
               {0, 1}),
       {"audio element 4: ambisonics channel_mapping 2 >= substream_count 2"}},
      {"projection",
       element({.mode = 1,
                .output_channel_count = 4,
                .substream_count = 2,
                .coupled_substream_count = 3},
               {0}),
       {"audio element 4: coupled_substream_count 3 > substream_count 2",
        "audio element 4: ambisonics substream_count 2 != num_substreams 1"}},
      {"reserved mode",
       element({.mode = 2, .output_channel_count = 4, .substream_count = 9}, {0}),
       {"audio element 4: reserved ambisonics_mode 2"}},
  };
  for (const auto& c : cases)
    expect_element_problems(c);

  // The same kinds of element again, this time for the fields they fill. 16 channels must come
  // back as order 3, and an element with a reserved mode keeps the mode number but has no order.
  const auto info = parse_ok(raw_stream(
      {opus_config(1),
       b::obu(
           obu_audio_element,
           b::audio_element(element({.output_channel_count = 16, .substream_count = 16}, sixteen))),
       b::obu(obu_audio_element,
              b::audio_element({.id = 5,
                                .type = 1,
                                .codec_config_id = 1,
                                .config = b::ambisonics_config({.mode = 2})}))}));
  ASSERT_EQ(info.audio_elements.size(), 2U);
  EXPECT_EQ(info.audio_elements[0].kind, "scene");
  EXPECT_EQ(info.audio_elements[0].ambisonics_order, 3U);
  EXPECT_EQ(info.audio_elements[0].ambisonics_channels, 16U);
  EXPECT_EQ(info.audio_elements[0].ambisonics_mode, 0U);
  EXPECT_EQ(info.audio_elements[1].ambisonics_mode, 2U);
  EXPECT_FALSE(info.audio_elements[1].ambisonics_order.has_value());
}

TEST(IamfAudioElement, SkipsParametersAndRefusesMixGain) {
  // The two subblocks of 480 fill the duration of 960. The two zero bytes after the definition
  // belong to the demixing parameter and have to be skipped with it.
  const Bytes demixing = b::element_parameter(
      1, concat({b::param_definition(
                     {.mode = false, .duration = 960, .subblock_durations = {480, 480}}),
                 {0x00, 0x00}}));
  const Bytes recon_gain = b::element_parameter(2, b::param_definition());
  // A parameter type the parser does not know states its own size, here 3, and can be stepped over
  // by that number.
  const Bytes future = b::element_parameter(9, concat({b::leb128(3), {1, 2, 3}}));
  const auto layers = b::channel_config({{.loudspeaker_layout = 1}});
  // The layer config stands behind the three parameters of element 3, so reading "Stereo" from it
  // shows that each skip ended on the right bit. Element 4 is refused for its mix gain, and
  // element 5 has an unknown type and is still kept.
  const auto info = parse_ok(raw_stream(
      {opus_config(1),
       b::obu(obu_audio_element, b::audio_element({.id = 3,
                                                   .codec_config_id = 1,
                                                   .parameters = {demixing, recon_gain, future},
                                                   .config = layers})),
       b::obu(obu_audio_element,
              b::audio_element({.id = 4,
                                .codec_config_id = 1,
                                .substream_ids = {1},
                                .parameters = {b::element_parameter(0, b::param_definition())},
                                .config = layers})),
       b::obu(
           obu_audio_element,
           b::audio_element({.id = 5, .type = 3, .codec_config_id = 1, .substream_ids = {2}}))}));
  // Elements 3 and 5 remain, so index 1 is element 5 and not element 4.
  ASSERT_EQ(info.audio_elements.size(), 2U);
  EXPECT_EQ(info.audio_elements[0].layers.size(), 1U);
  EXPECT_EQ(info.audio_elements[0].layers[0].label, "Stereo");
  EXPECT_EQ(info.audio_elements[1].kind, "type 3");
  EXPECT_EQ(info.problems,
            Problems{"OBU type 1: audio element 4 carries a mix-gain parameter (not allowed)"});
}

// Problems found during the read of an element are added to the list only once the element is
// complete. One that fails part way leaves a single line with the reason.
TEST(IamfAudioElement, FailedElementDropsTheProblemsItCollected) {
  // num_layers 7 is a problem, but the layers are missing: only the failure is reported.
  const Bytes body = b::audio_element(
      {.id = 3, .codec_config_id = 1, .config = b::channel_config({{}}, std::uint8_t{7})});
  const auto info = parse_ok(raw_stream({opus_config(1), b::obu(obu_audio_element, body)}));
  EXPECT_TRUE(info.audio_elements.empty());
  EXPECT_EQ(info.problems, Problems{"OBU type 1: descriptor ends before its fields do"});
}

TEST(IamfParse, ProblemListStopsAtItsCapWithACount) {
  // Every empty codec config is one failing OBU, so one problem each.
  const auto stream_of = [](std::size_t failing) {
    // Starts from the sequence header alone, which causes no problem, so the number of problems
    // equals the number of failing OBUs.
    Bytes out = raw_stream({});
    for (std::size_t i = 0; i < failing; ++i) {
      const Bytes empty = b::obu(obu_codec_config, Bytes{});
      out.insert(out.end(), empty.begin(), empty.end());
    }
    return out;
  };
  const std::string one = "OBU type 0: descriptor ends before its fields do";
  struct Case {
    std::size_t failing;
    std::size_t listed;
    std::string last;
  };
  // The cap is 100, as 5000 failures leave 4900 uncounted in the list. Exactly at the cap there is
  // no closing line; one problem more adds "… and 1 more" as entry 101, and from there on the list
  // grows no further.
  const Case cases[] = {
      {max_listed_problems, max_listed_problems, one},
      {max_listed_problems + 1, max_listed_problems + 1, "… and 1 more"},
      {5000, max_listed_problems + 1, "… and 4900 more"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    const auto info = parse_ok(stream_of(c.failing));
    ASSERT_EQ(info.problems.size(), c.listed);
    // The last slot under the cap still holds a real problem; the count comes after it and does
    // not replace it.
    EXPECT_EQ(info.problems[max_listed_problems - 1], one);
    EXPECT_EQ(info.problems.back(), c.last);
    // problem_count gives the true total, which the size of the list no longer does once the cap
    // is passed.
    EXPECT_EQ(info.problem_count(), c.failing);
  }

  // The configuration of an MP4 track is capped the same way.
  Bytes config = b::obu(obu_sequence_header, b::sequence_header());
  // 150 failures are 50 over the cap, which the closing line must say.
  for (int i = 0; i < 150; ++i) {
    const Bytes empty = b::obu(obu_codec_config, Bytes{});
    config.insert(config.end(), empty.begin(), empty.end());
  }
  const auto mp4_info =
      parse_ok(concat({mp4::ftyp("iamf", 0, {}), b::iamf_moov({b::iacb(config)})}), "s.mp4");
  ASSERT_EQ(mp4_info.problems.size(), max_listed_problems + 1);
  EXPECT_EQ(mp4_info.problems.back(), "… and 50 more");
  EXPECT_EQ(mp4_info.problem_count(), 150U);
}

// ---- Mix Presentation --------------------------------------------------------------------------

TEST(IamfMixPresentation, ReadsSubMixesLayoutsAndLoudness) {
  // Loudness values are signed 8.8 fixed point: -23 * 256 - 128 = -6016, and divided by 256 that
  // is -23.5. In info_type, bit 1 announces a true peak, bit 2 anchored loudness, and 4 an
  // extension with its own size. The layouts stand one after another, so the second and third read
  // correctly only if the anchored entry and the extension bytes before them were consumed in
  // full.
  const b::MixPresentation mix{
      .id = 20,
      .labels = {{"en-us", "Main"}, {"fr", "Principal"}},
      .sub_mixes = {
          {.element_ids = {10, 11},
           .headphones_modes = {1, 3},
           .layouts = {{.layout_type = 2,
                        .sound_system = 9,
                        .info_type = 3,
                        .integrated = -23 * 256 - 128,
                        .digital_peak = -256,
                        .true_peak = -230,
                        .anchored = {{1, -6000}}},
                       {.layout_type = 3, .info_type = 4, .integrated = -4096, .extension = {9, 9}},
                       {.layout_type = 1, .integrated = 100}}}}};
  const auto info =
      parse_ok(raw_stream({opus_config(1), stereo_element(10, 1, {0}), stereo_element(11, 1, {1}),
                           b::obu(obu_mix_presentation, b::mix_presentation(mix))}));
  // A reserved layout type is reported, but its layout stays in the result with its loudness.
  EXPECT_EQ(info.problems, Problems{"mix presentation 20: reserved layout_type 1"});
  ASSERT_EQ(info.mix_presentations.size(), 1U);
  const auto& got = info.mix_presentations[0];
  // Only the texts are compared, in stream order; the language tags are not part of the
  // annotations.
  EXPECT_EQ(got.annotations, (std::vector<std::string>{"Main", "Principal"}));
  ASSERT_EQ(got.sub_mixes.size(), 1U);
  EXPECT_EQ(got.sub_mixes[0].audio_element_ids, (std::vector<std::uint64_t>{10, 11}));
  EXPECT_EQ(got.sub_mixes[0].headphones_rendering_modes, (std::vector<std::uint8_t>{1, 3}));
  const auto& layouts = got.sub_mixes[0].layouts;
  ASSERT_EQ(layouts.size(), 3U);
  EXPECT_EQ(layouts[0].label, "7.1.4 (J, 4+7+0)");
  EXPECT_EQ(layouts[0].sound_system, 9);
  EXPECT_EQ(layouts[0].integrated_lkfs, -23.5);
  EXPECT_EQ(layouts[0].digital_peak_dbfs, -1.0);
  EXPECT_EQ(layouts[0].true_peak_dbtp, -230.0 / 256.0);
  EXPECT_EQ(layouts[1].label, "Binaural");
  // A binaural layout has no loudspeaker sound system, so the field is absent and not 0, which
  // would mean Stereo.
  EXPECT_FALSE(layouts[1].sound_system.has_value());
  EXPECT_EQ(layouts[1].integrated_lkfs, -16.0);
  // Without its bit in info_type no true peak was written, and none may be made up from the bytes
  // that follow.
  EXPECT_FALSE(layouts[1].true_peak_dbtp.has_value());
  EXPECT_EQ(layouts[2].label, "reserved layout type 1");
  EXPECT_EQ(layouts[2].integrated_lkfs, 100.0 / 256.0);
}

TEST(IamfMixPresentation, ReportsEmptyAndRepeatedReferences) {
  // Element 7 stands three times in one sub-mix and is still reported once. The second sub-mix of
  // the same presentation is empty and gets a line of its own.
  const auto info = parse_ok(raw_stream(
      {opus_config(1), stereo_element(7),
       b::obu(obu_mix_presentation, b::mix_presentation({.id = 1})),
       b::obu(obu_mix_presentation,
              b::mix_presentation({.id = 2, .sub_mixes = {{.element_ids = {7, 7, 7}}, {}}}))}));
  EXPECT_EQ(info.problems, (Problems{"mix presentation 1: no sub-mix",
                                     "mix presentation 2: an audio element is referenced twice",
                                     "mix presentation 2: a sub-mix with no audio element"}));
}

// ---- References --------------------------------------------------------------------------------

TEST(IamfCheckReferences, ReportsMissingAndSharedReferencesLast) {
  const auto lpcm =
      b::obu(obu_codec_config, b::codec_config(2, "ipcm", 64, 0, b::lpcm_decoder_config()));
  // One channel and one substream are a valid order 0, since (0+1)^2 = 1. The element is faulted
  // only for combining PROJECTION mode with the LPCM codec config 2.
  const auto projection =
      b::obu(obu_audio_element,
             b::audio_element({.id = 12,
                               .type = 1,
                               .codec_config_id = 2,
                               .substream_ids = {5},
                               .config = b::ambisonics_config(
                                   {.mode = 1, .output_channel_count = 1, .substream_count = 1})}));
  // The first two problems are found while reading, and the reference checks follow once the
  // stream has been read. Those run in passes: codec configs of the elements, then substream
  // claims, then the LPCM rule, then the mixes. Substream 5 belongs to its first claimant, element
  // 10, so the second claim by the same element and those of 11 and 12 are all reported against
  // 10. Element 13 is listed twice by the mix and reported missing for both entries.
  const auto info =
      parse_ok(raw_stream({opus_config(1), lpcm, stereo_element(10, 1, {5, 5}),
                           stereo_element(11, 9, {5}), projection, stereo_mix(20, {10, 13, 13})}));
  EXPECT_EQ(info.problems,
            (Problems{
                "audio element 10: layers carry 1 substreams but num_substreams is 2",
                "mix presentation 20: an audio element is referenced twice",
                "audio element 11 references codec config 9, which is not in the stream",
                "audio substream 5 is claimed by audio elements 10 and 10",
                "audio substream 5 is claimed by audio elements 10 and 11",
                "audio substream 5 is claimed by audio elements 10 and 12",
                "audio element 12: LPCM ambisonics must use MONO mode, not PROJECTION",
                "mix presentation 20 references audio element 13, which is not in the stream",
                "mix presentation 20 references audio element 13, which is not in the stream",
            }));
}

TEST(IamfCheckReferences, ElementReferencedTwiceThatExistsIsNoReferenceProblem) {
  // Element 7 exists, so naming it twice is a defect of the mix and the later reference check adds
  // nothing to it.
  const auto info =
      parse_ok(raw_stream({opus_config(1), stereo_element(7), stereo_mix(20, {7, 7})}));
  EXPECT_EQ(info.problems, Problems{"mix presentation 20: an audio element is referenced twice"});
}

// ---- Labels ------------------------------------------------------------------------------------

TEST(IamfLabels, NameLayoutsAndSoundSystems) {
  EXPECT_EQ(loudspeaker_layout_label(7).label, "7.1.4");
  // The channel count includes the LFE and the height speakers: 7 + 1 + 4 = 12.
  EXPECT_EQ(loudspeaker_layout_label(7).channels, 12);
  EXPECT_EQ(loudspeaker_layout_label(9).label, "Binaural");
  EXPECT_EQ(loudspeaker_layout_label(10).label, "reserved layout 10");
  // A reserved layout has no known size, so the count is empty and the check of substreams against
  // channels has nothing to compare.
  EXPECT_FALSE(loudspeaker_layout_label(10).channels.has_value());
  EXPECT_EQ(loudspeaker_layout_label(15).label, "Expanded");
  EXPECT_EQ(expanded_layout_label(12).label, "Top-6ch");
  EXPECT_EQ(expanded_layout_label(12).channels, 6);
  // Both ends of each range are tested: 13 and 19 for the layouts named as v2.0-only, 20 and 255
  // for the reserved ones.
  EXPECT_EQ(expanded_layout_label(13).label, "IAMF v2.0-only expanded layout 13");
  EXPECT_EQ(expanded_layout_label(19).label, "IAMF v2.0-only expanded layout 19");
  EXPECT_EQ(expanded_layout_label(20).label, "reserved expanded layout 20");
  EXPECT_EQ(expanded_layout_label(255).label, "reserved expanded layout 255");
  EXPECT_EQ(sound_system_label(0), "Stereo (A, 0+2+0)");
  // 13 is the last sound system with a name; reserved numbers start right after it.
  EXPECT_EQ(sound_system_label(13), "9.1.6");
  EXPECT_EQ(sound_system_label(14), "reserved sound system 14");
}

// ---- Raw streams -------------------------------------------------------------------------------

TEST(IamfParseRaw, EmptyFileHasNothing) {
  // An empty file is accepted as a raw stream with nothing in it, whereas a file with content must
  // begin with a sequence header.
  const auto info = parse_ok({});
  EXPECT_EQ(info.container, IamfContainer::raw);
  EXPECT_FALSE(info.has_sequence_header);
  EXPECT_TRUE(info.problems.empty());
  EXPECT_TRUE(info.codec_configs.empty());
  EXPECT_FALSE(info.duration_secs.has_value());
}

TEST(IamfParseRaw, RefusesAStreamThatDoesNotStartWithASequenceHeader) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* error;
  };
  // A sequence header further on does not help when a frame comes first. The second case has 7
  // bytes, one letter short of "ftyp", so it is read as a raw stream: its first two zero bytes
  // form a complete OBU of type 0 and size 0, which is not a sequence header.
  const Case cases[] = {
      {"audio frame first",
       concat({b::obu(6, b::audio_frame({})), b::obu(31, b::sequence_header())}),
       "not an IAMF stream: the first OBU is not an IA Sequence Header"},
      {"short file that starts like an MP4",
       {0, 0, 0, 8, 'f', 't', 'y'},
       "not an IAMF stream: the first OBU is not an IA Sequence Header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = parse_bytes(c.bytes);
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error().text(), c.error);
  }
  // Running past the end of the file is found before the type is looked at.
  const auto past = parse_ok(b::obu(6, b::audio_frame({}), {.declared_size = 100}));
  // This first OBU is an audio frame, which would otherwise make the parse fail, but the declared
  // 100 bytes are checked first. The result is therefore a problem and not an error.
  EXPECT_EQ(past.problems, Problems{"OBU type 6 at byte 0 runs past the end of the file"});
}

TEST(IamfParseRaw, KeepsWhatWasReadBeforeATruncatedEnd) {
  const Bytes complete = raw_stream(
      {b::obu(obu_codec_config, b::codec_config(1, "ipcm", 480, 0, b::lpcm_decoder_config())),
       b::obu(6, b::audio_frame({})), b::obu(6, b::audio_frame({}))});
  // Drops one byte from the payload of the third frame, so its header is intact but its size
  // reaches past the end of the file. The frame is not counted, and the two complete ones give 2 *
  // 480 = 960 samples.
  auto cut = concat({complete, b::obu(6, b::audio_frame({}))});
  cut.pop_back();
  const auto info = parse_ok(cut);
  EXPECT_EQ(info.problems,
            Problems{fmt::format("OBU type 6 at byte {} runs past the end of the file",
                                 complete.size())});
  EXPECT_EQ(info.duration_secs, 960.0 / 48000.0);

  // 0x30 is the first byte of an OBU of type 6 with no size after it, so the header itself is cut
  // off.
  const auto header_cut = parse_ok(concat({complete, {0x30}}));
  EXPECT_EQ(header_cut.problems,
            Problems{fmt::format("truncated OBU header at byte {}", complete.size())});
}

TEST(IamfParseRaw, StopsAtAnOversizedObuWithThePayloadSize) {
  // The whole OBU is one byte over 2 MB. The message for a raw stream states the payload,
  // 2,097,149 bytes; for an OBU of the same size inside an iacb it states the total with the
  // header, 2,097,153.
  const std::uint64_t payload = 0x200000 - 4 + 1;  // header of 4 bytes: 2,097,153 in all
  Bytes big = b::obu(obu_mix_presentation, Bytes(payload, 0), {.size_bytes = 3});
  // Checks the test's own input: if the builder wrote a header of another length, the OBU might no
  // longer be just over the limit.
  ASSERT_EQ(big.size(), 0x200001U);
  // The second config stands behind the oversized OBU and must not show up, which the count of one
  // codec config below confirms.
  const Bytes stream = raw_stream({opus_config(), big, opus_config(2)});
  const auto info = parse_ok(stream);
  EXPECT_EQ(info.problems, Problems{fmt::format(
                               "OBU type 2 at byte {} is {} bytes (IAMF caps an OBU at 2 MB); the "
                               "rest of the stream was not read",
                               stream.size() - big.size() - opus_config(2).size(), payload)});
  EXPECT_EQ(info.codec_configs.size(), 1U);
}

TEST(IamfParseRaw, DurationNeedsRateFrameSizeAndFrames) {
  // Two untrimmed frames of substream 0 behind the given config, so the number of samples is twice
  // the frame size.
  const auto frames = [](const Bytes& config) {
    return raw_stream({b::obu(obu_codec_config, config), b::obu(6, b::audio_frame({})),
                       b::obu(6, b::audio_frame({}))});
  };
  // 2 * 960 samples at 48 kHz are 0.04 s.
  EXPECT_EQ(
      parse_ok(frames(b::codec_config(1, "Opus", 960, -4, b::opus_decoder_config()))).duration_secs,
      0.04);
  // Each of the next four lacks one part of the formula: the frame size, the rate, a known codec
  // to take the rate from, and the frames. The duration is then absent, never 0 and never the
  // result of a division by zero.
  EXPECT_FALSE(parse_ok(frames(b::codec_config(1, "ipcm", 0, 0, b::lpcm_decoder_config())))
                   .duration_secs.has_value());
  EXPECT_FALSE(
      parse_ok(frames(b::codec_config(1, "ipcm", 8, 0, b::lpcm_decoder_config({.sample_rate = 0}))))
          .duration_secs.has_value());
  EXPECT_FALSE(parse_ok(frames(b::codec_config(1, "abcd", 8, 0, {}))).duration_secs.has_value());
  EXPECT_FALSE(parse_ok(raw_stream({opus_config()})).duration_secs.has_value());
}

TEST(IamfParse, OpenErrorNamesThePath) {
  const test::TempDir temp;
  // This only forms a path; no file is written, so the open call fails.
  const auto missing = temp / "missing.iamf";
  const auto info = parse(missing);
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().text(),
            fmt::format("open {}: No such file or directory (os error 2)", missing.string()));
}

// ---- MP4 ---------------------------------------------------------------------------------------

Bytes iamf_mp4(const Bytes& config_obus,
               const Bytes& file_type = mp4::ftyp("mp42", 0, {"iamf", "isom"})) {
  // By default the file lists "iamf" among the compatible brands and not as the major one, so
  // tests that are not about brands get no brand problem.
  return concat({file_type, b::iamf_moov({b::iacb(config_obus)})});
}

// A complete configuration without problems: the default ids of the descriptors refer to each
// other. Profile 1 differs from the 0 of the default header, so a test can tell that this header
// was read.
Bytes config_obus() {
  return concat({b::obu(obu_sequence_header, b::sequence_header(1, 1)), opus_config(),
                 stereo_element(), stereo_mix()});
}

TEST(IamfParseMp4, ReadsTheConfigurationOfTheIamfSampleEntry) {
  const auto info = parse_ok(iamf_mp4(config_obus()), "s.mp4");
  EXPECT_EQ(info.container, IamfContainer::mp4);
  EXPECT_TRUE(info.problems.empty()) << info.problems.front();
  EXPECT_EQ(info.primary_profile, 1);
  EXPECT_EQ(info.codec_configs.size(), 1U);
  EXPECT_EQ(info.audio_elements.size(), 1U);
  EXPECT_EQ(info.mix_presentations.size(), 1U);
  // The configuration holds no audio frames, so the second comes from the media header of the
  // track.
  EXPECT_EQ(info.duration_secs, 1.0);
}

TEST(IamfParseMp4, ChecksTheBrand) {
  struct Case {
    const char* name;
    Bytes file_type;
    bool listed;
  };
  // The brand counts as major or compatible brand. The same four bytes in the minor_version field
  // do not, and neither do three letters left over at the end of the box, since brands are read in
  // whole groups of four.
  const Case cases[] = {
      {"compatible brand", mp4::ftyp("mp42", 0, {"isom", "iamf"}), true},
      {"major brand", mp4::ftyp("iamf", 0, {}), true},
      {"minor_version only", mp4::ftyp("mp42", 0x69616D66, {"isom"}), false},
      {"no brand", mp4::ftyp("mp42", 0, {"isom"}), false},
      {"partial group",
       concat({mp4::box("ftyp", Bytes{'m', 'p', '4', '2', 0, 0, 0, 0, 'i', 'a', 'm'})}), false},
  };
  const std::string problem =
      "MP4 'ftyp' does not list the 'iamf' brand (IAMF §6 requires it among the compatible brands)";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = parse_ok(iamf_mp4(config_obus(), c.file_type), "s.mp4");
    EXPECT_EQ(info.problems, c.listed ? Problems{} : Problems{problem});
  }
  // Without an ftyp first the file is not taken for an MP4 by its content, but parse_mp4
  // reads it all the same and reports the missing brand.
  const test::TempDir temp;
  const auto info = parse_mp4(temp.write(
      "s.mp4", concat({mp4::box("free", Bytes{}), b::iamf_moov({b::iacb(config_obus())})})));
  ASSERT_TRUE(info.has_value()) << info.error().text();
  // The configuration itself is read without complaint; the missing brand is the one thing
  // reported.
  EXPECT_EQ(info->problems, Problems{problem});
}

TEST(IamfParseMp4, TakesTheDurationFromMdhd) {
  struct Case {
    const char* name;
    Bytes mdhd;
    std::optional<double> duration;
  };
  // Duration is length / timescale: 96000 / 48000 = 2 s. Version 1 has 64-bit fields, needed for
  // 2^32 / 1000. In version 0 a length with all bits set means unknown. Version 0 needs 16 bytes
  // up to the end of its length field, so 15 are too few, and the layout of version 2 is not
  // known.
  const Case cases[] = {
      {"version 0", mp4::mdhd(0, 48000, 96000), 2.0},
      {"version 1", mp4::mdhd(1, 1000, 0x100000000), 4294967.296},
      {"unknown duration", mp4::mdhd(0, 48000, 0xFFFFFFFF), std::nullopt},
      {"zero duration", mp4::mdhd(1, 48000, 0), std::nullopt},
      {"timescale 0", mp4::mdhd(0, 0, 48000), std::nullopt},
      {"too short", mp4::full_box("mdhd", 0, 0, Bytes(15, 1)), std::nullopt},
      {"version 2", mp4::full_box("mdhd", 2, 0, Bytes(40, 1)), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file =
        concat({mp4::ftyp("iamf", 0, {}), b::iamf_moov({b::iacb(config_obus())}, c.mdhd)});
    // parse_ok also requires that the file was accepted: an unusable mdhd costs the duration and
    // nothing else.
    EXPECT_EQ(parse_ok(file, "s.mp4").duration_secs, c.duration);
  }
}

TEST(IamfParseMp4, FindsTheSampleEntryInAnyTrakOfTheFirstMoov) {
  using mp4::box;
  // An ordinary AAC track with a media header of 5000 / 1000 = 5 s. It has no iamf sample entry,
  // so the search has to go on to the next trak.
  const Bytes other_trak =
      box("trak",
          {box("mdia",
               {mp4::mdhd(0, 1000, 5000),
                box("minf", {box("stbl", {mp4::stsd({mp4::audio_sample_entry("mp4a", {})})})})})});
  // The iacb stands in a second trak, after an mdat, with a 64-bit size and one of size 0.
  const Bytes entry = mp4::audio_sample_entry(
      "iamf", {box("btrt", Bytes(12, 0)), b::iacb(Bytes{0}),
               mp4::box("iacb", concat({{1}, b::leb128(config_obus().size()), config_obus()}),
                        mp4::SizeForm::to_end)});
  // This trak has no mdhd of its own, and its stbl is written with a 64-bit size, so the walk must
  // step over a 16-byte header there.
  const Bytes iamf_trak =
      box("trak",
          {box("mdia", {box("minf", {box("stbl", {mp4::stsd({entry})}, mp4::SizeForm::large)})})});
  // The mdat lies before the moov, so the reader has to step over it. The empty second moov
  // changes nothing, as the first one is used.
  const Bytes file =
      concat({mp4::ftyp("iamf", 0, {}), box("mdat", Bytes(100, 0)),
              box("moov", {box("mvhd", Bytes(100, 0)), other_trak, iamf_trak}), box("moov", {})});
  // The first iacb of the entry holds a single byte, which would be reported as a truncated OBU
  // header. A result with one codec config and no problem can therefore only come from the second
  // iacb, the one that runs to the end of its parent.
  const auto info = parse_ok(file, "s.mp4");
  EXPECT_TRUE(info.problems.empty()) << info.problems.front();
  EXPECT_EQ(info.codec_configs.size(), 1U);
  EXPECT_EQ(info.duration_secs, 5.0);  // the walk's duration carries over from the first trak
}

TEST(IamfParseMp4, RefusesFilesWithoutAnIamfTrackOrWithBrokenBoxes) {
  using mp4::box;
  const Bytes ftyp = mp4::ftyp("iamf", 0, {});
  // Readable by itself, so the case that puts it behind another moov fails for its position alone.
  const Bytes good_moov = b::iamf_moov({b::iacb(config_obus())});
  // Nine nested mdia boxes around an iacb, within trak and moov. The proper path, moov, trak,
  // mdia, minf, stbl, stsd, iamf, iacb, is 8 levels deep; this one has 12.
  Bytes deep = b::iacb(config_obus());
  for (int i = 0; i < 9; ++i)
    deep = box("mdia", {deep});
  struct Case {
    const char* name;
    Bytes file;
    std::string error;
  };
  // A box may not be smaller than its own header, 8 bytes or 16 with a 64-bit size, so 4 and 15
  // are refused with the same message as a box that is too long. The size close to 2^64 checks
  // that the end is not computed by an addition that wraps round to a small number. A name that is
  // not valid UTF-8 is printed with U+FFFD.
  const Case cases[] = {
      {"no moov", concat({ftyp, box("mdat", Bytes(10, 0))}),
       "no IAMF track: the MP4 has no 'iamf' sample entry"},
      {"second moov is not read", concat({ftyp, box("moov", {box("udta", {})}), good_moov}),
       "no IAMF track: the MP4 has no 'iamf' sample entry"},
      {"iacb outside an iamf sample entry",
       concat({ftyp, box("moov", {box("trak", {box("mdia", {b::iacb(config_obus())})})})}),
       "no IAMF track: the MP4 has no 'iamf' sample entry"},
      {"box past its parent", concat({ftyp, mp4::box_with_size("moov", 1000, Bytes(8, 0))}),
       fmt::format("MP4 box 'moov' at byte {} runs past its parent", ftyp.size())},
      {"size smaller than its header",
       concat({ftyp, mp4::box_with_size("moo\xFF", 4, Bytes(8, 0))}),
       fmt::format("MP4 box 'moo\xEF\xBF\xBD' at byte {} runs past its parent", ftyp.size())},
      {"64-bit size smaller than its header",
       concat({ftyp, mp4::box_with_size("moov", 15, Bytes(8, 0), mp4::SizeForm::large)}),
       fmt::format("MP4 box 'moov' at byte {} runs past its parent", ftyp.size())},
      {"64-bit size past the end",
       concat({ftyp,
               mp4::box_with_size("moov", 0xFFFFFFFFFFFFFFF0, Bytes(8, 0), mp4::SizeForm::large)}),
       fmt::format("MP4 box 'moov' at byte {} runs past its parent", ftyp.size())},
      {"nested too deep", concat({ftyp, box("moov", {box("trak", {deep})})}),
       "MP4 boxes nest deeper than any IAMF sample entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = parse_bytes(c.file, "s.mp4");
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error().text(), c.error);
  }
}

TEST(IamfParseMp4, ReadsTheIacbHeaderAndItsObus) {
  // With error set the whole parse must fail and problems is not looked at; without it the file is
  // accepted with exactly these problems.
  struct Case {
    const char* name;
    Bytes iacb;
    std::optional<std::string> error;
    Problems problems;
  };
  // One byte over the 2 MB limit, counting its header of 4 bytes.
  const Bytes big = b::obu(obu_mix_presentation, Bytes(0x200000 - 4 + 1, 0), {.size_bytes = 3});
  // Damage to the frame of the iacb, its version, size field or bounds, ends the parse, except for
  // an unexpected version number, which is just noted. Damage to the OBUs inside it is a problem.
  // Byte positions count from the start of the configuration and not of the file. Unlike a raw
  // stream, the configuration may begin without a sequence header.
  const Case cases[] = {
      {"version 2",
       b::iacb(config_obus(), 2),
       std::nullopt,
       {"iacb configurationVersion is 2, expected 1"}},
      {"empty payload", mp4::box("iacb", Bytes{}), "descriptor ends before its fields do", {}},
      {"size leb too long",
       mp4::box("iacb", concat({{1}, b::leb128(1, 9)})),
       "leb128 longer than 8 bytes",
       {}},
      {"configOBUs past the box",
       b::iacb(config_obus(), 1, config_obus().size() + 1),
       "iacb configOBUs_size runs past the box",
       {}},
      {"OBU past the data",
       b::iacb(b::obu(obu_sequence_header, b::sequence_header(), {.declared_size = 9})),
       std::nullopt,
       {"OBU type 31 at byte 0 runs past the end of the data"}},
      {"truncated OBU header",
       b::iacb(concat({config_obus(), {0xF8}})),
       std::nullopt,
       {fmt::format("truncated OBU header at byte {}", config_obus().size())}},
      {"no sequence header needed first", b::iacb(opus_config()), std::nullopt, {}},
      {"oversized OBU",
       b::iacb(concat({opus_config(), big})),
       std::nullopt,
       {fmt::format("OBU type 2 at byte {} is 2097153 bytes (IAMF caps an OBU at 2 MB)",
                    opus_config().size())}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info =
        parse_bytes(concat({mp4::ftyp("iamf", 0, {}), b::iamf_moov({c.iacb})}), "s.mp4");
    if (c.error) {
      ASSERT_FALSE(info.has_value());
      EXPECT_EQ(info.error().text(), *c.error);
      // A failed parse has no problem list to compare.
      continue;
    }
    ASSERT_TRUE(info.has_value()) << info.error().text();
    EXPECT_EQ(info->problems, c.problems);
  }
}

TEST(IamfParseMp4, RefusesAnIacbOver16MiBWithoutReadingIt) {
  using mp4::box;
  constexpr auto to_end = mp4::SizeForm::to_end;
  // Every box on the way runs to the end of its parent (size 0); the iacb claims 16 MiB + 1 of
  // payload and the file (sparse) reaches that far.
  const std::uint64_t payload = 0x1000001;
  // The 28 zero bytes are the fixed fields of an audio sample entry, which stand before its child
  // boxes. The iacb is written as a bare header whose size counts 8 bytes more than the payload it
  // claims.
  const Bytes entry =
      box("iamf", concat({Bytes(28, 0), mp4::box_with_size("iacb", 8 + payload, {})}), to_end);
  // The 8 bytes before the entry are version and flags, then an entry count of 1.
  const Bytes stsd = box("stsd", concat({Bytes{0, 0, 0, 0, 0, 0, 0, 1}, entry}), to_end);
  const Bytes file = concat(
      {mp4::ftyp("iamf", 0, {}),
       box("moov",
           {box("trak", {box("mdia", {box("minf", {box("stbl", {stsd}, to_end)}, to_end)}, to_end)},
                to_end)},
           to_end)});
  const test::TempDir temp;
  const auto path = temp.write("big.mp4", file);
  // The written file ends right after the iacb header, so growing it by the payload makes the box
  // fit exactly. The refusal must then come from the size limit and not from a box that runs past
  // its parent.
  std::filesystem::resize_file(path, file.size() + payload);
  const auto info = parse(path);
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().text(), "iacb box is implausibly large (16777217 bytes)");
}

// ---- is_iamf_path ------------------------------------------------------------------------------

TEST(IamfIsIamfPath, ByExtensionOrByTheIacbOfAnMp4) {
  const test::TempDir temp;
  const auto with_iacb = iamf_mp4(config_obus());
  // A well-formed MP4 without an iacb, so the answer depends on what the file holds and not on
  // whether it can be read.
  const auto plain = concat({mp4::ftyp("isom", 0, {}), mp4::box("moov", {mp4::box("trak", {})})});
  struct Case {
    std::filesystem::path path;
    bool expected;
  };
  // The extension is compared without regard to case. Only .mp4 and .m4a files are opened and
  // searched, so the same bytes under .mov give false. A file that cannot be opened or read also
  // gives false, and an extension that is not valid UTF-8 must be handled without throwing.
  const Case cases[] = {
      {temp / "Missing.IAMF", true},  // the extension alone decides
      {temp / "missing.mp4", false},  // cannot be opened
      {temp.write("a.mp4", with_iacb), true},
      {temp.write("b.M4A", with_iacb), true},
      {temp.write("c.mov", with_iacb), false},
      {temp.write("d.mp4", plain), false},
      {temp.write("e.mp4", mp4::box_with_size("moov", 99, {})), false},  // broken: no error shown
      {temp / "noextension", false},
      {temp / "trailing.", false},
      {temp / "bad.\xFF", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(is_iamf_path(c.path), c.expected);
  }
}

// ---- Summary, labels, JSON ---------------------------------------------------------------------

TEST(IamfInfoText, ProfileLabelAndSummary) {
  EXPECT_EQ(IamfInfo::profile_label(0), "Simple");
  EXPECT_EQ(IamfInfo::profile_label(1), "Base");
  EXPECT_EQ(IamfInfo::profile_label(2), "Base-Enhanced");
  EXPECT_EQ(IamfInfo::profile_label(3), "profile 3 (unknown)");

  // An unread profile shows as a question mark, and an empty element list gets its own wording
  // instead of an empty gap.
  EXPECT_EQ(IamfInfo{}.summary(), "? profile · no audio element · 0 mix presentation(s)");
  // A channel element is named after its last layer, here 7.1.4 and not Stereo, as that layer is
  // the fullest version of it. A scene element shows its order, and an element of another type
  // shows its kind.
  const IamfInfo info{
      .primary_profile = 1,
      .audio_elements = {{.kind = "channel", .layers = {{.label = "Stereo"}, {.label = "7.1.4"}}},
                         {.kind = "scene", .ambisonics_order = 3},
                         {.kind = "type 4"}},
      .mix_presentations = {{}, {}}};
  EXPECT_EQ(info.summary(),
            "Base profile · 7.1.4 + ambisonics order 3 + type 4 · 2 mix presentation(s)");
}

TEST(IamfJson, WritesFieldsInOrderAndLeavesOutAnAbsentAmbisonicsMode) {
  // Element 2 has no ambisonics mode and element 3 has mode 0, so the output shows that 0 is
  // written while an absent mode drops the key.
  const IamfInfo info{
      .container = IamfContainer::mp4,
      .has_sequence_header = true,
      .primary_profile = 0,
      .codec_configs = {{.id = 1,
                         .codec = "ipcm",
                         .samples_per_frame = 256,
                         .sample_rate = 48000,
                         .bit_depth = 16,
                         .lpcm_little_endian = true}},
      .audio_elements = {{.id = 2,
                          .kind = "channel",
                          .codec_config_id = 1,
                          .num_substreams = 1,
                          .layers = {{.loudspeaker_layout = 15,
                                      .expanded_layout = 0,
                                      .label = "LFE",
                                      .channels = 1,
                                      .substream_count = 1}},
                          .substream_ids = {0}},
                         {.id = 3,
                          .kind = "scene",
                          .ambisonics_order = 1,
                          .ambisonics_channels = 4,
                          .ambisonics_mode = 0}},
      .mix_presentations = {{.id = 4,
                             .annotations = {"Main"},
                             .sub_mixes = {{.audio_element_ids = {2},
                                            .headphones_rendering_modes = {0},
                                            .layouts = {{.layout_type = 2,
                                                         .sound_system = 0,
                                                         .label = "Stereo (A, 0+2+0)",
                                                         .info_type = 1,
                                                         .integrated_lkfs = -24.0,
                                                         .digital_peak_dbfs = -1.5,
                                                         .true_peak_dbtp = -0.5}}}}}},
      .duration_secs = 0.5,
      .problems = {"p"},
      .later_sequences = 0};
  // The text is compared as a whole, so the order of the keys counts. An absent order, channel
  // count or additional profile is written as null, in contrast to ambisonics_mode. The raw
  // strings need the delimiter j because the sound system label puts a closing parenthesis right
  // before a quote, which would end a plain raw string.
  EXPECT_EQ(
      json::to_string(info),
      R"j({"container":"mp4","has_sequence_header":true,"primary_profile":0,"additional_profile":null,)j"
      R"j("codec_configs":[{"id":1,"codec":"ipcm","samples_per_frame":256,"sample_rate":48000,)j"
      R"j("bit_depth":16,"lpcm_little_endian":true}],)j"
      R"j("audio_elements":[{"id":2,"kind":"channel","codec_config_id":1,"num_substreams":1,)j"
      R"j("layers":[{"loudspeaker_layout":15,"expanded_layout":0,"label":"LFE","channels":1,)j"
      R"j("substream_count":1,"coupled_substream_count":0}],"ambisonics_order":null,)j"
      R"j("ambisonics_channels":null},)j"
      R"j({"id":3,"kind":"scene","codec_config_id":0,"num_substreams":0,"layers":[],)j"
      R"j("ambisonics_order":1,"ambisonics_channels":4,"ambisonics_mode":0}],)j"
      R"j("mix_presentations":[{"id":4,"annotations":["Main"],"sub_mixes":[{"audio_element_ids":[2],)j"
      R"j("headphones_rendering_modes":[0],"layouts":[{"layout_type":2,"sound_system":0,)j"
      R"j("label":"Stereo (A, 0+2+0)","info_type":1,"integrated_lkfs":-24.0,)j"
      R"j("digital_peak_dbfs":-1.5,"true_peak_dbtp":-0.5}]}]}],)j"
      R"j("duration_secs":0.5,"problems":["p"],"later_sequences":0})j");
}

// ---- Real files --------------------------------------------------------------------------------

std::filesystem::path testdata(std::string_view folder) {
  // An empty path means that the test data or this folder of it is not there, and the callers skip
  // their test on it.
  const auto root = test::testdata_dir();
  if (root.empty() || !std::filesystem::is_directory(root / folder)) return {};
  return root / folder;
}

// The part of a layout that is compared with a real file; the test copies these three fields out
// of the parser's own type.
struct RealLayout {
  std::string label;
  double integrated_lkfs = 0.0;
  double digital_peak_dbfs = 0.0;
};

// What one reference file must yield. An empty duration is an expectation too: the parser must
// then give none.
struct RealStream {
  const char* file;
  std::uint8_t primary_profile;
  const char* codec;
  std::uint64_t samples_per_frame;
  std::optional<double> duration_secs;
  std::vector<std::string> element_labels;  // the summary's view of each element
  std::vector<RealLayout> layouts;          // every layout of every mix, in order
  Problems problems;
};

// What each reference stream declares, read from its bytes: the frame sizes and trims are the
// stream's own, so a duration can differ from the name of the file.
TEST(IamfConformance, RealStreamsReadAsTheyDeclare) {
  const auto dir = testdata("iamf");
  if (dir.empty()) GTEST_SKIP() << "reference IAMF files not found (../shared/testdata/iamf)";
  const std::vector<RealLayout> silent_stereo = {{"Stereo (A, 0+2+0)", 0.0, 0.0}};
  // These decimals are exact multiples of 1/256, for instance -4976 / 256 = -19.4375, so they can
  // be compared for equality without a tolerance.
  const std::vector<RealLayout> measured_714 = {{"Stereo (A, 0+2+0)", -19.4375, -2.06640625},
                                                {"7.1.4 (J, 4+7+0)", -17.37890625, -1.93359375}};
  // A duration is frames times frame size, less the trims, over 48000: one FLAC frame of 4608
  // samples gives 0.096 s, and 87 * 120 - 216 = 10224. The PCM stream declares a frame size of 0,
  // so its frames have no length and the duration stays empty, with the matching problem listed.
  const RealStream streams[] = {
      {"7_1_4_Flac.iamf", 0, "fLaC", 4096, 25.0, {"7.1.4"}, measured_714, {}},
      {"7_1_4_Opus.iamf", 0, "Opus", 960, 25.0, {"7.1.4"}, measured_714, {}},
      {"noise_1024samp_5p1_opus.iamf", 0, "Opus", 960, 1024.0 / 48000, {"5.1"}, silent_stereo, {}},
      {"noise_1024samp_stereo_flac.iamf", 0, "fLaC", 4608, 0.096, {"Stereo"}, silent_stereo, {}},
      // 87 frames of 120 samples less 216 trimmed.
      {"noise_3s_stereo_opus.iamf", 0, "Opus", 120, 10224.0 / 48000, {"Stereo"}, silent_stereo, {}},
      // The stream declares 4 ambisonics channels (annotated "FOA"): first order.
      {"tones_100ms_3OA_stereo_opus.iamf",
       1,
       "Opus",
       960,
       0.1,
       {"ambisonics order 1", "Stereo"},
       silent_stereo,
       {}},
      {"tones_256samp_5p1_pcm.iamf",
       0,
       "ipcm",
       0,
       std::nullopt,
       {"5.1"},
       silent_stereo,
       {"codec config 0: num_samples_per_frame is 0 (IAMF requires a non-zero frame size)"}},
  };
  for (const auto& s : streams) {
    SCOPED_TRACE(s.file);
    const auto info = parse(dir / s.file);
    ASSERT_TRUE(info.has_value()) << info.error().text();
    EXPECT_EQ(info->container, IamfContainer::raw);
    EXPECT_TRUE(info->has_sequence_header);
    EXPECT_EQ(info->primary_profile, s.primary_profile);
    ASSERT_EQ(info->codec_configs.size(), 1U);
    EXPECT_EQ(info->codec_configs[0].codec, s.codec);
    EXPECT_EQ(info->codec_configs[0].samples_per_frame, s.samples_per_frame);
    EXPECT_EQ(info->codec_configs[0].sample_rate, 48000U);
    EXPECT_EQ(info->duration_secs, s.duration_secs);
    std::vector<std::string> labels;
    for (const auto& element : info->audio_elements) {
      // An element without layers is taken as ambisonics. The fallback 99 turns a missing order
      // into a label that matches no expected one, so the comparison fails visibly and nothing is
      // dereferenced.
      labels.push_back(element.layers.empty() ? fmt::format("ambisonics order {}",
                                                            element.ambisonics_order.value_or(99))
                                              : element.layers.back().label);
    }
    EXPECT_EQ(labels, s.element_labels);
    std::vector<RealLayout> layouts;
    // Flattens mixes, sub-mixes and layouts into one list in stream order, the form in which the
    // expected layouts are written.
    for (const auto& mix : info->mix_presentations) {
      for (const auto& sub_mix : mix.sub_mixes) {
        for (const auto& layout : sub_mix.layouts)
          layouts.push_back({layout.label, layout.integrated_lkfs, layout.digital_peak_dbfs});
      }
    }
    // Fatal, because the loop below indexes both lists with one counter.
    ASSERT_EQ(layouts.size(), s.layouts.size());
    for (std::size_t i = 0; i < layouts.size(); ++i) {
      EXPECT_EQ(layouts[i].label, s.layouts[i].label);
      EXPECT_EQ(layouts[i].integrated_lkfs, s.layouts[i].integrated_lkfs);
      EXPECT_EQ(layouts[i].digital_peak_dbfs, s.layouts[i].digital_peak_dbfs);
    }
    EXPECT_EQ(info->problems, s.problems);
  }
}

TEST(IamfConformance, PlainMp4FilesAreToldApart) {
  const auto dir = testdata("mp4");
  if (dir.empty()) GTEST_SKIP() << "reference MP4 files not found (../shared/testdata/mp4)";
  // Counts the files checked, so that a folder without a single .mp4 fails at the end and does not
  // pass for having nothing to test.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".mp4") continue;
    ++files;
    SCOPED_TRACE(entry.path().filename().string());
    // Both entry points must agree on an ordinary MP4: the quick check says no, and the full parse
    // walks the boxes without a structural error and reports that the sample entry is absent.
    EXPECT_FALSE(is_iamf_path(entry.path()));
    const auto info = parse(entry.path());
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error().text(), "no IAMF track: the MP4 has no 'iamf' sample entry");
  }
  EXPECT_GT(files, 0U);
}

}  // namespace
}  // namespace quelt::iamf
