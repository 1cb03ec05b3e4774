/*
 * Checks the manifest's JSON form in both directions, and the sidecar folder and checksum list
 * that go with a delivery. Two builder functions supply manifests that are written, compared with
 * exact text and read back, while hand-made one-line JSON drives the reader into inputs the writer
 * wouldn't produce. Refusals are compared with their full message and position in nearly all
 * cases, so wording and layout are both part of what is pinned. The last tests render checksum
 * lines relative to the sidecar folder and have the real sha256sum check them from there.
 */
#include "manifest/manifest.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "checksums/checksums.hpp"
#include "proc/proc.hpp"
#include "support/temp_dir.hpp"

namespace quelt::ship::manifest {
namespace {

// Leaves qc, pairing and resumed_from empty but fills stereo, so the written form shows both null
// and nested parts. Its values and number of list items are repeated in the exact text of
// IndentedLayoutWithEveryKey and in the line number of PositionsOfAnIndentedManifest, so a change
// here has to be carried into both.
Manifest small_manifest() {
  return Manifest{
      .schema_version = 1,
      .profile_id = "dolby-generic",
      .profile_version = "0.2",
      .ship_version = std::string(ship_version),
      .created_utc = "2025-01-02 03:04:05 UTC",
      .inputs = {"/m/Song.wav"},
      .entries = {ManifestEntry{
          .role = "admbwf",
          .source_path = "/m/Song.wav",
          .dest_path = "/d/R/ADMBWF/01_T_ADMBWF.wav",
          .bytes = 12,
          .sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
          .qc = std::nullopt,
          .pairing = std::nullopt,
          .stereo = EntryStereo{.offset_ms = 1.5, .peak_correlation = 0.1, .ref_path = "/r/é.wav"},
      }},
      .blocked = {},
      .overrides = {.allow_fail = false,
                    .resumed_from = std::nullopt,
                    .no_stereo_evidence_ack = true},
      .status = ManifestStatus::dry_run,
      .qc_version = "1.0.4",
      .engine_version = "quelt-engine",
  };
}

// Fills the optional parts that small_manifest() leaves empty and pushes numbers to their limits.
// Other tests rely on the order of the entries: entries[0] holds the stereo part and entries[1]
// the pairing.
Manifest full_manifest() {
  Manifest m = small_manifest();
  m.profile_id = "sony-music-atmos";
  m.inputs.push_back("/damf/Song.atmos");
  // The quotes and the newline in the last warning have to be escaped on writing and restored on
  // reading.
  m.entries[0].qc = EntryQc{
      .spec_id = "sony-music",
      .overall = "Fail",
      .fail_items = {"True peak", "Bit depth"},
      .warn_items = {{"Programme start", "expected-by-profile"}, {"Loudness \"range\"\n", "raw"}}};
  // A tiny negative and a huge value, together with 0.1 + 0.2 below, which isn't the same double
  // as 0.3, fail the equality check if the writer rounds or drops digits.
  m.entries[0].stereo->offset_ms = -0.000012345;
  m.entries[0].stereo->peak_correlation = 1e300;
  m.entries.push_back(ManifestEntry{
      .role = "damf.atmos",
      .source_path = "/damf/Song.atmos",
      .dest_path = "/d/R/DAMF/01_T/01_T.atmos",
      .bytes = std::numeric_limits<std::uint64_t>::max(),
      .sha256 = "ff",
      .qc = std::nullopt,
      .pairing =
          EntryPairing{
              .damf_match = "matched", .adm_start_secs = 10.5, .damf_offset_secs = 0.1 + 0.2},
      .stereo = std::nullopt,
  });
  m.blocked = {"QC Fail: True peak under profile sony-music-atmos"};
  m.overrides = {
      .allow_fail = true, .resumed_from = "manifest.json", .no_stereo_evidence_ack = false};
  m.status = ManifestStatus::blocked;
  // The largest u32. One more, 4294967296, is refused in RefusalsNameWhereReadingStopped.
  m.schema_version = 4294967295u;
  return m;
}

TEST(ManifestWrite, IndentedLayoutWithEveryKey) {
  const auto text = to_json(small_manifest());
  ASSERT_TRUE(text.has_value());
  // Pins key order, two-space indentation, an empty list as [] on its own key's line, absent parts
  // as null instead of a missing key, and no newline after the last brace. The version is spelled
  // out here while small_manifest() takes it from ship_version, so raising that constant means
  // editing this text too.
  EXPECT_EQ(
      *text,
      "{\n"
      "  \"schema_version\": 1,\n"
      "  \"profile_id\": \"dolby-generic\",\n"
      "  \"profile_version\": \"0.2\",\n"
      "  \"ship_version\": \"1.0.15\",\n"
      "  \"created_utc\": \"2025-01-02 03:04:05 UTC\",\n"
      "  \"inputs\": [\n"
      "    \"/m/Song.wav\"\n"
      "  ],\n"
      "  \"entries\": [\n"
      "    {\n"
      "      \"role\": \"admbwf\",\n"
      "      \"source_path\": \"/m/Song.wav\",\n"
      "      \"dest_path\": \"/d/R/ADMBWF/01_T_ADMBWF.wav\",\n"
      "      \"bytes\": 12,\n"
      "      \"sha256\": \"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\",\n"
      "      \"qc\": null,\n"
      "      \"pairing\": null,\n"
      "      \"stereo\": {\n"
      "        \"offset_ms\": 1.5,\n"
      "        \"peak_correlation\": 0.1,\n"
      "        \"ref_path\": \"/r/é.wav\"\n"
      "      }\n"
      "    }\n"
      "  ],\n"
      "  \"blocked\": [],\n"
      "  \"overrides\": {\n"
      "    \"allow_fail\": false,\n"
      "    \"resumed_from\": null,\n"
      "    \"no_stereo_evidence_ack\": true\n"
      "  },\n"
      "  \"status\": \"DryRun\",\n"
      "  \"qc_version\": \"1.0.4\",\n"
      "  \"engine_version\": \"quelt-engine\"\n"
      "}");
}

TEST(ManifestWrite, ReadsBackEqual) {
  // Between them the two manifests hold each optional part both present and absent, so a part lost
  // or invented on the way shows up as a difference.
  for (const auto& m : {small_manifest(), full_manifest()}) {
    const auto text = to_json(m);
    ASSERT_TRUE(text.has_value());
    const auto back = from_json(*text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, m);
  }
}

// JSON has no infinity or NaN, so the writer puts null in their place. What happens next depends
// on the field: the pairing numbers are optional and read back as empty, so the round trip doesn't
// preserve them, while the stereo offset is required and makes the whole read fail.
TEST(ManifestWrite, NonFiniteNumbersAndForeignPaths) {
  Manifest m = full_manifest();
  m.entries[1].pairing->adm_start_secs = std::numeric_limits<double>::infinity();
  m.entries[1].pairing->damf_offset_secs = std::nan("");
  const auto text = to_json(m);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("\"adm_start_secs\": null,\n"), std::string::npos);
  const auto back = from_json(*text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_FALSE(back->entries[1].pairing->adm_start_secs.has_value());
  EXPECT_FALSE(back->entries[1].pairing->damf_offset_secs.has_value());

  // A non-finite stereo offset is written as null, which the reader refuses.
  m.entries[0].stereo->offset_ms = std::numeric_limits<double>::quiet_NaN();
  const auto refused = from_json(*to_json(m));
  ASSERT_FALSE(refused.has_value());
  // Compares the start only, since the line and column that follow depend on the layout of the
  // full manifest.
  EXPECT_TRUE(refused.error().starts_with("invalid type: null, expected f64 at line "));

  // Each pass spoils one path in a fresh manifest, so a success would point to the one field that
  // isn't checked. The byte 0xFF can't occur in UTF-8, whereas the é in the stereo ref_path is
  // valid and is written as it stands.
  for (int field = 0; field < 3; ++field) {
    Manifest foreign = small_manifest();
    const std::filesystem::path bad = "/m/\xFFSong.wav";
    if (field == 0) foreign.inputs[0] = bad;
    if (field == 1) foreign.entries[0].source_path = bad;
    if (field == 2) foreign.entries[0].dest_path = bad;
    const auto written = to_json(foreign);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "path contains invalid UTF-8 characters");
  }
}

// A one-line manifest with one entry; `entry` and `overrides` replace those parts.
std::string one_line(
    std::string_view entry =
        R"({"role":"admbwf","source_path":"/s","dest_path":"/d","bytes":1,"sha256":"x"})",
    std::string_view overrides = R"({"allow_fail":false})",
    std::string_view status = R"("Complete")") {
  // The arguments are pasted in as raw JSON, so a status must bring its own quotes. Without spaces
  // or line breaks in the text, tests can search for exact pieces such as "bytes":1 and the column
  // equals the number of bytes read.
  return std::string(R"({"schema_version":1,"profile_id":"p","profile_version":"0.2",)") +
         R"("ship_version":"1.0.15","created_utc":"t","inputs":[],"entries":[)" +
         std::string(entry) + R"(],"blocked":[],"overrides":)" + std::string(overrides) +
         R"(,"status":)" + std::string(status) + R"(,"qc_version":"q","engine_version":"e"})";
}

// Changes the first match only. If the pattern isn't found, the expectation fails and names it;
// otherwise a test could go on with unchanged text and seem to cover a case it never made.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(ManifestRead, AcceptsWhatTheWriterWritesAndIgnoresUnknownKeys) {
  // Unknown keys sit at two depths here, one of them with a nested list and object that must be
  // skipped as a whole; the overrides argument below adds a third place. The byte count is 2^64 -
  // 1, which a detour through double would round up to 2^64.
  const std::string entry =
      R"({"role":"admbwf","extra":[1,{"a":null}],"source_path":"/s","dest_path":"/d","bytes":18446744073709551615,"sha256":"x","qc":{"spec_id":"s","overall":"Pass","fail_items":[],"warn_items":[],"more":{}},"pairing":null,"stereo":null})";
  // Whitespace after the closing brace is accepted, unlike the stray x in the "trailing
  // characters" case of the next test.
  const auto m = from_json(one_line(entry, R"({"allow_fail":true,"future":"x"})") + "\n  \n");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->entries[0].bytes, std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(m->entries[0].qc.has_value());
  EXPECT_FALSE(m->entries[0].pairing.has_value());
  EXPECT_TRUE(m->overrides.allow_fail);
  EXPECT_FALSE(m->overrides.resumed_from.has_value());
  EXPECT_FALSE(m->overrides.no_stereo_evidence_ack);  // missing reads as false

