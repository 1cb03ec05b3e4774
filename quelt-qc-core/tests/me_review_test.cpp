/*
 * Checks how three WAVE sources open as one review, how the scan finds guide dialogue in the M&E,
 * and how an audition folds a source to stereo. A Shape goes through wave() to become file bytes,
 * a Sources holds the bytes of three files, and open_review() writes them to a temporary directory
 * and opens them. Tests then compare issues, hits and samples with exact expected values.
 * PlainBand is an independent scalar version of the band filter, and its state has to see the
 * blocks in order from the first one. The last two tests judge files that FFmpeg or other tools
 * wrote.
 */
#include "me_review/me_review.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/programs.hpp"
#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt::me_review {
namespace {

using test::Bytes;
using Channels = std::vector<std::vector<double>>;

// What a fixture file looks like; every field has the value of a plain, valid 16-bit stereo
// source of 1,000 silent frames starting at midnight.
struct Shape {
  std::uint16_t channels = 2;
  // Real samples are encoded only as 16 or 24 bits, so any other width goes with silent data only.
  std::uint16_t bits = 16;
  std::uint16_t format_code = 1;
  std::uint32_t sample_rate = 48000;
  bool extensible = false;
  // Reaches the file only through the extensible header; a plain shape ignores it.
  std::uint32_t mask = 0;
  std::optional<std::uint16_t> valid_bits{};  // extensible: the container bits when absent
  bool foreign_subformat = false;             // extensible: a GUID that only starts like PCM's
  // When set, this and byte_rate replace the values the fmt helper derived, which is how a header
  // that contradicts its own format is made.
  std::optional<std::uint16_t> block_align{};
  std::optional<std::uint32_t> byte_rate{};
  // Counts only while samples is empty. Once samples are given, their own length decides how many
  // frames the file has.
  std::uint64_t frames = 1000;
  // One vector per channel. The fmt chunk takes its count from channels and the data from here, so
  // the two have to agree.
  Channels samples{};  // silence when empty
  // Absent means that no bext chunk is written at all, which is not the same as a time reference
  // of 0.
  std::optional<std::uint64_t> time_reference = 0;
  // The time reference is the 8 bytes at offsets 338 to 345, so a size of 346 just holds it and
  // 345 cuts off its last byte.
  std::size_t bext_size = 602;
  std::vector<test::Chunk> extra{};  // after bext, before data
  // Changes only the size in the chunk header; the payload stays whole, so the header can claim
  // fewer or more bytes than follow.
  std::optional<std::uint32_t> declared_data_size{};
  std::vector<test::Chunk> after_data{};
};

// Builds the file image in a fixed chunk order: fmt, bext, extra, data, after_data. A chunk passed
// in extra therefore comes before the real data chunk, and one in after_data can be the last thing
// in the file.
Bytes wave(const Shape& s) {
  test::Fmt fmt =
      s.extensible ? test::fmt_extensible(s.format_code, s.channels, s.sample_rate, s.bits, s.mask)
                   : test::fmt_plain(s.format_code, s.channels, s.sample_rate, s.bits);
  // The overrides come after the helper has filled a consistent header, so each one spoils a
  // single field and leaves the others valid.
  if (s.valid_bits) fmt.valid_bits = *s.valid_bits;
  // Flips the last of the 16 GUID bytes; the first 15 still equal PCM's, so only a comparison of
  // the full GUID notices.
  if (s.foreign_subformat) fmt.subformat[15] ^= 0xFF;
  if (s.block_align) fmt.block_align = *s.block_align;
  if (s.byte_rate) fmt.byte_rate = *s.byte_rate;
  test::WaveBuilder builder;
  builder.fmt(fmt);
  if (s.time_reference) builder.chunk("bext", test::bext_payload(*s.time_reference, s.bext_size));
  for (const auto& chunk : s.extra)
    builder.chunk(chunk);
  Bytes data;
  if (s.samples.empty()) {
    // Silence is all zero bytes in integer PCM. The default shape gives 1000 * 2 * 2 = 4000 bytes,
    // the figure that the declared sizes 3999 and 4004 are set against.
    data.assign(s.frames * s.channels * (s.bits / 8), 0);
  } else {
    const auto interleaved = test::interleave(s.samples);
    // A width other than 24 falls through to 16-bit encoding, whatever the fmt chunk says.
    data = test::encode_samples(
        s.bits == 24 ? test::SampleFormat::int24 : test::SampleFormat::int16, interleaved);
  }
  builder.chunk(test::Chunk{.id = "data", .payload = data, .declared_size = s.declared_data_size});
  for (const auto& chunk : s.after_data)
    builder.chunk(chunk);
  return builder.bytes();
}

const Shape mono_shape{.channels = 1};
// 0x3F sets the six lowest speaker bits, with the back pair at bits 4 and 5. 0x60F below keeps the
// lowest four and takes the side pair at bits 9 and 10, so both have six channels and differ only
// in the surrounds.
const Shape back_shape{.channels = 6, .bits = 24, .extensible = true, .mask = 0x3F};
const Shape side_shape{.channels = 6, .bits = 24, .extensible = true, .mask = 0x60F};

// Takes the shape by value, so the shared constants stay untouched and a case can alter a single
// field of one.
Shape with(Shape shape, auto&& change) {
  change(shape);
  return shape;
}

// The three files of one review, written into `dir`; a source without bytes is not written, so
// its path names no file.
struct Sources {
  // The defaults form a review that opens: equal length, equal layout for print master and M&E,
  // and time reference 0 in all three.
  std::optional<Bytes> printmaster = wave({});
  std::optional<Bytes> me = wave({});
  std::optional<Bytes> guide = wave(mono_shape);
};

// Replaces the three files in the directory and opens them. The same directory can serve many
// cases, because nothing of the previous case survives.
std::expected<Review, Issue> open_review(const test::TempDir& dir, const Sources& sources) {
  // Points at the optionals instead of copying the file images; the pointers are used only while
  // the caller's sources are alive.
  const std::array<std::pair<const char*, const std::optional<Bytes>*>, 3> files = {
      {{"printmaster.wav", &sources.printmaster},
       {"me.wav", &sources.me},
       {"guide.wav", &sources.guide}}};
  for (const auto& [name, bytes] : files) {
    // Without the removal, a source that has no bytes would find the file of an earlier case and
    // the missing-file case would open. Removing a file that does not exist is no error.
    std::filesystem::remove(dir / name);
    if (*bytes) dir.write(name, **bytes);
  }
  return Review::open(dir / "printmaster.wav", dir / "me.wav", dir / "guide.wav");
}

// Joins role, kind and detail into one line, so that a failed comparison shows all three in
// readable form.
std::string issue_text(const Issue& issue) {
  return std::string(word(issue.role)) + " / " + std::string(word(issue.kind)) + " / " +
         issue.detail;
}

// The match is on the whole word and its case: "Guide" and "me " with a trailing blank are
// refused, and so is the display name "M&E". Display names are output only and do not read back as
// roles.
TEST(MeReviewRole, ReadsExactlyTheThreeWords) {
  EXPECT_EQ(role_from_word("printmaster"), Role::printmaster);
  EXPECT_EQ(role_from_word("me"), Role::me);
  EXPECT_EQ(role_from_word("guide"), Role::guide);
  for (const char* other : {"Guide", "M&E", "stereo", "", "me "}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(role_from_word(other), std::nullopt);
  }
  EXPECT_EQ(display_name(Role::printmaster), "Printmaster");
  EXPECT_EQ(display_name(Role::me), "M&E");
  EXPECT_EQ(display_name(Role::guide), "Dialogue Guide");
}

// The two JSON forms carry the same fields in a different key order: role, kind, detail for the
// record and detail, kind, role for the command error. Both are compared as text, so changing the
// order breaks the test.
TEST(MeReviewIssue, WritesTheRecordAndTheCommandErrorForms) {
  const Issue layout(Role::me, IssueKind::layout_mismatch, "Printmaster / M&E");
  EXPECT_EQ(json::to_string(layout),
            R"({"role":"me","kind":"layout_mismatch","detail":"Printmaster / M&E"})");
  json::Writer w;
  write_error_json(w, layout);
  EXPECT_EQ(w.take(), R"({"detail":"Printmaster / M&E","kind":"layout_mismatch","role":"me"})");

  // The short form is always a format issue.
  EXPECT_EQ(Issue(Role::guide, "Duplicate WAVE fmt chunks"),
            Issue(Role::guide, IssueKind::format, "Duplicate WAVE fmt chunks"));
  // These words are part of the JSON output, so renaming one changes what readers of the record
  // receive.
  const std::pair<IssueKind, const char*> kinds[] = {
      {IssueKind::read, "read"},       {IssueKind::format, "format"},
      {IssueKind::layout, "layout"},   {IssueKind::layout_mismatch, "layout_mismatch"},
      {IssueKind::length, "length"},   {IssueKind::start, "start"},
      {IssueKind::confirm, "confirm"}, {IssueKind::range, "range"}};
  for (const auto& [kind, text] : kinds)
    EXPECT_EQ(word(kind), text);
}

struct OpenCase {
  const char* name;
  Sources sources;
  std::optional<Issue> issue;  // nothing: the review opens
  // Looked at only when the review opens; a case that expects an issue leaves it alone.
  bool needs_confirmation = false;
};

// Pins the order of judgement as well as the messages. The sources are judged one after another,
// print master first, and only then compared with each other. Several cases hold two faults at
// once, and the expected issue shows which check comes first, such as the sample rate before the
// encoding.
TEST(MeReviewOpen, ChecksEachSourceAndTheirAlignmentInOrder) {
  const Bytes stereo = wave({});
  const Bytes back = wave(back_shape);
  const auto format = [](Role role, const char* detail) { return Issue(role, detail); };
  const auto issue = [](Role role, IssueKind kind, const char* detail) {
    return Issue(role, kind, detail);
  };
  // wave() already writes one chunk of each of these kinds, so passing one of them through extra
  // makes it a duplicate.
  const test::Chunk bext = {.id = "bext", .payload = test::bext_payload(0)};
  const test::Chunk fmt = {.id = "fmt ", .payload = test::fmt_plain(1, 2, 48000, 16).payload()};
  const test::Chunk data = {.id = "data", .payload = Bytes(4000, 0)};

  // Some numbers behind the cases: 16-bit stereo needs a block alignment of 2 * 2 = 4, not 6, and
  // a byte rate of 48000 * 4 = 192000, not 96000. A declared size of 3999 is not a multiple of 4,
  // while 4004 is 1001 whole frames but 4 bytes more than the file holds. Length and start details
  // give the value found first and the expected one second, as in "999 / 1000 samples".
  const OpenCase cases[] = {
      {"5.1 print master and M&E with a mono guide", {back, back, wave(mono_shape)}, {}},
      {"a stereo guide beside 5.1 sources", {back, back, stereo}, {}},
      {"mono guide with the extensible centre mask",
       {stereo, stereo, wave({.channels = 1, .bits = 24, .extensible = true, .mask = 0x4})},
       {}},
      {"stereo with the extensible front mask",
       {wave({.extensible = true, .mask = 0x3}), stereo, wave(mono_shape)},
       {}},
      {"only an axml chunk is no ADM master",
       {wave({.extra = {{.id = "axml", .payload = Bytes(10, ' ')}}}), stereo, wave(mono_shape)},
       {}},
      {"only a chna chunk is no ADM master",
       {wave({.extra = {{.id = "chna", .payload = Bytes(4, 0)}}}), stereo, wave(mono_shape)},
       {}},

      {"missing file",
       {std::nullopt, stereo, wave(mono_shape)},
       issue(Role::printmaster, IssueKind::read, "No such file or directory (os error 2)")},
      {"not a WAVE file",
       {Bytes{'n', 'o', 'p', 'e', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, stereo, stereo},
       issue(Role::printmaster, IssueKind::read,
             "not a RIFF/RF64 file (magic = [110, 111, 112, 101])")},
      {"44.1 kHz",
       {wave({.sample_rate = 44100}), stereo, wave(mono_shape)},
       format(Role::printmaster, "Sample rate: 44100 Hz (48,000 Hz required)")},
      {"the rate is judged before the encoding",
       {stereo, wave({.bits = 32, .format_code = 3, .sample_rate = 96000}), wave(mono_shape)},
       format(Role::me, "Sample rate: 96000 Hz (48,000 Hz required)")},
      {"32-bit float",
       {stereo, wave({.bits = 32, .format_code = 3}), wave(mono_shape)},
       format(Role::me, "Encoding: tag 0x0003, 32 bits (16/24-bit integer PCM required)")},
      {"32-bit integer",
       {stereo, stereo, wave({.channels = 1, .bits = 32})},
       format(Role::guide, "Encoding: tag 0x0001, 32 bits (16/24-bit integer PCM required)")},
      {"extensible 24-bit with 20 valid bits",
       {wave(with(back_shape, [](Shape& s) { s.valid_bits = 20; })), back, wave(mono_shape)},
       format(Role::printmaster, "Encoding: tag 0x0001, 24 bits (16/24-bit integer PCM required)")},
      {"extensible with a sub-format that is not PCM's",
       {wave(with(back_shape, [](Shape& s) { s.foreign_subformat = true; })), back, stereo},
       format(Role::printmaster, "Encoding: tag 0x0001, 24 bits (16/24-bit integer PCM required)")},
      {"ADM master",
       {wave({.extra = {{.id = "chna", .payload = Bytes(4, 0)},
                        {.id = "axml", .payload = Bytes(10, ' ')}}}),
        stereo, stereo},
       format(Role::printmaster, "ADM WAV is outside M&E Review v1")},
      {"mono print master",
       {wave(mono_shape), stereo, wave(mono_shape)},
       issue(Role::printmaster, IssueKind::layout, "1 ch \u00B7 WAVE channel mask 0x0")},
      {"mono M&E",
       {stereo, wave(mono_shape), wave(mono_shape)},
       issue(Role::me, IssueKind::layout, "1 ch \u00B7 WAVE channel mask 0x0")},
      {"six channels without a mask",
       {wave({.channels = 6}), stereo, stereo},
       issue(Role::printmaster, IssueKind::layout, "6 ch \u00B7 WAVE channel mask 0x0")},
      {"four channels",
       {wave({.channels = 4, .extensible = true, .mask = 0x33}), stereo, stereo},
       issue(Role::printmaster, IssueKind::layout, "4 ch \u00B7 WAVE channel mask 0x33")},
      {"stereo with a foreign mask",
       {stereo, stereo, wave({.extensible = true, .mask = 0x600})},
       issue(Role::guide, IssueKind::layout, "2 ch \u00B7 WAVE channel mask 0x600")},
      {"wrong block alignment",
       {wave({.block_align = 6}), stereo, stereo},
       format(Role::printmaster, "WAVE fmt block alignment / byte rate does not match PCM format")},
      {"wrong byte rate",
       {stereo, stereo, wave({.byte_rate = 96000})},
       format(Role::guide, "WAVE fmt block alignment / byte rate does not match PCM format")},
      {"empty data",
       {wave({.frames = 0}), stereo, stereo},
       format(Role::printmaster, "WAVE data has zero, partial or truncated sample frames")},
      {"partial frame",
       {stereo, wave({.declared_data_size = 3999}), stereo},
       format(Role::me, "WAVE data has zero, partial or truncated sample frames")},
      {"data past the end of the file",
       {stereo, wave({.declared_data_size = 4004}), stereo},
       format(Role::me, "WAVE data has zero, partial or truncated sample frames")},
      {"two fmt chunks",
       {wave({.extra = {fmt}}), stereo, stereo},
       format(Role::printmaster, "Duplicate WAVE fmt chunks")},
      {"two data chunks, and two bext chunks",
       {stereo, wave({.extra = {bext, data}}), stereo},
       format(Role::me, "Duplicate WAVE data chunks")},
      {"two bext chunks",
       {stereo, stereo, wave({.extra = {bext}})},
       format(Role::guide, "Duplicate WAVE bext chunks")},
      {"bext cut off by the end of the file",
       {wave({.time_reference = std::nullopt,
              .after_data = {{.id = "bext", .payload = Bytes(340, 0), .declared_size = 602}}}),
        stereo, stereo},
       issue(Role::printmaster, IssueKind::read,
             "read BWF time reference: failed to fill whole buffer")},

      {"print master and M&E of different 5.1 layouts",
       {back, wave(side_shape), stereo},
       issue(Role::me, IssueKind::layout_mismatch, "Printmaster / M&E")},
      {"stereo print master with a 5.1 M&E",
       {stereo, back, stereo},
       issue(Role::me, IssueKind::layout_mismatch, "Printmaster / M&E")},
      {"M&E one frame short",
       {stereo, wave({.frames = 999}), wave(mono_shape)},
       issue(Role::me, IssueKind::length, "999 / 1000 samples")},
      {"guide longer",
       {stereo, stereo, wave({.frames = 1200})},
       issue(Role::guide, IssueKind::length, "1200 / 1000 samples")},
      {"M&E and guide both off: the M&E is named",
       {stereo, wave({.frames = 998}), wave({.frames = 1001})},
       issue(Role::me, IssueKind::length, "998 / 1000 samples")},
      {"the first source with a time reference sets the start",
       {wave({.time_reference = std::nullopt}), wave({.time_reference = 48000}),
        wave({.time_reference = 0})},
       issue(Role::guide, IssueKind::start, "0 / 48000 samples (M&E)")},
      {"M&E starts elsewhere",
       {wave({.time_reference = 1000}), stereo, stereo},
       issue(Role::me, IssueKind::start, "0 / 1000 samples (Printmaster)")},
      {"a guide without bext needs confirmation",
       {stereo, stereo, wave({.time_reference = std::nullopt})},
       {},
       true},
      {"a bext shorter than 346 bytes carries no time reference",
       {stereo, wave({.time_reference = 5, .bext_size = 345}), stereo},
       {},
       true},
      {"the first failing source ends the open",
       {wave({.sample_rate = 44100}), std::nullopt, wave({.frames = 0})},
       format(Role::printmaster, "Sample rate: 44100 Hz (48,000 Hz required)")},
  };
  const test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto review = open_review(dir, c.sources);
    if (c.issue) {
      ASSERT_FALSE(review.has_value());
      EXPECT_EQ(issue_text(review.error()), issue_text(*c.issue));
      // An expected issue leaves no review to question, so the checks below apply only to cases
      // that open.
      continue;
    }
    ASSERT_TRUE(review.has_value()) << issue_text(review.error());
    EXPECT_EQ(review->needs_confirmation(), c.needs_confirmation);
  }
}

// The print master and M&E carry a time reference and the guide does not, which is what makes
// needs_confirmation true. Only the six-channel sources report a downmix.
TEST(MeReviewOpen, DescribesTheSources) {
  const test::TempDir dir;
  auto review = open_review(
      dir, {wave(side_shape), wave(side_shape), wave({.time_reference = std::nullopt})});
  ASSERT_TRUE(review.has_value()) << issue_text(review.error());
  EXPECT_EQ(review->frames(), 1000u);
  EXPECT_EQ(json::to_string(review->info()),
            R"({"frames":1000,"needs_confirmation":true,"sources":[)"
            R"({"channels":["Left","Right","Center","LFE","Side Left","Side Right"],"bits":24,)"
            R"("downmix":true},)"
            R"({"channels":["Left","Right","Center","LFE","Side Left","Side Right"],"bits":24,)"
            R"("downmix":true},)"
            R"({"channels":["Left","Right"],"bits":16,"downmix":false}]})");
  // Index 4 is the first surround channel, the place where the back and side layouts start to
  // differ in their labels.
  EXPECT_EQ(labels(SourceLayout::five_one_back)[4], "Back Left");
  EXPECT_EQ(labels(SourceLayout::mono)[0], "Mono");
}

// The band stage written out channel by channel, sample by sample, as a reader would check it.
struct PlainBand {
  // Filter state starts at zero for every channel, as if silence came before the first block.
  explicit PlainBand(std::size_t channels)
      : state(channels, {0.0f, 0.0f, 0.0f}), kept(channels), energy(channels) {}

