#include "blocks/blocks.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error/error.hpp"
#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt::blocks {
namespace {

using test::SampleFormat;

// What a pass saw: every sample it was handed, the block sizes, and the stream's end.
struct Seen {
  std::vector<float> samples;
  std::vector<std::size_t> block_sizes;
  std::string end;
};

Seen take(Source& source) {
  Seen seen;
  auto result = source.stream([&](std::span<const float> block) {
    seen.samples.insert(seen.samples.end(), block.begin(), block.end());
    seen.block_sizes.push_back(block.size());
  });
  seen.end = result ? "ok" : result.error().text();
  return seen;
}

// A 3-channel 16-bit file of `frames` noise frames whose data chunk claims `declared_frames`.
std::filesystem::path noise_file(const test::TempDir& temp, std::uint64_t frames,
                                 std::uint64_t declared_frames) {
  test::Noise noise(7);
  const auto samples = test::encode_samples(SampleFormat::int16, noise.samples(frames * 3, -6));
  return temp.write(
      "noise.wav",
      test::WaveBuilder()
          .fmt(test::fmt_plain(1, 3, 48000, 16))
          .chunk(test::Chunk{.id = "data",
                             .payload = samples,
                             .declared_size = static_cast<std::uint32_t>(declared_frames * 6)})
          .bytes());
}

TEST(BlocksRunShared, EveryPassSeesWhatAReadOfItsOwnGives) {
  struct Case {
    const char* name;
    std::uint64_t frames;
    std::uint64_t declared_frames;
    std::uint64_t read_frames;  // once, for every pass
    std::size_t queue_blocks;
  };
  // Several blocks, the last one short; a file that ends inside its fourth block (complete
  // blocks, then the error; the partial block is never read), or inside its first (no block, the
  // error); no frames at all. A queue of one block makes the passes wait for one another at
  // every block, and every block is decoded where the one before it was; a queue of two is
  // filled over and over, the short last block landing where a whole one was.
  const Case cases[] = {
      {"whole", 2 * wav::block_frames + 100, 2 * wav::block_frames + 100,
       2 * wav::block_frames + 100, 1},
      {"short", 3 * wav::block_frames + 5, 4 * wav::block_frames, 3 * wav::block_frames, 1},
      {"whole, queue of two", 4 * wav::block_frames + 9, 4 * wav::block_frames + 9,
       4 * wav::block_frames + 9, 2},
      {"short, queue of two", 3 * wav::block_frames + 5, 4 * wav::block_frames,
       3 * wav::block_frames, 2},
      {"short in the first block", 100, 2 * wav::block_frames, 0, 2},
      {"empty", 0, 0, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir temp;
    const auto path = noise_file(temp, c.frames, c.declared_frames);
    const auto info = wav::open(path);
    ASSERT_TRUE(info.has_value());
    FileSource own(path, *info);
    const Seen expected = take(own);
    EXPECT_EQ(expected.block_sizes.empty(), c.read_frames == 0);

    // From the file (each block decoded into its place in the queue), and from a source's
    // stream (each block copied there).
    for (const bool from_file : {true, false}) {
      SCOPED_TRACE(from_file ? "from the file" : "from a source");
      const std::uint64_t before = wav::pcm_bytes_read();
      std::vector<Seen> seen(3);
      std::vector<Pass> passes;
      for (auto& s : seen)
        passes.emplace_back([&s](Source& source) { s = take(source); });
      if (from_file) {
        run_shared(path, *info, passes, c.queue_blocks);
      } else {
        FileSource upstream(path, *info);
        run_shared(upstream, passes, c.queue_blocks);
      }
      EXPECT_EQ(wav::pcm_bytes_read() - before, c.read_frames * 6);
      for (const Seen& s : seen) {
        EXPECT_EQ(s.end, expected.end);
        EXPECT_EQ(s.block_sizes, expected.block_sizes);
        EXPECT_EQ(s.samples, expected.samples);
      }
    }
  }
}

TEST(BlocksRunShared, InPlaceEveryPassSeesEveryBlockAndTheQueueHoldsNothing) {
  const test::TempDir temp;
  const auto path = noise_file(temp, 3 * wav::block_frames + 7, 3 * wav::block_frames + 7);
  const auto info = wav::open(path);
  ASSERT_TRUE(info.has_value());
  FileSource own(path, *info);
  const Seen expected = take(own);
  std::vector<Seen> seen(3);
  std::vector<Pass> passes;
  for (auto& s : seen)
    passes.emplace_back([&s](Source& source) { s = take(source); });
  reset_queued_bytes_peak();
  run_shared(path, *info, passes, in_place);
  EXPECT_EQ(queued_bytes_peak(), 0U);
  for (const Seen& s : seen) {
    EXPECT_EQ(s.end, expected.end);
    EXPECT_EQ(s.block_sizes, expected.block_sizes);
    EXPECT_EQ(s.samples, expected.samples);
  }
}

TEST(BlocksQueue, HoldsUpToFourBlocksWithinItsBudgetAndAlwaysOne) {
  const struct {
    std::size_t block_bytes;
    std::size_t budget;
    std::size_t blocks;
  } cases[] = {
      {1000, 1'000'000, 4}, {300, 1000, 3}, {1000, 1999, 1}, {5000, 1000, 1}, {0, 1000, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block_bytes);
    EXPECT_EQ(queue_blocks_within(c.block_bytes, c.budget), c.blocks);
  }
  // 12 channels queue four blocks; 128 channels fewer, within the budget.
  EXPECT_EQ(queue_blocks_within(wav::block_frames * 12 * sizeof(float)), default_queue_blocks);
  EXPECT_LE(queue_blocks_within(wav::block_frames * 128 * sizeof(float)) * wav::block_frames * 128 *
                sizeof(float),
            queue_budget_bytes);
}

TEST(BlocksRunShared, APassThatStopsEarlyHoldsNothingBackAndASecondStreamReadsAnew) {
  const test::TempDir temp;
  const auto path = noise_file(temp, 3 * wav::block_frames, 3 * wav::block_frames);
  const auto info = wav::open(path);
  ASSERT_TRUE(info.has_value());
  Seen full;
  Seen again;
  bool idle_ran = false;
  const Pass passes[] = {
      [&](Source&) { idle_ran = true; },  // never streams
      [&](Source& source) {
        full = take(source);
        again = take(source);
      },
  };
  const std::uint64_t before = wav::pcm_bytes_read();
  run_shared(path, *info, passes, 1);
  EXPECT_TRUE(idle_ran);
  EXPECT_EQ(full.end, "ok");
  EXPECT_EQ(full.samples.size(), 3 * wav::block_frames * 3);
  EXPECT_EQ(again.samples, full.samples);
  // The shared read and the pass's second read of its own.
  EXPECT_EQ(wav::pcm_bytes_read() - before, 2 * 3 * wav::block_frames * 6);
}

// A broken invariant inside a pass reaches the caller like any other failure.
TEST(BlocksRunShared, AThrowingPassLetsTheOthersFinishAndIsThrownAgain) {
  const test::TempDir temp;
  const auto path = noise_file(temp, 2 * wav::block_frames, 2 * wav::block_frames);
  const auto info = wav::open(path);
  ASSERT_TRUE(info.has_value());
  Seen other;
  const Pass passes[] = {
      [&](Source& source) {
        static_cast<void>(
            source.stream([](std::span<const float>) { internal_error("pass failed"); }));
      },
      [&](Source& source) { other = take(source); },
  };
  EXPECT_THROW(run_shared(path, *info, passes, 1), InternalError);
  EXPECT_EQ(other.end, "ok");
  EXPECT_EQ(other.samples.size(), 2 * wav::block_frames * 3);
}

}  // namespace
}  // namespace quelt::blocks
