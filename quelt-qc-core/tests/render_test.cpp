/*
 * Checks that a WAV master and a render plan turn into 12-column interleaved float output with
 * exact values. Small helpers build gain matrices, plans and temporary WAV files, and the tests
 * then work at four levels: the matrix at one moment, the mix of one run of frames, the segment
 * stream, and the whole render in memory. Expected samples are mostly recomputed here in the same
 * 32-bit arithmetic and compared for equality, so the order of operations in the tests is part of
 * what they pin down. The last tests cover refusals: too little memory, a frame count that
 * overflows, and a header that claims more data than the file holds.
 */
#include "render/render.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt::render {
namespace {

using test::SampleFormat;

// Column indices within a 12-wide row: frame f has these two columns at f * 12 and f * 12 + 1.
constexpr std::size_t L = 0;
constexpr std::size_t R = 1;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A plan of `channels` sources; each route sends source `first` to column `second` at gain 1.
std::vector<float> matrix(std::uint32_t channels,
                          std::initializer_list<std::pair<std::size_t, std::size_t>> routes) {
  // One row of output_channels gains per source, so the route {1, L} lands at index 12. Pairs that
  // are not routed stay at gain 0 and contribute silence.
  std::vector<float> m(channels * output_channels, 0.0F);
  for (const auto& [source, column] : routes)
    m[source * output_channels + column] = 1.0F;
  return m;
}

// Only the source count and the static matrix are set; a test that wants motion must fill dynamic,
// times and matrices itself.
adm::AdmRenderPlan static_plan(std::uint32_t channels, std::vector<float> m) {
  adm::AdmRenderPlan plan;
  plan.source_channels = channels;
  plan.static_matrix = std::move(m);
  return plan;
}

// One source that moves from L at 0 s to R at 1 s.
adm::AdmRenderPlan left_to_right() {
  // The breakpoint matrices lie back to back in the order of times: 12 gains for 0 s, then 12 for
  // 1 s. A plan with more sources would need source_channels * 12 gains per breakpoint.
  adm::AdmRenderPlan plan = static_plan(1, matrix(1, {{0, L}}));
  plan.dynamic = true;
  plan.times = {0.0, 1.0};
  plan.matrices = matrix(1, {{0, L}});
  const auto last = matrix(1, {{0, R}});
  plan.matrices.insert(plan.matrices.end(), last.begin(), last.end());
  return plan;
}

// The render calls need both the file and its parsed header, so the two travel together. The file
// lies in the caller's temporary directory, which has to stay in scope while the master is used.
struct Master {
  std::filesystem::path path;
  wav::WavInfo info;
};
// The file name is fixed, so use one master at a time per directory. A failed open is recorded
// with EXPECT, because ASSERT cannot be used in a function that returns a value; the caller then
// goes on with a default WavInfo.
Master write_master(const test::TempDir& temp, SampleFormat format, std::uint16_t channels,
                    const std::vector<double>& interleaved, std::uint32_t rate = 48000) {
  const auto path =
      temp.write("master.wav", test::pcm_wave(format, channels, rate, interleaved).bytes());
  auto info = wav::open(path);
  EXPECT_TRUE(info.has_value());
  return {path, info.value_or(wav::WavInfo{})};
}

// A failed render marks the test as failed but still returns, with an empty result. Callers
// therefore assert the frame count before they index into samples.
RenderedPcm render_ok(const Master& master, const adm::AdmRenderPlan& plan) {
  auto pcm = render_to_pcm(master.path, master.info, plan);
  if (!pcm) {
    ADD_FAILURE() << pcm.error().text();
    return {};
  }
  return std::move(*pcm);
}

TEST(RenderEvalMatrixAt, StaticPlanCopiesItsMatrixAndZeroFillsTheRest) {
  auto plan = static_plan(1, {1, 2, 3});
  plan.times = {0.0};  // a single breakpoint never makes a plan dynamic
  plan.dynamic = true;
  // The 9s make untouched elements visible. With n = 5 the three gains are copied and all the
  // remaining elements become 0, even those past n; with n = 2 the third gain is dropped as well.
  std::vector<float> dst(8, 9.0F);
  eval_matrix_at(plan, 5, dst, 123.0);
  EXPECT_EQ(dst, (std::vector<float>{1, 2, 3, 0, 0, 0, 0, 0}));
  eval_matrix_at(plan, 2, dst, 0.0);
  EXPECT_EQ(dst, (std::vector<float>{1, 2, 0, 0, 0, 0, 0, 0}));
}

TEST(RenderEvalMatrixAt, DynamicPlanHoldsTheEndsAndInterpolatesBetweenBreakpoints) {
  adm::AdmRenderPlan plan;
  plan.source_channels = 1;
  plan.dynamic = true;
  plan.times = {1.0, 2.0, 4.0};
  plan.matrices = {0, 10, 20, 40, 100, -60};  // two gains per breakpoint
  struct Case {
    double t;
    std::vector<float> want;
  };
  // Times outside 1 to 4 s take the nearest end. At 1.25 s the fraction is 0.25, giving 0 + 20 *
  // 0.25 = 5 and 10 + 30 * 0.25 = 17.5; at 3 s it is 0.5 of the longer second span, giving 60 and
  // -10.
  const Case cases[] = {
      {-5.0, {0, 10}},  {1.0, {0, 10}},    {1.25, {5, 17.5F}}, {2.0, {20, 40}},
      {3.0, {60, -10}}, {4.0, {100, -60}}, {9.0, {100, -60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    // One element more than n, to show that the dynamic path writes n gains only, unlike the
    // static path, which clears the rest.
    std::vector<float> dst = {7, 7, 7};
    eval_matrix_at(plan, 2, dst, c.t);
    EXPECT_EQ(dst[0], c.want[0]);
    EXPECT_EQ(dst[1], c.want[1]);
    EXPECT_EQ(dst[2], 7.0F);  // beyond n is left alone
  }
}

TEST(RenderToPcm, StaticBedChannelOnLeftCopiesTheInput) {
  test::Noise noise(7);
  const auto samples = noise.samples(3000, -6.0);
  const test::TempDir temp;
  const auto master = write_master(temp, SampleFormat::int24, 1, samples);
  const auto pcm = render_ok(master, static_plan(1, matrix(1, {{0, L}})));

  ASSERT_EQ(pcm.frames, 3000u);
  EXPECT_EQ(pcm.channels, 12u);
  EXPECT_EQ(pcm.sample_rate, 48000u);
  ASSERT_EQ(pcm.samples.size(), 3000u * 12);
  std::vector<float> decoded;
  // The reference is the decoder's own float output, not the generated doubles, because storing
  // them as 24-bit integers has already rounded them.
  ASSERT_TRUE(wav::stream_f32(master.path, master.info, [&](std::span<const float> block) {
                decoded.insert(decoded.end(), block.begin(), block.end());
              }).has_value());
  for (std::size_t f = 0; f < pcm.frames; ++f) {
    ASSERT_EQ(pcm.samples[f * 12 + L], decoded[f]) << "frame " << f;
    for (std::size_t c = 1; c < 12; ++c)
      ASSERT_EQ(pcm.samples[f * 12 + c], 0.0F) << "frame " << f << " column " << c;
  }
}

TEST(RenderToPcm, DynamicPlanMovesLinearlyAcrossEachSegment) {
  const test::TempDir temp;
  // 50000 frames run past the end of the one-second move at frame 48000, so the held last matrix
  // is covered too.
  const std::vector<double> half(50000, 0.5);
  const auto master = write_master(temp, SampleFormat::float32, 1, half);
  const auto pcm = render_ok(master, left_to_right());
  ASSERT_EQ(pcm.frames, 50000u);

  // The gains of a segment of n frames at p run from the plan at p/48000 to the plan at
  // (p+n)/48000; the plan itself moves L→R linearly over the first second.
  const auto at = [](std::uint64_t frame) {
    // The division is done in double and narrowed once, then clamped to the last breakpoint.
    // Dividing in float could round differently and break the exact comparisons below.
    return std::min(static_cast<float>(static_cast<double>(frame) / 48000.0), 1.0F);
  };
  const auto want = [&](std::uint64_t frame) {
    // Integer division rounds down to the segment start: frame 47615 belongs to the segment at 46
    // * 1024 = 47104.
    const std::uint64_t start = frame / 1024 * 1024;
    const float fs = at(start);
    const float fe = at(start + 1024);
    // The fraction stops at 1023/1024 within a segment; the end gains are first reached by the
    // next segment's frame 0. Since gains are linear per segment, R at frame 48000 is still about
    // 0.9977: it runs from 0.9813 at 47104 to 1 at 48128, and is 0.875 of the way there.
    const float f = static_cast<float>(frame - start) / 1024.0F;
    const float s_l = 1.0F + (0.0F - 1.0F) * fs;
    const float e_l = 1.0F + (0.0F - 1.0F) * fe;
    const float s_r = 0.0F + (1.0F - 0.0F) * fs;
    const float e_r = 0.0F + (1.0F - 0.0F) * fe;
    return std::pair{(s_l + (e_l - s_l) * f) * 0.5F, (s_r + (e_r - s_r) * f) * 0.5F};
  };
  // Start, middle and last frame of the first segment, the first frame of the second, and the same
  // three positions in the segment where the move ends.
  for (const std::uint64_t frame : {0u, 1u, 512u, 1023u, 1024u, 47104u, 47615u, 48127u}) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(pcm.samples[frame * 12 + L], want(frame).first);
    EXPECT_EQ(pcm.samples[frame * 12 + R], want(frame).second);
  }
  // Frame 0 is exactly the first matrix.
  EXPECT_EQ(pcm.samples[L], 0.5F);
  EXPECT_EQ(pcm.samples[R], 0.0F);
  // The segment 47104 … 48127 ends on the last matrix (checked above), and from 48128 on that
  // matrix is used throughout.
  for (std::uint64_t frame = 48128; frame < pcm.frames; ++frame) {
    ASSERT_EQ(pcm.samples[frame * 12 + L], 0.0F) << frame;
    ASSERT_EQ(pcm.samples[frame * 12 + R], 0.5F) << frame;
  }
}

TEST(RenderStreamRendered, CutsTheFileIntoSegmentsOfAtMost1024Frames) {
  struct Case {
    std::size_t frames;
    std::vector<std::size_t> segments;
  };
  // Past the first block of 65,536 frames the segments go on at multiples of 1024.
  std::vector<std::size_t> two_blocks(65, 1024);
  two_blocks.push_back(3);
  // 65536 is 64 * 1024, so 66563 frames give 65 full segments and one of 3. An empty file succeeds
  // without delivering any segment.
  const Case cases[] = {
      {1500, {1024, 476}},
      {1, {1}},
      {0, {}},
      {65536 + 1024 + 3, two_blocks},
  };
  const test::TempDir temp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    const auto master =
        write_master(temp, SampleFormat::float32, 1, std::vector<double>(c.frames, 0.25));
    std::vector<std::size_t> segments;
    std::vector<float> first_frame;
    std::size_t sourced = 0;  // frames the source's blocks have shown
    std::size_t rendered = 0;
    // Two callbacks: the first receives rendered segments of 12 floats a frame, the second the
    // source blocks. A block has to be shown before the segments made from it, which is why
    // rendered may never exceed sourced.
    auto streamed = stream_rendered(
        master.path, master.info, left_to_right(),
        [&](std::span<const float> s) {
          if (segments.empty()) first_frame.assign(s.begin(), s.begin() + 12);
          segments.push_back(s.size() / 12);
          rendered += s.size() / 12;
          EXPECT_LE(rendered, sourced);
        },
        [&](std::span<const float> block) { sourced += block.size(); });
    ASSERT_TRUE(streamed.has_value()) << streamed.error().text();
    EXPECT_EQ(segments, c.segments);
    EXPECT_EQ(sourced, c.frames);
    if (c.frames == 1) {
      // One frame: fraction 0, so exactly the matrix at time 0.
      EXPECT_EQ(first_frame[L], 0.25F);
      EXPECT_EQ(first_frame[R], 0.0F);
    }
  }
}

TEST(RenderToPcm, RendersTheWholeFramesOfARaggedDataChunk) {
  // 12 channels of 24-bit: 36 bytes a frame; 10 frames and 5 stray bytes.
  std::vector<double> samples(10 * 12);
  // Column c holds c/16 in each frame. These values survive 24-bit storage exactly, so the render
  // can be compared for equality.
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<double>(i % 12) / 16.0;
  auto bytes = test::encode_samples(SampleFormat::int24, samples);
  bytes.insert(bytes.end(), {1, 2, 3, 4, 5});
  const test::TempDir temp;
  const auto path = temp.write(
      "ragged.wav",
      test::WaveBuilder().fmt(test::fmt_plain(1, 12, 48000, 24)).data(std::move(bytes)).bytes());
  const auto info = wav::open(path);
  ASSERT_TRUE(info.has_value());
  // Source k goes to column k at gain 1. With 12 sources and 12 columns, output index i then
  // matches input index i.
  const auto identity = matrix(12, {{0, 0},
                                    {1, 1},
                                    {2, 2},
                                    {3, 3},
                                    {4, 4},
                                    {5, 5},
                                    {6, 6},
                                    {7, 7},
                                    {8, 8},
                                    {9, 9},
                                    {10, 10},
                                    {11, 11}});
  const auto pcm = render_ok({path, *info}, static_plan(12, identity));
  ASSERT_EQ(pcm.frames, 10u);
  for (std::size_t i = 0; i < samples.size(); ++i)
    EXPECT_EQ(pcm.samples[i], static_cast<float>(samples[i])) << i;
}

TEST(RenderToPcm, ZeroSamplesSkipNanGainsAndNanSamplesAreMixed) {
  // Frames (0, 0.5) and (NaN, 0.25); source 1 reaches L at gain 1, source 0 at NaN or at 1.
  const std::vector<double> frames = {0.0, 0.5, std::numeric_limits<double>::quiet_NaN(), 0.25};
  const test::TempDir temp;
  const auto master = write_master(temp, SampleFormat::float32, 2, frames);
  auto nan_gain = static_plan(2, matrix(2, {{1, L}}));
  // The gain from source 0 to L. Under IEEE rules 0 * NaN is NaN, so a mix that multiplied silent
  // samples instead of skipping them would spoil the sum; skipped, frame 0 gives 0.5 * 1.
  nan_gain.static_matrix[0 * 12 + L] = nan;

  const auto with_nan_gain = render_ok(master, nan_gain);
  ASSERT_EQ(with_nan_gain.frames, 2u);
  EXPECT_EQ(with_nan_gain.samples[L], 0.5F);  // the zero sample never meets the NaN gain
  // NaN does not compare equal to 0, so the skip for silent samples leaves it in, and NaN + 0.25
  // stays NaN in the second frame.
  const auto with_nan_sample = render_ok(master, static_plan(2, matrix(2, {{0, L}, {1, L}})));
  EXPECT_TRUE(std::isnan(with_nan_sample.samples[12 + L]));
}

TEST(RenderMixFrames, EveryColumnIsTheSumInSourceOrderToTheLastBit) {
  // Moving gains and noise with silent samples, one column at a time in 32-bit floats as the
  // mix defines it; whatever instructions the mix runs, it must give these exact floats.
  constexpr std::size_t channels = 7;
  // Neither 7 sources nor 301 frames divide by 4 or 8, so a mix that works in such groups also has
  // a remainder to handle.
  constexpr std::size_t frames = 301;
  test::Noise noise(11);
  std::vector<float> source(channels * frames);
  // Every fifth value is silent. As 5 and 7 share no factor, the silence falls on a different
  // source from frame to frame.
  for (std::size_t k = 0; k < source.size(); ++k)
    source[k] = k % 5 == 0 ? 0.0F : static_cast<float>(noise.next());
  std::vector<float> start(channels * output_channels);
  std::vector<float> end(channels * output_channels);
  for (std::size_t k = 0; k < start.size(); ++k) {
    start[k] = static_cast<float>(noise.next());
    end[k] = static_cast<float>(noise.next());
  }
  struct Case {
    std::uint64_t phase;
    std::uint64_t length;
  };
  // The fractions run from 0 to 300/301, then from 37/512 to 337/512 for a run that begins inside
  // a longer segment. Length 0 means fraction 0, so the start gains hold throughout and nothing is
  // divided by zero.
  for (const Case c : {Case{0, frames}, Case{37, 512}, Case{0, 0}}) {
    SCOPED_TRACE(testing::Message() << "phase " << c.phase << ", length " << c.length);
    std::vector<float> out(frames * output_channels);
    mix_frames(source, channels, start, end, c.phase, c.length, out);
    for (std::size_t i = 0; i < frames; ++i) {
      const float f =
          c.length > 0 ? static_cast<float>(i + c.phase) / static_cast<float>(c.length) : 0.0F;
      for (std::size_t col = 0; col < output_channels; ++col) {
        float y = 0.0F;
        for (std::size_t j = 0; j < channels; ++j) {
          const float x = source[i * channels + j];
          if (x == 0.0F) continue;
          const float s = start[j * output_channels + col];
          const float e = end[j * output_channels + col];
          // Float addition is not associative, so sources must be added in this order. Fusing the
          // multiply and add would round once instead of twice and could change the last bit.
          y += (s + (e - s) * f) * x;
        }
        // Comparing bit patterns is stricter than comparing floats: it also tells -0 from +0.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i * output_channels + col]),
                  std::bit_cast<std::uint32_t>(y))
            << "frame " << i << ", column " << col;
      }
    }
  }
}

