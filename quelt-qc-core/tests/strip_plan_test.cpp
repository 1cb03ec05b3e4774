// The strip plan: RIFF bounds, the `chna` table, exact peaks, and the decision for each flagged
// object track on generated masters, through to the refined "File size" row of the analysis.
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "analysis/analysis.hpp"
#include "spec/spec.hpp"
#include "strip/edit.hpp"
#include "strip/index.hpp"
#include "strip/peaks.hpp"
#include "strip/plan.hpp"
#include "strip/riff.hpp"
#include "strip/strip.hpp"
#include "strip_edit_check.hpp"
#include "support/axml.hpp"
#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt::strip {
namespace {

using test::AxmlBlock;
using test::AxmlBuilder;
using test::AxmlObjectOptions;
using test::Bytes;
using test::SampleFormat;

// The smallest non-zero magnitude of a 24-bit sample is 2^-23 of full scale, and 20·log10(2^-23)
// is about -138.47. That is where the "-138.5 dBFS" in the expected reasons below comes from.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double lsb24 = 0x1p-23;

// Takes plain integers so that a test can spell sample bytes in hex; each value has to lie between
// 0 and 255, because the cast to a byte drops higher bits without notice.
std::vector<std::byte> as_bytes(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (const int v : values)
    out.push_back(static_cast<std::byte>(v));
  return out;
}

// ---- Sample readers and exact peaks ----

TEST(StripSampleReaders, ReadMagnitudesFromTheBytesAsWritten) {
  // The bytes are little-endian, so 00 00 80 is 0x800000, the most negative 24-bit value: -8388608
  // / 2^23 has magnitude exactly 1.0. The largest positive value stays one step below that, and FF
  // FF FF is -1, whose magnitude is a single step. A reader that forgot to extend the sign would
  // return almost 2 for the last one.
  EXPECT_EQ(i24s(as_bytes({0x00, 0x00, 0x80}).data()), 1.0);
  EXPECT_EQ(i24s(as_bytes({0xFF, 0xFF, 0x7F}).data()), 8388607 * 0x1p-23);
  EXPECT_EQ(i24s(as_bytes({0xFF, 0xFF, 0xFF}).data()), 0x1p-23);
  EXPECT_EQ(i16s(as_bytes({0x00, 0x80}).data()), 1.0);
  EXPECT_EQ(i32s(as_bytes({0x00, 0x00, 0x00, 0x80}).data()), 1.0);
  // 2147483647 needs 31 significant bits. A double holds it exactly, while a float would round it
  // up to 2^31 and give 1.0, so this line fails if the reader goes through float anywhere.
  EXPECT_EQ(i32s(as_bytes({0xFF, 0xFF, 0xFF, 0x7F}).data()), 2147483647 * 0x1p-31);
  // Float samples may go beyond full scale. The bytes are -2.0 and the reader returns 2.0, with no
  // clamping to 1.
  EXPECT_EQ(f32s(as_bytes({0x00, 0x00, 0x00, 0xC0}).data()), 2.0);
  // 0x7FC00000 is a quiet NaN. The reader hands it through as it is; turning it into an infinite
  // peak is left to exact_peaks, which a later test checks.
  EXPECT_TRUE(std::isnan(f32s(as_bytes({0x00, 0x00, 0xC0, 0x7F}).data())));
  EXPECT_EQ(f64s(as_bytes({0, 0, 0, 0, 0, 0, 0xF0, 0xBF}).data()), 1.0);
}

TEST(StripSampleReaders, RefuseFormatsTheyCannotReadExactly) {
  // Pairs of format tag and bits per sample. The extensible tag 0xFFFE is refused even with 24
  // bits, since it names only a wrapper: the reader has to be given the code of the sub-format
  // inside it. A known tag is not enough either, as 8- and 20-bit PCM and 16-bit float show.
  const std::pair<int, int> refused[] = {{1, 8}, {1, 20}, {3, 16}, {6, 8}, {0xFFFE, 24}};
  for (const auto& [code, bits] : refused) {
    const auto reader =
        sample_reader(static_cast<std::uint16_t>(code), static_cast<std::uint16_t>(bits));
    ASSERT_FALSE(reader.has_value());
    EXPECT_EQ(reader.error().text(),
              fmt::format("unsupported PCM format for object removal (tag {:#06x}, {} bits)", code,
                          bits));
  }
  // The loop builds its expected text with the same kind of format string the message may use, so
  // one message is also spelled out by hand. It pins the padding: the width 6 counts the "0x",
  // which makes tag 1 read 0x0001.
  EXPECT_EQ(sample_reader(1, 20).error().text(),
            "unsupported PCM format for object removal (tag 0x0001, 20 bits)");
}

TEST(StripExactPeaks, FindsEachListedTracksPeakInEveryFormat) {
  // 17 channels: 24-bit frames take the eight-channel path for channels 0 to 15 and the
  // one-by-one path for channel 16. Channels 0 to 7 are zeros but for one sample each, at frame
  // 30,000 + c, of (c + 1) / 16 of full scale (negative on odd channels); channels 8 to 15 are
  // zeros; channel 16 is noise with a peak of 14/16. 100,000 frames span many reads.
  constexpr std::uint16_t channels = 17;
  // A 24-bit frame of 17 channels takes 51 bytes, so the data chunk comes to 5,100,000 bytes.
  constexpr std::size_t frames = 100'000;
  std::vector<double> samples(frames * channels, 0.0);
  test::Noise noise(7);
  // The division keeps the noise far below the 14/16 planted later in the same channel. If a noise
  // sample could reach 0.875, the expected peak of track 17 would no longer be known in advance.
  for (std::size_t f = 0; f < frames; ++f)
    samples[f * channels + 16] = noise.next() / 32.0;
  for (std::size_t c = 0; c < 8; ++c) {
    const double peak = static_cast<double>(c + 1) / 16.0;
    // Channel 1 gets -2/16 at frame 30,001, channel 2 gets 3/16 at frame 30,002, and so on. A peak
    // search that compared signed values would miss the odd channels and report 0 for them. Each
    // value is a multiple of 1/16 and so is exact in every format tested, 16-bit included, which
    // is why the results can be compared with plain equality.
    samples[(30'000 + c) * channels + c] = c % 2 == 0 ? peak : -peak;
  }
  // This is the very last whole frame, so a read loop that stops early or drops its final, shorter
  // block loses the peak of track 17.
  samples[99'999 * channels + 16] = -14.0 / 16.0;
  // Tracks are numbered from 1, so track 17 is channel 16. The list is out of order on purpose of
  // the check: the peaks must come back in the order asked for, not in channel order. Tracks 10
  // and 16 are channels 9 and 15, which hold only zeros and must not pick up a neighbour's value.
  const std::vector<std::uint32_t> tracks{17, 1, 2, 8, 10, 16};
  const std::vector<double> expected{14.0 / 16, 1.0 / 16, 2.0 / 16, 8.0 / 16, 0.0, 0.0};

  const test::TempDir temp;
  for (const SampleFormat format : {SampleFormat::int16, SampleFormat::int24, SampleFormat::int32,
                                    SampleFormat::float32, SampleFormat::float64}) {
    SCOPED_TRACE(test::bits_per_sample(format));
    // A partial frame after the last whole one is not read.
    Bytes data = test::encode_samples(format, samples);
    // Three bytes are less than a frame in each format; the smallest frame here is 17 × 2 = 34
    // bytes. If they were read as samples, 0x7F7F on channel 0 would be about 0.996 and would hide
    // the expected 1/16 of track 1.
    data.insert(data.end(), 3, 0x7F);
    const auto path =
        temp.write("peaks.wav", test::WaveBuilder()
                                    .fmt(test::fmt_plain(test::format_code(format), channels, 48000,
                                                         test::bits_per_sample(format)))
                                    .data(data)
                                    .bytes());
    const auto info = wav::open(path);
    ASSERT_TRUE(info.has_value());
    const auto peaks = exact_peaks(path, *info, tracks);
    ASSERT_TRUE(peaks.has_value()) << peaks.error().text();
    EXPECT_EQ(*peaks, expected);
  }
}

TEST(StripExactPeaks, ReadsNotANumberAsAnInfinitePeak) {
  // Interleaved stereo: track 1 holds 0.0, NaN, 0.0 and track 2 holds 0.25, -2.0, 0.5. The zero
  // after the NaN matters, because comparisons with NaN are false and a plain running maximum
  // could either skip the NaN or lose it again. An infinite peak survives any later sample and can
  // never pass as quiet.
  const std::vector<double> samples{0.0, 0.25, nan, -2.0, 0.0, 0.5};
  const test::TempDir temp;
  const auto path =
      temp.write("nan.wav", test::pcm_wave(SampleFormat::float32, 2, 48000, samples).bytes());
  const auto peaks = exact_peaks(path, *wav::open(path), std::vector<std::uint32_t>{1, 2});
  ASSERT_TRUE(peaks.has_value());
  EXPECT_EQ(*peaks, (std::vector<double>{std::numeric_limits<double>::infinity(), 2.0}));
  // A peak of 2.0 is 20·log10(2), about 6.02 dB above full scale, and a peak of 0 becomes minus
  // infinity, not an error or a floor value.
  EXPECT_NEAR(peak_dbfs(2.0), 6.0206, 1e-4);
  EXPECT_EQ(peak_dbfs(0.0), -std::numeric_limits<double>::infinity());
}

TEST(StripExactPeaks, PassesAShortFileOnAsAReadError) {
  const test::TempDir temp;
  // The data chunk declares 4000 bytes but only 8 follow. Opening the file still succeeds, so the
  // shortage first shows when the samples are read. It has to surface as an error: a peak taken
  // from the 8 bytes alone would say nothing about the rest of the track.
  const auto path = temp.write(
      "short.wav", test::WaveBuilder()
                       .fmt(test::fmt_plain(1, 2, 48000, 16))
                       .chunk({.id = "data", .payload = Bytes(8, 1), .declared_size = 4000})
                       .bytes());
  const auto peaks = exact_peaks(path, *wav::open(path), std::vector<std::uint32_t>{2});
  ASSERT_FALSE(peaks.has_value());
  EXPECT_EQ(peaks.error().text(), "failed to fill whole buffer");
}

// ---- RIFF bounds, byte ranges and the chna table ----

TEST(StripRiffBoundedInfo, KeepsTheChunksInsideTheRiffAndRefusesDisagreement) {
  // 12 header bytes, 24 of fmt, 8 + the data: 48 bytes with 4 bytes of data, RIFF size 40.
  const auto riff = [](std::optional<std::uint32_t> riff_size, Bytes data, Bytes tail = {}) {
    // The tail is added after the builder has produced its bytes, so it lies outside the RIFF.
    // Padding is switched off so that an odd payload stays odd: three data bytes give a file of 12
    // + 24 + 8 + 3 = 47 bytes, against an end of 48 for a RIFF size of 40.
    test::WaveBuilder w;
    w.fmt(test::fmt_plain(1, 1, 48000, 16)).chunk({.id = "data", .payload = data, .pad = false});
    if (riff_size) w.riff_size(*riff_size);
    Bytes bytes = w.bytes();
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
  };
  // Builds one raw chunk, with id, little-endian size and payload but no pad byte, for use after
  // the RIFF end. A payload of four bytes therefore makes 8 + 4 = 12 trailing bytes, the number
  // the accepted LIST case expects.
  const auto chunk = [](std::string_view id, Bytes payload) {
    Bytes out;
    test::put_text(out, id);
    test::put_u32_le(out, static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
  };
  const Bytes four{1, 2, 3, 4};
  const Bytes three{1, 2, 3};
  struct Case {
    const char* name;
    Bytes file;
    std::string error;  // empty: accepted
    std::uint64_t after = 0;
  };
  // The RIFF end is the declared size plus 8. With size 40 the end is 48, and a 47-byte file lacks
  // only its pad byte, which is tolerated; with size 41 the end is 49 and two bytes are missing,
  // which is refused. With size 37 the end is 45, but the data chunk's payload runs from 44 to 48.
  // The RF64 file is 12 + 36 + 24 + 10 = 82 bytes long, while its ds64 claims 1000 + 8.
  const Case cases[] = {
      {"the final pad byte left out", riff(40, three), ""},
      {"two bytes short", riff(41, three),
       "the file is shorter than its RIFF header says (47 of 49 bytes); refusing to rewrite"},
      {"a LIST chunk after the end", riff(40, four, chunk("LIST", {'I', 'N', 'F', 'O'})), "", 12},
      {"a data chunk after the end", riff(40, four, chunk("data", {0, 0})),
       "a \"data\" chunk sits after the RIFF end; refusing to guess which one counts"},
      {"an axml chunk after the end", riff(40, four, chunk("axml", {'<', 'a', '/', '>'})),
       "a \"axml\" chunk sits after the RIFF end; refusing to guess which one counts"},
      {"a chunk running past the RIFF end", riff(37, four),
       "chunk \"data\" runs past the RIFF end; refusing to rewrite"},
      {"RF64 whose ds64 says more than the file has",
       test::WaveBuilder("RF64")
           .chunk("ds64", test::ds64_payload(1000, 2, 1))
           .fmt(test::fmt_plain(1, 1, 48000, 16))
           .chunk({.id = "data", .payload = {0, 0}, .declared_size = 0xFFFFFFFF})
           .bytes(),
       "the file is shorter than its RIFF header says (82 of 1008 bytes); refusing to rewrite"},
      {"RF64 without ds64",
       test::WaveBuilder("RF64").fmt(test::fmt_plain(1, 1, 48000, 16)).data({0, 0}).bytes(),
       "RF64 without ds64"},
  };
  const test::TempDir temp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = temp.write("r.wav", c.file);
    const auto bounded = riff_bounded_info(path);
    if (!c.error.empty()) {
      ASSERT_FALSE(bounded.has_value());
      EXPECT_EQ(bounded.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(bounded.has_value()) << bounded.error().text();
    // Only `fmt ` and `data` count. The LIST chunk after the end must not enter the chunk list; it
    // is reported through bytes_after_riff alone.
    EXPECT_EQ(bounded->info.chunks.size(), 2u);
    EXPECT_EQ(bounded->bytes_after_riff, c.after);
  }
}

TEST(StripReadRange, ReadsExactlyTheRangeOrSaysWhereItFellShort) {
  const test::TempDir temp;
  const auto path = temp.write("f.bin", std::string_view("0123456789"));
  const auto bytes = read_range(path, 3, 4);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()), "3456");
  // An empty range that starts exactly at the end of the ten-byte file is valid and yields no
  // bytes.
  EXPECT_TRUE(read_range(path, 10, 0).value().empty());
  // Bytes 8 and 9 exist, but the range asks for four. The function returns the whole range or an
  // error, never the part it could read, and the message carries the length and the offset.
  EXPECT_EQ(read_range(path, 8, 4).error().text(),
            "read 4 bytes at 8: failed to fill whole buffer");
  // 2^62 bytes is more than any buffer can hold. The request must come back as an ordinary read
  // error, so the length cannot simply be used to allocate memory before it is checked against the
  // file.
  EXPECT_EQ(read_range(path, 0, 1ULL << 62).error().text(),
            "read 4611686018427387904 bytes at 0: failed to fill whole buffer");
  // A file that cannot be opened gives the system's own text, without the "read … at …" prefix
  // that failures inside an open file get.
  EXPECT_EQ(read_range(temp / "none", 0, 1).error().text(),
            "No such file or directory (os error 2)");
}

TEST(StripParseChna, ReadsUsedEntriesAndRefusesBadOnes) {
  const auto parse = [](const test::ChnaBuilder& chna, std::uint16_t channels) {
    const Bytes bytes = chna.bytes();
    return parse_chna(std::as_bytes(std::span(bytes)), channels);
  };
  // Track number 0 marks an unused slot, which is skipped and not counted as an entry. The third
  // entry tests the fixed-width text fields: trailing spaces go, leading ones stay, and text ends
  // at the first NUL, so "AP\0x" becomes "AP". Its explicit length of 4 is needed, since the
  // string would otherwise end at that NUL before it reached the table.
  const auto entries = parse(test::ChnaBuilder()
                                 .track(1, "ATU_00000001", "AT_00031001_01", "AP_00031001")
                                 .track(0, "", "", "")
                                 .track(2, "ATU_0000000a", "  AT_1  ", std::string("AP\0x", 4)),
                             2);
  ASSERT_TRUE(entries.has_value()) << entries.error().text();
  EXPECT_EQ(*entries, (std::vector<ChnaEntry>{
                          {"ATU_00000001", "AT_00031001_01", "AP_00031001", 1},
                          {"ATU_0000000a", "  AT_1", "AP", 2},
                      }));

  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
  };
  // A table takes 4 bytes plus 40 for each entry, so three declared entries need 124 bytes and 100
  // are too few. Track 3 is refused because the parser is told that the file has two channels. A
  // UID must be "ATU_" and eight digits; one digit less or another prefix is an error, not an
  // entry to skip.
  const Case cases[] = {
      {"under four bytes", {1, 0, 0}, "chna too short"},
      {"fewer entries than declared", test::resized(test::ChnaBuilder().num_uids(3).bytes(), 100),
       "chna declares 3 entries but holds 100 bytes"},
      {"a track beyond the channels",
       test::ChnaBuilder().track(3, "ATU_00000003", "AT", "AP").bytes(),
       "chna track 3 exceeds the file's 2 channels"},
      {"a short UID", test::ChnaBuilder().track(1, "ATU_0000001", "AT", "AP").bytes(),
       "unexpected chna UID \"ATU_0000001\""},
      {"a UID of another kind", test::ChnaBuilder().track(1, "ATX_00000001", "AT", "AP").bytes(),
       "unexpected chna UID \"ATX_00000001\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_chna(std::as_bytes(std::span(c.bytes)), 2);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().text(), c.error);
  }
  // Exactly 4 + 3 × 40 = 124 bytes is enough for the declared count. The three slots parse as
  // unused, so the result is an empty list and not an error.
  const Bytes enough = test::resized(test::ChnaBuilder().num_uids(3).bytes(), 124);
  EXPECT_TRUE(parse_chna(std::as_bytes(std::span(enough)), 2).value().empty());
}

// ---- The plan on generated masters ----

// A master of a bed channel on track 1 and objects from track 2 on, its probe naming the objects
// and statistics flagging the given tracks.
struct PlanMaster {
  // Called after the bed has been added, so the first object created here gets track 2 and the id
  // AO_1002, the id that the links written into the cases refer to.
  std::function<void(AxmlBuilder&)> objects;
  SampleFormat format = SampleFormat::int24;
  std::vector<std::vector<double>> tracks;  // samples of tracks 2, 3, …; the bed is noise
  // Flagging only makes a track a candidate. These tracks get quiet statistics whatever their
  // samples hold, so a case can flag a sounding track and see the planner decide from the audio
  // itself.
  std::vector<std::uint32_t> flagged;
  std::vector<std::uint16_t> without_chna{};  // tracks left out of the chna
  bool extensible = false;
  std::vector<std::uint32_t> probe_extra{};  // more probe objects, on these tracks
};

// All that plan_from needs, and also the document and the tracks left out of the `chna`, which
// check_plan_edits uses afterwards to replay the edit of the `axml`.
struct Written {
  std::filesystem::path path;
  AxmlBuilder doc;
  wav::WavInfo info;
  probe::QcProbe probe;
  channel_stats::ChannelStats stats;
  std::vector<std::uint16_t> without_chna;
};

// Writes the master to disk and makes up the probe and the statistics instead of measuring them,
// so each case controls exactly which tracks are flagged. The file's real samples still count,
// since the planner reads the peaks of flagged tracks from it. At least one object track is
// needed, because the bed's noise takes its length from the first one.
Written write_plan_master(const test::TempDir& temp, const PlanMaster& m) {
  Written w;
  w.doc.bed("L");
  m.objects(w.doc);
  const auto channels = static_cast<std::uint16_t>(w.doc.tracks());
  std::vector<std::vector<double>> all{test::Noise(3).samples(m.tracks.at(0).size(), -20)};
  all.insert(all.end(), m.tracks.begin(), m.tracks.end());
  // The document decides how many channels the file declares and the case supplies the samples. If
  // the two disagree, the interleaved data would shift against the channels and each later
  // expectation would be about the wrong track.
  EXPECT_EQ(all.size(), channels);
  test::ChnaBuilder chna;
  for (std::uint16_t t = 1; t <= channels; ++t) {
    // The track keeps its samples and its place in the `axml`; only its table entry is missing, so
    // nothing in the `chna` links the two.
    if (std::ranges::find(m.without_chna, t) != m.without_chna.end()) continue;
    chna.track(t, AxmlBuilder::track_uid(t), AxmlBuilder::track_format_id(t > 1, t),
               AxmlBuilder::pack_format_id(t > 1, t));
  }
  const std::string axml = w.doc.text();
  test::WaveBuilder master =
      test::adm_master(axml, chna, m.format, channels, test::interleave(all));
  // Writes the same content again under an extensible header. The real sample format then sits in
  // the sub-format, and the plan must read the samples by that and not by the outer tag.
  if (m.extensible) {
    master = test::WaveBuilder()
                 .fmt(test::fmt_extensible(test::format_code(m.format), channels, 48000,
                                           test::bits_per_sample(m.format), 0))
                 .chunk("chna", chna.bytes())
                 .chunk("axml", Bytes(axml.begin(), axml.end()))
                 .data(test::encode_samples(m.format, test::interleave(all)));
  }
  w.path = temp.write("master.wav", master.bytes());
  auto bounded = riff_bounded_info(w.path);
  EXPECT_TRUE(bounded.has_value()) << bounded.error().text();
  w.info = bounded->info;
  // Starts at 2, since track 1 is the bed and the probe lists objects only. The extra entries that
  // follow can name a track a second time, which is how a case checks that it is decided once.
  for (std::uint32_t t = 2; t <= channels; ++t)
    w.probe.objects.push_back({.track_index = t});
  for (const std::uint32_t t : m.probe_extra)
    w.probe.objects.push_back({.track_index = t});
  w.without_chna = m.without_chna;
  // Each track begins at levels that do not flag it; the listed ones are then lowered to -120 and
  // -110 dB. The vectors are indexed by channel, hence t - 1 for a track number that counts from
  // 1.
  w.stats.rms_db.assign(channels, -10.0);
  w.stats.peak_db.assign(channels, -3.0);
  for (const std::uint32_t t : m.flagged) {
    w.stats.rms_db[t - 1] = -120.0;
    w.stats.peak_db[t - 1] = -110.0;
  }
  return w;
}

// The `axml` edit the writer would make for a plan: the removed tracks' UIDs go, every kept UID
// is renumbered to its new track. It must succeed and leave a clean document.
void check_plan_edits(const Written& w, const RemovalPlan& plan) {
  if (plan.removable.empty()) return;
  std::unordered_set<std::string> removed;
  // Holds the UIDs the `chna` knows, removed and kept alike. A UID found in the document but not
  // in this set is one the table says nothing about, and the edit leaves it alone.
  std::unordered_set<std::string> all;
  std::vector<std::string> kept_refs;
  std::unordered_map<std::string, std::string> renames;
  std::unordered_set<std::string> gone;
  std::uint32_t next = 0;
  for (std::uint16_t t = 1; t <= w.info.channels; ++t) {
    // A track without a table entry has no UID to remove or rename, and it must not advance the
    // counter below either.
    if (std::ranges::find(w.without_chna, t) != w.without_chna.end()) continue;
    const std::string uid = AxmlBuilder::track_uid(t);
    all.insert(uid);
    // The binary search relies on the plan listing its removable tracks in ascending order; with
    // an unsorted list a removed track could be taken for a kept one.
    if (std::ranges::binary_search(plan.removable, std::uint32_t{t})) {
      removed.insert(uid);
      continue;
    }
    // The counter grows only for kept entries, so the new UIDs have no gaps. With tracks 1 to 3
    // and track 2 removed, track 1 keeps number 1 and track 3 becomes ATU_00000002.
    renames.emplace(uid, fmt::format("ATU_{:08x}", ++next));
    // The table entries of kept tracks still name these formats, so plan_axml is told about them.
    // Otherwise a format that nothing else in the document refers to could go together with the
    // removed objects.
    kept_refs.push_back(AxmlBuilder::track_format_id(t > 1, t));
    kept_refs.push_back(AxmlBuilder::pack_format_id(t > 1, t));
  }
  const std::string text = w.doc.text();
  const auto edit = plan_axml(text, removed, all, kept_refs, renames);
  ASSERT_TRUE(edit.has_value()) << edit.error().text();
  // The object ids come from the edit itself, and check_edit uses them to compare the text before
  // and after.
  for (const std::string& id : edit->removed_object_ids)
    gone.insert(id);
  const std::string edited = check_edit(text, *edit, gone);
  // The kept tracks' UIDs, renumbered, are left, and those the chna does not know.
  std::set<std::string> uids;
  const AxmlScan rescan = scan_axml(edited).value();
  for (const Element& e : rescan.elements)
    if (e.tag == "audioTrackUID") uids.insert(e.id);
  std::set<std::string> expected;
  // New UIDs are written in lower-case hex, so they pass through canon to match the form in which
  // the scan reports its ids.
  for (const auto& [old_uid, new_uid] : renames)
    expected.insert(canon(new_uid));
  // These UIDs stay even when their track is removed, because the edit never learned which track
  // they belong to. With tracks 2 and 3 removed and track 3 missing from the table, the UIDs of
  // tracks 1 and 3 are left.
  for (const std::uint16_t t : w.without_chna)
    expected.insert(AxmlBuilder::track_uid(t));
  EXPECT_EQ(uids, expected);
}

// The default of 64 frames is shared with the other sample helpers, loud() included, because the
// tracks of one master have to be equally long to be interleaved.
std::vector<double> constant(double value, std::size_t frames = 64) {
  return std::vector<double>(frames, value);
}
// One non-zero sample in the middle of zeros, at index 32 of 64. An average would nearly hide it,
// so only a reading of the exact peak tells such a track from silence.
std::vector<double> one_sample(double value, std::size_t frames = 64) {
  std::vector<double> samples(frames, 0.0);
  samples[frames / 2] = value;
  return samples;
}
std::vector<double> loud() {
  return test::Noise(11).samples(64, -10);
}

AxmlBlock block_gain(std::string gain) {
  AxmlBlock b;
  b.gain = std::move(gain);
  return b;
}

// One kept track as the test states it: the reason is checked when it is given.
struct Kept {
  std::uint32_t track;
  KeptKind kind;
  std::string reason{};
};

// The cases fix the order of the rules. Links keep a track even if it is all zeros; after that,
// zeros may go whatever their metadata says. Sounding tracks must then pass the metadata, level
// and diffuse checks, and those left are summed. The check for objects that would lose only some
// of their tracks comes after the sum, because a track kept by the sum can in turn keep a silent
// one of the same object.
TEST(StripPlanFrom, DecidesEachFlaggedTrackByTheFirstRuleThatApplies) {
  // A NaN sample counts as an infinite peak, and the level stays infinite even at gain 0.
  // Multiplying the two would give NaN, which is not above any limit, and the track would slip
  // through as quiet.
  const std::string level_inf = "peaks at inf dBFS, inf dBFS with its ADM gain, above -100 dBFS";
  // 6e-6 + 6e-6 = 1.2e-5, which is -98.4 dBFS, although each track alone is at about -104.4. The
  // cases give the two samples opposite signs or the same one and expect the same text: magnitudes
  // are added, as the worst case in phase.
  const std::string sum_98 =
      "the quiet non-zero tracks together could peak at -98.4 dBFS in phase, above -100 dBFS";
  struct Case {
    const char* name;
    PlanMaster master;
    std::vector<std::uint32_t> removable;
    std::vector<Kept> kept;
  };
  // Object i of the list gets the blocks at the same index, or one default block where none are
  // given. The returned function captures by copy, since it is stored in the case table and runs
  // long after the arguments are gone.
  const auto objects = [](std::vector<std::pair<const char*, AxmlObjectOptions>> list,
                          std::vector<std::vector<AxmlBlock>> blocks = {}) {
    return [=](AxmlBuilder& d) {
      for (std::size_t i = 0; i < list.size(); ++i)
        d.object(list[i].first, i < blocks.size() ? blocks[i] : std::vector<AxmlBlock>{{}},
                 list[i].second);
    };
  };
  // Some numbers behind the cases: a gain of 0 takes the 0.01 track out of the sum and leaves
  // 5.6e-6, about -105 dBFS. A gain of 100,000 adds 100 dB, so -120.04 becomes -20.04 and that
  // track stays, without burdening the sum of the other. A sample of 1e-5 is exactly -100 dBFS and
  // may still go, since only levels above the limit are kept. When tracks 2 and 3 stay because of
  // their sum, silent track 4 stays too, as it belongs to the object of track 2.
  const Case cases[] = {
      {"silent, quiet and sounding objects",
       {objects({{"Zero", {}}, {"Dither", {}}, {"Lead", {}}}),
        SampleFormat::int24,
        {constant(0), one_sample(-lsb24), loud()},
        {2, 3}},
       {2, 3},
       {}},
      {"a track flagged twice is decided once",
       {objects({{"Zero", {}}}), SampleFormat::int24, {constant(0)}, {2}, {}, false, {2}},
       {2},
       {}},
      {"linked tracks stay, zeros or not",
       {objects({{"Child", {.in_content = false}},
                 {"Parent", {.children = "<audioObjectIDRef>AO_1002</audioObjectIDRef>\n"}}}),
        SampleFormat::int24,
        {constant(0), one_sample(lsb24)},
        {2, 3}},
       {},
       {{2, KeptKind::linked,
         "linked to other objects (parent or sub-object, complementary group, alternative "
         "values, or referenced outside a content)"},
        {3, KeptKind::linked}}},
      {"complementary groups and alternative values are links",
       {objects({{"Member", {}},
                 {"Leader",
                  {.children = "<audioComplementaryObjectIDRef>AO_1002"
                               "</audioComplementaryObjectIDRef>\n"}},
                 {"Alternative",
                  {.children = "<alternativeValueSet alternativeValueSetID="
                               "\"AVS_1004_0001\"/>\n"}}}),
        SampleFormat::int24,
        {constant(0), constant(0), constant(0)},
        {2, 3, 4}},
       {},
       {{2, KeptKind::linked}, {3, KeptKind::linked}, {4, KeptKind::linked}}},
      {"zeros go whatever their metadata says",
       {objects({{"Interactive", {.attributes = " interact=\"1\""}}, {"Unlisted", {}}}),
        SampleFormat::int24,
        {constant(0), constant(0)},
        {2, 3},
        {3}},
       {2, 3},
       {}},
      {"a sounding track without a chna entry has no bounded gain",
       {objects({{"Unlisted", {}}}), SampleFormat::int24, {one_sample(lsb24)}, {2}, {2}},
       {},
       {{2, KeptKind::level, "peaks at -138.5 dBFS, inf dBFS with its ADM gain, above -100 dBFS"}}},
      {"metadata beyond a plain gain keeps a track that is not all zeros",
       {objects({{"Interactive", {.attributes = " interact=\"1\""}}}),
        SampleFormat::int24,
        {one_sample(lsb24)},
        {2}},
       {},
       {{2, KeptKind::complex,
         "not all zeros (-138.5 dBFS) and its ADM metadata goes beyond a plain object gain"}}},
      {"shared between two contents of the programme",
       {[](AxmlBuilder& d) {
          // The object already sits in the document's ordinary content. The second content lists
          // it again and is itself referenced by the programme, so the object is reached on two
          // paths, which is more than one plain gain can describe.
          d.object("Shared", {{}})
              .extra(
                  "<audioContent audioContentID=\"ACO_1002\"><audioObjectIDRef>AO_1002"
                  "</audioObjectIDRef></audioContent>\n")
              .programme_children("<audioContentIDRef>ACO_1002</audioContentIDRef>\n");
        },
        SampleFormat::int24,
        {one_sample(lsb24)},
        {2}},
       {},
       {{2, KeptKind::complex}}},
      {"a UID two objects play",
       {objects({{"One", {}}, {"Two", {.more_tracks = {2}}}}),
        SampleFormat::int24,
        {one_sample(lsb24), loud()},
        {2}},
       {},
       {{2, KeptKind::complex}}},
      {"gains of 0 make a track quiet and add nothing to the sum",
       {objects({{"Muted", {}}, {"Faint", {}}}, {{block_gain("0")}, {{}}}),
        SampleFormat::float32,
        {constant(0.01), constant(5.6e-6)},
        {2, 3}},
       {2, 3},
       {}},
      {"gain 1 against gain 100 000 at -120.04 dBFS",
       {objects({{"Unity", {}}, {"Boosted", {.children = "<gain>100000</gain>\n"}}}),
        SampleFormat::float64,
        {one_sample(std::pow(10.0, -120.04 / 20)), one_sample(-std::pow(10.0, -120.04 / 20))},
        {2, 3}},
       {2},
       {{3, KeptKind::level,
         "peaks at -120.0 dBFS, -20.0 dBFS with its ADM gain, above -100 dBFS"}}},
      {"a diffuse object",
       {objects({{"Wide", {}}}, {{[] {
                  // Half diffuse is enough to put the object under the diffuse rule. The plan
                  // allows for 30.1 dB more from decorrelation, so a peak of -110 dBFS could reach
                  // -79.9, although the plain level would have passed.
                  AxmlBlock b;
                  b.extra = "<diffuse>0.5</diffuse>\n";
                  return b;
                }()}}),
        SampleFormat::float64,
        {constant(std::pow(10.0, -110.0 / 20))},
        {2}},
       {},
       {{2, KeptKind::diffuse,
         "peaks at -110.0 dBFS; as a diffuse object a renderer's decorrelation could raise it to "
         "-79.9 dBFS (ADM gain included), above -100 dBFS"}}},
      {"a worst level of exactly -100 and a sum of exactly 1e-5",
       {objects({{"Edge", {}}}), SampleFormat::float64, {one_sample(1e-5)}, {2}},
       {2},
       {}},
      {"quiet tracks that add up in phase",
       {objects({{"A", {}}, {"B", {}}}),
        SampleFormat::float64,
        {one_sample(6e-6), one_sample(-6e-6)},
        {2, 3}},
       {},
       {{2, KeptKind::sum, sum_98}, {3, KeptKind::sum, sum_98}}},
      {"an object that keeps playing a loud track",
       {objects({{"Quiet", {.more_tracks = {3}}}, {"Loud", {}}}),
        SampleFormat::int24,
        {one_sample(lsb24), loud()},
        {2}},
       {},
       {{2, KeptKind::spanning, "its object also plays tracks that stay"}}},
      {"a sum that cuts an object in two",
       {objects({{"Quiet", {.more_tracks = {4}}}, {"Other", {}}, {"Zero", {}}}),
        SampleFormat::float64,
        {one_sample(6e-6), one_sample(6e-6), constant(0)},
        {2, 3, 4}},
       {},
       {{2, KeptKind::sum, sum_98}, {3, KeptKind::sum, sum_98}, {4, KeptKind::spanning}}},
      {"a NaN sample is never silence, not even at gain 0",
       {objects({{"Broken", {}}, {"Muted broken", {}}}, {{{}}, {block_gain("0")}}),
        SampleFormat::float32,
        {one_sample(nan), one_sample(nan)},
        {2, 3}},
       {},
       {{2, KeptKind::level, level_inf}, {3, KeptKind::level, level_inf}}},
      {"an extensible float master by its sub-format",
       {objects({{"Faint", {}}}), SampleFormat::float32, {constant(1e-7)}, {2}, {}, true},
       {2},
       {}},
      {"a pack shared with an object that stays",
       {objects(
            {{"Zero", {.children = "<audioPackFormatIDRef>AP_00031003</audioPackFormatIDRef>\n"}},
             {"Lead", {}}}),
        SampleFormat::int24,
        {constant(0), loud()},
        {2}},
       {2},
       {}},
      {"formats nothing reaches change nothing",
       {[](AxmlBuilder& d) {
          // No object or table entry names this pack, and the channel format it refers to is not
          // defined anywhere. Such a dangling reference must not make the planner refuse the file
          // or keep the silent track.
          d.object("Zero", {{}})
              .extra(
                  "<audioPackFormat audioPackFormatID=\"AP_00039999\" typeLabel=\"0003\">"
                  "<audioChannelFormatIDRef>AC_00039999</audioChannelFormatIDRef></"
                  "audioPackFormat>\n");
        },
        SampleFormat::int16,
        {constant(0)},
        {2}},
       {2},
       {}},
  };
  const test::TempDir temp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Written w = write_plan_master(temp, c.master);
    const auto plan = plan_from(w.path, w.info, w.probe, w.stats);
    ASSERT_TRUE(plan.has_value()) << plan.error().text();
    EXPECT_EQ(plan->removable, c.removable);
    // The sizes must match before the loop may index both lists; on a mismatch the whole plan is
    // printed, which shows the unexpected decisions and their reasons.
    ASSERT_EQ(plan->kept.size(), c.kept.size()) << json::to_string(*plan);
    for (std::size_t i = 0; i < c.kept.size(); ++i) {
      EXPECT_EQ(plan->kept[i].track, c.kept[i].track);
      // Comparing the words and not the enum values makes a failure readable.
      EXPECT_EQ(kind_word(plan->kept[i].kind), kind_word(c.kept[i].kind));
      if (!c.kept[i].reason.empty()) {
        EXPECT_EQ(plan->kept[i].reason, c.kept[i].reason);
      }
    }
    // Each plan is also carried through to the `axml` edit, so a decision that looks right but
    // would leave a broken document fails here as well.
    check_plan_edits(w, *plan);
  }
}

TEST(StripPlanFrom, CarriesTheLevelsEachKindStatesAndWritesTheOthersAsNull) {
  const test::TempDir temp;
  const Written w = write_plan_master(
      temp, {[](AxmlBuilder& d) {
               // The child is left out of the contents and is reached only through its parent's
               // reference, so tracks 2 and 3 are both linked. Track 4 has no table entry, which
               // leaves its gain without a bound.
               d.object("Child", {{}}, {.in_content = false})
                   .object("Parent", {{}},
                           {.children = "<audioObjectIDRef>AO_1002</audioObjectIDRef>\n"})
                   .object("Unlisted", {{}});
             },
             SampleFormat::int24,
             {constant(0), one_sample(lsb24), one_sample(lsb24)},
             {2, 3, 4},
             {4}});
  const auto plan = plan_from(w.path, w.info, w.probe, w.stats);
  ASSERT_TRUE(plan.has_value()) << plan.error().text();
  // Track 2 is all zeros, so it has no finite peak and shows null. Tracks 3 and 4 each have one
  // sample of a single 24-bit step and show about -138.47. The worst level of track 4 is infinite,
  // which JSON cannot express, so it is null too; the word "inf" appears only in its reason.
  const double peak = 20 * std::log10(lsb24);
  EXPECT_EQ(
      json::to_string(*plan),
      fmt::format(
          R"({{"removable":[],"kept":[)"
          R"({{"track":2,"kind":"linked","reason":"{0}","peak_dbfs":null,"worst_dbfs":null}},)"
          R"({{"track":3,"kind":"linked","reason":"{0}","peak_dbfs":{1},"worst_dbfs":null}},)"
          R"({{"track":4,"kind":"level","reason":"{2}","peak_dbfs":{1},"worst_dbfs":null}}]}})",
          plan->kept[0].reason, json::format_double(peak), plan->kept[2].reason));
}

TEST(StripPlanFrom, RefusesWhatItCannotJudge) {
  const test::TempDir temp;
  // A valid master with one removable object. Each refusal below changes a single input of this
  // working call, so the error can only come from that change.
  const Written w = write_plan_master(
      temp,
      {[](AxmlBuilder& d) { d.object("Zero", {{}}); }, SampleFormat::int24, {constant(0)}, {2}});
  const channel_stats::ChannelStats stats = w.stats;

  // Objects without statistics fail before the file is touched.
  probe::QcProbe unevaluable = w.probe;
  // Track numbers start at 1, so 0 names no track, and 9 lies beyond the two channels. Both are
  // counted, and one such object is enough to refuse the whole plan instead of skipping it.
  unevaluable.objects.push_back({.track_index = 0});
  unevaluable.objects.push_back({.track_index = 9});
  EXPECT_EQ(plan_from(temp / "absent.wav", w.info, unevaluable, stats).error().text(),
            "2 object channel(s) could not be evaluated; refusing to remove objects");
  // Statistics of a file with more channels than this one flag a track it does not have.
  probe::QcProbe beyond = w.probe;
  // The widened statistics do have an entry for track 3, but the file has two channels. Checking
  // the index against the statistics alone would let this through and later read a channel that
  // does not exist.
  beyond.objects.push_back({.track_index = 3});
  channel_stats::ChannelStats wider = stats;
  wider.rms_db.push_back(-120);
  wider.peak_db.push_back(-110);
  EXPECT_EQ(plan_from(w.path, w.info, beyond, wider).error().text(),
            "1 object channel(s) could not be evaluated; refusing to remove objects");

  // Nothing flagged: the strip's own error kind, recognised without reading its text.
  channel_stats::ChannelStats loud_stats = stats;
  // Only the RMS level of track 2 is raised; its peak stays at -110 dB. That alone is enough to
  // clear the flag.
  loud_stats.rms_db[1] = -20;
  const auto nothing = plan_from(w.path, w.info, w.probe, loud_stats);
  ASSERT_FALSE(nothing.has_value());
  EXPECT_TRUE(is_nothing_to_remove(nothing.error()));
  EXPECT_EQ(nothing.error().text(), "no silent objects to remove");
  // An ordinary error with the very same words is not recognised, so callers have to keep the
  // original error object and not rebuild it from its text.
  EXPECT_FALSE(is_nothing_to_remove(Error("no silent objects to remove")));

  // A sample format without exact readers.
  wav::WavInfo twenty = w.info;
  // The file on disk still holds 24-bit samples; only the description passed in changes. The
  // refusal therefore comes from the format stated in the WavInfo.
  twenty.bits_per_sample = 20;
  EXPECT_EQ(plan_from(w.path, twenty, w.probe, stats).error().text(),
            "unsupported PCM format for object removal (tag 0x0001, 20 bits)");
  wav::WavInfo no_axml = w.info;
  // The chunk is still in the file but no longer in the list. The planner finds the `axml` through
  // the chunk list it is given, which is what keeps chunks outside the RIFF bounds from being
  // used.
  std::erase_if(no_axml.chunks, [](const wav::ChunkRef& c) { return c.id == "axml"; });
  EXPECT_EQ(plan_from(w.path, no_axml, w.probe, stats).error().text(), "missing axml");
}

// ---- Entry points ----

// A master whose probe and statistics come from the file itself: a bed, two objects of zeros,
// one of noise.
std::filesystem::path write_probed_master(const test::TempDir& temp, bool with_silence) {
  // The two bed channels take tracks 1 and 2, so the "Zero" objects are on 3 and 4 and "Lead" is
  // on 5. Without silence the names stay the same but tracks 3 and 4 carry noise at -30, so
  // nothing gets flagged.
  AxmlBuilder doc;
  doc.bed("L", std::array<float, 3>{-1, 1, 0}).bed("R", std::array<float, 3>{1, 1, 0});
  for (const char* name : {"Zero A", "Zero B", "Lead"}) {
    AxmlBlock b;
    b.position = std::array<float, 3>{0, 1, 0};
    doc.object(name, {b});
  }
  const std::vector<std::vector<double>> channels{
      test::Noise(1).samples(4800, -20), test::Noise(2).samples(4800, -20),
      with_silence ? constant(0, 4800) : test::Noise(3).samples(4800, -30),
      with_silence ? constant(0, 4800) : test::Noise(4).samples(4800, -30),
      test::Noise(5).samples(4800, -20)};
  return temp.write("probed.wav", test::adm_master(doc.text(), doc.chna(), SampleFormat::int24, 5,
                                                   test::interleave(channels))
                                      .bytes());
}

TEST(StripPlanSilentRemoval, PlansFromTheFileAloneOrWithTheCallersFacts) {
  const test::TempDir temp;
  const auto path = write_probed_master(temp, true);
  const auto plan = plan_silent_removal(path);
  ASSERT_TRUE(plan.has_value()) << plan.error().text();
  EXPECT_EQ(plan->removable, (std::vector<std::uint32_t>{3, 4}));
  EXPECT_TRUE(plan->kept.empty());

  // The probe and the statistics are worked out separately here and must lead to an equal plan, so
  // a caller that already has them can save the second pass over the file.
  const auto probe = probe::probe_wav(path).value();
  const auto stats = channel_stats::analyze_channels(path, *wav::open(path)).value();
  EXPECT_EQ(plan_silent_removal_with(path, probe, stats), plan);

  // This writes to the same file name and replaces the first master, so whatever needs the silent
  // version has to run before this line.
  const auto sounding = write_probed_master(temp, false);
  const auto nothing = plan_silent_removal(sounding);
  ASSERT_FALSE(nothing.has_value());
  EXPECT_TRUE(is_nothing_to_remove(nothing.error()));

  // Errors pass unchanged, with nothing added.
  EXPECT_EQ(plan_silent_removal(temp / "absent.wav").error().text(),
            wav::open(temp / "absent.wav").error().text());
}

TEST(StripRecords, WriteTheirKeysInOrder) {
  // peak_dbfs is left unset while worst_dbfs is minus infinity. Both are written as null, so a
  // reader of the JSON cannot tell a level that was not stated from one of pure silence.
  const KeptTrack kept{.track = 7,
                       .kind = KeptKind::sum,
                       .reason = "r",
                       .worst_dbfs = -std::numeric_limits<double>::infinity()};
  EXPECT_EQ(json::to_string(kept),
            R"({"track":7,"kind":"sum","reason":"r","peak_dbfs":null,"worst_dbfs":null})");
  // dbmd_rewritten and verified_render_plan are not set here and must still appear, as false. The
  // keys are compared as one string, so a change of their order fails too.
  const StripReport report{.input = "in.wav",
                           .output = "out.wav",
                           .removed_tracks = {3},
                           .removed_objects = {"Zero"},
                           .channels_before = 4,
                           .channels_after = 3,
                           .objects_before = 2,
                           .objects_after = 1,
                           .bytes_before = 100,
                           .bytes_after = 80,
                           .uids_renumbered = true,
                           .copied_chunks = {"LIST"},
                           .dropped_chunks = {"MD5 ", "3 bytes after the RIFF end"},
                           .removed_peaks_dbfs = {-std::numeric_limits<double>::infinity(), -140.5},
                           .kept_quiet_tracks = {7},
                           .kept = {kept},
                           .verified_binaural = true};
  EXPECT_EQ(
      json::to_string(report),
      R"({"input":"in.wav","output":"out.wav","removed_tracks":[3],"removed_objects":["Zero"],)"
      R"("channels_before":4,"channels_after":3,"objects_before":2,"objects_after":1,)"
      R"("bytes_before":100,"bytes_after":80,"uids_renumbered":true,"dbmd_rewritten":false,)"
      R"("copied_chunks":["LIST"],"dropped_chunks":["MD5 ","3 bytes after the RIFF end"],)"
      R"("removed_peaks_dbfs":[null,-140.5],"kept_quiet_tracks":[7],)"
      R"("kept":[{"track":7,"kind":"sum","reason":"r","peak_dbfs":null,"worst_dbfs":null}],)"
      R"("verified_render_plan":false,"verified_binaural":true})");
  // The list follows the numeric order of the enum, because the loop casts 0 to 5 into it.
  // Inserting or moving a kind means changing this list as well.
  const char* words[] = {"linked", "spanning", "complex", "level", "diffuse", "sum"};
  for (std::uint8_t k = 0; k < 6; ++k)
    EXPECT_EQ(kind_word(static_cast<KeptKind>(k)), words[k]);
}

// ---- The analysis ----

TEST(StripAnalysis, RefinesTheFileSizeRowWithWhatAStripSaves) {
  const test::TempDir temp;
  const auto path = write_probed_master(temp, true);
  // A copy, so the limit can be lowered without touching the shared spec. The samples alone take
  // 4800 × 5 × 3 = 72,000 bytes, well over the 1000 allowed, which brings out the note about the
  // file size.
  spec::Spec spec = *spec::by_id("sony-music");
  spec.max_file_bytes = 1000;  // the generated master is far larger
  const auto analysis = analysis::analyze(path, &spec, true, false, check::DamfPresence::absent);
  ASSERT_TRUE(analysis.has_value()) << analysis.error().text();
  const auto row = std::ranges::find_if(analysis->report->items,
                                        [](const auto& item) { return item.name == "File size"; });
  ASSERT_NE(row, analysis->report->items.end());
  // Two tracks can go and none is kept. The note is compared with the function that builds it, and
  // then with a literal phrase, so an error inside that function would not go unnoticed.
  EXPECT_EQ(row->note, check::file_size_note_with_plan(spec, analysis->probe, 2, 0).value());
  EXPECT_NE(row->note.find("Remove silent objects can take out 2 of the 2 flagged objects"),
            std::string::npos);
}

// ---- Reference files ----

TEST(StripPlanConformance, RealMastersPlanOrHaveNothingToRemove) {
  const auto root = test::testdata_dir();
  if (root.empty()) GTEST_SKIP() << "reference files not found (../shared/testdata)";
  std::vector<std::filesystem::path> masters{root / "adm-bwf/ear/test_bwf.wav"};
  for (int i = 0; i <= 6; ++i)
    masters.push_back(root / fmt::format("adm-bwf/dolby-dbmd/sample_adm_file_{}.wav", i));
  spec::Spec spec = *spec::by_id("sony-music");
  spec.max_file_bytes = 1;  // every master reaches the limit
  for (const auto& path : masters) {
    SCOPED_TRACE(path.string());
    const auto plan = plan_silent_removal(path);
    // Having nothing to remove is a valid outcome for a real master; any other error fails the
    // test.
    ASSERT_TRUE(plan.has_value() || is_nothing_to_remove(plan.error())) << plan.error().text();

    // The analysis refines its "File size" row with the same plan, or keeps its own estimate.
    const auto analysis = analysis::analyze(path, &spec, true, false, check::DamfPresence::absent);
    ASSERT_TRUE(analysis.has_value());
    const auto row = std::ranges::find_if(
        analysis->report->items, [](const auto& item) { return item.name == "File size"; });
    ASSERT_NE(row, analysis->report->items.end());
    if (plan) {
      EXPECT_EQ(row->note, check::file_size_note_with_plan(
                               spec, analysis->probe, plan->removable.size(), plan->kept.size())
                               .value());
    } else {
      // Without a plan the row must not promise a saving that a strip could not deliver.
      EXPECT_EQ(row->note.find("Remove silent objects"), std::string::npos);
    }

    // Statistics that flag every track make the planner judge the real metadata and audio: each
    // track has sound, so each one stays, for a reason.
    const auto bounded = riff_bounded_info(path);
    ASSERT_TRUE(bounded.has_value()) << bounded.error().text();
    probe::QcProbe every_track;
    channel_stats::ChannelStats flagged{
        .rms_db = std::vector<double>(bounded->info.channels, -90),
        .peak_db = std::vector<double>(bounded->info.channels, -80)};
    // Counts from 1, so bed channels are judged as if they were objects too, and each channel of
    // the file gets a decision.
    for (std::uint32_t t = 1; t <= bounded->info.channels; ++t)
      every_track.objects.push_back({.track_index = t});
    const auto forced = plan_from(path, bounded->info, every_track, flagged);
    ASSERT_TRUE(forced.has_value()) << forced.error().text();
    EXPECT_TRUE(forced->removable.empty());
    ASSERT_EQ(forced->kept.size(), bounded->info.channels);
    for (const KeptTrack& kept : forced->kept) {
      SCOPED_TRACE(kept.reason);
      // With sound on each track, the exact peak has to overrule the quiet statistics. Either the
      // metadata goes beyond a plain gain or the level is too high; both kinds state the peak,
      // which must lie above the -100 dBFS limit.
      EXPECT_TRUE(kept.kind == KeptKind::complex || kept.kind == KeptKind::level);
      ASSERT_TRUE(kept.peak_dbfs.has_value());
      EXPECT_GT(*kept.peak_dbfs, -100.0);
    }
  }
}

}  // namespace
}  // namespace quelt::strip
