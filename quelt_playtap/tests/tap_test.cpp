/*
 * Drives the audio tap from source blocks to the writer. tap_process checks a block's timestamp
 * against the position predicted from an anchor plus the frames counted since, records dropouts in
 * TapState and pushes interleaved samples into the Ring. run_writer then drains that ring into a
 * callback. The timestamp check takes effect only once tap_prepare has run, so tests of it call
 * that first, while tests of pushing alone skip it.
 */
#include "playtap/tap.hpp"

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quelt::playtap {
namespace {

// One block of planar samples with a source timestamp in frames at 48 kHz.
struct Block {
  // The buffers point into `planes`, so each plane gets its final size before its address is
  // taken. A copied Block would still point at the original's samples.
  Block(int channels, std::int64_t frames) : planes(static_cast<std::size_t>(channels)) {
    for (std::size_t c = 0; c < planes.size(); ++c) {
      planes[c].resize(static_cast<std::size_t>(frames));
      for (std::size_t i = 0; i < planes[c].size(); ++i) {
        // Makes each sample traceable to its channel and frame: channel 2, frame 5 holds 200005.
        // This stays unique below 100000 frames, and floats hold these values exactly.
        planes[c][i] = static_cast<float>(c * 100000 + i);
      }
      buffers.push_back(AudioBuffer{
          .channels = 1, .data = planes[c].data(), .byte_size = planes[c].size() * sizeof(float)});
    }
    source.frames = frames;
    source.buffers = buffers;
  }
  Block& at(double source_frame) {
    // A timescale of twice the sample rate lets half frames be expressed: 2148.5 becomes 4297 /
    // 96000.
    source.start = MediaTime{.value = static_cast<std::int64_t>(source_frame * 2),
                             .timescale = 96000,
                             .is_numeric = true};
    return *this;
  }

  std::vector<std::vector<float>> planes;
  std::vector<AudioBuffer> buffers;
  SourceAudio source;
};

// `ring` must stay declared before `state`, since members are constructed in that order and
// `state` is built on the ring. Tests feed `state` and read the result from `ring`.
struct Fixture {
  Fixture() : state(ring) {}
  Ring ring;
  TapState state;
};

TEST(TapProcess, ContiguousTimestampsGiveNoDropouts) {
  Fixture f;
  tap_prepare(f.state, 4096, 2, 48000.0);
  double pos = 1000.0;
  for (const std::int64_t n : {4096, 4096, 1000, 4096}) {
    Block block(2, n);
    tap_process(f.state, block.at(pos).source);
    pos += static_cast<double>(n);
  }
  EXPECT_EQ(f.state.drop_count, 0);
  // The anchor stays at the first timestamp as long as blocks arrive where predicted.
  EXPECT_EQ(f.state.anchor_sample, 1000.0);
  EXPECT_EQ(f.state.anchor_frames, 0);
  EXPECT_EQ(f.state.frames, 13288);
  EXPECT_EQ(f.state.frames_received, 13288);
  EXPECT_EQ(f.state.ts_timescale, 96000);
  // The ring's write position counts samples, not frames: 13288 stereo frames make 26576.
  EXPECT_EQ(f.ring.w.load(), 2 * 13288);
}

TEST(TapProcess, JumpsBeyondTheToleranceAreDropouts) {
  struct Case {
    const char* name;
    std::int32_t max_frames;
    double jump;
    std::int64_t drops;
    std::int64_t missing;
    DropKind kind;
  };
  // The tolerance is half the announced block size but at least 1024 frames, and a jump must
  // exceed it to count. With 4096 announced, 2048 passes and 2048.5 is recorded as 2049, halves
  // rounding up; with 1024 announced, half would be 512, yet 1024 still passes.
  const Case cases[] = {
      {"half a block of 4096 is tolerated", 4096, 2048.0, 0, 0, DropKind::gap},
      {"just past half a block", 4096, 2048.5, 1, 2049, DropKind::gap},
      {"no announced size tolerates 1024", 0, 1024.0, 0, 0, DropKind::gap},
      {"no announced size, 1025", 0, 1025.0, 1, 1025, DropKind::gap},
      {"small blocks tolerate 1024", 1024, 1024.0, 0, 0, DropKind::gap},
      {"small blocks, 1024.5 rounds away", 1024, 1024.5, 1, 1025, DropKind::gap},
      {"backward 5000", 4096, -5000.0, 1, 5000, DropKind::overlap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    tap_prepare(f.state, c.max_frames, 1, 48000.0);
    Block first(1, 100);
    tap_process(f.state, first.at(0.0).source);
    Block second(1, 100);
    // The first block covers frames 0 to 99, so 100 is the predicted start and `jump` is the exact
    // deviation from it.
    tap_process(f.state, second.at(100.0 + c.jump).source);
    ASSERT_EQ(f.state.drop_count, c.drops);
    if (c.drops == 0) {
      // A tolerated jump leaves the anchor alone, so later deviations are still measured from the
      // first block.
      EXPECT_EQ(f.state.anchor_sample, 0.0);
      continue;
    }
    EXPECT_EQ(f.state.drops[0].at_frame, 100);
    // The size is a magnitude; for a backward jump only the kind shows the direction.
    EXPECT_EQ(f.state.drops[0].missing_frames, c.missing);
    EXPECT_EQ(f.state.drops[0].kind, c.kind);
    // A dropout moves the anchor to the new timestamp, paired with the frame count before this
    // block, so the same jump isn't reported again for the next one.
    EXPECT_EQ(f.state.anchor_sample, 100.0 + c.jump);
    EXPECT_EQ(f.state.anchor_frames, 100);
    EXPECT_EQ(f.state.frames, 200);
  }
}

TEST(TapProcess, FirstTimestampOnlyAnchorsAndLaterOnesAreDumped) {
  Fixture f;
  f.state.dump_timestamps = true;
  tap_prepare(f.state, 4096, 1, 48000.0);
  Block first(1, 10);
  tap_process(f.state, first.at(500.0).source);
  EXPECT_EQ(f.state.ts_count, 0);
  EXPECT_EQ(f.state.drop_count, 0);
  Block second(1, 20);
  tap_process(f.state, second.at(512.0).source);
  ASSERT_EQ(f.state.ts_count, 1);
  EXPECT_EQ(f.state.ts_frames[0], 10);
  EXPECT_EQ(f.state.ts_cur[0], 512.0);
  // Ten frames after the anchor at 500 the prediction is 510, so a timestamp of 512 has drifted by
  // 2.
  EXPECT_EQ(f.state.ts_drift[0], 2.0);
  EXPECT_EQ(f.state.ts_n[0], 20);
}

TEST(TapProcess, DumpRecordsPastTheArrayAreCountedNotStored) {
  Fixture f;
  f.state.dump_timestamps = true;
  tap_prepare(f.state, 4096, 1, 48000.0);
  Block block(1, 1);
  // This makes max_stored_timestamps + 2 calls. The first only anchors, which leaves one record
  // more than the array holds.
  for (std::int64_t k = 0; k <= max_stored_timestamps + 1; ++k) {
    tap_process(f.state, block.at(static_cast<double>(k)).source);
  }
  EXPECT_EQ(f.state.ts_count, 65'537);
  // The last slot keeps the record of call k = 65536; the one after it is counted but overwrites
  // nothing.
  EXPECT_EQ(f.state.ts_frames[65'535], 65'536);
}

TEST(TapProcess, BlocksBeforePrepareArePushedWithoutTimestampTest) {
  Fixture f;
  Block first(3, 50);
  tap_process(f.state, first.at(0.0).source);
  Block second(3, 50);
  // The second block starts 89950 frames later than predicted, which would be a gap after
  // tap_prepare.
  tap_process(f.state, second.at(90000.0).source);
  EXPECT_EQ(f.state.channels, 3);
  EXPECT_EQ(f.state.drop_count, 0);
  EXPECT_EQ(f.state.anchor_sample, -1.0);
  EXPECT_EQ(f.state.ts_timescale, 0);
  // The channel count comes from the blocks themselves: 2 * 50 frames * 3 channels = 300 samples.
  EXPECT_EQ(f.ring.w.load(), 300);
}

TEST(TapProcess, PlanarBuffersAreInterleaved) {
  Fixture f;
  Block block(12, 1024);
  tap_process(f.state, block.source);
  ASSERT_EQ(f.ring.w.load(), 12'288);
  // Spot checks every 97th frame. Frame 97 of channel 2 must land at 97 * 12 + 2 = 1166 with the
  // value 200097.
  for (std::size_t i = 0; i < 1024; i += 97) {
    for (std::size_t c = 0; c < 12; ++c) {
      ASSERT_EQ(f.state.scratch[i * 12 + c], block.planes[c][i]);
      ASSERT_EQ(f.ring.buf[i * 12 + c], block.planes[c][i]);
    }
  }
}

TEST(TapProcess, BlockLargerThanScratchIsARingOverflow) {
  Fixture f;
  const std::vector<float> plane(400'000, 0.5F);
  // All twelve channels share one plane. The 4,800,000 samples would fit in the empty ring, so it
  // is the scratch buffer that refuses them.
  const std::vector<AudioBuffer> buffers(
      12, AudioBuffer{.channels = 1, .data = plane.data(), .byte_size = plane.size() * 4});
  tap_process(f.state, SourceAudio{.frames = 400'000, .buffers = buffers});
  EXPECT_EQ(f.ring.w.load(), 0);
  ASSERT_EQ(f.state.drop_count, 1);
  EXPECT_EQ(f.state.drops[0].kind, DropKind::ring_overflow);
  EXPECT_EQ(f.state.drops[0].missing_frames, 400'000);
  EXPECT_EQ(f.state.frames_received, 400'000);
}

TEST(TapProcess, FullRingDropsTheWholeBlockAndStillCountsIt) {
  Fixture f;
  // Leaves room for one sample, while a stereo frame needs two. Half a frame would shift the
  // channels of everything after it, so nothing is pushed.
  f.ring.w = ring_capacity - 1;
  Block block(2, 1);
  f.state.frames = 7;
  tap_process(f.state, block.source);
  EXPECT_EQ(f.ring.w.load(), ring_capacity - 1);
  ASSERT_EQ(f.state.drop_count, 1);
  EXPECT_EQ(f.state.drops[0].at_frame, 7);
  EXPECT_EQ(f.state.drops[0].missing_frames, 1);
  EXPECT_EQ(f.state.drops[0].kind, DropKind::ring_overflow);
  // The position still advances past the lost block, which keeps later timestamp predictions
  // aligned with the source.
  EXPECT_EQ(f.state.frames, 8);
}

TEST(TapProcess, SkippedCallsCountNothing) {
  Fixture f;
  Block block(2, 10);
  SourceAudio failed = block.source;
  failed.status = -1;
  tap_process(f.state, failed);
  SourceAudio empty = block.source;
  empty.frames = 0;
  tap_process(f.state, empty);
  // Comes last because the flag stays set in the state and would hide whether the two cases before
  // it are skipped for their own reasons.
  f.state.played_to_end = true;
  tap_process(f.state, block.source);
  EXPECT_EQ(f.state.frames_received, 0);
  EXPECT_EQ(f.ring.w.load(), 0);
}

TEST(TapProcess, SingleBufferWithoutDataIsCountedButNotPushed) {
  Fixture f;
  const std::vector<AudioBuffer> none{AudioBuffer{.channels = 2, .data = nullptr, .byte_size = 0}};
  tap_process(f.state, SourceAudio{.frames = 10, .buffers = none});
  EXPECT_EQ(f.state.frames_received, 10);
  EXPECT_EQ(f.ring.w.load(), 0);
  EXPECT_EQ(f.state.drop_count, 0);

  const std::vector<float> samples(20, 1.0F);
  // Ten stereo frames need 20 floats; with 19 the block is counted but not pushed.
  const std::vector<AudioBuffer> short_buffer{
      AudioBuffer{.channels = 2, .data = samples.data(), .byte_size = 19 * sizeof(float)}};
  tap_process(f.state, SourceAudio{.frames = 10, .buffers = short_buffer});
  EXPECT_EQ(f.ring.w.load(), 0);
  const std::vector<AudioBuffer> whole{
      AudioBuffer{.channels = 2, .data = samples.data(), .byte_size = 20 * sizeof(float)}};
  tap_process(f.state, SourceAudio{.frames = 10, .buffers = whole});
  EXPECT_EQ(f.ring.w.load(), 20);
  EXPECT_EQ(f.state.channels, 2);
  // All three calls count their 10 frames, though only the last one reached the ring.
  EXPECT_EQ(f.state.frames_received, 30);
}

TEST(RecordDrop, CountsPastTheStoredDropouts) {
  Fixture f;
  for (std::int64_t k = 0; k < max_stored_dropouts + 3; ++k)
    record_drop(f.state, k, 1, DropKind::gap);
  EXPECT_EQ(f.state.drop_count, 4099);
  EXPECT_EQ(f.state.stored_drops().size(), 4096U);
  // The earliest dropouts are kept: records 4096 to 4098 raise the count without replacing stored
  // ones.
  EXPECT_EQ(f.state.stored_drops().back().at_frame, 4095);
}

TEST(RingPush, WrapsAroundTheEndOfTheBuffer) {
  Ring ring;
  // Equal positions mean an empty ring, here 10 samples before the end of the buffer. The push
  // puts 10 samples there and 10 at the start, while the write position runs on past the capacity
  // instead of wrapping.
  ring.w = 24'575'990;
  ring.r = 24'575'990;
  std::vector<float> block(20);
  std::iota(block.begin(), block.end(), 1.0F);
  ASSERT_TRUE(ring.push(block.data(), 20));
  EXPECT_EQ(ring.w.load(), 24'576'010);
  EXPECT_EQ(ring.buf[24'575'999], 10.0F);
  EXPECT_EQ(ring.buf[0], 11.0F);
  EXPECT_EQ(ring.buf[9], 20.0F);
  std::vector<float> out(20);
  // Asking for more than is available returns just the 20 samples present.
  EXPECT_EQ(ring.pop(out.data(), 100), 20);
  EXPECT_EQ(out, block);
}

TEST(RunWriter, WritesAtMostOneMebibytePerWriteAndDrainsBeforeStopping) {
  Ring ring;
  std::vector<float> samples(300'000);
  std::iota(samples.begin(), samples.end(), 0.0F);
  ASSERT_TRUE(ring.push(samples.data(), 300'000));
  std::vector<std::size_t> writes;
  std::vector<float> file;
  const std::atomic<bool> stop{true};  // already set: the writer still drains everything
  run_writer(
      ring,
      [&](const float* data, std::size_t count) {
        writes.push_back(count);
        file.insert(file.end(), data, data + count);
        return true;
      },
      stop);
  // One mebibyte is 262,144 floats, which leaves 37,856 of the 300,000 for the second write.
  EXPECT_EQ(writes, (std::vector<std::size_t>{262'144, 37'856}));
  EXPECT_EQ(file, samples);
}

TEST(RunWriter, KeepsDrainingAfterAFailedWrite) {
  Ring ring;
  std::atomic<bool> stop{false};
  int calls = 0;
  std::thread writer([&] {
    run_writer(
        ring,
        [&](const float*, std::size_t) {
          ++calls;
          return false;
        },
        stop);
  });
  const std::vector<float> block(1000, 1.0F);
  for (int k = 0; k < 50; ++k) {
    while (!ring.push(block.data(), 1000))
      std::this_thread::yield();
  }
  // Set only after the last push, so the writer still sees every sample before it returns.
  stop = true;
  writer.join();
  // `calls` is a plain int, so it may be read only after the join. After the failed write the
  // callback isn't called again, yet the read position reaches 50 * 1000, so the producer never
  // waits on a full ring.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ring.r.load(), 50'000);
}

}  // namespace
}  // namespace quelt::playtap