  const auto unknown_top =
      from_json(replaced(one_line(), "{\"schema_version\"", "{\"x\":1,\"schema_version\""));
  EXPECT_TRUE(unknown_top.has_value());
  // The reader keeps a schema version other than 1 without refusing it, so a caller that supports
  // only some versions has to compare the field itself.
  const auto schema2 =
      from_json(replaced(one_line(), "\"schema_version\":1", "\"schema_version\":2"));
  ASSERT_TRUE(schema2.has_value());
  EXPECT_EQ(schema2->schema_version, 2u);
  // Empty strings and a zero size pass too: the reader checks that keys are present and have the
  // right type, not that a path or hash makes sense.
  const auto incomplete =
      from_json(one_line(R"({"role":"r","source_path":"","dest_path":"","bytes":0,"sha256":""})",
                         R"({"allow_fail":false})", R"("Incomplete")"));
  ASSERT_TRUE(incomplete.has_value());
  EXPECT_EQ(incomplete->status, ManifestStatus::incomplete);
}

TEST(ManifestRead, RefusalsNameWhereReadingStopped) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
    // The test looks for the first match of this text, so it must be long enough not to occur
    // earlier. Where it ends shows when the reader notices a fault: a missing field only at the
    // closing brace of its object, a repeated key right after its colon, and a wrong type after
    // the whole value, as in "inputs":{}.
    std::string last_read;  // the text up to and including the last byte read
  };
  const std::string base = one_line();
  const std::string entry_no_sha =
      R"({"role":"admbwf","source_path":"/s","dest_path":"/d","bytes":1})";
  const Case cases[] = {
      {"a repeated key",
       replaced(base, R"("status":"Complete")", R"("status":"Complete","status":"Complete")"),
       "duplicate field `status`", R"("status":"Complete","status":)"},
      {"missing allow_fail",
       one_line(R"({"role":"r","source_path":"","dest_path":"","bytes":0,"sha256":""})", "{}"),
       "missing field `allow_fail`", R"("overrides":{})"},
      {"missing sha256", one_line(entry_no_sha), "missing field `sha256`", R"("bytes":1})"},
      {"a fraction in an integer", replaced(base, "\"schema_version\":1", "\"schema_version\":1.0"),
       "invalid type: floating point `1.0`, expected u32", R"("schema_version":1.0)"},
      {"a negative integer", replaced(base, "\"schema_version\":1", "\"schema_version\":-1"),
       "invalid value: integer `-1`, expected u32", R"("schema_version":-1)"},
      {"past u32", replaced(base, "\"schema_version\":1", "\"schema_version\":4294967296"),
       "invalid value: integer `4294967296`, expected u32", R"("schema_version":4294967296)"},
      {"past u64", replaced(base, "\"bytes\":1", "\"bytes\":18446744073709551616"),
       "invalid value: integer `18446744073709551616`, expected u64",
       R"("bytes":18446744073709551616)"},
      {"an integer as a string", replaced(base, "\"schema_version\":1", "\"schema_version\":\"1\""),
       "invalid type: string \"1\", expected u32", R"("schema_version":"1")"},
      {"a status in lower case",
       one_line(R"({"role":"r","source_path":"","dest_path":"","bytes":0,"sha256":""})",
                R"({"allow_fail":false})", R"("complete")"),
       "unknown variant `complete`, expected one of `Complete`, `Incomplete`, `Blocked`, `DryRun`",
       R"("status":"complete")"},
      {"a null stereo offset",
       one_line(
           R"({"role":"r","source_path":"","dest_path":"","bytes":0,"sha256":"","stereo":{"offset_ms":null,"peak_correlation":1,"ref_path":""}})"),
       "invalid type: null, expected f64", R"("offset_ms":null)"},
      {"a number out of range",
       one_line(
           R"({"role":"r","source_path":"","dest_path":"","bytes":0,"sha256":"","pairing":{"damf_match":"matched","adm_start_secs":1e400}})"),
       "number out of range", R"("adm_start_secs":1e400)"},
      {"a flag as a number",
       one_line(R"({"role":"r","source_path":"","dest_path":"","bytes":0,"sha256":""})",
                R"({"allow_fail":0})"),
       "invalid type: integer `0`, expected a boolean", R"("allow_fail":0)"},
      {"trailing characters", base + "\n x", "trailing characters", base + "\n x"},
      {"a top-level array", "[]", "invalid type: sequence, expected struct Manifest", "[]"},
      {"an entry that is a string", one_line(R"("x")"),
       "invalid type: string \"x\", expected struct ManifestEntry", R"("entries":["x")"},
      {"qc that is a list",
       one_line(R"({"role":"r","source_path":"","dest_path":"","bytes":0,"sha256":"","qc":[]})"),
       "invalid type: sequence, expected struct EntryQc", R"("qc":[])"},
      {"a warn item that is a number",
       one_line(
           R"({"role":"r","source_path":"","dest_path":"","bytes":0,"sha256":"","qc":{"spec_id":"","overall":"","fail_items":[],"warn_items":[7]}})"),
       "invalid type: integer `7`, expected struct EntryWarnItem", R"("warn_items":[7)"},
      {"pairing that is text",
       one_line(
           R"({"role":"r","source_path":"","dest_path":"","bytes":0,"sha256":"","pairing":"matched"})"),
       "invalid type: string \"matched\", expected struct EntryPairing", R"("pairing":"matched")"},
      {"stereo that is a flag",
       one_line(
           R"({"role":"r","source_path":"","dest_path":"","bytes":0,"sha256":"","stereo":true})"),
       "invalid type: boolean `true`, expected struct EntryStereo", R"("stereo":true)"},
      {"overrides that are null",
       one_line(R"({"role":"r","source_path":"","dest_path":"","bytes":0,"sha256":""})", "null"),
       "invalid type: null, expected struct OverridesRecord", R"("overrides":null)"},
      {"inputs that are not a list", replaced(base, "\"inputs\":[]", "\"inputs\":{}"),
       "invalid type: map, expected a sequence", R"("inputs":{})"},
      {"not JSON", "{\"schema_version\":", "EOF while parsing a value", "{\"schema_version\":"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = from_json(c.text);
    ASSERT_FALSE(m.has_value());
    const auto end = c.text.find(c.last_read);
    // Guards the sum below: with npos, the end position would wrap round and the expected line and
    // column would be meaningless.
    ASSERT_NE(end, std::string::npos);
    const std::size_t read = end + c.last_read.size();
    const auto line_start = c.text.rfind('\n', read - 1);
    const std::size_t line =
        1 + static_cast<std::size_t>(std::count(c.text.begin(), c.text.begin() + read, '\n'));
    const std::size_t column = line_start == std::string::npos ? read : read - line_start - 1;
    EXPECT_EQ(m.error(), fmt::format("{} at line {} column {}", c.message, line, column));
  }
}

