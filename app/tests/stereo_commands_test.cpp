// The stereo commands: the measurement and its report on generated stereo files and on one that
// ffmpeg wrote, their refusals, and the report's file name.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "commands/stereo.hpp"
#include "fake_shell.hpp"
#include "proc/proc.hpp"
#include "support/programs.hpp"
#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"
#include "wav/wav.hpp"

namespace quelt::commands {
namespace {

namespace fs = std::filesystem;

// One second of a tone at -20 dBFS on both channels, as 16-bit samples.
test::Bytes stereo_tone() {
  // 48000 samples at 48000 Hz make the one second; interleaving the same tone twice gives 48000
  // stereo frames, so 192000 bytes at two bytes a sample. These are bare samples with no WAVE
  // header.
  const auto tone = test::sine(1000, -20, 48000, 48000);
  return test::encode_samples(test::SampleFormat::int16, test::interleave(std::vector{tone, tone}));
}

// Wraps the tone in a plain PCM header (format tag 1, 2 channels, 48000 Hz, 16 bits) and gives the
// path back, so a call can stand directly inside a measurement or an export.
fs::path write_master(const fs::path& path) {
  return test::WaveBuilder().fmt(test::fmt_plain(1, 2, 48000, 16)).data(stereo_tone()).write(path);
}

// Turns the file's bytes into a string so that the tests can search the HTML with `find`.
std::string read_text(const fs::path& path) {
  const auto bytes = test::read_file(path);
  return {bytes.begin(), bytes.end()};
}

// Calls the two command functions directly, without a dispatcher; the last test of the file covers
// their registration.
class StereoCommands : public ::testing::Test {
 protected:
  // The exports land in `tmp` below the shell's folder, so it has to exist first. The refusal test
  // needs it too: `fs::is_empty` throws on a missing folder.
  void SetUp() override { fs::create_directories(temp_ / "tmp"); }

  // `native()` passes the name's bytes on unchanged, which matters for the name below that is not
  // valid UTF-8.
  static json::Json args(const fs::path& path) { return json::Json{{"path", path.native()}}; }
  static dispatch::Answer measure(const fs::path& path) {
    return stereo_measure_command(dispatch::Args("stereo_measure", args(path)));
  }
  dispatch::Answer export_report(const fs::path& path) const {
    return export_stereo_report_command(shell_, exported_,
                                        dispatch::Args("export_stereo_report", args(path)));
  }

