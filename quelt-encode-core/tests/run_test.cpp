/*
 * Runs the steps around a comparison on files in temporary folders: making and removing the
 * scratch folder for a capture, opening and rendering a master, and comparing it with a capture.
 * open_master and compare return two layers. The outer one fails when a file can't be read or
 * rendered; the inner one tells a usable result from an expected refusal, which is an empty
 * optional for a master without a plan and a block for a capture that can't be compared. The tests
 * therefore check the outer layer before they look into the inner one.
 */
#include "encode/run/run.hpp"

#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/axml.hpp"
#include "support/encode_signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt::encode::run {
namespace {

namespace fsys = std::filesystem;

TEST(RunScratch, NamesFromThePlainRunIdAndRemovesEverything) {
  const test::TempDir temp;
  fsys::path folder;
  {
    // Lives only in this inner scope, because its destructor does the removal; folder is declared
    // outside so that the path can still be checked afterwards.
    auto scratch = ScratchCapture::create(temp.path(), "7");
    ASSERT_TRUE(scratch.has_value()) << scratch.error().text();
    folder = scratch->folder();
    EXPECT_EQ(folder.parent_path(), temp.path());
    // lstat does not follow a symbolic link, so the mode checked is that of the entry itself:
    // access for the owner and nobody else.
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const auto files = scratch->files();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0], folder / "quelt-encode-7.f32");
    EXPECT_EQ(files[1], folder / "quelt-encode-7.f32.json");
    EXPECT_EQ(files[2], folder / "quelt-encode-7.json");
    // Gives the cleanup real files to delete. Each temporary stream is closed at the end of its
    // statement, before the scratch object goes.
    for (const auto& file : files)
      std::ofstream(file) << "x";
  }
  EXPECT_FALSE(fsys::exists(folder));
  // Nothing written at all is no failure either.
  { ASSERT_TRUE(ScratchCapture::create(temp.path(), "7").has_value()); }
  EXPECT_TRUE(fsys::is_empty(temp.path()));
}

// A run id becomes part of file names, so only plain ones are kept. The limit is 64 characters: 64
// stay as they are, 65 are hashed, and so are an empty id and one with a slash or a dot.
TEST(RunScratch, ARunIdThatIsNoPlainNameIsHashed) {
  struct Case {
    std::string run_id;
    bool kept;
  };
  const Case cases[] = {
      {"enc-m1x2y3-1", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {"../../etc/passwd", false},
      {"a/b", false},
      {"a.b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run_id);
    const auto id = scratch_id(c.run_id);
    if (c.kept) {
      EXPECT_EQ(id, c.run_id);
    } else {
      // With only the letter h and lower-case hex digits, the id has no separator or dot and
      // remains a single path component.
      EXPECT_EQ(id.size(), 33u);
      EXPECT_EQ(id.find_first_not_of("h0123456789abcdef"), std::string::npos) << id;
    }
  }
  // The same run id has to give the same name each time, and different ids must not share one.
  EXPECT_EQ(scratch_id("a/b"), scratch_id("a/b"));
  EXPECT_NE(scratch_id("a/b"), scratch_id("a/c"));
}

TEST(RunMaster, OpensRendersOrSaysThereIsNoPlan) {
  const test::TempDir temp;
  const std::vector<double> silence(12 * 480, 0.0);
  const auto plain = temp.write(
      "plain.wav", test::pcm_wave(test::SampleFormat::int24, 12, 48000, silence).bytes());
  // A wave file without ADM metadata is no error: the outer result succeeds and the optional
  // inside is empty.
  auto none = open_master(plain);
  ASSERT_TRUE(none.has_value()) << none.error().text();
  EXPECT_FALSE(none->has_value());

  // A 7.1 bed; its left side channel goes to the bus column of Ls.
  test::AxmlBuilder doc;
  // The order of the labels is the order of the channels in the file, so M+090, the fifth, is
  // channel 4 counted from zero.
  for (const char* label : {"M+030", "M-030", "M+000", "LFE1", "M+090", "M-090", "M+135", "M-135"})
    doc.bed(label);
  std::vector<double> samples(8 * 480, 0.0);
  for (std::size_t frame = 0; frame < 480; ++frame)
    samples[frame * 8 + 4] = 0.25;
  const auto adm = temp.write(
      "master.wav",
      test::adm_master(doc.text(), doc.chna(), test::SampleFormat::float32, 8, samples).bytes());
  auto rendered = open_master(adm);
  ASSERT_TRUE(rendered.has_value()) << rendered.error().text();
  ASSERT_TRUE(rendered->has_value());
  // The first dereference opens the result, the second the optional.
  const auto& master = **rendered;
  // The render has the twelve bus columns although the file has eight channels.
  EXPECT_EQ(master.channels, 12u);
  EXPECT_EQ(master.frames, 480u);
  EXPECT_EQ(master.sample_rate, 48000u);
  // The first frame carries the side signal in column 4, while the front left column stays silent.
  EXPECT_FLOAT_EQ(master.samples[4], 0.25f);
  EXPECT_FLOAT_EQ(master.samples[0], 0.0f);

  const auto missing = open_master(temp / "missing.wav");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(
      missing.error().text().starts_with("open master " + (temp / "missing.wav").string() + ": "))
      << missing.error().text();
}

TEST(RunMaster, RefusesAMasterWhoseSamplesOrRenderAreNotFinite) {
  const test::TempDir temp;
  // One object in front with its gain; the samples are 32-bit floats.
  const auto master = [&](const char* name, const char* gain, double value) {
    test::AxmlBlock block;
    block.position = {{0.0F, 1.0F, 0.0F}};
    block.gain = gain;
    test::AxmlBuilder doc;
    doc.object("Lead", {block});
    std::vector<double> samples(480, 0.0);
    // Frame 240 at 48 kHz lies at 0.005 s, the time named in the expected error.
    samples[240] = value;
    return temp.write(
        name,
        test::adm_master(doc.text(), doc.chna(), test::SampleFormat::float32, 1, samples).bytes());
  };
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::string error;  // after "render master {path}: "
  };
  const Case cases[] = {
      {"an infinite sample", master("infinite.wav", "1", std::numeric_limits<double>::infinity()),
       "the master holds NaN or infinite samples: 1 sample, the first on channel 1 at 0.005 s"},
      // 1e10 × 1e30 is past the largest 32-bit float, though each is finite.
      {"a finite sample under a gain that overflows", master("gain.wav", "1e30", 1e10),
       "the master's render holds NaN or infinite values"},
  };
  // Both files open and fail only in the render step. The first is stopped by the check on its
  // samples; in the second, 1e10 fits a 32-bit float, so only the rendered product shows the
  // overflow.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto opened = open_master(c.path);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().text(), "render master " + c.path.string() + ": " + c.error);
  }
}

