// File names that are not UTF-8, met in folder listings, through the album, folder-run, series and
// strip commands of the application's backend: a file is opened by its own path or refused with a
// reason, never opened through the text that shows its name, and the strip leaves nothing behind
// when it refuses.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "fake_shell.hpp"
#include "support/axml.hpp"
#include "support/dispatch_call.hpp"
#include "support/env_var.hpp"
#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"
#include "text/debug.hpp"

namespace quelt::app {
namespace {

namespace fs = std::filesystem;

// Half a second of a stereo tone at `level_dbfs`.
void write_stereo_tone(const fs::path& path, double level_dbfs) {
  const auto tone = test::sine(1000, level_dbfs, 48000, 24000);
  test::pcm_wave(test::SampleFormat::int16, 2, 48000, test::interleave(std::vector{tone, tone}))
      .write(path);
}

// An ADM master of one silent frame: beds L and R, and two objects the strip can take out.
void write_strippable_master(const fs::path& path) {
  test::AxmlBlock front;
  front.position = {{0, 1, 0}};
  test::AxmlBuilder doc;
  doc.bed("L").bed("R").object("Lead", {front}).object("Pad", {front});
  test::adm_master(doc, 4).write(path);
}

// Every name under `folder`, relative and sorted, as quoted text; nothing when it is missing.
std::string files_under(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), folder).native());
  }
  std::ranges::sort(names);
  std::string out;
  for (const auto& name : names)
    out += (out.empty() ? "" : " ") + text::debug_quote(name);
  return out;
}

class FileNames : public ::testing::Test {
 public:
  // The answer as one line: the error's text, or the value's JSON.
  std::string call(std::string_view command, const json::Json& args) {
    const dispatch::Answer answer = test::call(backend_.dispatcher, command, args);
    const json::Json value = json::Json::parse(answer.json);
    if (answer.kind == dispatch::AnswerKind::error) return "error: " + value.get<std::string>();
    return value.dump();
  }

  // The album's rows as "title LUFS" and its skipped files as "name: reason".
  std::string album_of(const fs::path& folder) {
    const std::string answer = call("album_measure", {{"dir", folder.native()}});
    if (answer.starts_with("error")) return answer;
    const json::Json measured = json::Json::parse(answer);
    std::string out;
    for (const auto& row : measured["table"]["rows"]) {
      out += fmt::format("{} {:.0f}; ", row["title"].get<std::string>(),
                         row["stereo_lufs"].get<double>());
    }
    for (const auto& skipped : measured["skipped"]) {
      out += fmt::format("skipped {}: {}; ", text::debug_quote(skipped["name"].get<std::string>()),
                         skipped["reason"].get<std::string>());
    }
    return out;
  }

  // The folder run's rows as "name: analysed" or "name: error".
  std::string batch_of(const fs::path& folder) {
    const std::string answer = call("batch_dir", {{"dir", folder.native()}, {"spec", nullptr}});
    if (answer.starts_with("error")) return answer;
    std::string out;
    for (const auto& row : json::Json::parse(answer)) {
      out += row["name"].get<std::string>() + ": ";
      out += row["error"].is_null() ? "analysed" : row["error"].get<std::string>();
      out += "; ";
    }
    return out;
  }

  // The strip of `source` to `out`, then what is left in the folder and in the registry.
  std::string strip_of(const fs::path& folder, const fs::path& source, const fs::path& out) {
    const std::string answer =
        call("strip_silent_objects", {{"path", source.native()}, {"out", out.native()}});
    return fmt::format("{}; files {}; registry [{}]",
                       answer.starts_with("error") ? answer : "stripped", files_under(folder),
                       files_under(temp_ / "data"));
  }

  test::TempDir temp_;
  // The strip's registry lives in the application-data folder: here, the test's own.
  test::EnvVar data_home_{"XDG_DATA_HOME", (temp_ / "data").c_str()};
  test::FakeShell shell_{temp_.path()};
  Backend backend_{shell_, [](std::function<void()> task) { task(); }};
};

