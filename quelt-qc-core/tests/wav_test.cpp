/*
 * Checks the WAVE reader from header to samples. Files are built byte by byte, often with wrong
 * sizes on purpose, written to a temporary folder and opened into a WavInfo, which lists the
 * chunks and describes the format and the data. That WavInfo is then handed to the layout checks,
 * the time reference lookup, FrameReader or stream_f32, and some tests alter it first to state
 * what the file does not hold. Opening accepts a data size past the end of the file; the shortage
 * shows only when samples are read. The last group runs on reference files from a shared folder
 * and is skipped without it.
 */
#include "wav/wav.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt::wav {
namespace {

using test::Bytes;
using test::Chunk;
using test::resized;
using test::SampleFormat;
using test::WaveBuilder;

constexpr char replacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// A file of `frames` frames of 16-bit stereo whose samples count up from 0.
Bytes counting_pcm16(std::size_t frames) {
  // The counter wraps at 65536, which is 32768 frames. Read as signed samples, the values from
  // 32768 on are negative: 32768 comes back as -1.0.
  Bytes out;
  for (std::size_t i = 0; i < frames * 2; ++i)
    test::put_u16_le(out, static_cast<std::uint16_t>(i));
  return out;
}

// Returns only the body of the chunk, for the tests that set its id or size themselves.
Bytes fmt16(std::uint16_t channels = 2, std::uint16_t bits = 16) {
  return test::fmt_plain(1, channels, 48000, bits).payload();
}

// Writes each file of a test under a new number, so files written in a loop do not replace one
// another. GoogleTest makes a new fixture for each test, so folder and counter start afresh.
class WavTest : public ::testing::Test {
 protected:
  std::filesystem::path write(const WaveBuilder& builder) {
    return builder.write(temp_ / fmt::format("case{}.wav", ++count_));
  }
  std::filesystem::path write(const Bytes& bytes) {
    return temp_.write(fmt::format("case{}.wav", ++count_), bytes);
  }
  // The path is not returned. Callers that need the file again rebuild its name from count_, which
  // holds only until the next write.
  std::expected<WavInfo, Error> open_bytes(const Bytes& bytes) { return open(write(bytes)); }

