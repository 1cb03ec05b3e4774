#include "stereo/stereo.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quelt::stereo {
namespace {

TEST(StereoCheckExtension, AcceptsWaveExtensionsInAnyCase) {
  for (const char* path : {"mix.wav", "/masters/Mix.WAV", "a.Bwf", "b.w64", "c.d/e.wav"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(check_extension(path).has_value());
  }
}

TEST(StereoCheckExtension, RefusesOtherFilesWithTheirMessage) {
  const std::string none =
      "Stereo mode reads WAV, BWF or W64 files only (this file has no extension).";
  const std::string container =
      "Stereo mode reads WAV, BWF or W64 files only. This file is a different container: check "
      "it in the QC tab.";
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"master", none},
      {"/folder.wav/master", none},
      {".wav", none},
      {"master.\xff\xfe", none},
      {"master.AIFF", "Stereo mode reads WAV, BWF or W64 files only (this file is .aiff)."},
      {"master.", "Stereo mode reads WAV, BWF or W64 files only (this file is .)."},
      {"master.wav.flac", "Stereo mode reads WAV, BWF or W64 files only (this file is .flac)."},
      {"master.Wäv", "Stereo mode reads WAV, BWF or W64 files only (this file is .wäv)."},
      {"movie.MP4", container},
      {"song.m4a", container},
      {"immersive.iamf", container},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto checked = check_extension(c.path);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), c.error);
  }
}

TEST(StereoCheckChannels, TakesTwoChannelsOnly) {
  EXPECT_TRUE(check_channels(2).has_value());
  EXPECT_EQ(check_channels(6).error(),
            "Stereo mode measures 2-channel files only (this file has 6 channels).");
  EXPECT_EQ(check_channels(1).error(),
            "Stereo mode measures 2-channel files only (this file has 1 channels).");
}

TEST(StereoReportFileName, LastValidComponentOrTheWholePath) {
  EXPECT_EQ(report_file_name("/masters/mix final.wav"), "mix final.wav");
  EXPECT_EQ(report_file_name("mix.wav"), "mix.wav");
  EXPECT_EQ(report_file_name("/masters/\xff.wav"), "/masters/\xff.wav");
  EXPECT_EQ(report_file_name("/"), "/");
}

TEST(StereoDuration, CountsWholeFramesOnly) {
  struct Case {
    std::uint64_t data_size;
    std::uint16_t bits;
    std::uint16_t channels;
    std::uint32_t rate;
    double seconds;
  };
  const Case cases[] = {
      {192001, 16, 2, 48000, 1.0},  // 48,000 whole frames and one stray byte
      {288000, 24, 2, 48000, 1.0}, {144000, 24, 2, 96000, 0.25}, {1000, 16, 2, 0, 0.0},
      {1000, 4, 2, 48000, 0.0},  // fewer than 8 bits: no whole bytes per frame
      {1000, 16, 0, 48000, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data_size);
    EXPECT_EQ(duration_s(c.data_size, c.bits, c.channels, c.rate), c.seconds);
  }
}

TEST(StereoReportJson, WritesThirteenKeysInOrder) {
  StereoReport report{.path = "/m/mix.wav",
                      .file_name = "mix.wav",
                      .channels = 2,
                      .sample_rate = 48000,
                      .bit_depth = 24,
                      .duration_s = 1.5,
                      .integrated_lufs = -20.0,
                      .loudness_range_lu = std::numeric_limits<double>::quiet_NaN(),
                      .true_peak_dbtp = -3.0};
  report.platforms = stereo_platforms::preview_all(report.integrated_lufs, report.true_peak_dbtp);
  const auto parsed = json::Json::parse(json::to_string(report));
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.items())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "path", "file_name", "channels", "sample_rate", "bit_depth", "duration_s",
                      "integrated_lufs", "loudness_range_lu", "true_peak_dbtp", "sample_peak_dbfs",
                      "basis", "basis_note", "platforms"}));
  EXPECT_EQ(parsed["basis"], "stereo-direct");
  EXPECT_EQ(parsed["basis_note"],
            "Measured directly on the stereo PCM: ITU-R BS.1770-4 K-weighting and gating, true "
            "peak with 4x oversampling. No rendering, no gain applied, the file is not modified.");
  EXPECT_TRUE(parsed["loudness_range_lu"].is_null());
  EXPECT_TRUE(parsed["sample_peak_dbfs"].is_null());
  ASSERT_EQ(parsed["platforms"].size(), 8u);
  EXPECT_EQ(parsed["platforms"][0]["gain_db"], 2.0);
  EXPECT_TRUE(json::to_string(report).starts_with(
      R"j({"path":"/m/mix.wav","file_name":"mix.wav","channels":2,"sample_rate":48000,)j"
      R"j("bit_depth":24,"duration_s":1.5,"integrated_lufs":-20.0,"loudness_range_lu":null,)j"));
}

}  // namespace
}  // namespace quelt::stereo