  // Runs each channel through a high-pass (the input minus a slow one-pole average t) and two
  // one-pole low-passes a and b, then keeps one value in four. The state carries over between
  // calls, so blocks have to arrive in order without gaps; kept and energy describe the latest
  // block only.
  void fill(std::span<const float> block) {
    const std::size_t channels = state.size();
    for (std::size_t c = 0; c < channels; ++c) {
      // These are references into the state, so the updates below are still there for the next
      // block.
      auto& [t, a, b] = state[c];
      kept[c].clear();
      float sum = 0.0f;
      for (std::size_t k = 0; k < block.size() / channels; ++k) {
        const float x = block[k * channels + c];
        // The results are compared bit for bit, so the form of each expression matters: rewriting
        // it in an algebraically equal way can round differently.
        t = t + (x - t) * 0.015585244f;
        const float h = x - t;
        a = a + (h - a) * 0.3919018f;
        b = b + (a - b) * 0.3919018f;
        // k restarts with each block, so the first frame of a block is always kept. 12,000 frames
        // give 3,000 values; 6,001 frames give 1,501, with frame 6,000 as the last.
        if (k % 4 == 0) {
          kept[c].push_back(b);
          // Sums the squares of the kept values only, so it is the energy of the thinned signal
          // and fits the dot products taken over the same values.
          sum = sum + b * b;
        }
      }
      energy[c] = sum;
    }
  }

