#include "riff/riff.hpp"

#include <string>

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
    auto chunk = walk->next();
    if (!chunk) return out + chunk.error().text();
    if (!*chunk) return out + "end";
    const std::string id(reinterpret_cast<const char*>((*chunk)->id.data()), 4);
    out += (*chunk)->size ? fmt::format("{} {}, ", id, *(*chunk)->size) : id + " ?, ";
  }
}

TEST(RiffChunkWalk, KeepsEachReadersRuleWhereTheyPartWays) {
  Bytes cut_ds64 = WaveBuilder("RF64").chunk("ds64", test::ds64_payload(0, 4, 1)).bytes();
  cut_ds64.resize(30);
  struct Case {
    const char* name;
    Bytes file;
    const char* header;    // under header_rules
    const char* metadata;  // under metadata_rules
  };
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
  };
  const test::TempDir temp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = temp.write("f.wav", c.file);
    EXPECT_EQ(walk_text(path, header_rules), c.header);
    EXPECT_EQ(walk_text(path, metadata_rules), c.metadata);
  }
}

}  // namespace
}  // namespace quelt::riff
