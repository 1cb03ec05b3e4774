// Wave64 and BW64 files as FFmpeg writes them, through every flow that reads a WAVE file: the
// folder run, the album, the series, stereo mode, the M&E review, the encode check's master and
// the ship. Each flow gives what it gives for the file's RIFF twin, but for the container's own
// facts; the ship delivers a BW64 master and blocks a Wave64 one.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "encode/run/run.hpp"
#include "fake_shell.hpp"
#include "support/axml.hpp"
#include "support/dispatch_call.hpp"
#include "support/programs.hpp"
#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using json::Json;

// The forms of the table, the RIFF twin first, each with the extension users give it.
struct Form {
  const char* name;
  const char* extension;
};
constexpr Form forms[] = {{"RIFF", "wav"}, {"W64", "w64"}, {"BW64", "wav"}};

// The files of one form: the same audio in each form.
struct FormFiles {
  fs::path folder;
  fs::path adm;       // an ADM master: a 5.1 bed and two objects
  fs::path stereo;    // a stereo master
  fs::path surround;  // a 5.1 mix with its channel mask
  fs::path guide;     // a mono dialogue guide
};

constexpr std::uint32_t rate = 48000;

test::Bytes noise_pcm(std::size_t channels, std::uint64_t seed, double secs) {
  std::vector<std::vector<double>> planes;
  for (std::size_t c = 0; c < channels; ++c) {
    test::Noise noise(seed + c);
    planes.push_back(noise.samples(static_cast<std::size_t>(secs * rate), -20));
  }
  return test::encode_samples(test::SampleFormat::int24, test::interleave(planes));
}

// The ADM chunks of the master: a 5.1 bed and two objects, one of them moving.
std::vector<test::Chunk> adm_chunks() {
  test::AxmlBuilder doc;
  for (const char* label : {"M+030", "M-030", "M+000", "LFE1", "M+110", "M-110"})
    doc.bed(label);
  test::AxmlBlock from;
  from.rtime = "00:00:00.00000";
  from.duration = "00:00:01.00000";
  from.position = {{-1.0F, 1.0F, 0.0F}};
  test::AxmlBlock to = from;
  to.rtime = "00:00:01.00000";
  to.position = {{1.0F, 0.0F, 1.0F}};
  doc.object("Flyover", {from, to});
  test::AxmlBlock high;
  high.position = {{0.0F, 0.5F, 1.0F}};
  doc.object("Halo", {high});
  const std::string axml = doc.text();
  return {{.id = "chna", .payload = doc.chna().bytes()},
          {.id = "axml", .payload = test::Bytes(axml.begin(), axml.end())}};
}

// Writes `value` little-endian in the `width` bytes from `at` on.
void put_le_at(test::Bytes& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i)
    bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// FFmpeg keeps no `chna` or `axml`, so an ADM master in FFmpeg's layout is FFmpeg's file with
