// The Series screen's commands through the application's dispatcher: the folder listing and its
// refusals, one episode's record or error word, and the argument errors.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "commands/series.hpp"
#include "fake_shell.hpp"
#include "support/dispatch_call.hpp"
#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt::commands {
namespace {

namespace fs = std::filesystem;

// Calls one command of the application's dispatcher, its tasks run at once; the answer's kind
// and JSON text.
class SeriesCommands : public ::testing::Test {
 protected:
  std::pair<dispatch::AnswerKind, std::string> call(std::string_view command,
                                                    const json::Json& args) {
    // The fixture's dispatcher runs the task at once, so the answer is complete here. Returning
    // kind and text as a pair lets a test check both in one comparison.
    const dispatch::Answer answer = test::call(backend_.dispatcher, command, args);
    return {answer.kind, answer.json};
  }

  // One second of 5.1 noise, 24-bit, with the channel mask.
  fs::path write_51(std::string_view name, std::uint32_t mask) const {
    test::Noise noise(5);
    std::vector<std::vector<double>> planes;
    // Six planes of 48000 samples each. The header's 24 bits and the int24 encoding below describe
    // the same data and have to change together.
    for (int c = 0; c < 6; ++c)
      planes.push_back(noise.samples(48000, -20));
    return test::WaveBuilder()
        .fmt(test::fmt_extensible(1, 6, 48000, 24, mask))
        .data(test::encode_samples(test::SampleFormat::int24, test::interleave(planes)))
        .write(temp_ / name);
  }

  // The shell is built from this folder's path and the backend from the shell, so the declaration
  // order is the construction order they need.
  test::TempDir temp_;
  test::FakeShell shell_{temp_.path()};
  app::Backend backend_{shell_, [](std::function<void()> task) { task(); }};
};

TEST_F(SeriesCommands, ListsTheWaveFamilyFilesOfAFolderInListingOrder) {
  const fs::path folder = temp_ / "Season 1";
  fs::create_directories(folder / "extras.wav");  // a folder is never listed
  // Written in an order that is not the expected one, so the sorting shows. a.WAV and f.Wav are
  // kept, so the extension's case does not count; .iamf, .mp4, .wave and a name without an
  // extension are left out.
  for (const char* name : {"e.iamf", "d.mp4", "c.w64", "b.bwf", "a.WAV", "f.Wav", "g.wave", "h"})
    temp_.write(std::string("Season 1/") + name, "x");

  const auto [kind, json] = call("series_list_files", {{"dir", folder.native()}});
  ASSERT_EQ(kind, dispatch::AnswerKind::value) << json;
  const auto at = [&folder](const char* name) { return (folder / name).native(); };
  EXPECT_EQ(json::Json::parse(json),
            json::Json({at("a.WAV"), at("b.bwf"), at("c.w64"), at("f.Wav")}));
}

TEST_F(SeriesCommands, RefusesAFolderItCannotListOrAPathThatIsNotUnicode) {
  EXPECT_EQ(call("series_list_files", {{"dir", (temp_ / "missing").native()}}),
            std::pair(dispatch::AnswerKind::error,
                      json::quote("No such file or directory (os error 2)")));

  const fs::path folder = temp_ / "Mixed";
  fs::create_directories(folder);
  temp_.write("Mixed/ep01.wav", "x");
  // The byte 0xFF never occurs in UTF-8, so this name cannot be written as JSON text.
  temp_.write("Mixed/\xff-notes.mp4", "x");  // not kept, so its name does not matter
  EXPECT_EQ(call("series_list_files", {{"dir", folder.native()}}).first,
            dispatch::AnswerKind::value);
  // With a kept extension the same byte matters, and the whole listing is refused: ep01.wav in the
  // same folder is not answered either, instead of one file going missing unnoticed.
  temp_.write("Mixed/ep\xff.wav", "x");
  EXPECT_EQ(
      call("series_list_files", {{"dir", folder.native()}}),
      std::pair(dispatch::AnswerKind::error, json::quote("A file path is not valid Unicode")));
}

TEST_F(SeriesCommands, AnswersTheRecordOrTheErrorWord) {
  // The mask has six bits set, one for each channel written, so the file states its own layout and
  // `confirmSmpte` can stay false.
  const auto episode = write_51("Show ep-10 final.wav", 0x60F);
  const auto [kind, json] = call("series_measure", {{"path", episode.native()},
                                                    {"source", "atmos-rerender"},
                                                    {"reportPath", nullptr},
                                                    {"confirmSmpte", false}});
  ASSERT_EQ(kind, dispatch::AnswerKind::value) << json;
  const auto record = json::Json::parse(json);
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items())
    keys.push_back(key);
  // The order counts as well as the names: `basis` comes last, where a JSON type that sorts its
  // keys would put it first.
  EXPECT_EQ(keys, (std::vector<std::string>{"file_name", "integrated_lufs", "loudness_range_lu",
                                            "true_peak_dbtp", "basis"}));
  EXPECT_EQ(record["file_name"], "Show ep-10 final.wav");
  EXPECT_TRUE(record["integrated_lufs"].is_number());
  EXPECT_EQ(record["basis"], "atmos-rerender-51");

  // The answer is the word alone; its cause goes to standard error as one line.
  const auto unmapped = write_51("ep11.wav", 0);
  // `reportPath` is left out here and was null above; the command takes both. The mask 0 names no
  // channels and nobody confirmed their order, hence "layout".
  const json::Json args = {
      {"path", unmapped.native()}, {"source", "surround"}, {"confirmSmpte", false}};
  // Capturing starts just before the call and ends where the text is fetched, so the comparison
  // covers what this one call wrote.
  testing::internal::CaptureStderr();
  EXPECT_EQ(call("series_measure", args),
            std::pair(dispatch::AnswerKind::error, json::quote("layout")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: series_measure " + unmapped.native() +
                ": no channel mask, and the channels were not confirmed to be in SMPTE order\n");
  // The same file with its channel order confirmed gets past the layout. It has nothing but a
  // format and samples, and the answer is "adm" although report.txt was never written either.
  EXPECT_EQ(call("series_measure", {{"path", unmapped.native()},
                                    {"source", "atmos-report"},
                                    {"reportPath", (temp_ / "report.txt").native()},
                                    {"confirmSmpte", true}}),
            std::pair(dispatch::AnswerKind::error, json::quote("adm")));
}

TEST_F(SeriesCommands, RefusesArgumentsWithTheDispatcherText) {
  // Each row has one fault: an unknown source, a missing `confirmSmpte`, a number for
  // `reportPath`. No /a.wav is created, since arguments are refused before the file matters. The
  // first two rows also leave out `reportPath`, and their texts do not complain of it.
  const struct {
    json::Json args;
    const char* text;
  } cases[] = {
      {{{"path", "/a.wav"}, {"source", "stereo"}, {"confirmSmpte", false}},
       "invalid args `source` for command `series_measure`: unknown variant `stereo`, expected "
       "one of `surround`, `atmos-rerender`, `atmos-adm`, `atmos-report`"},
      {{{"path", "/a.wav"}, {"source", "surround"}},
       "invalid args `confirmSmpte` for command `series_measure`: command series_measure missing "
       "required key confirmSmpte"},
      {{{"path", "/a.wav"}, {"source", "surround"}, {"reportPath", 3}, {"confirmSmpte", false}},
       "invalid args `reportPath` for command `series_measure`: invalid type: integer `3`, "
       "expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(call("series_measure", c.args),
              std::pair(dispatch::AnswerKind::error, json::quote(c.text)));
  }
}

}  // namespace
}  // namespace quelt::commands