TEST(ManifestRead, PositionsOfAnIndentedManifest) {
  auto text = *to_json(small_manifest());
  // The column adds up as 2 spaces of indentation, 9 bytes for the key with its quotes and colon,
  // 1 space, and 9 for "Dry Run" with its quotes: 21. A key or list item added above the status
  // shifts the line number.
  text = replaced(text, "\"status\": \"DryRun\"", "\"status\": \"Dry Run\"");
  const auto m = from_json(text);
  ASSERT_FALSE(m.has_value());
  // The closing quote of the word on the status line: line 32, column 21.
  EXPECT_EQ(m.error(),
            "unknown variant `Dry Run`, expected one of `Complete`, `Incomplete`, `Blocked`, "
            "`DryRun` at line 32 column 21");
}

// Only the last component of the root names the folder, and its extension is cut, so "/abs/R.v2"
// gives R__ship under /out even though the root is absolute. An invalid byte becomes U+FFFD,
// written EF BF BD, where to_json() refuses such a path.
TEST(ManifestSidecar, BesideTheRootsLastFolder) {
  EXPECT_EQ(sidecar_dir("/out", "MyArtist_MyAlbum_Atmos"), "/out/MyArtist_MyAlbum_Atmos__ship");
  EXPECT_EQ(sidecar_dir("/out", "DolbyAtmos/A-B"), "/out/A-B__ship");
  EXPECT_EQ(sidecar_dir("/out", "/abs/R.v2"), "/out/R__ship");
  EXPECT_EQ(sidecar_dir("/out", ""), "/out/__ship");
  EXPECT_EQ(sidecar_dir("out", "R\xFF"), "out/R\xEF\xBF\xBD__ship");
}