  // Per channel: the slow average, then the outputs of the first and second low-pass.
  std::vector<std::array<float, 3>> state;
  std::vector<std::vector<float>> kept;
  std::vector<float> energy;
};

// Adds the products from left to right in float, starting at zero. Another order of summation
// could end in a different last bit and fail the exact comparisons.
float plain_dot(const std::vector<float>& m, const std::vector<float>& g) {
  float sum = 0.0f;
  for (std::size_t k = 0; k < std::min(m.size(), g.size()); ++k)
    sum = sum + m[k] * g[k];
  return sum;
}

// Expects the band to hold exactly what the plain stage computed from the same blocks.
void expect_same(const Band& band, const PlainBand& plain) {
  // Has to stop the function on a mismatch, because the loops below index the plain values by the
  // band's channel count.
  ASSERT_EQ(band.channels(), plain.kept.size());
  std::vector<float> dots(band.channels());
  // Correlates every channel of the band with channel 0 of the same band, which tests the dot
  // product without needing a second band.
  band.dot_all(band, 0, dots);
  for (std::size_t c = 0; c < band.channels(); ++c) {
    ASSERT_EQ(plain.kept[c].size(), band.count());
    for (std::size_t k = 0; k < band.count(); ++k)
      ASSERT_EQ(band.value(c, k), plain.kept[c][k]) << "channel " << c << " value " << k;
    EXPECT_EQ(band.energy(c), plain.energy[c]) << "channel " << c;
    EXPECT_EQ(dots[c], plain_dot(plain.kept[c], plain.kept[0])) << "channel " << c;
  }
}

TEST(MeReviewBand, FiltersEveryChannelExactlyAsAlone) {
  // Channel counts that fill the lanes, leave some empty and need a second group; each band is
  // filled alone and beside a mono band, as the scan fills the M&E beside the guide.
  for (const std::size_t channels : {1u, 4u, 5u, 6u}) {
    SCOPED_TRACE(channels);
    Band alone(channels);
    Band paired(channels);
    Band mono(1);
    PlainBand plain(channels);
    PlainBand plain_mono(1);
    // Seeded by the channel count, so each count gets its own signal and a failure can be
    // repeated.
    test::Noise noise(channels);
    // Blocks of the scan's length and a shorter final one whose length is not a multiple of 4.
    for (const std::size_t frames : {12000u, 12000u, 6001u}) {
      // The bands live on across the three blocks. From the second block on, the comparison also
      // proves that filter state is carried over correctly.
      std::vector<float> block(frames * channels);
      for (auto& x : block)
        x = static_cast<float>(noise.next() * 0.5);
      std::vector<float> mono_block(frames);
      for (auto& x : mono_block)
        x = static_cast<float>(noise.next() * 0.25);
      alone.fill(block);
      // Uses the same block as the call above. Both bands have to equal the plain result, so
      // filling beside another band must not change a single bit of either.
      Band::fill_together(mono, mono_block, paired, block);
      plain.fill(block);
      plain_mono.fill(mono_block);

      // The count rounds up: 12,000 frames give 3,000 and 6,001 give (6001 + 3) / 4 = 1501.
      ASSERT_EQ(alone.count(), (frames + 3) / 4);
      expect_same(alone, plain);
      expect_same(paired, plain);
      expect_same(mono, plain_mono);
    }
  }
}

// Scan fixtures: a 24-bit mono guide of noise (the "dialogue"), and a 24-bit 5.1 M&E whose six
// channels carry noise of their own; chosen blocks of chosen M&E channels carry the guide instead.
constexpr std::size_t block = 12000;

// Makes a new generator on each call, so the same seed, length and level give the same signal
// again. Different seeds stand for unrelated material.
std::vector<double> noise(std::size_t frames, std::uint64_t seed, double level_dbfs = -20.0) {
  return test::Noise(seed).samples(frames, level_dbfs);
}

// Blocks [first, last] of `channel` become `gain` × `source`.
void carry(std::vector<double>& channel, const std::vector<double>& source, double gain,
           std::size_t first, std::size_t last) {
  // Blocks are counted inclusively and the end is capped at the channel's length. With 30,000
  // frames, blocks 0 to 2 would reach 36,000 and stop at 30,000.
  for (std::size_t i = first * block; i < std::min((last + 1) * block, channel.size()); ++i)
    channel[i] = gain * source[i];
}

// Seeds 100 to 105 stay apart from the guide seeds 1 and 2; a shared seed would make a channel
// match the guide by itself.
Channels me_noise(std::size_t frames) {
  Channels me;
  for (std::uint64_t c = 0; c < 6; ++c)
    me.push_back(noise(frames, 100 + c));
  return me;
}

// Wraps the signals into three files of equal length and start. The print master is silent because
// the scan does not read it, but it needs the M&E's layout and length for the review to open.
Sources scan_sources(const Channels& me, const Channels& guide) {
  const std::size_t frames = me[0].size();
  const Shape guide_shape = {.channels = static_cast<std::uint16_t>(guide.size()),
                             .bits = 24,
                             .frames = frames,
                             .samples = guide};
  return {wave(with(back_shape, [&](Shape& s) { s.frames = frames; })),
          wave(with(back_shape, [&](Shape& s) { s.samples = me; })), wave(guide_shape)};
}

// Leaves out the peak similarity, a float that the tests check on its own.
std::string hits_text(const std::vector<Hit>& hits) {
  std::string out;
  for (const auto& hit : hits) {
    out += std::to_string(hit.start_sample) + "-" + std::to_string(hit.end_sample) + " " +
           hit.me_channel + "/" + hit.guide_channel + "; ";
  }
  return out;
}

struct ScanCase {
  const char* name;
  // Called when the case runs, so the large signals of one case are built only for that case.
  std::function<Sources()> sources;
  bool sufficient_guide;
  const char* hits;
};

// Hits are whole blocks joined together, with an exclusive end: blocks 4 to 7 give 4 * 12000 =
// 48000 up to 8 * 12000 = 96000. The expected text also fixes the order of the hits and which
// guide channel is named.
TEST(MeReviewScan, FindsTheStretchesThatCarryTheGuide) {
  constexpr std::size_t ten_blocks = 10 * block;
  // The case lambdas capture this by reference, so it has to outlive the loop that calls them.
  const auto dialogue = noise(ten_blocks, 1);
  const ScanCase cases[] = {
      {"centre carries the guide at -6 dB, inverted, in blocks 4 to 7",
       [&] {
         // The gain of -0.5 is both quieter and inverted. The match still counts, since similarity
         // ignores level and takes the absolute value.
         auto me = me_noise(ten_blocks);
         carry(me[2], dialogue, -0.5, 4, 7);
         return scan_sources(me, {dialogue});
       },
       true, "48000-96000 Center/Mono; "},
      {"a block without dialogue splits the stretch",
       [&] {
         // Block 6 keeps its own noise, so the first stretch ends at 72000 and a second one starts
         // at 84000.
         auto me = me_noise(ten_blocks);
         carry(me[2], dialogue, -0.5, 4, 5);
         carry(me[2], dialogue, -0.5, 7, 8);
         return scan_sources(me, {dialogue});
       },
       true, "48000-72000 Center/Mono; 84000-108000 Center/Mono; "},
      {"a clean M&E", [&] { return scan_sources(me_noise(ten_blocks), {dialogue}); }, true, ""},
      {"a silent guide finds nothing, whatever the M&E holds",
       [&] {
         // Guide and centre are identical here, but both are silent. Equality alone must not
         // produce a hit, and with no energy there is nothing to divide by.
         auto me = me_noise(ten_blocks);
         me[2] = std::vector<double>(ten_blocks, 0.0);
         return scan_sources(me, {me[2]});
       },
       false, ""},
      {"a guide below -50 dBFS RMS counts as silent",
       [&] {
         // The centre carries this guide at full gain in every block and still gives no hit,
         // because the guide's level is judged first.
         auto me = me_noise(ten_blocks);
         const auto quiet = noise(ten_blocks, 1, -60.0);
         carry(me[2], quiet, 1.0, 0, 9);
         return scan_sources(me, {quiet});
       },
       false, ""},
      {"an M&E channel below -65 dBFS RMS is not judged",
       [&] {
         // The guide is loud enough, so sufficient_guide stays true although nothing is found:
         // that flag speaks of the guide and not of the M&E.
         auto me = me_noise(ten_blocks);
         carry(me[2], dialogue, 0.001, 0, 9);  // -80 dBFS
         return scan_sources(me, {dialogue});
       },
       true, ""},
      {"overlapping stretches are ordered by start; a run closed earlier comes first",
       [&] {
         // Right and Left both start at 0. Right's run closes at block 2 and Left's only at the
         // end, so Right comes first; Back Right follows because it starts later.
         auto me = me_noise(ten_blocks);
         carry(me[1], dialogue, 1.0, 0, 1);  // closed at block 2
         carry(me[0], dialogue, 0.5, 0, 9);  // still open at the end
         carry(me[5], dialogue, 0.5, 3, 5);
         return scan_sources(me, {dialogue});
       },
       true, "0-24000 Right/Mono; 0-120000 Left/Mono; 36000-72000 Back Right/Mono; "},
      {"30,000 frames: the final 6,000 frames are a block",
       [&] {
         // 30000 = 2 * 12000 + 6000, and half a block is just enough to be scanned. The hit ends
         // at the true file end, 30000, not at a block boundary.
         const auto guide = noise(30000, 1);
         auto me = me_noise(30000);
         carry(me[3], guide, 1.0, 0, 2);
         return scan_sources(me, {guide});
       },
       true, "0-30000 LFE/Mono; "},
      {"29,999 frames: the final 5,999 frames are not scanned",
       [&] {
         // One frame fewer leaves a rest of 5,999, which is dropped. The hit therefore ends at
         // 24000 although the guide carries on to the last frame.
         const auto guide = noise(29999, 1);
         auto me = me_noise(29999);
         carry(me[3], guide, 1.0, 0, 2);
         return scan_sources(me, {guide});
       },
       true, "0-24000 LFE/Mono; "},
      {"shorter than one block",
       [&] {
         // No block is long enough to be judged, so the guide counts as insufficient even at a
         // normal level.
         const auto guide = noise(5999, 1);
         auto me = me_noise(5999);
         carry(me[2], guide, 1.0, 0, 0);
         return scan_sources(me, {guide});
       },
       false, ""},
      {"a stereo guide whose channels are alike: the later channel wins the tie",
       [&] {
         // Both guide channels reach the same similarity in the same block, and the expected label
         // is that of the later one, Right.
         auto me = me_noise(ten_blocks);
         carry(me[2], dialogue, 1.0, 2, 3);
         return scan_sources(me, {dialogue, dialogue});
       },
       true, "24000-48000 Center/Right; "},
      {"a stereo guide: the channel that matches best",
       [&] {
         auto me = me_noise(ten_blocks);
         carry(me[2], dialogue, 1.0, 2, 3);
         return scan_sources(me, {dialogue, noise(ten_blocks, 2)});
       },
       true, "24000-48000 Center/Left; "},
      {"an equally good match of another guide channel keeps the first",
       [&] {
         // The right guide channel is the left one until block 3: both match the centre
         // exactly (similarity 1), the tie goes to the right one, and from block 3 on only the
         // left one matches, no better than before.
         auto right = dialogue;
         // The copy starts at frame 36000, so the right channel equals the left one in blocks 0 to
         // 2 and is unrelated noise afterwards.
         const auto other = noise(ten_blocks, 2);
         std::copy(other.begin() + 3 * block, other.end(), right.begin() + 3 * block);
         auto me = me_noise(ten_blocks);
         me[2] = dialogue;
         return scan_sources(me, {dialogue, right});
       },
       true, "0-120000 Center/Right; "},
      {"the guide channel follows a strictly better match within a stretch",
       [&] {
         // With equal levels, the left channel matches block 2 with about 1 / sqrt(1 + 0.09) =
         // 0.96 and the right one with about 0.29. In block 3 the right one reaches 1, so the peak
         // rises and the label moves from Left to Right within one hit.
         const auto other = noise(ten_blocks, 2);
         auto me = me_noise(ten_blocks);
         // Block 2: mostly the left guide channel; block 3: exactly the right one.
         for (std::size_t i = 2 * block; i < 3 * block; ++i)
           me[2][i] = dialogue[i] + 0.3 * other[i];
         carry(me[2], other, 1.0, 3, 3);
         return scan_sources(me, {dialogue, other});
       },
       true, "24000-48000 Center/Right; "},
  };
  const test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto review = open_review(dir, c.sources());
    ASSERT_TRUE(review.has_value()) << issue_text(review.error());
    // False is enough here because all fixtures carry time reference 0 and need no confirmation.
    auto scan = review->scan(false);
    ASSERT_TRUE(scan.has_value()) << issue_text(scan.error());
    EXPECT_EQ(scan->sufficient_guide, c.sufficient_guide);
    EXPECT_EQ(hits_text(scan->hits), c.hits);
    // 0.75 is the lowest similarity that still makes a hit, and 1 is the upper limit after
    // clamping.
    for (const auto& hit : scan->hits) {
      EXPECT_GE(hit.peak_similarity, 0.75f);
      EXPECT_LE(hit.peak_similarity, 1.0f);
    }
  }
}

