/*
 * Writes small wave files to a temporary folder, walks their chunks and compares the outcome with
 * text worked out by hand. walk_text turns a whole walk, its error included, into one line, so a
 * case needs only the file's bytes and the line expected under each rule set. The first test feeds
 * damaged or extreme files to the walk under header_rules and metadata_rules. The second builds
 * the same chunks in four forms and checks payload offsets as well as sizes.
 */
#include "riff/riff.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt::riff {
namespace {

using test::Bytes;
using test::Chunk;
using test::WaveBuilder;

// Every chunk the walk meets as "id size" ("id ?" for a size ds64 should give but does not),
// then "end" or the error text.
std::string walk_text(const std::filesystem::path& path, WalkRules rules) {
  auto file = fs::File::open_read(path);
  if (!file) return file.error().text();
  auto walk = ChunkWalk::start(*file, rules);
  if (!walk) return walk.error().text();
  std::string out;
  while (true) {
    // The result has three outcomes: an error, an empty optional at the end of the walk, or a
    // chunk. The error is tested first because the optional exists only without one.
    auto chunk = walk->next();
    // The chunks listed so far stay in front of the error, so a case also pins how far the walk
    // came.
    if (!chunk) return out + chunk.error().text();
    if (!*chunk) return out + "end";
    // A Wave64 chunk whose GUID stands for a FourCC still prints as its four letters; only other
    // ids print as a GUID. The length 4 is passed because the id is raw bytes, not a C string.
    const std::string id = (*chunk)->guid
                               ? guid_text(*(*chunk)->guid)
                               : std::string(reinterpret_cast<const char*>((*chunk)->id.data()), 4);
    out += (*chunk)->size ? fmt::format("{} {}, ", id, *(*chunk)->size) : id + " ?, ";
  }
}

// Damage that header_rules report as an error ends the walk quietly under metadata_rules. A chunk
// that merely runs past the end of the file is no error under either: it is listed, then the walk
// ends.
TEST(RiffChunkWalk, KeepsEachReadersRuleWhereTheyPartWays) {
  Bytes cut_ds64 = WaveBuilder("RF64").chunk("ds64", test::ds64_payload(0, 4, 1)).bytes();
  // The file header and the ds64 chunk header take 12 + 8 bytes, so 10 of the 28 payload bytes are
  // left.
  cut_ds64.resize(30);
  // Wave64: the same bounds and overflow rules, and a size that cannot cover its own header.
  const auto fmt_guid = test::w64_guid("fmt ");
  Bytes cut_header = WaveBuilder::wave64().chunk("fmt ", Bytes(16)).bytes();
  // After the 40-byte file header only 10 of the 16 GUID bytes are left.
  cut_header.resize(50);
  struct Case {
    const char* name;
    Bytes file;
    const char* header;    // under header_rules
    const char* metadata;  // under metadata_rules
  };
  // In the first case the data payload starts at byte 56 (12 + 8 + 28 + 8), and adding 2^64 - 16
  // passes 2^64. A Wave64 size counts its own 24-byte header, so 0xFFFF'FFFF'FFFF'FFF0 is listed
  // as 18446744073709551576, 24 less. The undersized chunk lies at byte 72: 40 for the file
  // header, then 24 + 8 for JUNK.
  const Case cases[] = {
      {"a chunk end past 2^64",
       WaveBuilder("RF64")
           .chunk("ds64", test::ds64_payload(0, 0xFFFF'FFFF'FFFF'FFF0, 0))
           .chunk(Chunk{.id = "data", .payload = Bytes(16), .declared_size = 0xFFFFFFFF})
           .chunk("chna", Bytes(4))
           .bytes(),
       "ds64 28, data 18446744073709551600, WAVE chunk size overflow",
       "ds64 28, data 18446744073709551600, end"},
      {"a ds64 cut by the end of the file", cut_ds64, "read ds64: failed to fill whole buffer",
       "ds64 28, end"},
      {"a RIFF data chunk declaring 0xFFFFFFFF after a ds64",
       WaveBuilder()
           .chunk("ds64", test::ds64_payload(0, 4, 1))
           .chunk(Chunk{.id = "data", .payload = Bytes(4), .declared_size = 0xFFFFFFFF})
           .chunk("chna", Bytes(4))
           .bytes(),
       "ds64 28, data 4294967295, end", "ds64 28, data 4, chna 4, end"},
      // Its size is unknown: the walk steps over nothing and reads the audio as a header.
      {"an RF64 data chunk declaring 0xFFFFFFFF without a ds64",
       WaveBuilder("RF64")
           .chunk(Chunk{.id = "data",
                        .payload = {'J', 'U', 'N', 'K', 0, 0, 0, 0},
                        .declared_size = 0xFFFFFFFF})
           .bytes(),
       "data ?, JUNK 0, end", "data ?, JUNK 0, end"},
      {"a chunk id that carries no FourCC",
       WaveBuilder::wave64()
           .raw(test::w64_chunk_header(test::w64_list_guid, 24 + 8))
           .raw(Bytes(8))
           .data(Bytes(2))
           .bytes(),
       "{7473696C-912F-11CF-A5D6-28DB04C10000} 8, data 2, end",
       "{7473696C-912F-11CF-A5D6-28DB04C10000} 8, data 2, end"},
      {"a size below the 24-byte header",
       WaveBuilder::wave64()
           .chunk("JUNK", Bytes(8))
           .raw(test::w64_chunk_header(fmt_guid, 23))
           .raw(Bytes(16))
           .bytes(),
       "JUNK 8, W64 chunk at byte 72: size 23 is below its 24-byte header", "JUNK 8, end"},
      {"a size of 0", WaveBuilder::wave64().raw(test::w64_chunk_header(fmt_guid, 0)).bytes(),
       "W64 chunk at byte 40: size 0 is below its 24-byte header", "end"},
      {"a chunk end past 2^64",
       WaveBuilder::wave64().raw(test::w64_chunk_header(fmt_guid, 0xFFFF'FFFF'FFFF'FFF0)).bytes(),
       "fmt  18446744073709551576, WAVE chunk size overflow", "fmt  18446744073709551576, end"},
      {"a chunk past the end of the file",
       WaveBuilder::wave64()
           .chunk(Chunk{.id = "data", .payload = Bytes(8), .declared_size = 1000})
           .bytes(),
       "data 1000, end", "data 1000, end"},
      {"a header cut short in its GUID", cut_header, "end", "end"},
      {"a form GUID cut short", test::resized(WaveBuilder::wave64().bytes(), 30),
       "failed to fill whole buffer", "failed to fill whole buffer"},
      {"a file that only starts with \"riff\"", test::resized(Bytes{'r', 'i', 'f', 'f'}, 64), "end",
       "end"},
  };
  const test::TempDir temp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = temp.write("f.wav", c.file);
    // walk_text opens the path anew on each call, so the second walk does not depend on where the
    // first one stopped.
    EXPECT_EQ(walk_text(path, header_rules), c.header);
    EXPECT_EQ(walk_text(path, metadata_rules), c.metadata);
  }
}

// The same chunks in each form: a ds64 where RF64 and BW64 need one, an odd-sized payload (its
// pad byte, in Wave64 its padding to 8 bytes) and a data chunk.
Bytes in_form(Form form) {
  const std::string name = form == Form::riff ? "RIFF" : std::string(form_name(form));
  return test::wave_in_form(
             name,
             {{.id = "fmt ", .payload = Bytes(16, 1)}, {.id = "bext", .payload = Bytes(5, 2)}},
             Bytes(6, 3), 1)
      .bytes();
}

TEST(RiffChunkWalk, WalksEveryFormAlike) {
  const test::TempDir temp;
  const struct {
    Form form;
    std::uint64_t header;  // bytes of the file header and of each chunk header
    std::uint64_t chunk_header;
    bool rf64;
  } forms[] = {{Form::riff, 12, 8, false},
               {Form::rf64, 12, 8, true},
               {Form::bw64, 12, 8, true},
               {Form::w64, 40, 24, false}};
  for (const auto& f : forms) {
    SCOPED_TRACE(std::string(form_name(f.form)));
    const auto path = temp.write("f", in_form(f.form));
    auto file = fs::File::open_read(path).value();
    auto walk = ChunkWalk::start(file, header_rules).value();
    EXPECT_EQ(walk.form(), f.form);
    EXPECT_TRUE(walk.is_wave());
    EXPECT_EQ(walk.is_rf64(), f.rf64);
    // value() throws on an error, which fails the test; the loop itself ends at the empty
    // optional.
    std::vector<std::uint64_t> offsets;
    while (auto chunk = walk.next().value())
      offsets.push_back(chunk->payload_offset);
    // Each payload follows its header; the 5-byte bext is padded to 6 bytes, in Wave64 to 8.
    const std::uint64_t h = f.chunk_header;
    // The first fmt payload is at 12 + 8 = 20 in RIFF, at 12 + 8 + 28 + 8 = 56 behind a ds64, and
    // at 40 + 24 = 64 in Wave64.
    const std::uint64_t fmt_at = f.header + (f.rf64 ? h + 28 : 0) + h;
    // For RIFF this gives 20, 44 and 58; for Wave64 it gives 64, 104 and 136.
    const std::vector<std::uint64_t> expected = {
        fmt_at, fmt_at + 16 + h, fmt_at + 16 + h + (f.form == Form::w64 ? 8 : 6) + h};
    // Taking the last three offsets leaves out the ds64 that comes first in RF64 and BW64.
    EXPECT_EQ(std::vector(offsets.end() - 3, offsets.end()), expected);
    const std::string sizes =
        f.rf64 ? "ds64 28, fmt  16, bext 5, data 6, end" : "fmt  16, bext 5, data 6, end";
    EXPECT_EQ(walk_text(path, header_rules), sizes);
    EXPECT_EQ(walk_text(path, metadata_rules), sizes);
  }
}

}  // namespace
}  // namespace quelt::riff