TEST(RunCompare, GivesAReportABlockOrTheReadError) {
  const test::TempDir temp;
  const auto master = test::noise_master(48000 * 3, 48000);
  const auto capture = temp / "cap.f32";
  const auto sidecar = temp / "cap.f32.json";
  // Rewrites both files on each call. The streams are closed by the time the lambda returns, so
  // compare reads complete data.
  const auto write_capture = [&](std::uint64_t channels) {
    std::ofstream(sidecar) << R"({"channels":)" << channels << R"(,"sample_rate":48000})";
    std::ofstream out(capture, std::ios::binary);
    if (channels == 12) {
      out.write(reinterpret_cast<const char*>(master.samples.data()),
                static_cast<std::streamsize>(master.samples.size() * sizeof(float)));
    } else {
      const std::vector<float> stereo(2 * 4800, 0.5f);
      out.write(reinterpret_cast<const char*>(stereo.data()),
                static_cast<std::streamsize>(stereo.size() * sizeof(float)));
    }
  };
  write_capture(12);
  // The capture holds the master's own samples, so the lag found must be zero.
  const auto same = compare(master, capture, sidecar);
  ASSERT_TRUE(same.has_value()) << same.error().text();
  ASSERT_TRUE(same->has_value());
  EXPECT_EQ((*same)->alignment.lag_samples, 0);
  EXPECT_EQ((*same)->channels.size(), 12u);

  // A stereo capture is readable but can't be compared, so the outer result succeeds and the inner
  // one holds the block.
  write_capture(2);
  const auto stereo = compare(master, capture, sidecar);
  ASSERT_TRUE(stereo.has_value()) << stereo.error().text();
  ASSERT_FALSE(stereo->has_value());
  EXPECT_EQ(types::block_kind(stereo->error()), "endpoint_not_spatialised");
  // Takes only the block; the thresholds version and the uncalibrated flag are filled in by
  // blocked_report.
  const auto report = blocked_report(stereo->error());
  EXPECT_EQ(report.blocks.size(), 1u);
  EXPECT_EQ(report.thresholds_version, "1");
  EXPECT_FALSE(report.thresholds_calibrated);

  // Valid JSON without a channel count or sample rate is a read error, not a block. The message
  // names the capture, not the sidecar.
  std::ofstream(sidecar) << "{}";
  const auto unread = compare(master, capture, sidecar);
  ASSERT_FALSE(unread.has_value());
  EXPECT_TRUE(unread.error().text().starts_with("read capture " + capture.string() + ": "))
      << unread.error().text();
}

}  // namespace
}  // namespace quelt::encode::run