// Recomputes the peak of one hit outside the scan, with PlainBand and the files on disk, and
// expects the very same float.
TEST(MeReviewScan, PeakSimilarityIsTheBandCorrelationInFloat) {
  constexpr std::size_t frames = 10 * block;
  const auto dialogue = noise(frames, 1);
  // The mix below gives an expected similarity of about 0.5 / sqrt(0.25 + 0.04) = 0.93, far from
  // both the threshold and the clamp, so neither can hide a wrong value.
  auto me = me_noise(frames);
  // Partly the guide, so that the similarity lies well inside (0.75, 1).
  for (std::size_t i = 4 * block; i < 8 * block; ++i)
    me[2][i] = -0.5 * dialogue[i] + 0.2 * me[2][i];
  const test::TempDir dir;
  auto review = open_review(dir, scan_sources(me, {dialogue}));
  ASSERT_TRUE(review.has_value());
  auto scan = review->scan(false);
  ASSERT_TRUE(scan.has_value());
  ASSERT_EQ(scan->hits.size(), 1u);

  // The same files read back, band-limited channel by channel, block by block.
  auto me_source = Source::open(dir / "me.wav", Role::me);
  // Reading the written files again, instead of using the doubles, includes the rounding to 24
  // bits that the scan sees too.
  auto guide_source = Source::open(dir / "guide.wav", Role::guide);
  ASSERT_TRUE(me_source && guide_source);
  PlainBand me_band(6);
  PlainBand guide_band(1);
  std::vector<float> me_block(6 * block);
  std::vector<float> guide_block(block);
  float peak = 0.0f;
  for (std::size_t b = 0; b < 10; ++b) {
    me_band.fill(*me_source->read(Role::me, b * block, me_block));
    guide_band.fill(*guide_source->read(Role::guide, b * block, guide_block));
    // Skips only the comparison. The filters above have to run over all ten blocks, since their
    // state at block 4 depends on the blocks before it.
    if (b < 4 || b > 7) continue;
    const float similarity = std::fabs(plain_dot(me_band.kept[2], guide_band.kept[0])) /
                             std::sqrt(guide_band.energy[0] * me_band.energy[2]);
    // Rounding can lift a perfect match slightly above 1, so the value is capped before it enters
    // the peak.
    peak = std::max(peak, std::min(similarity, 1.0f));
  }
  EXPECT_GT(peak, 0.75f);
  EXPECT_LT(peak, 0.99f);
  // Exact equality is meant: a tolerance would hide a change in the order of the float operations.
  EXPECT_EQ(scan->hits[0].peak_similarity, peak);
  EXPECT_EQ(hits_text(scan->hits), "48000-96000 Center/Mono; ");
}