  test::TempDir temp_;
  // Raised before use, so it is the number of the file written last.
  int count_ = 0;
};

// ---- wav::open ----

using WavOpen = WavTest;

// The offsets point at the payload, behind the 8-byte chunk header, and the sizes leave out the
// pad byte. JUNK starts at 12 + 8 = 20 and its 3 bytes are padded to 4, so the fmt header is at 24
// and its payload at 32.
TEST_F(WavOpen, ReadsHeaderAndChunkList) {
  const Bytes samples(12, 0);
  const auto path = write(WaveBuilder()
                              .chunk("JUNK", Bytes(3, 0))
                              .fmt(test::fmt_plain(1, 2, 44100, 24))
                              .chunk("LIST", Bytes(4, 0))
                              .data(samples));
  auto info = open(path);
  ASSERT_TRUE(info.has_value()) << info.error().text();
  const WavInfo want{
      .chunks = {{"JUNK", 20, 3}, {"fmt ", 32, 16}, {"LIST", 56, 4}, {"data", 68, 12}},
      .data_offset = 68,
      .data_size = 12,
      .sample_rate = 44100,
      .format_code = 1,
      .channels = 2,
      .bits_per_sample = 24,
      .is_rf64 = false,
      .byte_rate = 264600,
      .channel_mask = 0,
      .block_align = 6,
  };
  EXPECT_EQ(*info, want);
}

TEST_F(WavOpen, RefusesWithTheTextOfEachFault) {
  const Bytes fmt_and_data = WaveBuilder().chunk("fmt ", fmt16()).data({0, 0, 0, 0}).bytes();
  // A RIFF header of 12 bytes and a chunk header of 8 make 20 bytes; dropping one leaves no room
  // for a chunk header.
  Bytes nineteen = WaveBuilder().raw({'f', 'm', 't', ' ', 16, 0, 0, 0}).bytes();
  nineteen.pop_back();
  Bytes fmt_cut = WaveBuilder().chunk("fmt ", fmt16()).bytes();
  // Keeps 12 + 8 header bytes and 10 of the 16 bytes of fmt. The same cut in the ds64 file below
  // leaves 10 of its bytes.
  fmt_cut.resize(30);
  Bytes ds64_cut = WaveBuilder("RF64").chunk("ds64", test::ds64_payload(0, 4, 1)).bytes();
  ds64_cut.resize(30);
  struct Case {
    const char* name;
    Bytes file;
    std::string error;
  };
  // The magic in the texts is the four bytes in decimal: 82, 73, 70, 88 is RIFX. In the overflow
  // case the data payload starts at byte 80, and adding a ds64 size 16 below 2^64 passes the
  // 64-bit range. The marker 0xFFFFFFFF in the data header is what brings the ds64 size into play.
  const Case cases[] = {
      {"empty file", {}, "read RIFF header: failed to fill whole buffer"},
      {"eleven bytes", Bytes(fmt_and_data.begin(), fmt_and_data.begin() + 11),
       "read RIFF header: failed to fill whole buffer"},
      {"big-endian RIFX", WaveBuilder("RIFX").chunk("fmt ", fmt16()).bytes(),
       "not a RIFF/RF64 file (magic = [82, 73, 70, 88])"},
      {"lower-case rf64", WaveBuilder("rf64").bytes(),
       "not a RIFF/RF64 file (magic = [114, 102, 54, 52])"},
      {"form type not WAVE", WaveBuilder().form_type("AVI ").bytes(), "not a WAVE file"},
      {"19 bytes: no chunk header fits", nineteen, "missing fmt chunk"},
      {"20 bytes: the one header is walked",
       WaveBuilder().raw({'f', 'm', 't', ' ', 16, 0, 0, 0}).bytes(), "failed to fill whole buffer"},
      {"fmt cut by the end of the file", fmt_cut, "failed to fill whole buffer"},
      {"fmt of 15 bytes", WaveBuilder().chunk("fmt ", Bytes(15, 1)).data({}).bytes(),
       "truncated fmt chunk"},
      {"fmt of 0 bytes", WaveBuilder().chunk("fmt ", {}).data({}).bytes(), "truncated fmt chunk"},
      {"ds64 cut by the end of the file", ds64_cut, "read ds64: failed to fill whole buffer"},
      {"no fmt", WaveBuilder().data({0, 0}).bytes(), "missing fmt chunk"},
      {"no data", WaveBuilder().chunk("fmt ", fmt16()).bytes(), "missing data chunk"},
      {"neither: fmt is named first", WaveBuilder().chunk("JUNK", {}).bytes(), "missing fmt chunk"},
      {"end position past 2^64",
       WaveBuilder("RF64")
           .chunk("ds64", test::ds64_payload(0, 0xFFFF'FFFF'FFFF'FFF0, 0))
           .chunk("fmt ", fmt16())
           .chunk(Chunk{.id = "data", .declared_size = 0xFFFFFFFF})
           .bytes(),
       "WAVE chunk size overflow"},
      {"\"riff\" without the rest of the Wave64 GUID",
       WaveBuilder("riff").chunk("fmt ", fmt16()).bytes(),
       "not a RIFF/RF64 file (magic = [114, 105, 102, 102])"},
      {"Wave64 form GUID not wave", WaveBuilder::wave64().form_type("AVI ").bytes(),
       "not a WAVE file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = open_bytes(c.file);
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error().text(), c.error);
  }
}

// One file in each form, every payload padded as its form pads it, a chunk after the data.
Bytes in_form(std::string_view form, const test::Fmt& fmt, const Bytes& samples) {
  // The odd lengths 347 and 5 make the padding matter, since RIFF pads to 2 bytes and Wave64 to 8.
  // The last argument of the call is the frame count: 24 bytes over a block align of 4 give 6
  // frames.
  return test::wave_in_form(form,
                            {{.id = "fmt ", .payload = fmt.payload()},
                             {.id = "bext", .payload = test::bext_payload(7, 347)},
                             {.id = "LIST", .payload = Bytes(5, 1)}},
                            samples, samples.size() / fmt.block_align)
      .chunk("chna", Bytes(4, 2))
      .bytes();
}

// The RIFF file serves as the model. The other forms are opened, the fields that must differ are
// set to the RIFF values, and the rest is compared as a whole, so a field added to WavInfo is
// covered as well.
TEST_F(WavOpen, ReadsEveryFormOfTheSameFileAlike) {
  const Bytes samples = counting_pcm16(6);
  const test::Fmt fmt = test::fmt_extensible(1, 2, 48000, 16, 3);
  auto riff = open_bytes(in_form("RIFF", fmt, samples));
  ASSERT_TRUE(riff.has_value()) << riff.error().text();
  std::vector<float> riff_samples;
  // Must run before the next file is written, because the path is rebuilt from count_.
  ASSERT_TRUE(stream_f32(temp_ / fmt::format("case{}.wav", count_), *riff,
                         [&](std::span<const float> block) {
                           riff_samples.insert(riff_samples.end(), block.begin(), block.end());
                         }));
  // Wave64 chunks have 24-byte headers after a 40-byte file header and end on 8-byte bounds.
  const std::vector<ChunkRef> w64_chunks = {
      {"fmt ", 64, 40}, {"bext", 128, 347}, {"LIST", 504, 5}, {"data", 536, 24}, {"chna", 584, 4}};
  for (const auto& [form, is_rf64] :
       {std::pair{riff::Form::rf64, true}, {riff::Form::bw64, true}, {riff::Form::w64, false}}) {
    const std::string name(riff::form_name(form));
    SCOPED_TRACE(name);
    auto info = open_bytes(in_form(name, fmt, samples));
    ASSERT_TRUE(info.has_value()) << info.error().text();
    EXPECT_EQ(info->form, form);
    EXPECT_EQ(info->is_rf64, is_rf64);
    // For example, fmt starts at 40 + 24 = 64 and its 40 bytes end at 104. The bext payload starts
    // at 128 and ends at 475, which is padded to 480, so LIST starts at 504.
    if (form == riff::Form::w64) {
      EXPECT_EQ(info->chunks, w64_chunks);
    }
    // The data chunk is the last but one, as chna follows it.
    EXPECT_EQ(info->data_offset, info->chunks.at(info->chunks.size() - 2).offset);
    // Everything else is the RIFF file's: the format, the sizes and each chunk but ds64.
    WavInfo same = *info;
    // Only RF64 and BW64 have a ds64. It has to go before the offsets are copied by index, or the
    // entries would not line up with those of the RIFF file.
    std::erase_if(same.chunks, [](const ChunkRef& c) { return c.id == "ds64"; });
    for (std::size_t i = 0; i < same.chunks.size() && i < riff->chunks.size(); ++i)
      same.chunks[i].offset = riff->chunks[i].offset;
    same.data_offset = riff->data_offset;
    same.is_rf64 = false;
    same.form = riff::Form::riff;
    EXPECT_EQ(same, *riff);
    std::vector<float> read;
    ASSERT_TRUE(stream_f32(temp_ / fmt::format("case{}.wav", count_), *info,
                           [&](std::span<const float> block) {
                             read.insert(read.end(), block.begin(), block.end());
                           }));
    EXPECT_EQ(read, riff_samples);
    auto file = fs::File::open_read(temp_ / fmt::format("case{}.wav", count_)).value();
    // The bext of 347 bytes is just long enough to hold the time reference, which in_form sets to
    // 7.
    EXPECT_EQ(bwf_time_reference(file, *info).value(), 7u);
  }
}

// A chunk id that is no FourCC GUID matches nothing, and is listed by its GUID.
TEST_F(WavOpen, ListsAWave64IdThatCarriesNoFourccByItsGuid) {
  // Starts with the letters "data" but keeps the tail of the list GUID. A reader that looked at
  // the first four bytes alone would take this chunk for the audio.
  test::Guid data_elsewhere = test::w64_list_guid;
  std::copy_n("data", 4, data_elsewhere.begin());
  auto info = open_bytes(WaveBuilder::wave64()
                             .fmt(test::fmt_plain(1, 2, 48000, 16))
                             .raw(test::w64_chunk_header(test::w64_list_guid, 24 + 8))
                             .raw(Bytes(8, 0))
                             .raw(test::w64_chunk_header(data_elsewhere, 24 + 8))
                             .raw(Bytes(8, 0))
                             .data(Bytes(4, 0))
                             .bytes());
  ASSERT_TRUE(info.has_value()) << info.error().text();
  // The first group of a GUID is a little-endian number, so the bytes "list" read as 7473696C and
  // "data" as 61746164.
  EXPECT_EQ(info->chunks.at(1).id, "{7473696C-912F-11CF-A5D6-28DB04C10000}");
  EXPECT_EQ(info->chunks.at(2).id, "{61746164-912F-11CF-A5D6-28DB04C10000}");
  EXPECT_EQ(info->data_offset, info->chunks.at(3).offset);
  EXPECT_EQ(info->data_size, 4u);
  // The id is the GUID text, so a search by the four letters does not find it.
  EXPECT_FALSE(info->has_chunk("list"));
}

// A Wave64 file that lies about its sizes or ends inside a GUID fails with the reader's own
// text (when the header opens, reading its audio does), never more.
TEST_F(WavOpen, FailsOnEveryMalformedWave64File) {
  const auto fmt = test::fmt_plain(1, 2, 48000, 16);
  const auto fmt_guid = test::w64_guid("fmt ");
  Bytes data_guid_cut = WaveBuilder::wave64()
                            .fmt(fmt)
                            .raw(test::w64_chunk_header(test::w64_guid("data"), 32))
                            .bytes();
  // Removes 14 of the 24 header bytes, which leaves 10 of the 16 bytes of the GUID.
  data_guid_cut.resize(data_guid_cut.size() - 14);
  struct Case {
    const char* name;
    Bytes file;
    std::string error;
  };
  // Wave64 sizes count the 24-byte header, so a smaller one is refused; with a size of 0 the walk
  // would not move on. The byte in the text is where the chunk header starts: the file header
  // takes 40 bytes and fmt 24 + 16, so the second chunk is at 80. The JUNK size carries the walk
  // past the end of the file, so the fmt behind it is never seen.
  const Case cases[] = {
      {"a fmt size past the file",
       WaveBuilder::wave64()
           .chunk(Chunk{.id = "fmt ", .payload = fmt16(), .declared_size = 1000})
           .bytes(),
       "failed to fill whole buffer"},
      {"a data size past the file",
       WaveBuilder::wave64()
           .fmt(fmt)
           .chunk(Chunk{.id = "data", .payload = counting_pcm16(2), .declared_size = 400})
           .bytes(),
       "read: failed to fill whole buffer"},
      {"a chunk before fmt past the file",
       WaveBuilder::wave64()
           .chunk(Chunk{.id = "JUNK", .declared_size = 100})
           .fmt(fmt)
           .data({0, 0, 0, 0})
           .bytes(),
       "missing fmt chunk"},
      {"a size below its 24-byte header",
       WaveBuilder::wave64()
           .fmt(fmt)
           .raw(test::w64_chunk_header(test::w64_guid("data"), 20))
           .raw(Bytes(8))
           .bytes(),
       "W64 chunk at byte 80: size 20 is below its 24-byte header"},
      {"a size of 0",
       WaveBuilder::wave64().raw(test::w64_chunk_header(fmt_guid, 0)).raw(Bytes(24)).bytes(),
       "W64 chunk at byte 40: size 0 is below its 24-byte header"},
      {"a chunk end past 2^64",
       WaveBuilder::wave64()
           .fmt(fmt)
           .raw(test::w64_chunk_header(test::w64_guid("data"), 0xFFFF'FFFF'FFFF'FFF9))
           .bytes(),
       "WAVE chunk size overflow"},
      {"the riff GUID cut short", resized(WaveBuilder::wave64().fmt(fmt).bytes(), 14),
       "read RIFF header: failed to fill whole buffer"},
      {"the wave GUID cut short", resized(WaveBuilder::wave64().fmt(fmt).bytes(), 30),
       "read RIFF header: failed to fill whole buffer"},
      {"the data GUID cut short", data_guid_cut, "missing data chunk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = write(c.file);
    auto info = open(path);
    std::string error = info ? "" : info.error().text();
    // If the header opens, the audio is read as well. The prefix "read: " shows which of the two
    // steps failed, and "none" matches no row, so a file that reads without an error fails the
    // test.
    if (info) {
      auto streamed = stream_f32(path, *info, [](std::span<const float>) {});
      error = streamed ? "none" : "read: " + streamed.error().text();
    }
    EXPECT_EQ(error, c.error);
  }
}

// A file that cannot be opened is reported with its path; an error while reading the header is
// not.
TEST_F(WavOpen, NamesThePathWhenItCannotBeOpened) {
  const auto missing = temp_ / "absent.wav";
  auto info = open(missing);
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().text(),
            "open " + missing.string() + ": No such file or directory (os error 2)");

  auto folder = open(temp_.path());  // opens, but reading a directory fails
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().text(), "read RIFF header: Is a directory (os error 21)");
}

// A RIFF size of 12 would end the walk at byte 20, before the body of fmt, yet the result equals
// that of the file with the true size, including the bext after the data.
TEST_F(WavOpen, BoundsTheWalkByTheFileNotTheRiffSize) {
  const auto build = [](std::optional<std::uint32_t> riff_size) {
    WaveBuilder b;
    if (riff_size) b.riff_size(*riff_size);
    return b.chunk("fmt ", fmt16()).data({1, 2, 3, 4}).chunk("bext", Bytes(10, 0)).bytes();
  };
  auto honest = open_bytes(build(std::nullopt));
  ASSERT_TRUE(honest.has_value());
  for (const std::uint32_t lie : {0u, 12u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(lie);
    auto info = open_bytes(build(lie));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(*info, *honest);
  }
}

// Tails of 1, 4 and 7 bytes are shorter than the 8 bytes of a chunk header. The walk stops there
// without an error and lists only fmt and data.
TEST_F(WavOpen, EndsTheWalkQuietlyAtACutOffHeader) {
  for (const std::size_t tail : {1, 4, 7}) {
    SCOPED_TRACE(tail);
    auto info = open_bytes(WaveBuilder()
                               .chunk("fmt ", fmt16())
                               .data({1, 2, 3, 4})
                               .raw(resized(Bytes{'L', 'I', 'S', 'T', 9, 0, 0}, tail))
                               .bytes());
    ASSERT_TRUE(info.has_value()) << info.error().text();
    EXPECT_EQ(info->chunks.size(), 2u);
  }
}

// The size is kept as declared, because opening does not read the audio. The payload starts at 12
// + 8 + 16 + 8 = 44.
TEST_F(WavOpen, AcceptsADataSizePastTheEndOfTheFile) {
  auto info = open_bytes(WaveBuilder()
                             .chunk("fmt ", fmt16())
                             .chunk(Chunk{.id = "data", .payload = {1, 2}, .declared_size = 1000})
                             .bytes());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->data_size, 1000u);
  EXPECT_EQ(info->chunks.back(), (ChunkRef{"data", 44, 1000}));
}

TEST_F(WavOpen, StepsOverThePadByteOfAnOddChunk) {
  auto info = open_bytes(
      WaveBuilder().chunk("JUNK", Bytes(5, 7)).chunk("fmt ", fmt16()).data({1, 2, 3}).bytes());
  ASSERT_TRUE(info.has_value());
  // JUNK starts at 20 and its 5 bytes end at 25. The pad byte moves the next header to 26, and so
  // the fmt payload to 34.
  EXPECT_EQ(info->chunks[1], (ChunkRef{"fmt ", 34, 16}));
  EXPECT_EQ(info->data_size, 3u);

  // Without the pad byte the next header is read one byte early: that id is not "fmt ".
  auto unpadded = open_bytes(WaveBuilder()
                                 .chunk(Chunk{.id = "JUNK", .payload = Bytes(5, 7), .pad = false})
                                 .chunk("fmt ", fmt16())
                                 .bytes());
  ASSERT_FALSE(unpadded.has_value());
  EXPECT_EQ(unpadded.error().text(), "missing fmt chunk");
}

TEST_F(WavOpen, TakesTheRf64DataSizeFromAPrecedingDs64) {
  const Bytes fmt = fmt16();
  // In RF64 the size 0xFFFFFFFF means that the real one is in ds64. The 8 bytes of payload differ
  // from the ds64 size of 6 used in some rows, so the expected value shows which source was taken.
  const Chunk data_ff{.id = "data", .payload = Bytes(8, 0), .declared_size = 0xFFFFFFFF};
  struct Case {
    const char* name;
    WaveBuilder file;
    std::uint64_t data_size;
  };
  // The data size fills bytes 8 to 15 of ds64, so a body of 16 bytes is enough and one of 12 is
  // not. Without a usable ds64 before the data chunk the size becomes 0. A real size in the data
  // header wins over ds64, and in a plain RIFF file the marker has no special meaning.
  const Case cases[] = {
      {"ds64 of 28 bytes",
       WaveBuilder("RF64")
           .chunk("ds64", test::ds64_payload(1, 8, 2))
           .chunk("fmt ", fmt)
           .chunk(data_ff),
       8},
      {"ds64 of exactly 16 bytes",
       WaveBuilder("RF64")
           .chunk("ds64", resized(test::ds64_payload(1, 6, 2), 16))
           .chunk("fmt ", fmt)
           .chunk(data_ff),
       6},
      {"ds64 of 12 bytes is ignored",
       WaveBuilder("RF64")
           .chunk("ds64", resized(test::ds64_payload(1, 6, 2), 12))
           .chunk("fmt ", fmt)
           .chunk(data_ff),
       0},
      {"empty ds64", WaveBuilder("RF64").chunk("ds64", {}).chunk("fmt ", fmt).chunk(data_ff), 0},
      {"no ds64", WaveBuilder("RF64").chunk("fmt ", fmt).chunk(data_ff), 0},
      {"ds64 only after data",
       WaveBuilder("RF64")
           .chunk("fmt ", fmt)
           .chunk(data_ff)
           .chunk("ds64", test::ds64_payload(1, 6, 2)),
       0},
      {"RF64 data with a real size",
       WaveBuilder("RF64")
           .chunk("ds64", test::ds64_payload(1, 6, 2))
           .chunk("fmt ", fmt)
           .data(Bytes(8, 0)),
       8},
      {"plain RIFF keeps 0xFFFFFFFF",
       WaveBuilder().chunk("ds64", test::ds64_payload(1, 6, 2)).chunk("fmt ", fmt).chunk(data_ff),
       0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = open(write(c.file));
    ASSERT_TRUE(info.has_value()) << info.error().text();
    EXPECT_EQ(info->data_size, c.data_size);
    const auto data = std::find_if(info->chunks.begin(), info->chunks.end(),
                                   [](const ChunkRef& chunk) { return chunk.id == "data"; });
    ASSERT_NE(data, info->chunks.end());
    // The chunk list must give the same size as the header field, not the marker.
    EXPECT_EQ(data->size, c.data_size);
  }
}

// Only the data chunk takes its size from ds64; for JUNK the number stays as written, although the
// file is RF64.
TEST_F(WavOpen, KeepsOtherChunksDeclaring0xFFFFFFFF) {
  auto info = open_bytes(WaveBuilder("RF64")
                             .chunk("ds64", test::ds64_payload(1, 4, 1))
                             .chunk("fmt ", fmt16())
                             .data(Bytes(4, 0))
                             .chunk(Chunk{.id = "JUNK", .declared_size = 0xFFFFFFFF})
                             .bytes());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->chunks.back().size, 0xFFFFFFFFu);
  EXPECT_TRUE(info->is_rf64);
}

// The first data payload takes bytes 44 to 51, so the second starts at 60. Both stay in the chunk
// list.
TEST_F(WavOpen, LetsTheLastDataChunkDefineTheData) {
  auto info =
      open_bytes(WaveBuilder().chunk("fmt ", fmt16()).data(Bytes(8, 0)).data(Bytes(4, 0)).bytes());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->data_offset, 60u);
  EXPECT_EQ(info->data_size, 4u);
  EXPECT_EQ(info->chunks.size(), 3u);
}

// The format code of an extensible fmt is the first two bytes of its GUID, at offset 24. A body of
// 26 bytes is enough to read it, while one of 24 leaves 0xFFFE. Valid bits, channel mask and the
// PCM mark need the full 40 bytes and an extension size that covers 22 bytes and still fits;
// otherwise they stay at 0 or false.
TEST_F(WavOpen, DecodesEachFmtForm) {
  using test::Fmt;
  const Fmt float_ext = test::fmt_extensible(3, 6, 48000, 32, 0x3F);
  Fmt cut_extension = float_ext;
  cut_extension.cb_size = 21;
  Fmt long_extension = float_ext;
  long_extension.cb_size = 23;  // 23 + 18 bytes do not fit in 40
  Fmt ext24 = float_ext;
  ext24.size = 24;
  Fmt ext26 = float_ext;
  ext26.size = 26;
  Fmt ext39 = float_ext;
  ext39.size = 39;
  Fmt pcm_ext = test::fmt_extensible(1, 2, 48000, 24, 0x3);
  // Differs from the 24 bits of the container, so mixing up the two fields would show.
  pcm_ext.valid_bits = 20;
  Fmt pcm18 = test::fmt_plain(1, 2, 48000, 16);
  pcm18.size = 18;
  Fmt pcm17 = test::fmt_plain(1, 2, 48000, 16);
  pcm17.size = 17;
  // Carries a full and valid extension, which must be ignored because the tag is plain PCM and not
  // extensible.
  Fmt pcm40 = test::fmt_plain(1, 2, 48000, 16);
  pcm40.size = 40;
  pcm40.cb_size = 22;
  pcm40.valid_bits = 16;
  pcm40.subformat = test::subformat_guid(1);

  struct Case {
    const char* name;
    Fmt fmt;
    std::uint16_t format_code;
    bool is_extensible;
    std::uint16_t valid_bits;
    std::uint32_t channel_mask;
    bool subformat_pcm;
  };
  const Case cases[] = {
      {"plain 16 bytes", test::fmt_plain(3, 2, 48000, 32), 3, false, 0, 0, false},
      {"plain 17 bytes (odd)", pcm17, 1, false, 0, 0, false},
      {"plain 18 bytes", pcm18, 1, false, 0, 0, false},
      {"plain tag with a 40-byte body", pcm40, 1, false, 0, 0, false},
      {"extensible 24 bytes", ext24, 0xFFFE, true, 0, 0, false},
      {"extensible 26 bytes", ext26, 3, true, 0, 0, false},
      {"extensible 39 bytes", ext39, 3, true, 0, 0, false},
      {"extensible float 40 bytes", float_ext, 3, true, 32, 0x3F, false},
      {"extensible PCM 40 bytes", pcm_ext, 1, true, 20, 0x3, true},
      {"extension size 21", cut_extension, 3, true, 0, 0, false},
      {"extension size 23", long_extension, 3, true, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = open_bytes(WaveBuilder().fmt(c.fmt).data({}).bytes());
    ASSERT_TRUE(info.has_value()) << info.error().text();
    EXPECT_EQ(info->format_code, c.format_code);
    EXPECT_EQ(info->is_extensible, c.is_extensible);
    EXPECT_EQ(info->valid_bits, c.valid_bits);
    EXPECT_EQ(info->channel_mask, c.channel_mask);
    EXPECT_EQ(info->subformat_pcm, c.subformat_pcm);
    EXPECT_EQ(info->channels, c.fmt.channels);
    EXPECT_EQ(info->bits_per_sample, c.fmt.bits_per_sample);
    EXPECT_EQ(info->block_align, c.fmt.block_align);
    EXPECT_EQ(info->byte_rate, c.fmt.byte_rate);
    EXPECT_EQ(info->chunks[0].size, c.fmt.size);
  }
}

// The first fmt sets the mask, the valid bits and the PCM mark, which the second does not carry.
// They must be cleared and not left over from the first.
TEST_F(WavOpen, LetsALaterFmtReplaceAllFields) {
  auto info = open_bytes(WaveBuilder()
                             .fmt(test::fmt_extensible(1, 6, 96000, 24, 0x3F))
                             .fmt(test::fmt_plain(3, 1, 44100, 32))
                             .data({})
                             .bytes());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->format_code, 3);
  EXPECT_EQ(info->channels, 1);
  EXPECT_EQ(info->sample_rate, 44100u);
  EXPECT_FALSE(info->is_extensible);
  EXPECT_FALSE(info->subformat_pcm);
  EXPECT_EQ(info->channel_mask, 0u);
  EXPECT_EQ(info->valid_bits, 0);
}

// The byte that is not valid UTF-8 becomes U+FFFD, and such an id is matched neither as fmt nor as
// data. The audio is therefore the fourth chunk, not the third, whose id only begins with "dat".
TEST_F(WavOpen, ListsIdsThatAreNotUtf8WithReplacementCharacters) {
  auto info = open_bytes(WaveBuilder()
                             .chunk("\xFF"
                                    "mt ",
                                    fmt16())
                             .chunk("fmt ", fmt16())
                             .chunk("dat\xE1", {})
                             .data({})
                             .bytes());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->chunks[0].id, std::string(replacement) + "mt ");
  EXPECT_EQ(info->chunks[2].id, "dat" + std::string(replacement));
  EXPECT_EQ(info->data_offset, info->chunks[3].offset);
  EXPECT_FALSE(info->has_chunk("mt"));
}

// Trimming applies to both sides, so "fmt" finds "fmt " and "bext  " finds "bext". It covers the
// no-break space C2 A0 as well, which is why "ab" is found. Leading spaces and case still count.
TEST(WavInfoHasChunk, ComparesExactlyAfterTrimmingTrailingWhiteSpace) {
  const WavInfo info{.chunks = {{"fmt ", 20, 16}, {"bext", 44, 602}, {"ab\xC2\xA0 ", 0, 0}}};
  struct Case {
    const char* id;
    bool found;
  };
  const Case cases[] = {{"bext", true}, {"bext  ", true}, {"BEXT", false}, {"fmt", true},
                        {"fmt ", true}, {" fmt", false},  {"ab", true},    {"data", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(info.has_chunk(c.id), c.found);
  }
}

// Walks through each length from 0 to the full file. A cut behind the data header may still open,
// as sizes past the end are accepted, so only the failures are checked, and they must carry one of
// the listed texts.
TEST_F(WavOpen, EveryCutOfAValidFileOpensOrFailsWithAKnownText) {
  const std::set<std::string> known = {
      "read RIFF header: failed to fill whole buffer", "read ds64: failed to fill whole buffer",
      "failed to fill whole buffer", "missing fmt chunk", "missing data chunk"};
  for (const std::string_view form : {"RF64", "BW64", "W64"}) {
    const Bytes full = in_form(form, test::fmt_extensible(1, 2, 48000, 16, 3), Bytes(8, 1));
    for (std::size_t length = 0; length <= full.size(); ++length) {
      SCOPED_TRACE(fmt::format("{} cut to {} bytes", form, length));
      auto info =
          open_bytes(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length)));
      if (!info) {
        EXPECT_TRUE(known.contains(info.error().text())) << info.error().text();
      }
    }
  }
}

// ---- wav::check_frame_layout and wav::check_measurable ----

using WavCheckMeasurable = WavTest;

// A fmt that states `channels` over the fields of `base`, its block align and byte rate left as
// they were: the lie of a header whose channel count was changed alone.
test::Fmt with_channels(test::Fmt base, std::uint16_t channels) {
  base.channels = channels;
  return base;
}

// check_frame_layout judges the header alone, while check_measurable also wants one whole frame of
// audio in the file. The block align is compared before the channel limit: 65535 channels over a
// block align of 4 are refused for the block align, although they exceed 1024 too.
TEST_F(WavCheckMeasurable, RefusesHeadersWhoseFramesOutrunTheirBytes) {
  const Bytes eight_frames(32, 0);  // 16-bit stereo
  test::Fmt stereo_block6 = test::fmt_plain(1, 2, 48000, 16);
  stereo_block6.block_align = 6;
  test::Fmt float_block4 = test::fmt_extensible(3, 2, 48000, 32, 3);
  float_block4.block_align = 4;
  // Integer PCM of 20 bits keeps its samples in 3 bytes each.
  test::Fmt pcm20 = test::fmt_plain(1, 2, 48000, 20);
  pcm20.block_align = 6;
  // IMA ADPCM: the block align is the size of a compressed block.
  test::Fmt adpcm = test::fmt_plain(0x11, 2, 48000, 4);
  adpcm.block_align = 1024;
  struct Case {
    const char* name;
    WaveBuilder file;
    const char* layout;      // the refusal of check_frame_layout; empty: accepted
    const char* measurable;  // the refusal of check_measurable; empty: accepted
  };
  // One frame takes 1024 × 2 = 2048 bytes. The count of 32 is what the file really holds, so a
  // data size declared far longer gives the same text.
  const std::string no_frame_1024 =
      "the file holds 32 bytes of audio data, not one whole frame of 1024 channels × 2 bytes "
      "(2048)";
  // In the 8-bit row the block align agrees with the channels, so only the limit of 1024 can
  // refuse it. The compressed format skips the comparison of the block align, but not the limit.
  const std::vector<Case> cases = {
      {"honest stereo", WaveBuilder().fmt(test::fmt_plain(1, 2, 48000, 16)).data(eight_frames), "",
       ""},
      {"65535 channels over the block align of stereo",
       WaveBuilder()
           .fmt(with_channels(test::fmt_plain(1, 2, 48000, 16), 0xFFFF))
           .data(eight_frames),
       "fmt block align 4 is not 65535 channels × 2 bytes per sample (131070)",
       "fmt block align 4 is not 65535 channels × 2 bytes per sample (131070)"},
      {"block align of another channel count", WaveBuilder().fmt(stereo_block6).data(eight_frames),
       "fmt block align 6 is not 2 channels × 2 bytes per sample (4)",
       "fmt block align 6 is not 2 channels × 2 bytes per sample (4)"},
      {"extensible float", WaveBuilder().fmt(float_block4).data(eight_frames),
       "fmt block align 4 is not 2 channels × 4 bytes per sample (8)",
       "fmt block align 4 is not 2 channels × 4 bytes per sample (8)"},
      {"20-bit samples in 3 bytes", WaveBuilder().fmt(pcm20).data(Bytes(24, 0)), "", ""},
      {"consistent 8-bit, 16384 channels",
       WaveBuilder().fmt(test::fmt_plain(1, 16384, 48000, 8)).data(Bytes(32768, 0x80)),
       "WAVE channel count 16384 exceeds the supported maximum of 1024",
       "WAVE channel count 16384 exceeds the supported maximum of 1024"},
      {"1025 channels, one frame",
       WaveBuilder().fmt(test::fmt_plain(1, 1025, 48000, 16)).data(Bytes(2050, 0)),
       "WAVE channel count 1025 exceeds the supported maximum of 1024",
       "WAVE channel count 1025 exceeds the supported maximum of 1024"},
      {"1024 channels, one frame",
       WaveBuilder().fmt(test::fmt_plain(1, 1024, 48000, 16)).data(Bytes(2048, 0)), "", ""},
      {"1024 channels over eight stereo frames",
       WaveBuilder().fmt(test::fmt_plain(1, 1024, 48000, 16)).data(eight_frames), "",
       no_frame_1024.c_str()},
      {"a data chunk declared far longer than the file",
       WaveBuilder()
           .fmt(test::fmt_plain(1, 1024, 48000, 16))
           .chunk(Chunk{.id = "data", .payload = eight_frames, .declared_size = 0xFFFFFF00}),
       "", no_frame_1024.c_str()},
      {"an empty data chunk", WaveBuilder().fmt(test::fmt_plain(1, 2, 48000, 16)).data({}), "",
       "the file holds 0 bytes of audio data, not one whole frame of 2 channels × 2 bytes (4)"},
      {"a compressed format states its own block align",
       WaveBuilder().fmt(adpcm).data(Bytes(1024, 0)), "", ""},
      {"a compressed format is held to the channel bound",
       WaveBuilder().fmt(with_channels(adpcm, 4096)).data(Bytes(4096, 0)),
       "WAVE channel count 4096 exceeds the supported maximum of 1024",
       "WAVE channel count 4096 exceeds the supported maximum of 1024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = write(c.file);
    const auto info = open(path);
    ASSERT_TRUE(info.has_value()) << info.error().text();
    // An accepted file is turned into an empty string, so one comparison serves both outcomes.
    const auto layout = check_frame_layout(*info);
    EXPECT_EQ(layout ? std::string() : layout.error().text(), c.layout);
    const auto measurable = check_measurable(path, *info);
    EXPECT_EQ(measurable ? std::string() : measurable.error().text(), c.measurable);
  }
}

// ---- wav::bwf_time_reference ----

using WavBwfTimeReference = WavTest;

// In a bext chunk the time reference is 8 bytes at offset 338, so 346 bytes are the least that
// hold it. A shorter chunk is passed over and the search goes on. With no chunk long enough, the
// result is an empty optional and not an error.
TEST_F(WavBwfTimeReference, TakesTheFirstBextLongEnoughToHoldIt) {
  struct Case {
    const char* name;
    WaveBuilder file;
    std::optional<std::uint64_t> time_reference;
  };
  // 0x1'2345'6789 does not fit in 32 bits, so both halves of the number have to be read.
  // 172,800,000 samples are one hour at 48 kHz.
  const Case cases[] = {
      {"345 then 346 bytes",
       WaveBuilder()
           .fmt(test::fmt_plain(1, 2, 48000, 16))
           .chunk("bext", test::bext_payload(111, 345))
           .data({})
           .chunk("bext", test::bext_payload(0x1'2345'6789, 346)),
       0x1'2345'6789},
      {"602 bytes",
       WaveBuilder()
           .chunk("bext", test::bext_payload(172'800'000))
           .fmt(test::fmt_plain(1, 2, 48000, 16))
           .data({}),
       172'800'000},
      {"only 345 bytes",
       WaveBuilder()
           .fmt(test::fmt_plain(1, 2, 48000, 16))
           .chunk("bext", test::bext_payload(5, 345))
           .data({}),
       std::nullopt},
      {"none", WaveBuilder().fmt(test::fmt_plain(1, 2, 48000, 16)).data({}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same open file serves the header walk and the lookup after it, so the lookup cannot rely
    // on the position where the walk stopped.
    auto file = fs::File::open_read(write(c.file));
    ASSERT_TRUE(file.has_value());
    auto info = open_file(*file);
    ASSERT_TRUE(info.has_value());
    auto reference = bwf_time_reference(*file, *info);
    ASSERT_TRUE(reference.has_value()) << reference.error().text();
    EXPECT_EQ(*reference, c.time_reference);
  }
}

TEST_F(WavBwfTimeReference, FailsWhenTheBextIsCutShort) {
  Bytes bytes = WaveBuilder()
                    .fmt(test::fmt_plain(1, 2, 48000, 16))
                    .data({})
                    .chunk("bext", test::bext_payload(9))
                    .bytes();
  // Leaves 340 of the 602 bytes of bext. The declared size still promises a time reference, but
  // only 2 of its 8 bytes are there, so this is a read error and not a missing value.
  bytes.resize(bytes.size() - 602 + 340);
  auto file = fs::File::open_read(write(bytes));
  ASSERT_TRUE(file.has_value());
  auto info = open_file(*file);
  ASSERT_TRUE(info.has_value());
  auto reference = bwf_time_reference(*file, *info);
  ASSERT_FALSE(reference.has_value());
  EXPECT_EQ(reference.error().text(), "read BWF time reference: failed to fill whole buffer");
}

// ---- FrameReader ----

using WavFrameReader = WavTest;

TEST_F(WavFrameReader, DecodesEverySampleFormatExactly) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  Bytes float32;
  for (const float f : {1.5f, -0.25f, inf, nan})
    test::put_u32_le(float32, std::bit_cast<std::uint32_t>(f));
  Bytes float64;
  for (const double d : {0.1, -2.0, 1e300, -0.0})
    test::put_u64_le(float64, std::bit_cast<std::uint64_t>(d));
  // Enough 24-bit samples for the vector path and an uneven tail after it.
  Bytes int24_run;
  std::vector<float> int24_run_want;
  test::Noise noise(24);
  // 67 is 64 + 3, which leaves a rest for vectors of 4, 8 or 16 samples. The first four codes are
  // the two ends of the range and the values next to zero; the others are noise.
  for (int i = 0; i < 67; ++i) {
    const std::int32_t edges[] = {-8388608, 8388607, -1, 1};
    const std::int32_t code =
        i < 4 ? edges[i] : static_cast<std::int32_t>(std::floor(noise.next() * 8388608.0));
    for (const int shift : {0, 8, 16})
      int24_run.push_back(static_cast<std::uint8_t>(code >> shift));
    // A 24-bit code fits a float without rounding, so the expected value is exact: -8388608 gives
    // -1.0.
    int24_run_want.push_back(static_cast<float>(code) * 0x1p-23f);
  }
  struct Case {
    const char* name;
    test::Fmt fmt;
    Bytes data;
    std::vector<float> want;
  };
  // Integers are divided by 2^(bits - 1). For int32, 0x7FFFFFFF is rounded up to 2^31 and gives
  // 1.0. 0x01000041 lies midway between two floats and goes to the even one, 0x01000040. In
  // float64, 1e300 is too large for a float and becomes infinity.
  const Case cases[] = {
      {"int16",
       test::fmt_plain(1, 2, 48000, 16),
       {0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00, 0xFF, 0xFF},
       {-1.0f, 32767.0f / 32768.0f, 0x1p-15f, -0x1p-15f}},
      {"int24",
       test::fmt_plain(1, 2, 48000, 24),
       {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x40},
       {-1.0f, 1.0f - 0x1p-23f, -0x1p-23f, 0.5f}},
      {"int24, 67 samples", test::fmt_plain(1, 1, 48000, 24), int24_run, int24_run_want},
      {"int32 rounds to the nearest float",
       test::fmt_plain(1, 2, 48000, 32),
       {0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00, 0x00, 0x41, 0x00, 0x00,
        0x01},
       {-1.0f, 1.0f, 0x1p-31f, static_cast<float>(0x01000041) * 0x1p-31f}},
      {"float32 bit for bit", test::fmt_plain(3, 2, 48000, 32), float32, {1.5f, -0.25f, inf, nan}},
      {"float64 rounded to float",
       test::fmt_plain(3, 2, 48000, 64),
       float64,
       {0.1f, -2.0f, inf, -0.0f}},
      {"extensible int24",
       test::fmt_extensible(1, 2, 48000, 24, 3),
       {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F},
       {-1.0f, 1.0f - 0x1p-23f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = write(WaveBuilder().fmt(c.fmt).data(c.data));
    auto info = open(path);
    ASSERT_TRUE(info.has_value());
    auto reader = FrameReader::create(fs::File::open_read(path).value(), *info);
    ASSERT_TRUE(reader.has_value()) << reader.error().text();
    // Larger than needed and filled with a value no row expects, so samples that were not written
    // would stand out.
    std::vector<float> out(128, 99.0f);
    auto got = reader->read(0, out);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    ASSERT_EQ(got->size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      SCOPED_TRACE(i);
      // Comparing the bits tells -0.0 from 0.0 and lets a NaN equal itself, which == on floats
      // would not.
      EXPECT_EQ(std::bit_cast<std::uint32_t>((*got)[i]), std::bit_cast<std::uint32_t>(c.want[i]));
    }
  }
}

TEST_F(WavFrameReader, ReadsWholeFramesOnly) {
  // 10 bytes of 16-bit stereo: two whole frames and two bytes that are never read.
  const auto path = write(WaveBuilder().chunk("fmt ", fmt16()).data(counting_pcm16(3)).bytes());
  auto info = open(path);
  ASSERT_TRUE(info.has_value());
  // The file holds 12 bytes, but the reader goes by the size in WavInfo: 10 / 4 gives 2 whole
  // frames.
  info->data_size = 10;
  auto reader = FrameReader::create(fs::File::open_read(path).value(), *info);
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->frame_count(), 2u);

  // Room for 4 frames, of which only 2 exist: the result covers 4 samples, not the whole buffer.
  std::vector<float> out(8);
  auto got = reader->read(0, out);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), 4u);
  EXPECT_EQ((*got)[3], 3.0f * 0x1p-15f);

  std::vector<float> three(3);  // one frame fits
  EXPECT_EQ(reader->read(1, three).value().size(), 2u);
  std::vector<float> one(1);  // no frame fits
  EXPECT_TRUE(reader->read(0, one).value().empty());
}

TEST_F(WavFrameReader, SpreadOverATeamReadsWhatOneThreadReads) {
  // Reads of several pieces (a piece is 128 KiB of the file), starting anywhere and ending with a
  // short piece, in every sample format; then a read that follows one, and a header that claims
  // more frames than the file holds.
  constexpr std::uint16_t channels = 5;
  // 50000 frames of 5 channels are 500,000 bytes in int16, nearly 4 pieces, and 2,000,000 bytes in
  // float64, a little over 15.
  constexpr std::uint64_t frames = 50000;
  pool::Team team(3);
  for (const SampleFormat format : {SampleFormat::int16, SampleFormat::int24, SampleFormat::int32,
                                    SampleFormat::float32, SampleFormat::float64}) {
    const std::uint16_t bits = test::bits_per_sample(format);
    SCOPED_TRACE(bits);
    test::Noise noise(bits);
    const Bytes pcm = test::encode_samples(format, noise.samples(frames * channels, -3));
    const auto path =
        write(WaveBuilder()
                  .fmt(test::fmt_plain(test::format_code(format), channels, 48000, bits))
                  .data(pcm));
    auto info = open(path);
    ASSERT_TRUE(info.has_value());
    auto plain = FrameReader::create(fs::File::open_read(path).value(), *info);
    auto spread = FrameReader::create(fs::File::open_read(path).value(), *info);
    ASSERT_TRUE(plain.has_value() && spread.has_value());

    // Reads the same frames with both readers and compares the bytes. The two readers live on
    // between calls, so the second call also tests a read that follows the last one. The room is
    // in frames and may exceed what is left.
    const auto same = [&](std::uint64_t first, std::uint64_t room) {
      std::vector<float> want(room * channels);
      std::vector<float> got(room * channels);
      auto a = plain->read(first, want);
      auto b = spread->read_spread(first, got, team);
      ASSERT_TRUE(a.has_value() && b.has_value());
      ASSERT_EQ(a->size(), b->size());
      EXPECT_EQ(std::memcmp(a->data(), b->data(), a->size() * sizeof(float)), 0);
    };
    same(777, 40000);
    // Starts at 777 + 40000. Only 9223 frames are left of the 40000 asked for, so both readers
    // must return the same shorter result.
    same(40777, 40000);  // follows on, and runs into the end of the data
    same(3, 100);        // less than a piece

    // A data chunk that claims twice what the file holds.
    WavInfo lying = *info;
    lying.data_size *= 2;
    auto cut = FrameReader::create(fs::File::open_read(path).value(), lying);
    ASSERT_TRUE(cut.has_value());
    // Room for the 100,000 frames claimed, so the read runs past the 50,000 in the file. It fails
    // as a whole and does not return the part that was there.
    std::vector<float> room(2 * frames * channels);
    auto past = cut->read_spread(0, room, team);
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error().text(), "failed to fill whole buffer");
  }
}

TEST_F(WavFrameReader, SeeksOnlyWhenAReadDoesNotFollowTheLastOne) {
  const auto path = write(WaveBuilder().chunk("fmt ", fmt16()).data(counting_pcm16(3000)).bytes());
  auto info = open(path);
  ASSERT_TRUE(info.has_value());
  auto reader = FrameReader::create(fs::File::open_read(path).value(), *info);
  ASSERT_TRUE(reader.has_value());
  // Creating the reader may seek too, so the later counts are taken relative to this one.
  const std::uint64_t at_start = reader->seek_count();
  std::vector<float> out(2000);  // 1000 frames

  ASSERT_EQ(reader->read(0, out).value().size(), 2000u);
  // Frame 1000 of a stereo file starts with sample 2000, and the samples count up from 0.
  ASSERT_EQ(reader->read(1000, out).value()[0], 2000.0f * 0x1p-15f);
  EXPECT_EQ(reader->seek_count(), at_start);

  // The last read ended at frame 2000, so going back to 500 costs exactly one seek.
  auto back = reader->read(500, out);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ((*back)[0], 1000.0f * 0x1p-15f);
  EXPECT_EQ(reader->seek_count(), at_start + 1);

  // At or past the end: nothing left, and the file is not touched.
  EXPECT_TRUE(reader->read(3000, out).value().empty());
  EXPECT_TRUE(reader->read(1u << 30, out).value().empty());
  EXPECT_EQ(reader->seek_count(), at_start + 1);

  // Following on from frame 1500 needs no seek either.
  EXPECT_EQ(reader->read(1500, out).value()[0], 3000.0f * 0x1p-15f);
  EXPECT_EQ(reader->seek_count(), at_start + 1);
}

TEST_F(WavFrameReader, SeeksAgainAfterAFailedRead) {
  const auto path =
      write(WaveBuilder()
                .chunk("fmt ", fmt16())
                .chunk(Chunk{.id = "data", .payload = counting_pcm16(10), .declared_size = 400})
                .bytes());
  auto info = open(path);
  ASSERT_TRUE(info.has_value());
  auto reader = FrameReader::create(fs::File::open_read(path).value(), *info);
  ASSERT_TRUE(reader.has_value());
  // Room for 20 frames. The header claims 100, so 80 bytes are asked for, but the file has only
  // 40.
  std::vector<float> out(40);
  auto past = reader->read(0, out);
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().text(), "failed to fill whole buffer");

