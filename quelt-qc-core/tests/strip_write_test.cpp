// The strip's writer: the `chna` and `dbmd` rewrites, the bookkeeping of a removal, and whole
// strips of generated masters (plan, write, verify, publish) in every format and layout, with the
// refusals before anything is written, the checks of the removed tracks and the faults of the
// world around a run (a changed source, a folder that refuses files, a name taken meanwhile, a
// planted link, a full disk, a kill at any point).
#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <ranges>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dbmd/dbmd.hpp"
#include "loudness/loudness.hpp"
#include "paths/paths.hpp"
#include "probe/probe.hpp"
#include "strip/bookkeeping.hpp"
#include "strip/index.hpp"
#include "strip/riff.hpp"
#include "strip/scratch.hpp"
#include "strip/strip.hpp"
#include "strip/write.hpp"
#include "strip_master.hpp"
#include "support/chna.hpp"
#include "support/dbmd.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt::strip {
namespace {

namespace stdfs = std::filesystem;
using test::Bytes;
using test::SampleFormat;

// The builders in the test support work in uint8_t while the strip's functions take and return
// std::byte, so payloads cross between the two through this function and as_u8. Both copy, so the
// result does not depend on the argument's lifetime.
std::vector<std::byte> as_bytes(const Bytes& bytes) {
  std::vector<std::byte> out;
  for (const std::uint8_t b : bytes)
    out.push_back(static_cast<std::byte>(b));
  return out;
}
Bytes as_u8(std::span<const std::byte> bytes) {
  Bytes out;
  for (const std::byte b : bytes)
    out.push_back(std::to_integer<std::uint8_t>(b));
  return out;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is complete on disk when the function returns. An existing file is truncated.
void write_text(const stdfs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

test::AxmlBlock block_at(float x, float y, float z) {
  test::AxmlBlock b;
  b.position = std::array<float, 3>{x, y, z};
  return b;
}

// The data chunk's bytes as a reader finds them.
Bytes data_of(const stdfs::path& path) {
  // The offset and size come from the parsed header, so for RF64 the data size is the real one and
  // not the 32-bit placeholder in the chunk header.
  const auto info = wav::open(path).value();
  return as_u8(read_range(path, info.data_offset, info.data_size).value());
}

// The data of `source` with only the channels of `kept` (0-based), as the new file must hold it.
Bytes kept_data(const stdfs::path& source, std::span<const std::size_t> kept) {
  const auto info = wav::open(source).value();
  const Bytes data = data_of(source);
  const std::size_t b = info.bits_per_sample / 8;
  // One frame holds one sample of each channel. With 24-bit samples and 6 channels b is 3 and a
  // frame is 18 bytes, so channel index 2 is taken from bytes 6 to 8 of each frame.
  const std::size_t frame = std::size_t{info.channels} * b;
  Bytes out;
  // The condition leaves out an incomplete frame at the end. The output follows the order of
  // `kept`, so the caller passes the indices in the order the new file should have.
  for (std::size_t at = 0; at + frame <= data.size(); at += frame) {
    for (const std::size_t k : kept)
      out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at + k * b),
                 data.begin() + static_cast<std::ptrdiff_t>(at + (k + 1) * b));
  }
  return out;
}

// A folder holding a master, a registry of its own, and the environment a strip runs in.
struct Scene {
  // The members below are initialised from this one and from each other, so the order of
  // declaration matters: temp, then folder, then the two paths. Moving temp down would build the
  // paths from an object not yet constructed.
  test::TempDir temp;
  stdfs::path folder = temp / "masters";
  stdfs::path source = folder / "master.wav";
  stdfs::path output = folder / "master_nosilent.wav";
  // The registry lies beside the masters folder and not inside it, so a listing of that folder
  // shows the master and what a run left there, without registry entries. The step, pid and clock
  // hooks keep their defaults until a test sets them.
  StripEnvironment env{.registry = temp / "registry"};
  Master master{};
  Bytes original{};

  // The folder has to exist before the master is written. The bytes are read back from disk so
  // that expect_clean can later compare the source with what was really there at the start.
  explicit Scene(const MasterSpec& spec) {
    stdfs::create_directories(folder);
    master = write_master(source, spec);
    original = test::read_file(source);
  }

  // The source as it was, nothing of a run left in the folder but `expected`, and after the next
  // run's sweep an empty registry.
  void expect_clean(std::vector<std::string> expected) const {
    // The sweep runs before the two listings because a failed run may leave a scratch file for the
    // next run to remove. Callers name only the files they expect besides the master;
    // {"master_nosilent.wav"} becomes {"master.wav", "master_nosilent.wav"} once sorted, since '.'
    // sorts before '_'.
    EXPECT_EQ(test::read_file(source), original) << "the source changed";
    remove_stale_scratch(env, source);
    expected.push_back("master.wav");
    std::ranges::sort(expected);
    EXPECT_EQ(listing(folder), expected);
    // A run refused early may not have created the registry folder at all, and listing a folder
    // that does not exist is not what is being tested here.
    if (stdfs::exists(*env.registry)) {
      EXPECT_TRUE(listing(*env.registry).empty());
    }
  }
};

// ---- chna and dbmd ----

TEST(StripWriteChna, WritesTheCountsAndFixedWidthFields) {
  // The second entry has a 13-character UID, one more than the field holds, and references shorter
  // than their fields. The first two entries share track 2, so the track count and the entry count
  // must differ.
  const std::vector<ChnaEntry> entries{
      {.uid = "ATU_00000001",
       .track_ref = "AT_00031001_01",
       .pack_ref = "AP_00031001",
       .track_index = 2},
      {.uid = "ATU_000000029", .track_ref = "AT_1", .pack_ref = "AP_2", .track_index = 2},
      {.uid = "ATU_00000003",
       .track_ref = "AT_00031003_01",
       .pack_ref = "AP_00031003",
       .track_index = 5},
  };
  const auto bytes = write_chna(entries);
  // Four bytes of counts are followed by 40 bytes for each entry, 124 bytes for three.
  ASSERT_EQ(bytes.size(), 4U + 40 * 3);
  EXPECT_EQ(fs::load_u16_le(bytes.data()), 2);      // tracks 2 and 5
  EXPECT_EQ(fs::load_u16_le(bytes.data() + 2), 3);  // three entries
  // The second entry starts at 4 + 40 = 44. Inside an entry the track index takes bytes 0 and 1,
  // the UID 2 to 13, the track reference 14 to 27, the pack reference 28 to 38, and byte 39 is
  // padding.
  const Bytes second = as_u8(std::span(bytes).subspan(44, 40));
  EXPECT_EQ(second[0], 2);
  EXPECT_EQ(std::string(second.begin() + 2, second.begin() + 14), "ATU_00000002");  // cut to 12
  EXPECT_EQ(std::string(second.begin() + 14, second.begin() + 18), "AT_1");
  // "AT_1" fills 4 of the 14 bytes of its field. The other ten must be zero, or a reader would
  // take leftovers as part of the reference.
  EXPECT_TRUE(std::all_of(second.begin() + 18, second.begin() + 28, [](auto b) { return b == 0; }));
  EXPECT_EQ(second[39], 0);

  // The 5 is the channel count the parser is given, just enough for the highest track index. The
  // round trip gives back the entries as they were, except for the UID that was cut to its field.
  auto parsed = parse_chna(bytes, 5);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  std::vector<ChnaEntry> expected = entries;
  expected[1].uid = "ATU_00000002";
  EXPECT_EQ(*parsed, expected);
  // An empty list still gives the four bytes of counts.
  EXPECT_EQ(write_chna({}).size(), 4U);
}

// A segment 10 payload for `n` channels: the trims header, then bypass byte 0x10 + c and
// binaural byte 0x20 + c for channel c.
std::vector<std::uint8_t> seg10_for(std::size_t n) {
  test::Segment10 seg;
  for (std::size_t c = 0; c < n; ++c) {
    // Bypass and binaural bytes come from separate ranges, so a value in the output shows both its
    // table and its source channel. This holds up to 16 channels; from c = 16 on, the bypass
    // values would run into the binaural ones.
    seg.bypass.push_back(static_cast<std::uint8_t>(0x10 + c));
    seg.binaural.push_back(static_cast<std::uint8_t>(0x20 + c));
  }
  return test::dbmd_segment10(seg);
}

// The tests go from a plain removal at the end of the table to a reordering, which a rewrite that
// merely shortened the table would fail, and on to a chunk with nothing to rewrite.
TEST(StripRewriteDbmd, KeepsTheKeptChannelsOfSegment10) {
  const auto seg7 = test::dbmd_segment7(0x14, 24);
  const Bytes source = test::DbmdBuilder()
                           .segment(7, seg7)
                           .segment(10, seg10_for(12))
                           .end()
                           .raw({0xAA, 0xBB})
                           .bytes();
  // Channels are 0-based here, so of the 12 in the source the last two, indices 10 and 11, go.
  const std::vector<std::size_t> kept{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const auto out = rewrite_dbmd(as_bytes(source), 12, kept);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_TRUE(out->segment10_rewritten);
  const Bytes bytes = as_u8(out->payload);
  // Version, segment 7 as it was.
  const std::size_t seg7_end = 4 + 4 + seg7.size();
  // The end of segment 7 is 4 bytes of version, then 4 bytes around the payload (the id, a 16-bit
  // size and a checksum), then the payload itself. Everything up to there must be copied
  // unchanged.
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(seg7_end),
                         source.begin()));
  ASSERT_EQ(bytes[seg7_end], 10);
  // The size follows the one-byte segment id. A segment 10 body has 142 bytes before its table and
  // two bytes per channel, so ten channels give 142 + 20 = 162, where the 12-channel source had
  // 166.
  const std::uint16_t size = u16_at(bytes, seg7_end + 1);
  EXPECT_EQ(size, 162);
  const std::size_t body = seg7_end + 3;
  EXPECT_EQ(u16_at(bytes, body + 4), 10);  // element count
  // The table holds all the bypass bytes first and then all the binaural ones. With ten channels
  // the second half starts at 142 + 10 = 152, so it moves when the channel count changes.
  for (std::size_t c = 0; c < 10; ++c) {
    EXPECT_EQ(bytes[body + 142 + c], 0x10 + c);
    EXPECT_EQ(bytes[body + 152 + c], 0x20 + c);
  }
  // The sum runs over the two size bytes, the body and the checksum byte, and leaves out the
  // segment id. A correct checksum brings the total to a multiple of 256, so it has to be computed
  // again whenever the size or the table changes.
  unsigned sum = 0;
  for (std::size_t at = seg7_end + 1; at < body + size + 1; ++at)
    sum += bytes[at];
  EXPECT_EQ(sum % 256, 0U) << "checksum";
  // The terminator and what follows it stay.
  EXPECT_EQ(Bytes(bytes.end() - 3, bytes.end()), (Bytes{0x00, 0xAA, 0xBB}));
  // The decoder reads the new table.
  const dbmd::DbmdInfo decoded = dbmd::decode(out->payload, out->payload.size());
  ASSERT_TRUE(decoded.atmos_binaural.has_value());
  EXPECT_EQ(decoded.atmos_binaural->elements.size(), 10U);