TEST(MeReviewScan, ReadsTheM_and_EAndTheGuideOnceFromStartToEnd) {
  // The last 7,000 frames exceed half a block, so they are scanned as a short block and the scan
  // reads both files to their end.
  constexpr std::size_t frames = 5 * block + 7000;
  const test::TempDir dir;
  auto review = open_review(dir, scan_sources(me_noise(frames), {noise(frames, 1)}));
  ASSERT_TRUE(review.has_value());
  // The counts are taken after the open, so that any seeks made while reading the headers are not
  // charged to the scan.
  std::array<std::uint64_t, 3> seeks{};
  for (const Role role : roles)
    seeks[static_cast<std::size_t>(role)] = review->source(role).reader.seek_count();
  ASSERT_TRUE(review->scan(false).has_value());
  // Reading on from where the previous read ended never moves a file position, and the print
  // master is not read at all.
  for (const Role role : roles)
    EXPECT_EQ(review->source(role).reader.seek_count(), seeks[static_cast<std::size_t>(role)]);
}

TEST(MeReviewScan, RefusesUnconfirmedAlignmentAndReportsReadFailures) {
  const test::TempDir dir;
  const Bytes timed = wave({});
  const Bytes untimed = wave({.time_reference = std::nullopt});
  const Bytes mono_untimed = wave({.channels = 1, .time_reference = std::nullopt});
  // The issue names the first source without a time reference, in the order print master, M&E,
  // guide. All three reviews open, as missing references are a question for the user and not an
  // error.
  const std::pair<Sources, Role> unconfirmed[] = {
      {{untimed, untimed, mono_untimed}, Role::printmaster},
      {{timed, untimed, mono_untimed}, Role::me},
      {{timed, timed, mono_untimed}, Role::guide},
  };
  for (const auto& [sources, role] : unconfirmed) {
    auto review = open_review(dir, sources);
    ASSERT_TRUE(review.has_value());
    ASSERT_TRUE(review->needs_confirmation());
    const Issue confirm(role, IssueKind::confirm, "");
    auto scan = review->scan(false);
    ASSERT_FALSE(scan.has_value());
    EXPECT_EQ(scan.error(), confirm);
    // Asks for the M&E each time, yet the expected role is that of the untimed source:
    // confirmation concerns the review as a whole.
    auto audition = review->audition(Role::me, 0, false);
    ASSERT_FALSE(audition.has_value());
    EXPECT_EQ(audition.error(), confirm);
    // Passing true is the confirmation. It works on the same review that has just refused, so a
    // refusal leaves the review usable.
    EXPECT_TRUE(review->scan(true).has_value());
    EXPECT_TRUE(review->audition(Role::me, 0, true).has_value());
  }

  // Both files lose their samples after the open: the guide is read first in each block.
  constexpr std::size_t frames = 3 * block;
  auto review = open_review(dir, scan_sources(me_noise(frames), {noise(frames, 1)}));
  ASSERT_TRUE(review.has_value());
  // 1,000 bytes cannot hold the first block: 12,000 mono frames of 24 bits alone take 36,000
  // bytes. The very first read of either file fails, and the role in the issue shows which was
  // read first.
  std::filesystem::resize_file(dir / "me.wav", 1000);
  std::filesystem::resize_file(dir / "guide.wav", 1000);
  auto scan = review->scan(true);
  ASSERT_FALSE(scan.has_value());
  EXPECT_EQ(scan.error(), Issue(Role::guide, IssueKind::read, "failed to fill whole buffer"));
}