TEST(ManifestSums, PathsRelativeToTheSidecarFolder) {
  Manifest m = small_manifest();
  m.entries.clear();
  // No entries give an empty string, without even a line break.
  EXPECT_EQ(render_sha256sums(m, "/d/R__ship"), "");
  const auto entry = [](std::filesystem::path dest, std::string sha) {
    return ManifestEntry{.role = "admbwf", .dest_path = std::move(dest), .sha256 = std::move(sha)};
  };
  // Covers a file inside the sidecar folder, one in a sibling folder and one elsewhere, which
  // keeps its absolute path. Folder names are compared whole: /d/R__shipx starts with the same
  // characters as /d/R__ship but is a different folder, so its file is reached through "..".
  m.entries = {entry("/d/R__ship/extra.txt", "aa"), entry("/d/R/ADMBWF/f.wav", "bb"),
               entry("/elsewhere/x.wav", "cc"), entry("/d/R__shipx/y", "dd"),
               entry("/d/R/\xFF.wav", "ee")};
  EXPECT_EQ(render_sha256sums(m, "/d/R__ship"),
            "aa  extra.txt\n"
            "bb  ../R/ADMBWF/f.wav\n"
            "cc  /elsewhere/x.wav\n"
            "dd  ../R__shipx/y\n"
            "ee  ../R/\xEF\xBF\xBD.wav\n");
  // Relative paths work as well, as long as the destination and the sidecar folder start from the
  // same place.
  m.entries = {entry("R/f.wav", "ff")};
  EXPECT_EQ(render_sha256sums(m, "R__ship"), "ff  ../R/f.wav\n");
}