  // After a failed read the position in the file is not known. The next read has to seek, even
  // though it starts at frame 0 like the one before.
  const std::uint64_t before = reader->seek_count();
  std::vector<float> two(4);
  auto got = reader->read(0, two);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ((*got)[3], 3.0f * 0x1p-15f);
  EXPECT_EQ(reader->seek_count(), before + 1);
}

// The reader is created for these formats all the same; the refusal comes with the first read. The
// bytes per sample in the text are the bits divided by 8 and rounded down, so 20 bits show as 2.
TEST_F(WavFrameReader, RefusesFormatsOutsideTheDecodeTable) {
  struct Case {
    const char* name;
    test::Fmt fmt;
    std::string error;
  };
  test::Fmt ext24 = test::fmt_extensible(1, 2, 48000, 24, 3);
  // The shortened fmt ends before the GUID, so the tag stays 0xFFFE and cannot be resolved to PCM.
  ext24.size = 24;
  const Case cases[] = {
      {"8-bit PCM", test::fmt_plain(1, 2, 48000, 8),
       "unsupported PCM format tag=0x0001 bits=8 (bps=1)"},
      {"16-bit float", test::fmt_plain(3, 2, 48000, 16),
       "unsupported PCM format tag=0x0003 bits=16 (bps=2)"},
      {"A-law", test::fmt_plain(6, 1, 8000, 8), "unsupported PCM format tag=0x0006 bits=8 (bps=1)"},
      {"extensible without its GUID", ext24, "unsupported PCM format tag=0xfffe bits=24 (bps=3)"},
      {"20 bits in 3 bytes", test::fmt_plain(1, 1, 48000, 20),
       "unsupported PCM format tag=0x0001 bits=20 (bps=2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = write(WaveBuilder().fmt(c.fmt).data(Bytes(64, 0)));
    auto info = open(path);
    ASSERT_TRUE(info.has_value());
    auto reader = FrameReader::create(fs::File::open_read(path).value(), *info);
    ASSERT_TRUE(reader.has_value());
    std::vector<float> out(4);
    auto got = reader->read(0, out);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), c.error);
    // The bytes were read before the format was looked at: the next frames follow without a seek.
    const std::uint64_t seeks = reader->seek_count();
    // Four floats hold 2 stereo or 4 mono frames, so this starts at the frame right after the
    // first read.
    EXPECT_FALSE(reader->read(out.size() / c.fmt.channels, out).has_value());
    EXPECT_EQ(reader->seek_count(), seeks);
  }
}