TEST(MeReviewAudition, FoldsEachLayoutToStereo) {
  // 16-bit codes, so that the file holds the values exactly; with these, an order of operations
  // other than the fold's own gives another float.
  const auto level = [](int code) { return std::vector<double>(30000, code / 32768.0); };
  // Works in float like the decoded samples, so the expected values start from the same numbers as
  // the fold.
  const auto value = [](int code) { return static_cast<float>(code) / 32768.0f; };
  const auto left = level(27112), right = level(-16423), centre = level(19943), lfe = level(24000),
             surround_left = level(-15475), surround_right = level(16283);
  // The order has to follow the speaker bits of mask 0x3F: left, right, centre, LFE, back left,
  // back right.
  const Channels five_one = {left, right, centre, lfe, surround_left, surround_right};
  // The factor 0.41421354 is 1 / (1 + 2 * 0.70710677), so three inputs at full scale add up to
  // about 1 and do not clip. The LFE is not among the inputs.
  const auto fold = [](float front, float c, float surround) {
    return ((c + surround) * 0.70710677f + front) * 0.41421354f;
  };
  const test::TempDir dir;
  // The M&E has signal only in its LFE. The test counts on the empty channels becoming silence of
  // the LFE's length, so that the file has the 30,000 frames the review requires.
  auto review = open_review(
      dir,
      {wave(
           {.channels = 6, .extensible = true, .mask = 0x3F, .frames = 30000, .samples = five_one}),
       wave({.channels = 6,
             .extensible = true,
             .mask = 0x3F,
             .frames = 30000,
             .samples = {{}, {}, {}, lfe, {}, {}}}),
       wave({.channels = 1, .frames = 30000, .samples = {centre}})});
  ASSERT_TRUE(review.has_value()) << issue_text(review.error());

  // For the left side: 19943 - 15475 = 4468, times 0.7071 plus 27112 is about 30271, times 0.4142
  // is about 12539, and over 32768 that is about 0.3827. The right side comes to about 0.1162.
  const std::array<float, 2> folded = {fold(value(27112), value(19943), value(-15475)),
                                       fold(value(-16423), value(19943), value(16283))};
  struct Case {
    Role role;
    std::uint64_t start;
    // The length expected back: 24,000 frames at most, or what is left of the file. From 10000
    // that is 20,000, and from 29999 a single frame.
    std::size_t frames;
    // The signals are constant, so one left and right pair holds for every frame of the result.
    std::array<float, 2> frame;
  };
  const Case cases[] = {
      {Role::printmaster, 0, 24000, folded},
      {Role::me, 100, 24000, {0.0f, 0.0f}},  // only the LFE carries signal
      {Role::guide, 10000, 20000, {value(19943), value(19943)}},
      {Role::printmaster, 29999, 1, folded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << word(c.role) << " from " << c.start);
    auto samples = review->audition(c.role, c.start, false);
    ASSERT_TRUE(samples.has_value()) << issue_text(samples.error());
    // The result is interleaved stereo whatever the source, and a mono source puts the same value
    // on both sides.
    ASSERT_EQ(samples->size(), 2 * c.frames);
    for (std::size_t f = 0; f < c.frames; ++f) {
      ASSERT_EQ((*samples)[2 * f], c.frame[0]) << f;
      ASSERT_EQ((*samples)[2 * f + 1], c.frame[1]) << f;
    }
  }
  // 30000 is the first position past the end. 2^40 has 32 zero low bits, so a start narrowed to 32
  // bits would turn into 0 and be wrongly accepted.
  for (const std::uint64_t start : {30000ull, 1ull << 40}) {
    auto beyond = review->audition(Role::guide, start, false);
    ASSERT_FALSE(beyond.has_value());
    EXPECT_EQ(beyond.error(), Issue(Role::guide, IssueKind::range, std::to_string(start)));
  }
}