  // Kept channels in another order, and a chunk without segment 10.
  const std::vector<std::size_t> reordered{3, 1};
  // `body` is still the right offset because segment 7 has not changed. For two channels the table
  // is four bytes: the bypass values of channels 3 and 1, then their binaural values, in the order
  // of the list and not of the source.
  const auto two = rewrite_dbmd(as_bytes(source), 12, reordered);
  ASSERT_TRUE(two.has_value());
  const Bytes two_bytes = as_u8(two->payload);
  EXPECT_EQ(Bytes(two_bytes.begin() + static_cast<std::ptrdiff_t>(body + 142),
                  two_bytes.begin() + static_cast<std::ptrdiff_t>(body + 146)),
            (Bytes{0x13, 0x11, 0x23, 0x21}));
  // Without a segment 10 there is nothing that depends on the channel count, so the payload must
  // come back byte for byte with the flag unset.
  const Bytes plain = test::DbmdBuilder().end().bytes();
  const auto unchanged = rewrite_dbmd(as_bytes(plain), 12, kept);
  ASSERT_TRUE(unchanged.has_value());
  EXPECT_FALSE(unchanged->segment10_rewritten);
  EXPECT_EQ(as_u8(unchanged->payload), plain);
}

// Each payload has one defect, and the exact text is compared so that a case cannot pass because
// an earlier check refused it for another reason.
TEST(StripRewriteDbmd, RefusesWhatItCannotEdit) {
  const auto seg10 = seg10_for(4);
  auto short_seg10 = seg10;
  // A hundred bytes are fewer than the 142 that come before the table, so there is no table to
  // read at all.
  short_seg10.resize(100);
  auto bad_sync = seg10;
  bad_sync[0] = 0;
  struct Case {
    const char* name;
    Bytes payload;
    const char* error;
  };
  // The header cut short has an id and one of its two size bytes. The overrunning segment declares
  // 200 bytes and has two. The table for other channels is consistent in itself, 142 + 2 x 6 = 154
  // bytes, but the file has 4 channels, so cutting it by channel index would keep the wrong bytes.
  const Case cases[] = {
      {"three bytes", {1, 0, 0}, "dbmd too short"},
      {"the version alone", {6, 0, 0, 1}, "dbmd has no segment terminator"},
      {"a header cut short", {6, 0, 0, 1, 7, 9}, "dbmd segment header truncated"},
      {"a segment past the end", test::DbmdBuilder().raw({7, 200, 0, 1, 2}).bytes(),
       "dbmd segment 7 overruns the chunk"},
      {"no terminator after the last segment",
       test::DbmdBuilder().segment(7, test::dbmd_segment7(0, 24)).bytes(),
       "dbmd has no segment terminator"},
      {"two segments 10", test::DbmdBuilder().segment(10, seg10).segment(10, seg10).end().bytes(),
       "dbmd carries more than one segment 10"},
      {"a bad checksum", test::DbmdBuilder().segment(10, seg10, false).end().bytes(),
       "dbmd segment 10 checksum mismatch; refusing to rewrite it"},
      {"a short segment 10", test::DbmdBuilder().segment(10, short_seg10).end().bytes(),
       "dbmd segment 10 layout not recognised"},
      {"no sync word", test::DbmdBuilder().segment(10, bad_sync).end().bytes(),
       "dbmd segment 10 layout not recognised"},
      {"a table for other channels", test::DbmdBuilder().segment(10, seg10_for(6)).end().bytes(),
       "dbmd segment 10 element table (6 elements, 154 bytes) does not match the 4-channel "
       "layout this tool knows how to edit"},
  };
  // Both indices are valid for a 4-channel file, so a refusal can only come from the payload.
  const std::vector<std::size_t> kept{0, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = rewrite_dbmd(as_bytes(c.payload), 4, kept);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().text(), c.error);
  }
}

// ---- Bookkeeping ----

TEST(StripBookkeeping, DerivesTheTrackListsRunsAndChunks) {
  // Track numbers are 1-based, and the list is given unsorted with a duplicate. track_lists sorts
  // it and drops repeats, and gives the 0-based indices next to the numbers, so the number and the
  // index of a track always differ by one.
  const std::vector<std::uint32_t> removable{5, 2, 5};
  const TrackLists lists = track_lists(removable, 6);
  EXPECT_EQ(lists.removed, (std::vector<std::uint32_t>{2, 5}));
  EXPECT_EQ(lists.kept, (std::vector<std::uint32_t>{1, 3, 4, 6}));
  EXPECT_EQ(lists.kept_indices, (std::vector<std::size_t>{0, 2, 3, 5}));
  EXPECT_EQ(lists.removed_indices, (std::vector<std::size_t>{1, 4}));
  // A run is the first channel in the source frame, the first channel in the new frame and a
  // length. The kept indices 0, 2, 3, 5 give three runs; the middle one copies source channels 2
  // and 3 to positions 1 and 2 in one piece.
  EXPECT_EQ(channel_runs(lists.kept_indices),
            (std::vector<ChannelRun>{{0, 0, 1}, {2, 1, 2}, {5, 3, 1}}));
  // Removing tracks at the end leaves one unbroken run, so a frame needs a single copy.
  const std::vector<std::uint32_t> last_two{11, 12};
  EXPECT_EQ(channel_runs(track_lists(last_two, 12).kept_indices),
            (std::vector<ChannelRun>{{0, 0, 10}}));

  const auto chunk = [](std::string id) { return wav::ChunkRef{.id = std::move(id)}; };
  // Chunk ids are compared with their case: "MD5 " is dropped and "md5 " is kept. The order of the
  // source is kept in both lists.
  const std::vector<wav::ChunkRef> inside{chunk("fmt "), chunk("MD5 "), chunk("LIST"),
                                          chunk("iXML"), chunk("md5 "), chunk("PEAK"),
                                          chunk("data"), chunk("levl")};
  const ChunkSelection selection = select_chunks(inside);
  EXPECT_EQ(selection.dropped, (std::vector<std::string>{"MD5 ", "iXML", "PEAK", "levl"}));
  std::vector<std::string> kept;
  for (const auto& c : selection.kept)
    kept.push_back(c.id);
  EXPECT_EQ(kept, (std::vector<std::string>{"fmt ", "LIST", "md5 ", "data"}));

  // The 4 GiB limit of a RIFF file, without writing 4 GiB.
  // An odd data size counts its pad byte: 0xFFFFFFCE fits exactly below the limit, one more
  // byte (and its pad) goes over.
  const std::vector<PlannedChunk> fits{{"fmt ", 16}, {"axml", 3}, {"data", 0xFFFFFFCE}};
  const std::vector<PlannedChunk> over{{"fmt ", 16}, {"axml", 3}, {"data", 0xFFFFFFCF}};
  // The RIFF size counts the 4 bytes of the form type and, for each chunk, 8 bytes of header plus
  // the padded payload: 4 + (8 + 16) + (8 + 3 + 1) = 40.
  EXPECT_EQ(output_riff_size(std::span(fits).first(2), false).value(), 4U + 24 + 12);
  // 40 bytes as above, 8 for the data header and 0xFFFFFFCE of data make 0xFFFFFFFE, which a
  // 32-bit size field can still hold.
  EXPECT_EQ(output_riff_size(fits, false).value(), 0xFFFFFFFEU);
  // 0xFFFFFFCF is odd and takes a pad byte, so the sum is 0xFFFFFFD0 + 0x30 = 0x100000000. With
  // the flag set the size is returned as it is, because a 64-bit size can be stored; without it
  // the same list is refused.
  EXPECT_EQ(output_riff_size(over, true).value(), 0x100000000U);
  const auto refused = output_riff_size(over, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "output would exceed the 4 GiB RIFF limit");
}