TEST_F(WavFrameReader, RefusesHeadersWithoutWholeSamplesOrChannels) {
  struct Case {
    std::uint16_t bits;
    std::uint16_t channels;
    const char* error;
  };
  // Fewer than 8 bits make 0 bytes per sample, which the text reports as 0 whatever the bits were.
  // The row with 4 bits and no channels shows that the bits are checked first.
  const Case cases[] = {{0, 2, "unsupported bits_per_sample = 0"},
                        {7, 2, "unsupported bits_per_sample = 0"},
                        {4, 0, "unsupported bits_per_sample = 0"},
                        {16, 0, "zero channels"}};
  const auto path = write(WaveBuilder().chunk("fmt ", fmt16()).data(Bytes(8, 0)).bytes());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // The file itself is valid; the bad values are set in the WavInfo, which is what the reader
    // goes by.
    WavInfo info = open(path).value();
    info.bits_per_sample = c.bits;
    info.channels = c.channels;
    auto reader = FrameReader::create(fs::File::open_read(path).value(), info);
    ASSERT_FALSE(reader.has_value());
    EXPECT_EQ(reader.error().text(), c.error);
  }
}

TEST_F(WavFrameReader, RefusesAFrameOffsetPast2To64) {
  const auto path = write(WaveBuilder().chunk("fmt ", fmt16(1)).data(Bytes(8, 0)).bytes());
  WavInfo info = open(path).value();
  info.data_size = std::numeric_limits<std::uint64_t>::max();
  auto reader = FrameReader::create(fs::File::open_read(path).value(), info);
  ASSERT_TRUE(reader.has_value());
  std::vector<float> out(4);
  // With 2 bytes to a frame, the count is 2^63 - 1. Two frames before the end, the byte offset is
  // 2^64 - 6, and adding the start of the data at 44 no longer fits in 64 bits.
  auto got = reader->read(reader->frame_count() - 2, out);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "WAVE frame offset overflow");
}