// those chunks after its data, and the size its header states grown to match: the RIFF size, the
// `ds64` RIFF size of RF64, or Wave64's file size.
void append_chunks(const fs::path& path, const std::vector<test::Chunk>& chunks) {
  test::Bytes file = test::read_file(path);
  const std::string_view magic(reinterpret_cast<const char*>(file.data()), 4);
  const bool wave64 = magic == "riff";
  for (const test::Chunk& chunk : chunks) {
    if (wave64) {
      const auto header =
          test::w64_chunk_header(test::w64_guid(chunk.id), 24 + chunk.payload.size());
      file.insert(file.end(), header.begin(), header.end());
      file.insert(file.end(), chunk.payload.begin(), chunk.payload.end());
      file.resize((file.size() + 7) / 8 * 8, 0);
    } else {
      test::put_text(file, chunk.id);
      test::put_u32_le(file, static_cast<std::uint32_t>(chunk.payload.size()));
      file.insert(file.end(), chunk.payload.begin(), chunk.payload.end());
      if (file.size() % 2 != 0) file.push_back(0);
    }
  }
  if (wave64) {
    put_le_at(file, 16, file.size(), 8);
  } else if (magic == "RIFF") {
    put_le_at(file, 4, file.size() - 8, 4);
  } else {
    put_le_at(file, 20, file.size() - 8, 8);  // the first field of ds64, the first chunk
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

class WaveForms : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(test::find_on_path("ffmpeg").empty())
        << "ffmpeg is not on PATH (scripts/install installs it)";
    fs::create_directories(temp_ / "tmp");
    // The sources, as our writer makes them; FFmpeg makes every file the flows read from them.
    const auto source = [&](const char* name, const test::Fmt& fmt, const test::Bytes& pcm) {
      return test::WaveBuilder().fmt(fmt).data(pcm).write(temp_ / "sources" / name);
    };
    fs::create_directories(temp_ / "sources");
    const fs::path sources[] = {
        source("adm.wav", test::fmt_plain(1, 8, rate, 24), noise_pcm(8, 10, 2)),
        source("stereo.wav", test::fmt_extensible(1, 2, rate, 24, 0x3), noise_pcm(2, 20, 2)),
        source("surround.wav", test::fmt_extensible(1, 6, rate, 24, 0x60F), noise_pcm(6, 30, 2)),
        source("guide.wav", test::fmt_plain(1, 1, rate, 24), noise_pcm(1, 40, 2)),
    };
    for (const Form& form : forms) {
      const fs::path folder = temp_ / form.name;
      fs::create_directories(folder);
      std::vector<fs::path> made;
      for (const fs::path& in : sources) {
        const fs::path out = folder / fmt::format("{}.{}", in.stem().string(), form.extension);
        const bool bw64 = std::string_view(form.name) == "BW64";
        ASSERT_EQ(test::ffmpeg_copy(in, out,
                                    bw64 ? std::vector<std::string>{"-rf64", "always"}
                                         : std::vector<std::string>{}),
                  0);
        if (bw64) test::rewrite_as_bw64(out);
        made.push_back(out);
      }
      append_chunks(made[0], adm_chunks());
      files_.push_back(FormFiles{.folder = folder,
                                 .adm = made[0],
                                 .stereo = made[1],
                                 .surround = made[2],
                                 .guide = made[3]});
    }
  }

  Json value_of(std::string_view command, Json args) {
    const dispatch::Answer answer = test::call(backend_.dispatcher, command, std::move(args));
    EXPECT_EQ(answer.kind, dispatch::AnswerKind::value) << command << ": " << answer.json;
    return answer.kind == dispatch::AnswerKind::value ? Json::parse(answer.json) : Json();
  }

  test::TempDir temp_;
  std::vector<FormFiles> files_;
  test::FakeShell shell_{temp_.path()};
  app::Backend backend_{shell_, [](std::function<void()> task) { task(); }};
};

// What a flow answered, without the container's own facts: the probe's format text, form, RF64
// flag and size, the folder of the form and the Wave64 extension.
std::string twin_text(Json answer, const FormFiles& files) {
  const std::function<void(Json&)> strip = [&](Json& value) {
    if (value.is_object()) {
      if (value.contains("probe")) {
        for (const char* fact : {"format", "form", "is_rf64", "file_bytes"})
          value["probe"][fact] = nullptr;
      }
      for (auto& [key, child] : value.items())
        strip(child);
    } else if (value.is_array()) {
      for (auto& child : value)
        strip(child);
    }
  };
  strip(answer);
  std::string text = answer.dump();
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{files.folder.string(), "FOLDER"}, {".w64", ".wav"}}) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
  return text;
}

TEST_F(WaveForms, EveryFlowTakesWave64AndBw64AsTheirRiffTwin) {
  struct Flow {
    const char* name;
    std::function<Json(const FormFiles&)> run;
  };
  const Flow flows[] = {
      {"folder run",
       [&](const FormFiles& f) {
         return value_of("batch_dir", {{"dir", f.folder.string()}, {"spec", "apple-music"}});
       }},
      {"album",
       [&](const FormFiles& f) {
         const fs::path album = f.folder / "album";
         fs::create_directories(album);
         const std::string extension = f.adm.extension().string();
         for (const char* track : {"01 Song", "02 Other"}) {
           fs::copy_file(f.adm, album / (std::string(track) + " ADM" + extension));
           fs::copy_file(f.stereo, album / (track + extension));
         }
         return value_of("album_measure", {{"dir", album.string()}});
       }},
      {"series",
       [&](const FormFiles& f) {
         return value_of("series_measure", {{"path", f.surround.string()},
                                            {"source", "surround"},
                                            {"reportPath", nullptr},
                                            {"confirmSmpte", false}});
       }},
      {"stereo",
       [&](const FormFiles& f) {
         return value_of("stereo_measure", {{"path", f.stereo.string()}});
       }},
      {"M&E review",
       [&](const FormFiles& f) {
         Json prepared = value_of("me_prepare",
                                  {{"paths", Json::array({f.surround.string(), f.surround.string(),
                                                          f.guide.string()})}});
         const Json scanned = value_of("me_scan", {{"id", prepared["id"]}, {"confirmed", true}});
         prepared.erase("id");
         return Json::array({prepared, scanned});
       }},
      {"encode master",
       [](const FormFiles& f) {
         auto master = encode::run::open_master(f.adm);
         EXPECT_TRUE(master.has_value()) << master.error().text();
         if (!master || !*master) return Json();
         const auto& pcm = **master;
         const std::string_view bits(reinterpret_cast<const char*>(pcm.samples.data()),
                                     pcm.samples.size() * sizeof(float));
         return Json{{"channels", pcm.channels},
                     {"frames", pcm.frames},
                     {"sample_rate", pcm.sample_rate},
                     {"samples", std::hash<std::string_view>{}(bits)}};
       }},
  };
  for (const Flow& flow : flows) {
    SCOPED_TRACE(flow.name);
    const std::string twin = twin_text(flow.run(files_[0]), files_[0]);
    EXPECT_NE(twin, "null");
    for (std::size_t f = 1; f < files_.size(); ++f) {
      SCOPED_TRACE(forms[f].name);
      EXPECT_EQ(twin_text(flow.run(files_[f]), files_[f]), twin);
    }
  }
}