TEST_F(FileNames, AreOpenedByTheirOwnBytesOrRefused) {
  struct Case {
    const char* name;
    std::function<std::string(FileNames&, const fs::path& folder)> run;
    std::string outcome;
  };
  const Case cases[] = {
      {"album: a name that is not UTF-8, beside a file named by its replaced text",
       [](FileNames& t, const fs::path& folder) {
         write_stereo_tone(folder / "01 Caf\xE9.wav", -20);
         write_stereo_tone(folder / "01 Caf\xEF\xBF\xBD.wav", -30);
         return t.album_of(folder);
       },
       "01 Caf\xEF\xBF\xBD -30; skipped \"01 Caf\xEF\xBF\xBD.wav\": the file name \"01 "
       "Caf\xEF\xBF\xBD.wav\" is not valid UTF-8; rename the file to include it; "},
      {"album: a subfolder whose name is not UTF-8",
       [](FileNames& t, const fs::path& folder) {
         fs::create_directories(folder / "Disc \xFF");
         write_stereo_tone(folder / "Disc \xFF" / "02 Song.wav", -20);
         return t.album_of(folder);
       },
       "02 Song -20; "},
      {"folder run: a name that is not UTF-8, beside a file named by its replaced text",
       [](FileNames& t, const fs::path& folder) {
         write_stereo_tone(folder / "01 Caf\xE9.wav", -20);
         write_stereo_tone(folder / "01 Caf\xEF\xBF\xBD.wav", -30);
         return t.batch_of(folder);
       },
       "01 Caf\xEF\xBF\xBD.wav: the file name \"01 Caf\xEF\xBF\xBD.wav\" is not valid UTF-8; "
       "rename the file to include it; 01 Caf\xEF\xBF\xBD.wav: analysed; "},
      {"series: a listed name that is not UTF-8",
       [](FileNames& t, const fs::path& folder) {
         write_stereo_tone(folder / "ep\xFF.wav", -20);
         return t.call("series_list_files", {{"dir", folder.native()}});
       },
       "error: A file path is not valid Unicode"},
      {"strip: an output name that is not UTF-8",
       [](FileNames& t, const fs::path& folder) {
         write_strippable_master(folder / "master.wav");
         return t.strip_of(folder, folder / "master.wav", folder / "out\xFF.wav");
       },
       "error: the output path \"{folder}/out\xEF\xBF\xBD.wav\" is not valid UTF-8; choose a "
       "folder and file name that are; files \"master.wav\"; registry []"},
      {"strip: an output folder whose name is not UTF-8",
       [](FileNames& t, const fs::path& folder) {
         write_strippable_master(folder / "master.wav");
         fs::create_directories(folder / "Out \xFF");
         return t.strip_of(folder, folder / "master.wav", folder / "Out \xFF" / "out.wav");
       },
       "error: the output path \"{folder}/Out \xEF\xBF\xBD/out.wav\" is not valid UTF-8; choose "
       "a folder and file name that are; files \"master.wav\"; registry []"},
      {"strip: a source whose name is not UTF-8",
       [](FileNames& t, const fs::path& folder) {
         write_strippable_master(folder / "Mast\xE9r.wav");
         return t.strip_of(folder, folder / "Mast\xE9r.wav", folder / "out.wav");
       },
       "stripped; files \"Mast\xEF\xBF\xBDr.wav\" \"out.wav\"; registry []"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = temp_ / fmt::format("case{}", ++n);
    fs::create_directories(folder);
    std::string outcome = c.outcome;
    if (const auto at = outcome.find("{folder}"); at != std::string::npos)
      outcome.replace(at, 8, folder.native());
    EXPECT_EQ(c.run(*this, folder), outcome);
  }
}

}  // namespace
}  // namespace quelt::app