// ---- wav::stream_f32 ----

using WavStreamF32 = WavTest;

// A block holds up to 65536 frames: 140000 frames come as 65536 + 65536 + 8928. An empty file
// gives no call at all, not a call with an empty block.
TEST_F(WavStreamF32, DeliversEveryFrameOnceInBlocks) {
  struct Case {
    std::size_t frames;
    std::vector<std::size_t> blocks;
  };
  const Case cases[] = {
      {0, {}}, {1, {1}}, {65536, {65536}}, {65537, {65536, 1}}, {140000, {65536, 65536, 8928}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    const auto path =
        write(WaveBuilder().chunk("fmt ", fmt16()).data(counting_pcm16(c.frames)).bytes());
    const WavInfo info = open(path).value();
    std::vector<std::size_t> blocks;
    std::size_t next = 0;
    // One flag for the whole stream, as a check for each sample would flood the log. The cast to
    // int16 wraps in the same way as the counter that wrote the samples, which matters from frame
    // 16384 on.
    bool in_order = true;
    auto done = stream_f32(path, info, [&](std::span<const float> block) {
      blocks.push_back(block.size() / 2);
      for (const float s : block) {
        in_order =
            in_order && s == static_cast<float>(static_cast<std::int16_t>(next++)) * 0x1p-15f;
      }
    });
    ASSERT_TRUE(done.has_value()) << done.error().text();
    EXPECT_EQ(blocks, c.blocks);
    EXPECT_TRUE(in_order);
  }
}

TEST_F(WavStreamF32, DeliversTheCompleteBlocksOfAShortFileThenFails) {
  struct Case {
    std::size_t present;
    std::uint32_t declared_frames;
    std::size_t calls;
  };
  // With 65546 frames present and 131072 declared, the first block is delivered and the second,
  // with only 10 frames, is not. With 100 of 200 frames the first block is already incomplete, so
  // the callback is not called.
  const Case cases[] = {{65536 + 10, 2 * 65536, 1}, {100, 200, 0}, {65536, 65537, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.present);
    const auto path = write(WaveBuilder()
                                .chunk("fmt ", fmt16())
                                .chunk(Chunk{.id = "data",
                                             .payload = counting_pcm16(c.present),
                                             .declared_size = c.declared_frames * 4})
                                .bytes());
    std::size_t calls = 0;
    auto done = stream_f32(path, open(path).value(), [&](std::span<const float>) { ++calls; });
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().text(), "failed to fill whole buffer");
    EXPECT_EQ(calls, c.calls);
  }
}