TEST(MeReviewAudition, StereoComesOutAsRead) {
  // Two different signals, so swapped or mixed channels would show.
  const std::vector<double> left = noise(500, 3), right = noise(500, 4);
  const test::TempDir dir;
  // 500 frames are fewer than one audition returns at most, so the whole file comes back, as 1,000
  // floats.
  const Bytes stereo = wave({.frames = 500, .samples = {left, right}});
  auto review = open_review(dir, {stereo, stereo, stereo});
  ASSERT_TRUE(review.has_value());
  auto samples = review->audition(Role::me, 0, false);
  ASSERT_TRUE(samples.has_value());
  // A second, separate reader on the same file gives the reference. Comparing with decoded samples
  // rather than the doubles keeps 16-bit rounding out of the test.
  auto source = Source::open(dir / "me.wav", Role::me);
  ASSERT_TRUE(source.has_value());
  std::vector<float> read(1000);
  auto got = source->read(Role::me, 0, read);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*samples, std::vector<float>(got->begin(), got->end()));
}

TEST(MeReviewScan, WritesItsRecord) {
  // 0.9f has to appear as 0.9, the shortest text that reads back as the same float; widened to
  // double first, it would print as 0.8999999761581421.
  const Scan scan{.sufficient_guide = true,
                  .hits = {{.start_sample = 48000,
                            .end_sample = 96000,
                            .me_channel = "Center",
                            .guide_channel = "Mono",
                            .peak_similarity = 0.9f}}};
  EXPECT_EQ(json::to_string(scan),
            R"({"sufficient_guide":true,"hits":[{"start_sample":48000,"end_sample":96000,)"
            R"("me_channel":"Center","guide_channel":"Mono","peak_similarity":0.9}]})");
  // An empty result still writes both keys, with an empty list instead of a missing one.
  EXPECT_EQ(json::to_string(Scan{}), R"({"sufficient_guide":false,"hits":[]})");
}