// UIDs are renumbered as a whole or not at all. Renumbering only some of them could give an entry
// a UID that another one already has.
TEST(StripBookkeeping, RenumbersUidsOnlyWhenEveryOneFollowsItsTrack) {
  // The references are derived from the source track in hexadecimal, so track 10 gets
  // AT_0003100A_01. They stay with an entry when its track number changes, which lets the test
  // tell the entries apart.
  const auto entries = [](std::vector<std::pair<std::uint16_t, std::string>> list) {
    std::vector<ChnaEntry> out;
    for (auto& [track, uid] : list)
      out.push_back({.uid = uid,
                     .track_ref = fmt::format("AT_0003{:04X}_01", 0x1000 + track),
                     .pack_ref = fmt::format("AP_0003{:04X}", 0x1000 + track),
                     .track_index = track});
    return out;
  };
  struct Case {
    const char* name;
    std::vector<ChnaEntry> source;
    std::vector<std::uint32_t> removed;
    bool renumbered;
    std::vector<std::pair<std::uint16_t, std::string>> expected;  // new track, UID
  };
  // In the second case track 1 carries UID 101, so every kept UID stays as it was while the track
  // indices still close up: the entry of track 3 moves to track 2 with ATU_00000003. In the
  // hexadecimal cases track 11 becomes track 10, and its new last digit is written as A or a, as
  // in the source.
  const Case cases[] = {
      {"every UID its own track",
       entries(
           {{1, "ATU_00000001"}, {2, "ATU_00000002"}, {3, "ATU_00000003"}, {4, "ATU_00000004"}}),
       {2},
       true,
       {{1, "ATU_00000001"}, {2, "ATU_00000002"}, {3, "ATU_00000003"}}},
      {"one UID out of the pattern",
       entries(
           {{1, "ATU_00000101"}, {2, "ATU_00000002"}, {3, "ATU_00000003"}, {4, "ATU_00000004"}}),
       {2},
       false,
       {{1, "ATU_00000101"}, {2, "ATU_00000003"}, {3, "ATU_00000004"}}},
      {"upper-case hex in the source",
       entries({{1, "ATU_00000001"}, {10, "ATU_0000000A"}, {11, "ATU_0000000B"}}),
       {1},
       true,
       {{9, "ATU_00000009"}, {10, "ATU_0000000A"}}},
      {"lower-case hex in the source",
       entries({{1, "atu_00000001"}, {10, "ATU_0000000a"}, {11, "ATU_0000000b"}}),
       {1},
       true,
       {{9, "ATU_00000009"}, {10, "ATU_0000000a"}}},
      {"two entries on one kept track",
       entries(
           {{1, "ATU_00000001"}, {2, "ATU_00000002"}, {3, "ATU_00000003"}, {3, "ATU_00000003"}}),
       {2},
       true,
       {{1, "ATU_00000001"}, {2, "ATU_00000002"}, {2, "ATU_00000002"}}},
      {"the last track only",
       entries({{1, "ATU_00000001"}, {2, "ATU_00000002"}, {3, "ATU_00000003"}}),
       {3},
       true,
       {{1, "ATU_00000001"}, {2, "ATU_00000002"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The channel count is taken as the highest track in use. In the hexadecimal cases that is 11,
    // and tracks 2 to 9 have no entry; they still count, so removing track 1 moves 10 to 9 and 11
    // to 10.
    std::uint16_t channels = 0;
    for (const auto& e : c.source)
      channels = std::max(channels, e.track_index);
    const TrackLists lists = track_lists(c.removed, channels);
    const ChnaRewrite rewrite = rewrite_chna(c.source, lists);
    EXPECT_EQ(rewrite.uids_renumbered, c.renumbered);
    std::vector<std::pair<std::uint16_t, std::string>> got;
    for (const ChnaEntry& e : rewrite.entries)
      got.emplace_back(e.track_index, e.uid);
    EXPECT_EQ(got, c.expected);
    // The format references follow the entries, and the UID sets name what went.
    ASSERT_EQ(rewrite.kept_format_refs.size(), 2 * rewrite.entries.size());
    // Each entry contributes two references, its track and its pack, so the list is twice as long
    // as the entries and its first element is the track reference of the first entry, in the
    // canonical spelling.
    EXPECT_EQ(rewrite.kept_format_refs[0], canon(rewrite.entries[0].track_ref));
    // The UIDs are compared as a set of canonical spellings. In the case with two entries on track
    // 3 both carry the same UID, so four entries give three UIDs.
    std::set<std::string> uids;
    for (const ChnaEntry& e : c.source)
      uids.insert(canon(e.uid));
    EXPECT_EQ(rewrite.source_uids.size(), uids.size());
    for (const ChnaEntry& e : c.source) {
      // The binary search relies on track_lists returning the removed tracks in ascending order.
      // The UIDs checked are those of the source, before any renumbering.
      const bool gone = std::ranges::binary_search(lists.removed, std::uint32_t{e.track_index});
      EXPECT_EQ(rewrite.removed_uids.contains(canon(e.uid)), gone) << e.uid;
    }
  }
  // Two entries on one track count as one track and two entries, which keeps the two counts in the
  // chunk header apart.
  const std::vector<ChnaEntry> doubled = entries({{1, "ATU_00000001"}, {1, "ATU_00000009"}});
  const auto bytes = write_chna(doubled);
  EXPECT_EQ(fs::load_u16_le(bytes.data()), 1);
  EXPECT_EQ(fs::load_u16_le(bytes.data() + 2), 2);
}

// ---- Whole strips ----

struct LayoutCase {
  const char* name;
  MasterSpec spec;
};

// The expected values are worked out from the master's specification and the source file, so each
// layout goes through the same checks: the report, the probe, the loudness, and then the chunks
// byte by byte.
TEST(StripSilentObjects, WritesVerifiesAndPublishesEveryFormatAndLayout) {
  // Ten beds and 118 objects make 128 channels. Taking out tracks 29 to 128 leaves 28, and the
  // scattered removals of the other cases are joined by one long block at the end.
  std::set<std::uint32_t> hundred;
  for (std::uint32_t t = 29; t <= 128; ++t)
    hundred.insert(t);
  const LayoutCase cases[] = {
      {"16-bit, 2 channels",
       {.format = SampleFormat::int16, .beds = {"M+000"}, .objects = 1, .silent = {2}}},
      {"24-bit, 12 channels, dbmd", {.objects = 10, .silent = {4, 7, 12}, .dbmd = true}},
      {"32-bit RF64", {.format = SampleFormat::int32, .silent = {3, 5}, .rf64 = true}},
      {"32-bit float, extensible",
       {.format = SampleFormat::float32, .silent = {6}, .extensible_mask = 0x3}},
      {"24-bit BW64 with dbmd", {.silent = {4}, .rf64 = true, .bw64 = true, .dbmd = true}},
      {"64-bit float RF64 with dbmd",
       {.format = SampleFormat::float64, .objects = 3, .silent = {4}, .rf64 = true, .dbmd = true}},
      {"24-bit RF64, 128 channels, dbmd",
       {.beds = {"L", "R", "C", "LFE", "Lss", "Rss", "Lrs", "Rrs", "Lts", "Rts"},
        .objects = 118,
        .silent = hundred,
        .rf64 = true,
        .dbmd = true,
        .frames = 2400}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(c.spec);
    const auto report = strip_silent_objects(scene.source, scene.output, scene.env);
    ASSERT_TRUE(report.has_value()) << report.error().text();
    // The set gives the tracks in ascending order, which is the order the report uses, so the two
    // can be compared without sorting.
    const std::vector<std::uint32_t> removed(c.spec.silent.begin(), c.spec.silent.end());
    const TrackLists lists = track_lists(removed, scene.master.channels);
    const auto kept_channels = static_cast<std::uint16_t>(lists.kept.size());

    EXPECT_EQ(report->input, scene.source.native());
    EXPECT_EQ(report->output, scene.output.native());
    EXPECT_EQ(report->removed_tracks, removed);
    EXPECT_EQ(report->removed_objects.size(), removed.size());
    // Objects come after the beds and are named from 1, so track 4 with two beds is "Obj 2", and
    // track 29 after ten beds is "Obj 19".
    EXPECT_EQ(report->removed_objects.front(),
              fmt::format("Obj {}", removed.front() - c.spec.beds.size()));
    EXPECT_EQ(report->channels_before, scene.master.channels);
    EXPECT_EQ(report->channels_after, kept_channels);
    EXPECT_EQ(report->objects_before, c.spec.objects);
    EXPECT_EQ(report->objects_after, c.spec.objects - removed.size());
    EXPECT_EQ(report->bytes_before, scene.original.size());
    EXPECT_EQ(report->bytes_after, stdfs::file_size(scene.output));
    // The masters written here number each UID after its track, so the condition for renumbering
    // holds in all of these cases.
    EXPECT_TRUE(report->uids_renumbered);
    EXPECT_EQ(report->dbmd_rewritten, c.spec.dbmd);
    EXPECT_TRUE(report->copied_chunks.empty());
    EXPECT_TRUE(report->dropped_chunks.empty());
    // The removed tracks hold nothing but zeros, and the peak of digital silence in decibels is
    // minus infinity.
    EXPECT_EQ(report->removed_peaks_dbfs,
              std::vector<double>(removed.size(), -std::numeric_limits<double>::infinity()));
    EXPECT_TRUE(report->kept.empty());
    EXPECT_TRUE(report->verified_render_plan);
    EXPECT_EQ(report->verified_binaural, c.spec.dbmd);

    // The new file reads back with the same beds and kept objects, and the same loudness.
    const auto before = probe::probe_wav(scene.source).value();
    const auto after = probe::probe_wav(scene.output).value();
    EXPECT_EQ(after.channels, kept_channels);
    EXPECT_EQ(after.is_rf64, c.spec.rf64);
    EXPECT_EQ(after.beds, before.beds);
    // The objects expected in the new file are those of the source without the removed ones, with
    // their track replaced by its 1-based position among the kept tracks. With 4, 7 and 12
    // removed, track 5 is the fourth kept track and becomes 4. All other fields must be unchanged.
    std::vector<probe::ObjectInfo> kept_objects;
    for (std::size_t i = 0; i < before.objects.size(); ++i) {
      probe::ObjectInfo o = before.objects[i];
      if (c.spec.silent.contains(o.track_index)) continue;
      o.track_index = static_cast<std::uint32_t>(std::ranges::find(lists.kept, o.track_index) -
                                                 lists.kept.begin() + 1);
      kept_objects.push_back(o);
    }
    EXPECT_EQ(after.objects, kept_objects);
    const auto info = wav::open(scene.output).value();
    const auto loud_before = loudness::measure_auto(scene.source, wav::open(scene.source).value());
    const auto loud_after = loudness::measure_auto(scene.output, info);
    ASSERT_TRUE(loud_before.has_value() && loud_after.has_value());
    EXPECT_EQ(loud_after->basis, loud_before->basis);
    // The values are compared for equality, without a tolerance: channels of zeros add nothing to
    // the sums or the peaks, so taking them out must not change the result at all.
    EXPECT_EQ(loud_after->integrated_lufs, loud_before->integrated_lufs);
    EXPECT_EQ(loud_after->true_peak_dbtp, loud_before->true_peak_dbtp);

    // Every chunk and every data byte.
    FileChunks chunks = read_chunks(scene.output);
    // The BW64 case sets the rf64 flag as well, so bw64 has to be tested first.
    EXPECT_EQ(chunks.magic, c.spec.bw64 ? "BW64" : c.spec.rf64 ? "RF64" : "RIFF");
    std::vector<std::string> ids;
    for (const FileChunk& chunk : chunks.chunks)
      ids.push_back(chunk.id);
    // The order of the chunks matters: ds64 has to come directly after the form type, because a
    // reader needs its 64-bit sizes before it meets the data chunk.
    std::vector<std::string> expected_ids{"fmt ", "chna", "axml"};
    if (c.spec.rf64) expected_ids.insert(expected_ids.begin(), "ds64");
    if (c.spec.dbmd) expected_ids.push_back("dbmd");
    expected_ids.push_back("data");
    EXPECT_EQ(ids, expected_ids);
    const std::size_t b = test::bits_per_sample(c.spec.format) / 8;
    const Bytes& fmt = chunks.find("fmt ")->payload;
    // In the fmt payload the channel count is at byte 2, the byte rate at 8 and the block align at
    // 12. All three depend on the number of channels and have to change together.
    EXPECT_EQ(u16_at(fmt, 2), kept_channels);
    EXPECT_EQ(u32_at(fmt, 8), 48000 * kept_channels * b);
    EXPECT_EQ(u16_at(fmt, 12), kept_channels * b);
    const Bytes expected_data = kept_data(scene.source, lists.kept_indices);
    EXPECT_TRUE(chunks.find("data")->payload == expected_data);
    if (c.spec.rf64) {
      // In RF64 and BW64 the 32-bit fields hold 0xFFFFFFFF and the real values are in ds64: the
      // RIFF size at byte 0, the data size at 8 and the number of frames at 16. The RIFF size
      // leaves out the first 8 bytes of the file, hence the subtraction.
      EXPECT_EQ(chunks.riff_size, 0xFFFFFFFF);
      EXPECT_EQ(chunks.find("data")->declared, 0xFFFFFFFF);
      const Bytes& ds64 = chunks.find("ds64")->payload;
      EXPECT_EQ(u64_at(ds64, 0), stdfs::file_size(scene.output) - 8);
      EXPECT_EQ(u64_at(ds64, 8), expected_data.size());
      EXPECT_EQ(u64_at(ds64, 16), c.spec.frames);
    } else {
      EXPECT_EQ(chunks.riff_size, stdfs::file_size(scene.output) - 8);
    }
    const auto new_chna = parse_chna(as_bytes(chunks.find("chna")->payload), kept_channels).value();
    ASSERT_EQ(new_chna.size(), kept_channels);
    // After the renumbering there is one entry per channel in track order, with no gap where a
    // track was taken out.
    for (std::uint16_t t = 1; t <= kept_channels; ++t) {
      EXPECT_EQ(new_chna[t - 1].track_index, t);
      EXPECT_EQ(new_chna[t - 1].uid, test::AxmlBuilder::track_uid(t));
    }
    const std::string axml(chunks.find("axml")->payload.begin(),
                           chunks.find("axml")->payload.end());
    // Object ids are not renumbered, unlike the track UIDs. The id of a removed track's object
    // must therefore be absent from the document, even where a later track has moved to that
    // number.
    const auto ids_now = all_ids(axml).value();
    for (const std::uint32_t t : removed) {
      EXPECT_FALSE(ids_now.contains(test::AxmlBuilder::object_id(t))) << t;
    }
    if (c.spec.dbmd) {
      const auto decoded = dbmd::parse(scene.output, info).value();
      ASSERT_TRUE(decoded.atmos_binaural.has_value());
      std::vector<std::uint8_t> modes;
      for (const auto& e : decoded.atmos_binaural->elements)
        modes.push_back(e.raw);
      // The modes are derived from the index a channel had in the source and listed in the order
      // of the kept channels, so a table that was cut at the end instead of by channel would show
      // up here.
      std::vector<std::uint8_t> expected_modes;
      for (const std::size_t k : lists.kept_indices)
        expected_modes.push_back(binaural_of(k));
      EXPECT_EQ(modes, expected_modes);
    }
    scene.expect_clean({"master_nosilent.wav"});
  }
}

// A track can be flagged as silent by the probe and still be kept, because the strip applies a
// stricter limit to the peak. The report has to say so, and a run that can remove nothing has to
// fail with its own kind of error.
TEST(StripSilentObjects, ReportsTheFlaggedTracksThatStay) {
  // Tracks 5 and 6 hold one sample at -75 dBFS: flagged as silent, but audible with gain 1.
  const double quiet = std::pow(10.0, -75.0 / 20.0);
  // With gain 1 the peak is the same before and after the ADM gain, so the reason shows -75.0
  // twice.
  const std::string kept_reason =
      "peaks at -75.0 dBFS, -75.0 dBFS with its ADM gain, above -100 dBFS";
  {
    Scene scene({.format = SampleFormat::float32, .lone = {{5, quiet}, {6, quiet}}});
    const auto none = strip_silent_objects(scene.source, scene.output, scene.env);
    ASSERT_FALSE(none.has_value());
    // The caller can tell "nothing to do" from a real failure by this check, without comparing
    // texts. The reasons of all the flagged tracks are joined in track order.
    EXPECT_TRUE(is_nothing_to_remove(none.error()));
    EXPECT_EQ(none.error().text(),
              fmt::format("none of the 2 flagged objects can be removed safely (track 5: {}; "
                          "track 6: {})",
                          kept_reason, kept_reason));
    scene.expect_clean({});
  }
  {
    Scene scene({.format = SampleFormat::float32, .silent = {3}, .lone = {{6, quiet}}});
    const auto report = strip_silent_objects(scene.source, scene.output, scene.env);
    ASSERT_TRUE(report.has_value()) << report.error().text();
    EXPECT_EQ(report->removed_tracks, (std::vector<std::uint32_t>{3}));
    // Tracks in the report are numbered as in the source. This one is 6 there, although it is
    // track 5 in the new file once track 3 has gone.
    EXPECT_EQ(report->kept_quiet_tracks, (std::vector<std::uint32_t>{6}));
    ASSERT_EQ(report->kept.size(), 1U);
    EXPECT_EQ(report->kept[0].track, 6U);
    EXPECT_EQ(report->kept[0].reason, kept_reason);
  }
  {
    // With no flagged track there are no reasons to list, so the text differs, but the error is of
    // the same kind.
    Scene scene({});
    const auto none = strip_silent_objects(scene.source, scene.output, scene.env);
    ASSERT_FALSE(none.has_value());
    EXPECT_TRUE(is_nothing_to_remove(none.error()));
    EXPECT_EQ(none.error().text(), "no silent objects to remove");
  }
}

// A Wave64 master is refused from the plan on, before anything is written or registered.
TEST(StripSilentObjects, RefusesAWave64MasterFromThePlanOn) {
  Scene scene({.silent = {3}, .wave64 = true});
  const std::string refusal =
      "this master is a Wave64 (.w64) file, which the strip cannot rewrite; save the master as "
      "WAV/BWF first and strip that file";
  // The plan alone already gives the refusal, so a caller that only previews a removal gets the
  // same answer as one that runs it.
  const auto plan = plan_silent_removal(scene.source);
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error().text(), refusal);
  const auto report = strip_silent_objects(scene.source, scene.output, scene.env);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().text(), refusal);
  scene.expect_clean({});
}

// Chunks the strip does not know are copied unless they are on the list to drop, and whatever is
// left out is named in the report. The channel mask must never name a speaker for a channel that
// has moved.
TEST(StripRemoveObjectTracks, CarriesTheChunksAndHeaderFieldsOver) {
  struct Case {
    const char* name;
    MasterSpec spec;
    std::vector<std::uint32_t> removed;
    std::vector<std::string> copied;
    std::vector<std::string> dropped;
    std::optional<std::uint32_t> mask;  // the new channel mask
  };
  // The payload is a constant byte, so a copied chunk can be recognised by its contents. Odd sizes
  // such as 7 and 9 make the writer add a pad byte.
  const auto chunk = [](const char* id, std::size_t size) {
    return test::Chunk{.id = id, .payload = Bytes(size, 0x5A)};
  };
  // Twelve objects and no bed, so every track is an object, and track 1 can be removed as well,
  // which a bed channel could not be.
  const auto objects_only = [](test::AxmlBuilder& doc) {
    for (int o = 0; o < 12; ++o)
      doc.object(fmt::format("Obj {}", o + 1), {block_at(0, 1, 0)});
  };
  // A mask assigns its set bits to the first channels in order. 0x3FF has ten bits, so channels 11
  // and 12 have no speaker and their removal leaves the mask valid. 0x7FF has eleven, so channel
  // 11 loses its speaker and the new mask is 0. Removing track 1 under mask 0x1 also gives 0.
  const Case cases[] = {
      {"dropped and copied chunks, 3 stray bytes",
       {.silent = {4},
        .before = {chunk("MD5 ", 16), chunk("LIST", 7), chunk("iXML", 5)},
        .after = {chunk("md5 ", 16), chunk("PEAK", 24), chunk("levl", 40)},
        .trailing = {1, 2, 3}},
       {4},
       {"LIST", "md5 "},
       {"MD5 ", "iXML", "PEAK", "levl", "3 bytes after the RIFF end"},
       std::nullopt},
      {"RF64 with 512 stray bytes",
       {.silent = {6}, .rf64 = true, .after = {chunk("LIST", 9)}, .trailing = Bytes(512, 7)},
       {6},
       {"LIST"},
       {"512 bytes after the RIFF end"},
       std::nullopt},
      {"a mask of 10 channels, the last two removed",
       {.silent = {11, 12}, .extensible_mask = 0x3FF, .adm = objects_only},
       {11, 12},
       {},
       {},
       0x3FF},
      {"a mask of 11 channels, the last two removed",
       {.silent = {11, 12}, .extensible_mask = 0x7FF, .adm = objects_only},
       {11, 12},
       {},
       {},
       0},
      {"track 1 removed",
       {.silent = {1}, .extensible_mask = 0x1, .adm = objects_only},
       {1},
       {},
       {},
       0},
      {"tracks given twice", {.silent = {3}}, {3, 3}, {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(c.spec);
    const auto report = remove_object_tracks(scene.source, scene.output, c.removed, scene.env);
    ASSERT_TRUE(report.has_value()) << report.error().text();
    EXPECT_EQ(report->copied_chunks, c.copied);
    EXPECT_EQ(report->dropped_chunks, c.dropped);
    // track_lists is used here to sort and drop duplicates, so {3, 3} becomes {3}. The channel
    // count of 1 affects the kept list, which is not looked at.
    EXPECT_EQ(report->removed_tracks, track_lists(c.removed, 1).removed);
    FileChunks chunks = read_chunks(scene.output);
    for (const std::string& id : c.copied) {
      ASSERT_NE(chunks.find(id), nullptr) << id;
      EXPECT_EQ(chunks.find(id)->payload, Bytes(chunks.find(id)->payload.size(), 0x5A));
    }
    // The RIFF size plus its 8 bytes of header must reach exactly to the end of the new file,
    // which also shows that stray bytes after the RIFF end were not carried over.
    EXPECT_EQ(stdfs::file_size(scene.output) - 8,
              c.spec.rf64 ? u64_at(chunks.find("ds64")->payload, 0) : chunks.riff_size);
    const Bytes& fmt = chunks.find("fmt ")->payload;
    // The mask sits at byte 20 of an extensible fmt payload, which the plain layout does not have,
    // so it is read only in the cases that expect one.
    if (c.mask) {
      EXPECT_EQ(u32_at(fmt, 20), *c.mask);
    }
    const auto info = wav::open(scene.output).value();
    // These cases use the default 24-bit format, hence 3 bytes per sample.
    EXPECT_EQ(info.block_align, info.channels * 3);
    EXPECT_EQ(info.byte_rate, 48000U * info.block_align);
    scene.expect_clean({"master_nosilent.wav"});
  }
}

// A block whose metadata goes beyond a plain gain.
test::AxmlBlock locked_block() {
  test::AxmlBlock b = block_at(0, 1, 0);
  b.channel_lock = 1.0F;
  return b;
}

// Here the tracks are named by the caller and are not chosen by the planner, so the writer has to
// judge the samples itself. It tests each track's peak with its gain, demands exact zeros where
// the metadata is more than a gain, and looks at the sum of all the removed tracks.
TEST(StripRemoveObjectTracks, ChecksTheRemovedTracksAsItCopiesThem) {
  // The smallest step of a 24-bit sample, as a fraction of full scale: 20 x log10(2^-23) is about
  // -138.47 dBFS.
  const double lsb24 = 0x1p-23;
  const double at_101 = std::pow(10.0, -101.0 / 20.0);
  // Each of the ten tracks is below the -100 dBFS limit for a single one. In phase their
  // amplitudes add up to ten times as much, 20 dB more, which gives the -81.0 dBFS of the refusal.
  std::map<std::uint32_t, double> ten_quiet;
  for (std::uint32_t t = 3; t <= 12; ++t)
    ten_quiet[t] = at_101;
  // The two beds take tracks 1 and 2 and the plain object track 3, so the locked object is track
  // 4, the one the cases remove.
  const auto locked_object = [](test::AxmlBuilder& doc) {
    doc.bed("L").bed("R");
    doc.object("Plain", {block_at(0, 1, 0)});
    doc.object("Locked", {locked_block()});
  };
  struct Case {
    const char* name;
    MasterSpec spec;
    std::vector<std::uint32_t> removed;
    std::string error;  // empty: the strip succeeds
  };
  // The first two cases hold the same single step and differ in the metadata alone, the second and
  // third share the metadata and differ in the samples. An amplitude of 0.25 is -12.04 dBFS,
  // printed as -12.0.
  const Case cases[] = {
      {"one LSB at 24 bits with gain 1", {.lone = {{3, lsb24}}}, {3}, ""},
      {"one LSB with complex metadata",
       {.lone = {{4, lsb24}}, .adm = locked_object},
       {4},
       "track 4 is not all zeros (-138.5 dBFS) and its ADM metadata goes beyond a plain object "
       "gain; refusing to remove it"},
      {"zeros with complex metadata", {.silent = {4}, .adm = locked_object}, {4}, ""},
      {"a track with sound",
       {.format = SampleFormat::float32, .lone = {{5, 0.25}}},
       {5},
       "track 5 is not silent: it peaks at -12.0 dBFS (-12.0 dBFS with its ADM gain); refusing "
       "to remove it"},
      {"ten tracks at -101 dBFS",
       {.format = SampleFormat::float32, .objects = 10, .lone = ten_quiet},
       {3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       "the removed tracks together could peak at -81.0 dBFS (in phase, with ADM gain); refusing "
       "to remove them"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(c.spec);
    const auto report = remove_object_tracks(scene.source, scene.output, c.removed, scene.env);
    if (c.error.empty()) {
      ASSERT_TRUE(report.has_value()) << report.error().text();
      // A case with no lone sample removes a track of zeros, whose peak is not the finite value
      // checked below.
      if (c.spec.lone.empty()) continue;
      ASSERT_EQ(report->removed_peaks_dbfs.size(), 1U);
      EXPECT_NEAR(report->removed_peaks_dbfs[0], -138.47, 0.01);
      continue;
    }
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().text(), c.error);
    scene.expect_clean({});
  }
}

// Each case must fail before a scratch file or a registry entry appears, so the folder is compared
// as it stands, without the sweep that expect_clean would run first.
TEST(StripRemoveObjectTracks, RefusesBeforeWritingAnything) {
  struct Case {
    const char* name;
    MasterSpec spec;
    std::vector<std::uint32_t> removed;
    std::function<stdfs::path(const Scene&)> output;  // none: the usual one
    std::function<void(const Scene&)> prepare;
    std::string error;  // "{out}" stands for the output path, "{src}" for the source's
  };
  const auto plain_wav = [](const Scene& s) {
    test::pcm_wave(SampleFormat::int24, 2, 48000, std::vector<double>(20, 0.0)).write(s.source);
  };
  // The change is captured by value, because the returned function is stored in the table and
  // called long after this one has returned.
  const auto rewrite = [](std::function<void(FileChunks&)> change) {
    return [change](const Scene& s) {
      FileChunks chunks = read_chunks(s.source);
      change(chunks);
      write_chunks(s.source, chunks);
    };
  };
  // The dangling link must count as taken although nothing is at its target. With a slash after
  // the file name the system finds no such path (ENOTDIR), so that case is answered by the
  // comparison with the source. The literal "\xFF" is split from "abc" because the escape would
  // otherwise swallow the hexadecimal letters; in the message the byte appears as U+FFFD.
  const Case cases[] = {
      {"the output exists",
       {.silent = {3}},
       {3},
       {},
       [](const Scene& s) { write_text(s.output, "keep"); },
       "output already exists: {out} (refusing to overwrite)"},
      {"the output is a dangling link",
       {.silent = {3}},
       {3},
       {},
       [](const Scene& s) { stdfs::create_symlink(s.folder / "nowhere.wav", s.output); },
       "output already exists: {out} (refusing to overwrite)"},
      {"the source reached through a linked folder",
       {.silent = {3}},
       {3},
       [](const Scene& s) { return s.temp / "link" / "master.wav"; },
       [](const Scene& s) { stdfs::create_directory_symlink(s.folder, s.temp / "link"); },
       "output already exists: {out} (refusing to overwrite)"},
      {"the source named as a folder",
       {.silent = {3}},
       {3},
       [](const Scene& s) { return stdfs::path(s.source.native() + "/"); },
       {},
       "output must not be the source master"},
      {"a plain WAVE file",
       {.silent = {3}},
       {3},
       {},
       plain_wav,
       "not an ADM BWF (chna + axml required)"},
      {"no tracks", {.silent = {3}}, {}, {}, {}, "no tracks to remove"},
      {"a bed track",
       {.silent = {1, 3}},
       {3, 1},
       {},
       {},
       "track 1 is not an object track; only objects are removed (bed channels stay)"},
      {"a chunk id that is not ASCII",
       {.silent = {3},
        .before = {{.id = "\xFF"
                          "abc",
                    .payload = {1, 2}}}},
       {3},
       {},
       {},
       "chunk id \"\xEF\xBF\xBD"
       "abc\" is not plain ASCII; refusing to rewrite"},
      {"two dbmd chunks",
       {.silent = {3}, .dbmd = true},
       {3},
       {},
       rewrite([](FileChunks& f) { f.chunks.insert(f.chunks.end() - 1, *f.find("dbmd")); }),
       "more than one \"dbmd\" chunk; refusing to rewrite"},
      {"every channel",
       {.beds = {}, .objects = 2, .silent = {1, 2}},
       {1, 2},
       {},
       {},
       "refusing to remove every channel"},
      {"a source cut short",
       {.silent = {3}},
       {3},
       {},
       [](const Scene& s) { stdfs::resize_file(s.source, stdfs::file_size(s.source) - 100); },
       "the file is shorter than its RIFF header says ({len} of {riff} bytes); refusing to "
       "rewrite"},
      {"a Wave64 master",
       {.silent = {3}, .wave64 = true},
       {3},
       {},
       {},
       "this master is a Wave64 (.w64) file, which the strip cannot rewrite; save the master as "
       "WAV/BWF first and strip that file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(c.spec);
    // The size is taken before the preparation, since one case cuts 100 bytes off the file while
    // its header goes on stating the full length.
    const std::uint64_t full = stdfs::file_size(scene.source);
    if (c.prepare) c.prepare(scene);
    // The preparation may rewrite the source or add names to the folder, so both the bytes and the
    // listing to compare with are taken after it.
    scene.original = test::read_file(scene.source);
    const stdfs::path output = c.output ? c.output(scene) : scene.output;
    const auto before = listing(scene.folder);
    const auto report = remove_object_tracks(scene.source, output, c.removed, scene.env);
    ASSERT_FALSE(report.has_value());
    std::string error = c.error;
    // Only the first occurrence is replaced, and a key that is not in the text is ignored, so all
    // three can be tried on every message.
    const auto put = [&](std::string_view key, const std::string& value) {
      if (const auto at = error.find(key); at != std::string::npos)
        error.replace(at, key.size(), value);
    };
    put("{out}", output.native());
    put("{len}", fmt::format("{}", full - 100));
    put("{riff}", fmt::format("{}", full));
    EXPECT_EQ(report.error().text(), error);
    EXPECT_EQ(listing(scene.folder), before);
    EXPECT_EQ(test::read_file(scene.source), scene.original);
    // No sweep has run at this point, so an entry left behind by the refused run would still be
    // seen.
    EXPECT_FALSE(stdfs::exists(*scene.env.registry) && !listing(*scene.env.registry).empty());
  }
}

// ---- The world around a run ----

// Makes a folder refuse new names (even to root, where it can) until the guard goes.
class ReadOnlyFolder {
 public:
  // Permission bits do not stop root, so root sets the immutable flag on the folder instead. Not
  // every file system has that flag; ok_ then stays false, and the tests skip their checks on the
  // refusal.
  explicit ReadOnlyFolder(const stdfs::path& folder) : folder_(folder) {
    if (::geteuid() != 0) {
      ok_ = ::chmod(folder.c_str(), 0555) == 0;
      return;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    // The present flags are read first and written back with one bit added, so other attributes of
    // the folder are kept.
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      ok_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) ::close(fd);
  }
  // A copy would lift the restriction when it is destroyed, while the first guard still counts on
  // it.
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  ~ReadOnlyFolder() { undo(); }

  bool ok() const { return ok_; }
  // The error the system gives for a new name in the folder.
  static int refusal() { return ::geteuid() == 0 ? EPERM : EACCES; }
  // Safe to call more than once: ok_ is cleared first, so the destructor does nothing after an
  // explicit call. Tests call it before the sweep, which has to be able to remove names from the
  // folder.
  void undo() {
    if (!ok_) return;
    ok_ = false;
    if (::geteuid() != 0) {
      ::chmod(folder_.c_str(), 0755);
      return;
    }
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) ::close(fd);
  }

 private:
  stdfs::path folder_;
  bool ok_ = false;
};

// Sets the modification time to a fixed value and leaves the access time and the contents alone.
// The strip must therefore notice the change from the file's times, and a later comparison of the
// bytes still passes. The assertion needs a function that returns void and ends only this
// function.
void touch_later(const stdfs::path& path) {
  const struct timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                                    {.tv_sec = 1'700'000'000, .tv_nsec = 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The step hook runs in the middle of a strip, so each block can change the world at a known
// moment. "scratch" comes once the scratch file exists, and "verified" after the check of the new
// file and before it gets its final name.
TEST(StripRemoveObjectTracks, LeavesTheSourceAndFolderSoundWhateverGoesWrong) {
  const std::vector<std::uint32_t> removed{3};
  {
    SCOPED_TRACE("the source changes between plan and write");
    Scene scene({.silent = {3}});
    scene.env.step = [&](std::string_view step) {
      if (step == "scratch") touch_later(scene.source);
    };
    const auto report = remove_object_tracks(scene.source, scene.output, removed, scene.env);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().text(),
              "the source master changed while it was being read; no new master was saved");
    scene.expect_clean({});
  }
  {
    SCOPED_TRACE("the output appears while the strip writes");
    Scene scene({.silent = {3}});
    scene.env.step = [&](std::string_view step) {
      // The name was free when the run began, so the refusal has to come from the publishing
      // itself. A rename that replaces its target would destroy the other file.
      if (step == "verified") write_text(scene.output, "theirs");
    };
    const auto report = remove_object_tracks(scene.source, scene.output, removed, scene.env);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().text(), fmt::format("output appeared while writing: {} (refusing to "
                                                 "overwrite)",
                                                 scene.output.native()));
    EXPECT_EQ(test::read_file(scene.output), Bytes({'t', 'h', 'e', 'i', 'r', 's'}));
    scene.expect_clean({"master_nosilent.wav"});
  }
  {
    SCOPED_TRACE("a link planted at the output while the strip writes");
    Scene scene({.silent = {3}});
    const stdfs::path victim = scene.temp / "victim.txt";
    write_text(victim, "victim");
    scene.env.step = [&](std::string_view step) {
      // The link must neither be followed nor replaced: the file it points to keeps its text, and
      // the output name is still a link afterwards.
      if (step == "verified") stdfs::create_symlink(victim, scene.output);
    };
    const auto report = remove_object_tracks(scene.source, scene.output, removed, scene.env);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().text(), fmt::format("output appeared while writing: {} (refusing to "
                                                 "overwrite)",
                                                 scene.output.native()));
    EXPECT_EQ(test::read_file(victim), Bytes({'v', 'i', 'c', 't', 'i', 'm'}));
    EXPECT_TRUE(stdfs::is_symlink(scene.output));
    scene.expect_clean({"master_nosilent.wav"});
  }
  {
    SCOPED_TRACE("a link planted at the scratch name");
    Scene scene({.silent = {3}});
    // A fixed process id and clock make the scratch name predictable,
    // .quelt-strip-<pid>-<ns>.partial, so the test can occupy it beforehand. Creating the file
    // must fail if the name exists, even as a link, or the samples would go into the victim.
    scene.env.pid = [] { return 4242U; };
    scene.env.now_ns = [] { return std::uint64_t{42}; };
    const stdfs::path victim = scene.temp / "victim.txt";
    write_text(victim, "victim");
    const stdfs::path scratch = scene.folder / ".quelt-strip-4242-42.partial";
    stdfs::create_symlink(victim, scratch);
    const auto report = remove_object_tracks(scene.source, scene.output, removed, scene.env);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().text(),
              fmt::format("create {}: File exists (os error 17)", scratch.native()));
    EXPECT_EQ(test::read_file(victim), Bytes({'v', 'i', 'c', 't', 'i', 'm'}));
    // The link belongs to the test and is taken away by it, so the check of the folder sees only
    // what the run itself left.
    stdfs::remove(scratch);
    scene.expect_clean({});
  }
  {
    SCOPED_TRACE("a folder that takes no new files");
    Scene scene({.silent = {3}});
    // Declared after the scene and so destroyed before it, which makes the folder writable again
    // by the time the scene's members go.
    ReadOnlyFolder read_only(scene.folder);
    if (read_only.ok()) {
      const auto report = remove_object_tracks(scene.source, scene.output, removed, scene.env);
      ASSERT_FALSE(report.has_value());
      EXPECT_EQ(report.error().text(),
                fmt::format("cannot create a file in {}: {}", scene.folder.native(),
                            Error::from_errno(ReadOnlyFolder::refusal()).text()));
      read_only.undo();
      scene.expect_clean({});
    }
  }
  {
    SCOPED_TRACE("a scratch file that cannot be removed after a failure");
    // An amplitude of 0.5 is -6.02 dBFS, so the run is certain to fail after it has started to
    // write, which is when the scratch file has to be removed.
    Scene scene({.lone = {{3, 0.5}}});
    // The guard has to be created inside the hook, once the scratch file is there, hence the
    // optional. Data can still be written to the file in the locked folder, but its name can no
    // longer be removed.
    std::optional<ReadOnlyFolder> locked;
    scene.env.step = [&](std::string_view step) {
      if (step == "scratch") locked.emplace(scene.folder);
    };
    const auto report = remove_object_tracks(scene.source, scene.output, removed, scene.env);
    ASSERT_FALSE(report.has_value());
    if (locked && locked->ok()) {
      // The scratch name holds the real process id and time in this block, so the file is found by
      // its extension. It must still be there, since the message names it.
      const auto scratch =
          std::ranges::find_if(stdfs::directory_iterator(scene.folder), stdfs::directory_iterator(),
                               [](const auto& e) { return e.path().extension() == ".partial"; });
      ASSERT_NE(scratch, stdfs::directory_iterator());
      // The message gives the leftover file first and then the reason the strip failed, so neither
      // of the two errors hides the other.
      EXPECT_EQ(report.error().text(),
                fmt::format("the unfinished scratch file {} could not be removed ({}); the next "
                            "run removes it: track 3 is not silent: it peaks at -6.0 dBFS (-6.0 "
                            "dBFS with its ADM gain); refusing to remove it",
                            scratch->path().native(),
                            Error::from_errno(ReadOnlyFolder::refusal()).text()));
      // The sweep in expect_clean can remove the file only after the folder is unlocked. Its
      // result is checked where the file system reports birth times.
      locked->undo();
      if (has_birth_times(scene.folder)) scene.expect_clean({});
    }
  }
}

// Runs `body` in a child process and gives back what it wrote to its pipe.
std::string in_child(const std::function<std::string()>& body) {
  // The pipe carries the text across the process boundary, since changes the child makes to its
  // memory, captured variables included, are not seen by the parent.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  // The child must leave through _exit: returning would run the rest of the tests twice, and a
  // normal exit would run handlers that belong to the parent.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const std::string text = body();
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // The parent has closed its own write end, so the loop ends when the child's end closes. Reading
  // comes before waiting, because a child with more text than the pipe holds would otherwise block
  // for good.
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

// The run happens in a child because a resource limit applies to the whole process and would hit
// the tests that follow.
TEST(StripRemoveObjectTracks, StopsCleanlyOnAFullDiskAndSaysWhere) {
  // A file size limit stands in for a full disk: writes past it fail with EFBIG. The answer
  // names the file being written, as a full disk's answer must.
  Scene scene({.silent = {3}, .frames = 96000});
  // The hooks set inside the child change its copy of the scene. The folder and the registry are
  // on disk, so the parent can inspect what the run left there.
  const std::string error = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // The signal is ignored first, because by default going over the limit kills the process
    // instead of making the write fail. The 96000 frames of 3-byte samples take 288000 bytes for
    // one channel alone, far over the 65536 allowed.
    const struct rlimit limit { .rlim_cur = 65536, .rlim_max = RLIM_INFINITY };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    scene.env.pid = [] { return 4242U; };
    scene.env.now_ns = [] { return std::uint64_t{7}; };
    const std::vector<std::uint32_t> removed{3};
    const auto report = remove_object_tracks(scene.source, scene.output, removed, scene.env);
    return report ? std::string("succeeded") : report.error().text();
  });
  // The fixed process id and clock give the scratch name in the message.
  EXPECT_EQ(error,
            fmt::format("write {}: {}", (scene.folder / ".quelt-strip-4242-7.partial").native(),
                        Error::from_errno(EFBIG).text()));
  scene.expect_clean({});
}

// ---- A run killed at any point ----

TEST(StripReliability, AKilledRunLeavesTheSourceWholeAndNothingHalfWritten) {
  // Four beds and twelve objects make 16 channels, and the removed tracks lie in the middle as
  // well as at the end.
  const MasterSpec spec{
      .beds = {"L", "R", "C", "LFE"}, .objects = 12, .silent = {6, 9, 10, 16}, .frames = 200'000};
  test::TempDir temp;
  stdfs::create_directories(temp / "reference");
  const Master master = write_master(temp / "reference" / "master.wav", spec);
  // The leftovers of a killed run are removed by the sweep, and the counts below are meaningful
  // only where it can do its work.
  if (!has_birth_times(temp.path())) GTEST_SKIP() << "this file system reports no birth times";
  const std::vector<std::uint32_t> removed(spec.silent.begin(), spec.silent.end());

  // A run to the end: the master it publishes, and every point it passes.
  StripEnvironment env{.registry = temp / "registry"};
  std::vector<std::string> points;
  // The hook records each step by name in the order it is passed. An index into this list is what
  // identifies a point for the runs that are killed.
  env.step = [&](std::string_view step) { points.emplace_back(step); };
  const stdfs::path reference_out = temp / "reference" / "out.wav";
  ASSERT_TRUE(remove_object_tracks(master.path, reference_out, removed, env).has_value());
  // Every run strips a copy of the same master, so a published file can be compared byte for byte
  // with this one. That needs an output that does not depend on its path or on the time.
  const Bytes complete = test::read_file(reference_out);
  const Bytes original = test::read_file(master.path);
  // The environment is used again for the sweeps, which should not add to the list of points.
  env.step = {};

  // A point is drawn phase first, then one of that phase's passes, so the few points around the
  // sync and the rename are hit as often as the many of the copy.
  std::map<std::string, std::vector<std::size_t>> phases;
  for (std::size_t i = 0; i < points.size(); ++i)
    phases[points[i]].push_back(i);
  // The seed is fixed, so a failing sequence of points can be repeated with the same standard
  // library.
  std::mt19937 random(25);
  // Each phase has the same chance whatever its number of passes. If there were five phases and
  // one of them had a single pass, that pass would be drawn about once in five runs.
  const auto pick = [&] {
    auto phase = phases.begin();
    std::advance(phase, std::uniform_int_distribution<std::size_t>(0, phases.size() - 1)(random));
    const auto& passes = phase->second;
    return passes[std::uniform_int_distribution<std::size_t>(0, passes.size() - 1)(random)];
  };
  std::map<std::string, int> killed_at;
  int published = 0;
  int nothing = 0;
  int swept = 0;
  for (int run = 0; run < 50; ++run) {
    const std::size_t point = pick();
    const stdfs::path folder = temp / fmt::format("run-{}", run);
    stdfs::create_directories(folder);
    const stdfs::path source = folder / "master.wav";
    stdfs::copy_file(master.path, source);
    const stdfs::path output = folder / "out.wav";

    // The pipe tells the parent that the child has reached its point. Without it the kill would
    // depend on timing and could come before or after the step being tested.
    int notice[2];
    ASSERT_EQ(::pipe(notice), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(notice[0]);
      std::size_t passed = 0;
      // The child uses the same registry as the parent, so the parent's sweep finds what the child
      // had registered when it died.
      StripEnvironment child{.registry = env.registry};
      child.step = [&](std::string_view) {
        // The count is 0-based, like the indices in `points`, and relies on each run passing the
        // same steps in the same order as the reference run.
        if (passed++ != point) return;
        (void)!::write(notice[1], "k", 1);
        // The child stays at its point until it is killed. The loop covers a return from pause
        // after some other signal, which would let the strip carry on.
        for (;;)
          ::pause();
      };
      (void)remove_object_tracks(source, output, removed, child);
      ::_exit(0);
    }
    ::close(notice[1]);
    char byte = 0;
    // The parent has closed its own write end, so if the child finishes without reaching the
    // point, read gives 0 and the assertion fails instead of waiting for ever.
    ASSERT_EQ(::read(notice[0], &byte, 1), 1) << "the run never reached point " << point;
    ::close(notice[0]);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    // Waiting for the child makes sure that it is gone before the folder is examined, and the next
    // check that it died by the signal and did not end by itself.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    ++killed_at[points[point]];

    SCOPED_TRACE(fmt::format("run {} killed at point {} ({})", run, point, points[point]));
    EXPECT_TRUE(test::read_file(source) == original) << "the source changed";
    // The files are counted before and after the sweep, and the difference is what the killed run
    // had left over.
    const std::size_t left = listing(folder).size();
    // What the next run's sweep does first.
    remove_stale_scratch(env, source);
    swept += static_cast<int>(left - listing(folder).size());
    const auto names = listing(folder);
    // There are two valid outcomes: the output name is absent, or it holds the complete master.
    // Which one depends on whether the kill came before or after the publishing, so both are
    // accepted and counted.
    if (stdfs::exists(output)) {
      ++published;
      EXPECT_EQ(names, (std::vector<std::string>{"master.wav", "out.wav"}));
      EXPECT_TRUE(test::read_file(output) == complete) << "a published master is incomplete";
    } else {
      ++nothing;
      EXPECT_EQ(names, (std::vector<std::string>{"master.wav"}));
    }
    // The sweep must also clear the entry of the dead run, or each killed run would leave one
    // behind in the shared registry.
    EXPECT_TRUE(listing(*env.registry).empty());
    stdfs::remove_all(folder);
  }
  std::string where;
  for (const auto& [step, count] : killed_at)
    where += fmt::format(" {}×{}", step, count);
  // The summary is for the reader of the log. It shows how the kills were spread over the phases,
  // which no assertion checks.
  std::cout << fmt::format(
      "50 kills over {} points:{}; {} left a complete master, {} nothing "
      "new; the sweep removed {} leftover files\n",
      points.size(), where, published, nothing, swept);
  // Each run adds one to exactly one of the two counters, so the sum must be the number of runs in
  // the loop.
  EXPECT_EQ(published + nothing, 50);
}

// ---- Reference files ----

TEST(StripWriteConformance, RealMastersLoseAnObjectTrackOfZerosAndVerify) {
  const auto root = test::testdata_dir();
  if (root.empty()) GTEST_SKIP() << "reference files not found (../shared/testdata)";
  std::vector<stdfs::path> masters{root / "adm-bwf/ear/test_bwf.wav"};
  for (int i = 0; i <= 6; ++i)
    masters.push_back(root / fmt::format("adm-bwf/dolby-dbmd/sample_adm_file_{}.wav", i));
  // Counts the masters that were really stripped, because the loop may pass over a file for two
  // valid reasons.
  int stripped = 0;
  for (const auto& master : masters) {
    SCOPED_TRACE(master.string());
    // A copy whose last object track holds zeros: the planner flags it, the writer takes it out
    // of the vendor's own chunk layout and metadata, and the verification proves the result.
    const test::TempDir temp;
    const stdfs::path source = temp / "master.wav";
    stdfs::copy_file(master, source);
    const auto probe = probe::probe_wav(source).value();
    // A master whose beds the probe cannot route has no object list to strip from (the EBU
    // file's unnamed DirectSpeakers channel); the planner's own tests cover it.
    if (probe.objects.empty()) continue;
    // The highest track number among the objects, which need not be the last channel of the file.
    const std::uint32_t track = std::ranges::max(
        probe.objects | std::views::transform([](const auto& o) { return o.track_index; }));
    const auto info = wav::open(source).value();
    const std::size_t b = info.bits_per_sample / 8;
    {
      // Opening for both reading and writing keeps the contents, where writing alone would
      // truncate the file. The block closes the stream, so the zeros are on disk before the file
      // is read again.
      std::fstream file(source, std::ios::binary | std::ios::in | std::ios::out);
      const std::string zeros(b, '\0');
      // Starts at the track's sample in the first frame and moves on by one frame. For track 12 of
      // 12 at 24 bits the first sample is 33 bytes into the data and the step is 36. A last frame
      // that is cut short is not written past the end of the data.
      for (std::uint64_t at = info.data_offset + (track - 1) * b;
           at + b <= info.data_offset + info.data_size; at += std::uint64_t{info.channels} * b) {
        file.seekp(static_cast<std::streamoff>(at));
        file.write(zeros.data(), static_cast<std::streamsize>(b));
      }
    }
    // Read after the zeros were written, as the prepared copy is the source that must stay
    // unchanged.
    const Bytes original = test::read_file(source);
    const StripEnvironment env{.registry = temp / "registry"};
    const auto report = strip_silent_objects(source, temp / "out.wav", env);
    EXPECT_TRUE(test::read_file(source) == original);
    if (!report) {
      // An object whose metadata ties it to others stays; the reason says why.
      EXPECT_TRUE(is_nothing_to_remove(report.error())) << report.error().text();
      EXPECT_FALSE(stdfs::exists(temp / "out.wav"));
      continue;
    }
    ++stripped;
    // The zeroed track must be the only one taken out, so the new file has one channel and one
    // object fewer and the same number of beds.
    EXPECT_EQ(report->removed_tracks, std::vector<std::uint32_t>{track});
    EXPECT_EQ(report->channels_after, info.channels - 1);
    EXPECT_EQ(report->dbmd_rewritten, probe.has_dbmd);
    const auto after = probe::probe_wav(temp / "out.wav").value();
    EXPECT_EQ(after.objects.size(), probe.objects.size() - 1);
    EXPECT_EQ(after.beds.size(), probe.beds.size());
  }
  // Without this the test would pass even if every master had been skipped or refused.
  EXPECT_GT(stripped, 0);
}

// Checks the reading of an RF64 file that was not made by the test builders, so an error shared by
// builder and reader cannot hide.
TEST(StripWriteConformance, ReadsTheRiffBoundsOfAnRf64FileWrittenByFfmpeg) {
  const auto root = test::testdata_dir();
  if (root.empty()) GTEST_SKIP() << "reference files not found (../shared/testdata)";
  const stdfs::path path = root / "wav-rf64/ffmpeg_rf64_always_1s_stereo24.wav";
  const auto bounded = riff_bounded_info(path);
  ASSERT_TRUE(bounded.has_value()) << bounded.error().text();
  EXPECT_TRUE(bounded->info.is_rf64);
  // The RIFF end taken from the file's 64-bit size must fall on the end of the file. Reading the
  // 32-bit placeholder as a size would put it elsewhere.
  EXPECT_EQ(bounded->bytes_after_riff, 0U);
  // Limiting the reading to the RIFF bounds must not lose or change a chunk when nothing lies
  // beyond them.
  EXPECT_EQ(bounded->info.chunks, wav::open(path).value().chunks);
}

}  // namespace
}  // namespace quelt::strip