TEST(ManifestSums, ChecksumToolsCheckTheDeliveryFromTheSidecarFolder) {
  const test::TempDir temp;
  const std::filesystem::path sha256sum = "/usr/bin/sha256sum";
  const std::filesystem::path env = "/usr/bin/env";
  if (!std::filesystem::exists(sha256sum) || !std::filesystem::exists(env)) {
    GTEST_SKIP() << "coreutils sha256sum is not installed";
  }
  Manifest m = small_manifest();
  m.entries.clear();
  // Two files lie in the delivery folder and one in the sidecar folder itself, so the list holds
  // both "../R/..." and plain names for the tool to resolve.
  for (const char* name : {"R/ADMBWF/01_T_ADMBWF.wav", "R/DAMF/01_T/01_T.atmos", "R__ship/x"}) {
    const auto path = temp.write(name, std::string("content of ") + name);
    const auto bytes = test::read_file(path);
    m.entries.push_back(
        ManifestEntry{.role = "admbwf",
                      .dest_path = path,
                      .sha256 = checksums::sha256_of(std::as_bytes(std::span(bytes)))});
  }
  const auto sidecar = sidecar_dir(temp.path(), "R");
  // The list has to be written into the same folder that sidecar_dir() returns for the root "R",
  // because its paths are relative to that folder and the check below runs there.
  temp.write("R__ship/SHA256SUMS", render_sha256sums(m, sidecar));
  const auto check = [&] {
    // The -C option of env changes the folder before sha256sum starts, which the relative paths
    // need. With --strict, a badly formed line also makes the exit status non-zero, so the check
    // covers the line format as well as the hashes.
    auto child = proc::Child::spawn({env.string(), "-C", sidecar.string(), sha256sum.string(),
                                     "--check", "--quiet", "--strict", "SHA256SUMS"});
    EXPECT_TRUE(child.has_value());
    for (;;) {
      const auto status = child->try_wait();
      // The outer result says whether the wait worked, and the inner one stays empty while the
      // child runs. The loop ends on an error or an exit, and only an exit status of 0 counts as
      // true.
      if (!status || *status) return status && **status == 0;
      child->wait_readable(10);
    }
  };
  EXPECT_TRUE(check());
  // The list keeps the old hash while the file changes, so the same command must now fail. This
  // shows that the first success came from comparing the files and not from a check that passes
  // regardless.
  temp.write("R/ADMBWF/01_T_ADMBWF.wav", "changed");
  EXPECT_FALSE(check());
}

}  // namespace
}  // namespace quelt::ship::manifest