// Sources as FFmpeg writes them: WAVE_FORMAT_EXTENSIBLE with its own channel masks, and bext
// with a time reference.
TEST(MeReviewFfmpeg, ReviewsFilesWrittenByFfmpeg) {
  const auto ffmpeg = test::find_on_path("ffmpeg");
  ASSERT_FALSE(ffmpeg.empty()) << "ffmpeg is not on PATH (scripts/install installs it)";
  const test::TempDir dir;
  const std::string dialogue = "anoisesrc=seed=1:amplitude=0.3:duration=2:sample_rate=48000";
  // A seed of its own makes the effects unrelated to the dialogue, so only the centre can match
  // the guide. Two seconds at 48,000 Hz give the 96,000 frames expected below.
  const std::string effects = "anoisesrc=seed=2:amplitude=0.3:duration=2:sample_rate=48000";
  const auto write = [&](const std::string& name, std::vector<std::string> inputs_and_filter) {
    std::vector<std::string> argv = {ffmpeg.string(), "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), inputs_and_filter.begin(), inputs_and_filter.end());
    // All files get the same time reference, so the starts agree and the review needs no
    // confirmation.
    for (const char* option :
         {"-c:a", "pcm_s24le", "-write_bext", "1", "-metadata", "time_reference=96000"})
      argv.emplace_back(option);
    argv.push_back((dir / name).string());
    ASSERT_EQ(test::run_program(argv), 0) << name;
  };
  // The M&E's centre carries the dialogue at -6 dB with inverted polarity.
  const auto five_one = [&](const char* layout, const char* centre) {
    // amerge joins the two mono inputs into one stream with the dialogue as c0 and the effects as
    // c1. pan then gives the effects to five channels and the caller's expression to the centre.
    return std::vector<std::string>{
        "-f",
        "lavfi",
        "-i",
        dialogue,
        "-f",
        "lavfi",
        "-i",
        effects,
        "-filter_complex",
        fmt::format("[0][1]amerge=inputs=2,pan={}|c0=c1|c1=c1|c2={}|c3=c1|c4=c1|c5=c1", layout,
                    centre)};
  };
  write("printmaster.wav", five_one("5.1(side)", "c0+c1"));
  write("me.wav", five_one("5.1(side)", "-0.5*c0"));
  // The same audio as me.wav with back surrounds instead of side ones, kept for the layout
  // mismatch at the end.
  write("me-back.wav", five_one("5.1", "-0.5*c0"));
  write("guide.wav", {"-f", "lavfi", "-i", dialogue});

  auto review = Review::open(dir / "printmaster.wav", dir / "me.wav", dir / "guide.wav");
  ASSERT_TRUE(review.has_value()) << issue_text(review.error());
  EXPECT_EQ(review->frames(), 96000u);
  EXPECT_FALSE(review->needs_confirmation());
  const auto info = review->info();
  EXPECT_EQ(info.sources[1].channels[4], "Side Left");
  EXPECT_EQ(info.sources[2].channels, std::vector<std::string>{"Mono"});
  EXPECT_EQ(info.sources[2].bits, 24);
  auto scan = review->scan(false);
  ASSERT_TRUE(scan.has_value()) << issue_text(scan.error());
  EXPECT_TRUE(scan->sufficient_guide);
  // 96,000 frames are exactly eight blocks and the centre carries the dialogue in all of them, so
  // they join into one hit over the whole file.
  EXPECT_EQ(hits_text(scan->hits), "0-96000 Center/Mono; ");

  auto mismatch = Review::open(dir / "printmaster.wav", dir / "me-back.wav", dir / "guide.wav");
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error(), Issue(Role::me, IssueKind::layout_mismatch, "Printmaster / M&E"));
}

// Files written by other tools, from the shared test data.
TEST(MeReviewConformance, JudgesRealFiles) {
  // The data folder is optional, and without it the test is skipped rather than failed.
  const auto root = test::testdata_dir();
  if (root.empty()) GTEST_SKIP() << "the shared test data folder is absent";
  struct Case {
    const char* file;
    const char* issue;  // empty: accepted as a stereo print master
  };
  const Case cases[] = {
      {"wav-rf64/ffmpeg_rf64_always_1s_stereo24.wav", ""},
      {"ebu-loudness/seq-3341-1-16bit.wav", ""},
      {"wav-rf64/ear_rect_24bit_bext.wav", "format / Sample rate: 44100 Hz (48,000 Hz required)"},
      {"adm-bwf/dolby-dbmd/sample_adm_file_0.wav", "format / ADM WAV is outside M&E Review v1"},
      {"wav-rf64/ear_rect_24bit_noriff.wav",
       "read / not a RIFF/RF64 file (magic = [82, 70, 54, 53])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Opens one source alone, so only the checks on a single file apply and nothing is compared
    // with an M&E or guide.
    auto source = Source::open(root / c.file, Role::printmaster);
    if (*c.issue == '\0') {
      ASSERT_TRUE(source.has_value()) << issue_text(source.error());
      EXPECT_EQ(source->layout, SourceLayout::stereo);
      continue;
    }
    ASSERT_FALSE(source.has_value());
    // The role is left out of the text because each of these files is opened as the print master.
    EXPECT_EQ(std::string(word(source.error().kind)) + " / " + source.error().detail, c.issue);
  }
}

}  // namespace
}  // namespace quelt::me_review