TEST_F(WavStreamF32, AllocatesNothingForAHeaderThatClaimsMoreThanTheFileHolds) {
  // 65535 channels of 65528-bit samples: a 65536-frame block would be tens of terabytes.
  test::Fmt fmt = test::fmt_plain(1, 65535, 48000, 65528);
  const auto path =
      write(WaveBuilder()
                .fmt(fmt)
                .chunk(Chunk{.id = "data", .payload = Bytes(64, 0), .declared_size = 0xFFFFFFF0})
                .bytes());
  WavInfo info = open(path).value();
  // Through the size in the header only 8 frames would be claimed, as one frame takes 65535 × 8191
  // bytes. The largest value makes the claim exceed a full block of 65536 frames.
  info.data_size = std::numeric_limits<std::uint64_t>::max();
  auto done = stream_f32(path, info, [](std::span<const float>) { FAIL() << "no block expected"; });
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().text(), "failed to fill whole buffer");
}

TEST_F(WavStreamF32, ReturnsTheErrorsOfOpenAndCreate) {
  const auto missing = temp_ / "absent.wav";
  // The channels and bits are valid, so the missing file is the only reason to fail. Unlike the
  // text from wav::open, this one does not name the path.
  auto done = stream_f32(missing, WavInfo{.channels = 2, .bits_per_sample = 16}, [](auto) {});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().text(), "No such file or directory (os error 2)");

  const auto path = write(WaveBuilder().chunk("fmt ", fmt16()).data(Bytes(8, 0)).bytes());
  WavInfo info = open(path).value();
  info.channels = 0;
  done = stream_f32(path, info, [](auto) {});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().text(), "zero channels");
}