TEST(RenderToPcm, RefusesCountsThatDoNotFit) {
  const test::TempDir temp;
  const auto master = write_master(temp, SampleFormat::int16, 1, std::vector<double>(1500, 0.1));
  const auto plan = static_plan(1, matrix(1, {{0, L}}));

  // The last argument is the memory limit in bytes. 1500 frames * 12 columns are 18000 samples of
  // 4 bytes, so 1000 is refused while exactly 72000 is enough.
  auto too_small = render_to_pcm(master.path, master.info, plan, 1000);
  ASSERT_FALSE(too_small.has_value());
  EXPECT_EQ(too_small.error().text(),
            "render_to_pcm: cannot allocate 18000 samples: more than the 1000 bytes of memory "
            "available");
  EXPECT_TRUE(render_to_pcm(master.path, master.info, plan, 18000 * 4).has_value());

  // 8-bit frames of 1 byte: 2^62 frames × 12 overflow 64 bits before anything is read.
  wav::WavInfo huge = master.info;
  huge.bits_per_sample = 8;
  huge.data_size = std::uint64_t{1} << 62;
  // The file does not exist, yet the error is about the frame count: the size check has to come
  // before the file is opened.
  auto overflow = render_to_pcm(temp / "absent.wav", huge, plan);
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error().text(), "render_to_pcm: frame count too large");
}