// The ship reads a BW64 master as its RIFF twin and delivers it byte for byte; a Wave64 master is
// blocked beside the same other blockers, and nothing is written.
TEST_F(WaveForms, ShipDeliversABw64MasterAndBlocksAWave64One) {
  std::vector<Json> plans;
  std::vector<Json> shipped;
  for (std::size_t f = 0; f < files_.size(); ++f) {
    SCOPED_TRACE(forms[f].name);
    const fs::path& master = files_[f].adm;
    value_of("check_file", {{"path", master.string()}, {"spec", "apple-music"}});
    const Json request = {{"path", master.string()},    {"profile", "distributor-generic"},
                          {"artist", "My Artist"},      {"product_title", "My Album"},
                          {"product_number", nullptr},  {"track_no", 1},
                          {"track_title", "My Song"},   {"damf_dir", nullptr},
                          {"stereo_ref", nullptr},      {"mixer_initials", nullptr},
                          {"studio_location", nullptr}, {"delivery_date", nullptr},
                          {"resubmission", nullptr}};
    Json plan = value_of("ship_plan", {{"args", request}});
    for (Json& entry : plan["entries"])
      entry["bytes"] = nullptr;  // a Wave64 header is longer
    plans.push_back(plan);

    const fs::path out = temp_ / "out" / forms[f].name;
    fs::create_directories(out);
    const dispatch::Answer answer = test::call(backend_.dispatcher, "ship_execute",
                                               {{"args", request},
                                                {"outDir", out.string()},
                                                {"write", true},
                                                {"allowFail", true},
                                                {"noStereoAck", true},
                                                {"resume", false},
                                                {"opId", fmt::format("ship-{}", f)}});
    if (std::string_view(forms[f].name) == "W64") {
      ASSERT_EQ(answer.kind, dispatch::AnswerKind::error) << answer.json;
      EXPECT_TRUE(Json::parse(answer.json).get<std::string>().starts_with("plan not shippable"))
          << answer.json;
      EXPECT_TRUE(fs::is_empty(out)) << "nothing is written";
      continue;
    }
    ASSERT_EQ(answer.kind, dispatch::AnswerKind::value) << answer.json;
    Json view = Json::parse(answer.json);
    const Json manifest = Json::parse(test::read_text(view["manifest_path"].get<std::string>()));
    ASSERT_EQ(manifest["entries"].size(), 1u);
    EXPECT_EQ(test::read_file(manifest["entries"][0]["dest_path"].get<std::string>()),
              test::read_file(master));
    for (const char* key : {"manifest_path", "sha256sums_path", "delivery_note_path"})
      view[key] = nullptr;
    shipped.push_back(view);
  }
  ASSERT_EQ(plans.size(), 3u);
  EXPECT_EQ(twin_text(plans[2], files_[2]), twin_text(plans[0], files_[0])) << "BW64";
  ASSERT_EQ(shipped.size(), 2u);
  EXPECT_EQ(shipped[1], shipped[0]) << "BW64";
  EXPECT_EQ(shipped[0]["manifest_status"], "complete");

  // Wave64: the same plan, blocked first by its form.
  Json w64 = plans[1];
  ASSERT_FALSE(w64["blocked"].empty());
  EXPECT_EQ(w64["blocked"][0]["kind"], "source_wave64");
  EXPECT_EQ(w64["blocked"][0]["display"],
            "source is a Wave64 file (save the master as WAV/BWF first) under profile "
            "distributor-generic");
  EXPECT_EQ(w64["output"], "blocked");
  EXPECT_EQ(w64["overridable_by_allow_fail"], false);
  w64["blocked"].erase(0);
  w64["output"] = plans[0]["output"];
  w64["overridable_by_allow_fail"] = plans[0]["overridable_by_allow_fail"];
  EXPECT_EQ(twin_text(w64, files_[1]), twin_text(plans[0], files_[0]));
}

}  // namespace
}  // namespace quelt