// Writes a tone and noise in five formats and reads them back. For int16 and int24 the tolerance
// is half a step, the most that rounding to the nearest code can cost. For the wider formats 2^-24
// covers the rounding to float of samples below 1.
TEST_F(WavStreamF32, RoundTripsGeneratedSignalsInEveryFormat) {
  const auto tone = test::sine(997.0, -6.0, 48000, 3000);
  const auto noise = test::Noise(7).samples(3000, -20.0);
  const std::vector<std::vector<double>> channels = {tone, noise};
  const auto frames = test::interleave(channels);
  struct Case {
    SampleFormat format;
    double tolerance;
  };
  const Case cases[] = {{SampleFormat::int16, 0x1p-16},
                        {SampleFormat::int24, 0x1p-24},
                        {SampleFormat::int32, 0x1p-24},
                        {SampleFormat::float32, 0x1p-24},
                        {SampleFormat::float64, 0x1p-24}};
  for (const auto& c : cases) {
    SCOPED_TRACE(test::bits_per_sample(c.format));
    const auto path = write(test::pcm_wave(c.format, 2, 48000, frames));
    std::vector<float> got;
    auto done = stream_f32(path, open(path).value(), [&](std::span<const float> block) {
      got.insert(got.end(), block.begin(), block.end());
    });
    ASSERT_TRUE(done.has_value());
    // Must stop here on a mismatch, as the loop below indexes both lists by the size of one.
    ASSERT_EQ(got.size(), frames.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_NEAR(got[i], frames[i], c.tolerance) << i;
    }
  }
}

// ---- reference files written by other projects ----