TEST(RenderToPcm, RefusesARenderLargerThanTheMemoryAvailable) {
  // An RF64 master whose data chunk really holds 2^40 bytes (a sparse file): its render would
  // need 24 TiB. The reservation must be refused up front, not granted by overcommit.
  constexpr std::uint64_t data_bytes = std::uint64_t{1} << 40;
  const test::TempDir temp;
  // In RF64 a data size of 0xFFFFFFFF refers the reader to the ds64 chunk for the real one. The
  // sample count there is data_bytes / 2 because a mono 16-bit frame takes 2 bytes.
  const auto path = temp.write(
      "huge.wav", test::WaveBuilder("RF64")
                      .chunk("ds64", test::ds64_payload(0, data_bytes, data_bytes / 2))
                      .fmt(test::fmt_plain(1, 1, 48000, 16))
                      .chunk(test::Chunk{.id = "data", .declared_size = 0xFFFFFFFF, .pad = false})
                      .bytes());
  std::error_code ec;
  // The data chunk is last in the file, so growing the file extends the data. This must precede
  // wav::open, and the error_code form lets a file system that cannot do it skip the test instead
  // of throwing.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) + data_bytes, ec);
  if (ec) GTEST_SKIP() << "no sparse file of 1 TiB here: " << ec.message();
  const auto info = wav::open(path);
  ASSERT_TRUE(info.has_value()) << info.error().text();
  ASSERT_EQ(info->data_size, data_bytes);

  auto pcm = render_to_pcm(path, *info, static_plan(1, matrix(1, {{0, L}})));
  ASSERT_FALSE(pcm.has_value());
  // 2^39 frames * 12 give the count in the message. The amount available differs between machines,
  // so only the text before it is compared.
  EXPECT_TRUE(pcm.error().text().starts_with(
      "render_to_pcm: cannot allocate 6597069766656 samples: more than the "))
      << pcm.error().text();
}

TEST(RenderToPcm, AHeaderClaimingMoreThanTheFileReservesOnlyWhatIsThereAndFailsAsTheStream) {
  auto bytes = test::encode_samples(SampleFormat::int16, std::vector<double>(100, 0.1));
  const test::TempDir temp;
  const auto path = temp.write(
      "short.wav",
      test::WaveBuilder()
          .fmt(test::fmt_plain(1, 1, 48000, 16))
          .chunk(test::Chunk{.id = "data", .payload = bytes, .declared_size = 2000000000})
          .bytes());
  const auto info = wav::open(path);
  ASSERT_TRUE(info.has_value());
  // The plain stream's error is the reference: the render must hand on the same one.
  auto streamed = wav::stream_f32(path, *info, [](std::span<const float>) {});
  ASSERT_FALSE(streamed.has_value());

  // A billion frames claimed, 100 present: 8 KiB hold the render of what is there.
  auto pcm = render_to_pcm(path, *info, static_plan(1, matrix(1, {{0, L}})), 1024 * 8);
  ASSERT_FALSE(pcm.has_value());
  EXPECT_EQ(pcm.error(), streamed.error());
}

}  // namespace
}  // namespace quelt::render