  // Declared before `shell_`, which is built from its path; members are initialised in order of
  // declaration.
  test::TempDir temp_;
  test::FakeShell shell_{temp_.path()};
  // Mutable so that the const `export_report` can still hand it to the command.
  mutable exports::ExportedReports exported_;
};

// The extra dot in `Song.mix.wav` shows that just the last extension is dropped for the report's
// name, while the heading keeps the whole file name.
TEST_F(StereoCommands, MeasuresAndExportsAStereoMaster) {
  const auto master = write_master(temp_ / "Song.mix.wav");

  const auto answer = measure(master);
  // Stops here on an error answer, whose text would otherwise fail the lookups below in a less
  // telling way.
  ASSERT_EQ(answer.kind, dispatch::AnswerKind::value) << answer.json;
  const auto report = json::Json::parse(answer.json);
  EXPECT_EQ(report["path"], master.native());
  EXPECT_EQ(report["file_name"], "Song.mix.wav");
  EXPECT_EQ(report["basis"], "stereo-direct");
  EXPECT_EQ(report["duration_s"], 1.0);
  // A loose bound: a tone at -20 dBFS on two channels reads well below -15 LUFS, so this catches a
  // wrong scale, not a small drift.
  EXPECT_LT(report["integrated_lufs"].get<double>(), -15.0);
  // An assertion, because indexing a const JSON array past its end is undefined and the next line
  // reads the first entry.
  ASSERT_EQ(report["platforms"].size(), 8U);
  EXPECT_EQ(report["platforms"][0]["id"], "spotify-normal");

  const auto exported = export_report(master);
  ASSERT_EQ(exported.kind, dispatch::AnswerKind::value) << exported.json;
  // The export's answer is the written path as a JSON string, so it is parsed before use as a
  // path.
  const fs::path written = json::Json::parse(exported.json).get<std::string>();
  EXPECT_EQ(written, temp_ / "tmp" / "quelt-qc-stereo-Song.mix.html");
  const std::string html = read_text(written);
  EXPECT_NE(html.find("<title>QUELT QC Stereo Report</title>"), std::string::npos);
  EXPECT_NE(html.find("<h2>Song.mix.wav</h2>"), std::string::npos);
  EXPECT_NE(html.find("<td>Spotify (Normal, default)<br>"), std::string::npos);
  EXPECT_EQ(html.find(temp_.path().native()), std::string::npos);  // names, never the folder
}

// Each case goes through both commands, which must refuse with the same text.
TEST_F(StereoCommands, RefusalsAnswerTheWholeTextAndWriteNothing) {
  // The first three cases write these bare samples under names that are not accepted, so their
  // refusals speak of the name although the content is no WAVE file either.
  const auto tone = stereo_tone();
  const auto missing = temp_ / "missing.wav";
  struct Case {
    const char* what;
    fs::path path;
    std::string error;
  };
  // The `.Flac` case expects its extension in lower case. The ADM case has a format that stereo
  // mode accepts, so the `chna` chunk is what sets it apart. The six-channel file holds 6 * 480
  // zeros, which is 480 frames. The last text is taken from the reader itself, so the commands
  // must pass it on unchanged.
  const Case cases[] = {
      {"no extension", temp_.write("master", tone),
       "Stereo mode reads WAV, BWF or W64 files only (this file has no extension)."},
      {"another container", temp_.write("master.m4a", tone),
       "Stereo mode reads WAV, BWF or W64 files only. This file is a different container: check "
       "it in the QC tab."},
      {"another extension", temp_.write("master.Flac", tone),
       "Stereo mode reads WAV, BWF or W64 files only (this file is .flac)."},
      {"an ADM master",
       temp_.write("atmos.wav", test::WaveBuilder()
                                    .fmt(test::fmt_plain(1, 2, 48000, 16))
                                    .chunk("chna", {0, 0, 0, 0})
                                    .data(tone)
                                    .bytes()),
       "This is a Dolby Atmos ADM master. Check it in the QC tab."},
      {"six channels",
       test::pcm_wave(test::SampleFormat::int16, 6, 48000, std::vector<double>(6 * 480, 0.0))
           .write(temp_ / "six.wav"),
       "Stereo mode measures 2-channel files only (this file has 6 channels)."},
      {"the WAVE reader's error with its context", missing, wav::open(missing).error().text()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both answers are made before the loop body runs, the measurement first.
    for (const auto& answer : {measure(c.path), export_report(c.path)}) {
      EXPECT_EQ(answer.kind, dispatch::AnswerKind::error);
      EXPECT_EQ(answer.json, json::quote(c.error));
    }
  }
  // The inputs lie beside `tmp`, not in it, so an entry here could only come from an export that
  // was refused.
  EXPECT_TRUE(fs::is_empty(temp_ / "tmp"));
}

// The byte 0xff never occurs in valid UTF-8, so that stem is replaced by `stereo`; the export
// itself still succeeds.
TEST_F(StereoCommands, NamesTheReportFromTheStemOrStereo) {
  // ext4 takes any bytes but '/' and NUL in a name.
  const auto answer = export_report(write_master(temp_ / "Mix\xff.wav"));
  ASSERT_EQ(answer.kind, dispatch::AnswerKind::value) << answer.json;
  EXPECT_EQ(json::Json::parse(answer.json),
            (temp_ / "tmp" / "quelt-qc-stereo-stereo.html").native());

  struct Case {
    const char* path;
    const char* name;
  };
  // An upper-case extension is dropped like a lower-case one, and markup characters stay as they
  // are in a file name. `/` has no file name and `..` is no usable stem, so both fall back to
  // `stereo`.
  const Case cases[] = {
      {"/x/Song.mix.wav", "quelt-qc-stereo-Song.mix.html"},
      {"Mix <v2> & \"final\".WAV", "quelt-qc-stereo-Mix <v2> & \"final\".html"},
      {"/x/Mix\xff.wav", "quelt-qc-stereo-stereo.html"},
      {"/", "quelt-qc-stereo-stereo.html"},
      {"/x/..", "quelt-qc-stereo-stereo.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(stereo_report_file_name(c.path), c.name);
  }
}

TEST_F(StereoCommands, AnUnwritableTemporaryFolderIsAWriteError) {
  const auto master = write_master(temp_ / "a.wav");
  // The master lies outside `tmp` and stays readable, so the measurement works and the failure
  // comes from the write. `fs::remove` takes the folder because it is still empty.
  fs::remove(temp_ / "tmp");
  const auto answer = export_report(master);
  EXPECT_EQ(answer.kind, dispatch::AnswerKind::error);
  // Checks the prefix alone, since the rest depends on the system's error text.
  EXPECT_TRUE(json::Json::parse(answer.json).get<std::string>().starts_with("write report: "))
      << answer.json;
}

// A stereo master as ffmpeg writes it (WAVE_FORMAT_EXTENSIBLE with a LIST chunk), and its
// 6-channel sibling.
TEST_F(StereoCommands, MeasuresWhatFfmpegWrites) {
  const auto ffmpeg = test::find_on_path("ffmpeg");
  ASSERT_FALSE(ffmpeg.empty()) << "ffmpeg is not on PATH (scripts/install installs it)";
  // Gives the path of the written file, or an empty path when the program can't be started, can't
  // be waited for or exits with a failure. The callers assert that the path is not empty.
  const auto write = [&](const char* name, const char* layout) {
    const fs::path path = temp_ / name;
    auto child = proc::Child::spawn(
        {ffmpeg.string(), "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
         "sine=frequency=997:sample_rate=44100:duration=2", "-af",
         std::string("volume=-6dB,pan=") + layout, "-c:a", "pcm_s24le", path.string()});
    if (!child) return fs::path();
    for (;;) {
      // Two levels: an outer failure means the wait itself failed, an empty inner value means the
      // child is still running.
      auto status = child->try_wait();
      if (!status) return fs::path();
      if (*status) return WIFEXITED(**status) && WEXITSTATUS(**status) == 0 ? path : fs::path();
      child->wait_readable(10);
    }
  };
  // The source is mono; `pan` copies its one channel to both outputs here and to all six in the
  // next file.
  const auto stereo = write("ffmpeg stereo.wav", "stereo|c0=c0|c1=c0");
  const auto surround = write("ffmpeg 5.1.wav", "5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0");
  ASSERT_FALSE(stereo.empty());
  ASSERT_FALSE(surround.empty());

  const auto answer = measure(stereo);
  ASSERT_EQ(answer.kind, dispatch::AnswerKind::value) << answer.json;
  const auto report = json::Json::parse(answer.json);
  EXPECT_EQ(report["sample_rate"], 44100);
  EXPECT_EQ(report["bit_depth"], 24);
  EXPECT_EQ(report["duration_s"], 2.0);
  // ffmpeg's sine source plays at 1/8 of full scale (-18.1 dBFS); 6 dB less reads about
  // -24.1 dB true peak.
  EXPECT_NEAR(report["true_peak_dbtp"].get<double>(), -24.1, 0.2);

  const auto refused = measure(surround);
  EXPECT_EQ(refused.json,
            json::quote("Stereo mode measures 2-channel files only (this file has 6 channels)."));
}

TEST(StereoDispatch, BothCommandsAreTaskCommandsOfTheBackend) {
  const test::TempDir temp;
  test::FakeShell shell(temp.path());
  std::vector<std::function<void()>> tasks;
  // The executor only collects the tasks, so the test decides when they run.
  app::Backend backend(shell, [&tasks](std::function<void()> task) { tasks.push_back(task); });
  std::vector<std::string> answers;
  const auto reply = [&answers](dispatch::Answer answer) { answers.push_back(answer.json); };
  // This file is never created: the missing extension is refused first.
  const auto args = json::Json{{"path", (temp / "master").native()}};
  EXPECT_TRUE(backend.dispatcher.dispatch("stereo_measure", args, reply));
  EXPECT_TRUE(backend.dispatcher.dispatch("export_stereo_report", json::Json::object(), reply));
  EXPECT_TRUE(answers.empty());  // nothing runs on the calling thread
  // Runs the tasks in the order they were queued, which fixes the order of the answers. The
  // missing `path` argument is also reported from inside its task.
  for (const auto& task : tasks)
    task();
  EXPECT_EQ(answers,
            (std::vector<std::string>{
                json::quote("Stereo mode reads WAV, BWF or W64 files only (this file has no "
                            "extension)."),
                json::quote("invalid args `path` for command `export_stereo_report`: command "
                            "export_stereo_report missing required key path")}));
}

}  // namespace
}  // namespace quelt::commands