class WavConformance : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so a machine without the folder reports
  // these tests as skipped and not as failed.
  void SetUp() override {
    const auto root = test::testdata_dir();
    // An empty root stays empty. Joined with the name, it would become a relative path and could
    // pick up a folder in the working directory.
    dir_ = root.empty() ? root : root / "wav-rf64";
    if (dir_.empty() || !std::filesystem::is_directory(dir_)) {
      GTEST_SKIP() << "reference folder wav-rf64 not found (../shared/testdata or QUELT_TESTDATA)";
    }
  }
  std::filesystem::path file(const char* name) const { return dir_ / name; }

  std::filesystem::path dir_;
};

// Keeps the order of the file and repeated ids, so a test can compare the layout without the
// offsets.
std::vector<std::string> ids_of(const WavInfo& info) {
  std::vector<std::string> ids;
  for (const auto& c : info.chunks)
    ids.push_back(c.id);
  return ids;
}

TEST_F(WavConformance, OpensWithTheRightFacts) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    WavInfo want;  // every field but the chunk list
  };
  // 132,300 bytes at 6 bytes a frame are 22050 frames, half a second at 44.1 kHz. The variants
  // below change only what their file does differently.
  const WavInfo rect24{.data_offset = 44,
                       .data_size = 132300,
                       .sample_rate = 44100,
                       .format_code = 1,
                       .channels = 2,
                       .bits_per_sample = 24,
                       .byte_rate = 264600,
                       .block_align = 6};
  WavInfo rect24_bext = rect24;
  // The bext chunk adds 8 + 602 bytes before the data: 44 + 610 = 654.
  rect24_bext.data_offset = 654;
  // Marked as RF64 but without a ds64 chunk. The data header states its real size, so the size and
  // the offset stay those of the RIFF file.
  WavInfo rect24_nods64 = rect24;
  rect24_nods64.is_rf64 = true;
  rect24_nods64.form = riff::Form::rf64;
  WavInfo rect24_rf64 = rect24_nods64;
  // 12 bytes of file header, 8 + 28 for ds64, 8 + 16 for fmt and the 8-byte data header.
  rect24_rf64.data_offset = 80;
  const WavInfo mono16{.data_offset = 68,
                       .data_size = 8,
                       .sample_rate = 48000,
                       .format_code = 1,
                       .channels = 1,
                       .bits_per_sample = 16,
                       .byte_rate = 96000,
                       .block_align = 2};
  // Same audio facts as mono16; only the fields that come from the extension of fmt differ.
  WavInfo mono16_extensible = mono16;
  mono16_extensible.valid_bits = 16;
  mono16_extensible.is_extensible = true;
  mono16_extensible.subformat_pcm = true;

  const Case cases[] = {
      {"ear_24bit_missing_padding.wav",
       {"fmt ", "data"},
       {.data_offset = 46,
        .data_size = 3,
        .sample_rate = 48000,
        .format_code = 1,
        .channels = 1,
        .bits_per_sample = 24,
        .byte_rate = 144000,
        .block_align = 3}},
      {"ear_empty_extradata.wav", {"fmt ", "data"}, mono16},
      {"ear_fmt_padding.wav", {"fmt ", "data"}, mono16},
      {"ear_pcm_extradata.wav", {"fmt ", "data"}, mono16_extensible},
      {"ear_rect_24bit_bext.wav", {"fmt ", "bext", "data"}, rect24_bext},
      {"ear_rect_24bit_nods64.wav", {"fmt ", "data"}, rect24_nods64},
      {"ear_rect_24bit_rf64.wav", {"ds64", "fmt ", "data"}, rect24_rf64},
      {"ear_rect_32bit.wav",
       {"fmt ", "LIST", "data"},
       {.data_offset = 102,
        .data_size = 176400,
        .sample_rate = 44100,
        .format_code = 1,
        .channels = 2,
        .bits_per_sample = 32,
        .byte_rate = 352800,
        .channel_mask = 3,
        .block_align = 8,
        .valid_bits = 32,
        .is_extensible = true,
        .subformat_pcm = true}},
      {"ffmpeg_rf64_always_1s_stereo24.wav",
       {"ds64", "fmt ", "LIST", "data"},
       {.data_offset = 138,
        .data_size = 288000,  // the data header says 0xFFFFFFFF; ds64 has the size
        .sample_rate = 48000,
        .format_code = 1,
        .channels = 2,
        .bits_per_sample = 24,
        .is_rf64 = true,
        .form = riff::Form::rf64,
        .byte_rate = 288000,
        .channel_mask = 3,
        .block_align = 6,
        .valid_bits = 24,
        .is_extensible = true,
        .subformat_pcm = true}},
      {"libbw64_noise_24bit_uneven_data_chunk_size.wav",
       {"fmt ", "data", "chna"},
       {.data_offset = 44,
        .data_size = 39,
        .sample_rate = 44100,
        .format_code = 1,
        .channels = 1,
        .bits_per_sample = 24,
        .byte_rate = 132300,
        .block_align = 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = open(file(c.name));
    ASSERT_TRUE(info.has_value()) << info.error().text();
    EXPECT_EQ(ids_of(*info), c.ids);
    WavInfo facts = *info;
    // The ids were compared above, and the table leaves the chunk list empty, so it is cleared
    // before the comparison as a whole.
    facts.chunks.clear();
    EXPECT_EQ(facts, c.want);
  }
}

TEST_F(WavConformance, RefusesWithTheTextOfItsFault) {
  struct Case {
    const char* name;
    const char* error;
  };
  // The bytes 82, 70, 54, 53 are the letters RF65.
  const Case cases[] = {
      {"ear_rect_24bit_noriff.wav", "not a RIFF/RF64 file (magic = [82, 70, 54, 53])"},
      {"ear_rect_24bit_nowave.wav", "not a WAVE file"},
      // A 17-byte fmt written without its pad byte: the walk steps one byte past the data
      // header and never finds it.
      {"ear_rect_24bit_wrong_fmt_size.wav", "missing data chunk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = open(file(c.name));
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error().text(), c.error);
  }
}

// The frame counts follow from the data size and the block align: 39 bytes of 24-bit mono make 13
// frames, and 176,400 bytes at 8 bytes a frame make 22050.
TEST_F(WavConformance, StreamsEveryWholeFrame) {
  struct Case {
    const char* name;
    std::uint64_t frames;
    std::vector<float> first;  // the first samples, exactly
    float last;
  };
  // The expected values are integer codes times the step of their format, so they can be compared
  // exactly. The 32-bit file holds the 24-bit codes shifted up by 8 bits: 6340995 × 256 =
  // 1623294720. Both therefore decode to the same float.
  const Case cases[] = {
      // Odd-sized data chunks, one followed by its pad byte and one ending the file without it.
      {"ear_24bit_missing_padding.wav", 1, {0.0f}, 0.0f},
      {"libbw64_noise_24bit_uneven_data_chunk_size.wav",
       13,
       {105489 * 0x1p-23f, -893289 * 0x1p-23f},
       -310859 * 0x1p-23f},
      {"ear_rect_32bit.wav", 22050, {0.0f, 0.0f, 1623294720 * 0x1p-31f}, -1623294720 * 0x1p-31f},
      {"ffmpeg_rf64_always_1s_stereo24.wav",
       48000,
       {0.0f, 0.0f, 136192 * 0x1p-23f},
       -136448 * 0x1p-23f},
      {"ear_rect_24bit_rf64.wav", 22050, {0.0f, 0.0f, 6340995 * 0x1p-23f}, -6340995 * 0x1p-23f},
      {"ear_rect_24bit_nods64.wav", 22050, {0.0f, 0.0f, 6340995 * 0x1p-23f}, -6340995 * 0x1p-23f},
      {"ear_pcm_extradata.wav", 4, {0.0f}, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = open(file(c.name));
    ASSERT_TRUE(info.has_value());
    std::vector<float> samples;
    auto done = stream_f32(file(c.name), *info, [&](std::span<const float> block) {
      samples.insert(samples.end(), block.begin(), block.end());
    });
    ASSERT_TRUE(done.has_value()) << done.error().text();
    ASSERT_EQ(samples.size(), c.frames * info->channels);
    for (std::size_t i = 0; i < c.first.size(); ++i)
      EXPECT_EQ(samples[i], c.first[i]) << i;
    EXPECT_EQ(samples.back(), c.last);
  }
}

TEST_F(WavConformance, ReadsTheBextTimeReference) {
  auto f = fs::File::open_read(file("ear_rect_24bit_bext.wav"));
  ASSERT_TRUE(f.has_value());
  auto info = open_file(*f);
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->has_chunk("bext"));
  auto reference = bwf_time_reference(*f, *info);
  ASSERT_TRUE(reference.has_value());
  // Zero is a real time reference here and has to be told apart from an empty optional, which
  // would mean that no bext held one.
  EXPECT_EQ(*reference, std::optional<std::uint64_t>(0));
}

}  // namespace
}  // namespace quelt::wav
