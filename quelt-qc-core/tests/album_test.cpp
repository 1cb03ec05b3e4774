/*
 * Tests how an album folder becomes a comparison table. File names yield track numbers and pairing
 * keys, which sort the Atmos and stereo files into pairs; a scan finds those files on disk, a pool
 * of workers measures the pairs, and the rows are compared with a reference delta. Pairing, worker
 * pool and table are driven with invented names and rows, so they need no audio, while the scan
 * and row tests write small WAVE files into a temporary folder. One end-to-end test runs scan,
 * measure and table in that order over generated masters.
 */
#include "album/album.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/axml.hpp"
#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"
#include "wav/wav.hpp"

namespace quelt::album {
namespace {

namespace fs = std::filesystem;
using loudness::Basis;

// ---- Track numbers and pairing keys ----

TEST(AlbumTrackNumberOf, TakesOneToThreeLeadingDigitsAfterWhiteSpace) {
  // The digit run is judged as a whole: "123abc" gives 123 without any separator, while "1999
  // Remaster" gives nothing instead of 199. "000" gives the number 0, which is distinct from
  // having no number.
  const struct {
    const char* stem;
    std::optional<std::uint32_t> number;
  } cases[] = {
      {"01 Intro", 1},
      {"007_mix", 7},
      {"000", 0},
      {"123abc", 123},
      {"  12 Song", 12},
      {"\u3000\u00A04 Wide space", 4},  // ideographic and no-break space are white space
      {"1999 Remaster", std::nullopt},  // four digits are a year, not a track
      {"Intro 01", std::nullopt},
      {"-1 Minus", std::nullopt},
      {"\uFF11 Fullwidth", std::nullopt},  // only ASCII digits count
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stem);
    EXPECT_EQ(track_number_of(c.stem), c.number);
  }
}

TEST(AlbumPairingKey, LowerCasesDropsLayoutWordsAndJoinsTheRest) {
  const struct {
    const char* stem;
    const char* key;
  } cases[] = {
      {"My Song_ATMOS_714", "my song"},
      {"MY SONG LR", "my song"},
      {"My-Song-2ch-ST", "my song"},
      {"Song 5.1", "song 5 1"},
      {"Song (Atmos)", "song (atmos)"},  // the brackets keep the word from matching
      {"Track 12.05", "track 1 5"},      // "2.0" is replaced inside the number
      {"Song_7.1.2.0", "song 0"},
      {"Song 7.1.4 ADM BWF", "song"},
      {"Song 2.0 Stereo", "song"},
      {"  Spaced__out  ", "spaced out"},
      {"ÉTÉ_Stereo", "été"},
      {"ΟΔΟΣ ATMOS", "οδος"},          // a final capital sigma lowers to ς
      {"İSTANBUL", "i\u0307stanbul"},  // full mapping: dotted capital I gives i + combining dot
      {"\u1E9E-LR", "ß"},
      {"Song\u00A0Stereo", "song"},  // no-break space separates words
      {"歌\u3000ATMOS", "歌"},       // and so does the ideographic space
      {"ATMOS", ""},
      {"", ""},
  };
  // A name made of layout words alone, such as "ATMOS", has the same empty key as an empty name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stem);
    EXPECT_EQ(pairing_key(c.stem), c.key);
  }
}

// ---- Pairing ----

AlbumFile file(std::string stem) {
  // The path stands for no real file. The tests that use this helper either look at names alone or
  // inject a row function that opens nothing.
  return AlbumFile{.path = "/album/" + stem + ".wav", .name = stem + ".wav", .stem = stem};
}

std::vector<AlbumFile> files(const std::vector<std::string>& stems) {
  std::vector<AlbumFile> out;
  for (const auto& stem : stems)
    out.push_back(file(stem));
  return out;
}

// A pair as one line: "number|title|atmos stem|stereo stem|note", "-" for an absent number.
std::string describe(const AlbumPair& pair) {
  // A missing file leaves its field empty, so an Atmos file "Alpha" without stereo reads
  // "-|Alpha|Alpha||no stereo counterpart found". Comparing lines like this checks title, number,
  // both sides and note at once.
  return (pair.track_number ? std::to_string(*pair.track_number) : "-") + "|" + pair.title + "|" +
         (pair.atmos ? pair.atmos->stem : "") + "|" + (pair.stereo ? pair.stereo->stem : "") + "|" +
         pair.note;
}

// Files with a number are grouped by it and the rest by pairing key; the two kinds never mix,
// which is why "01 Song" and "Song" stay apart. A group is joined when it has one file on each
// side. With two Atmos files in it there is no telling which belongs to the stereo file, so the
// group falls apart into single rows.
TEST(AlbumPairFiles, SettlesGroupsByNumberThenByKeyAndSortsThem) {
  // Held as a std::string so that the expected lines below can be joined with +.
  const std::string ambiguous(ambiguous_track);
  // In the ambiguous case 03, two Atmos files and one stereo file share the number 3 and give
  // three rows. In the ordering case 2 stands before 10 because numbers compare as numbers, where
  // as text "10" would come first, and "Alpha" precedes "beta" because capitals are lower bytes.
  const struct {
    const char* name;
    std::vector<std::string> atmos;
    std::vector<std::string> stereo;
    std::vector<std::string> pairs;
  } cases[] = {
      {"nothing", {}, {}, {}},
      {"one numbered pair titled by the Atmos stem",
       {"01 Intro ADM"},
       {"01 Intro"},
       {"1|01 Intro ADM|01 Intro ADM|01 Intro|"}},
      {"Atmos files without stereo stand alone",
       {"Gamma", "Alpha", "Beta"},
       {},
       {"-|Alpha|Alpha||no stereo counterpart found", "-|Beta|Beta||no stereo counterpart found",
        "-|Gamma|Gamma||no stereo counterpart found"}},
      {"two Atmos files of one key are ambiguous",
       {"Song ATMOS", "Song 714"},
       {},
       {"-|Song 714|Song 714||" + ambiguous, "-|Song ATMOS|Song ATMOS||" + ambiguous}},
      {"a numbered file is never matched by its name",
       {"01 Song"},
       {"Song"},
       {"1|01 Song|01 Song||no stereo counterpart found",
        "-|Song||Song|no Atmos counterpart found"}},
      {"every file of an ambiguous number stands alone, Atmos files first",
       {"03 Blue", "03 Blue alt"},
       {"03 Blue mix"},
       {"3|03 Blue|03 Blue||" + ambiguous, "3|03 Blue alt|03 Blue alt||" + ambiguous,
        "3|03 Blue mix||03 Blue mix|" + ambiguous}},
      {"matched by key", {"Song 714"}, {"Song Stereo"}, {"-|Song 714|Song 714|Song Stereo|"}},
      {"5.1 is part of the name",
       {"Song 5.1"},
       {"Song"},
       {"-|Song||Song|no Atmos counterpart found",
        "-|Song 5.1|Song 5.1||no stereo counterpart found"}},
      {"numbers first in order, then titles as bytes",
       {"beta", "10 Ten", "Alpha"},
       {"2 Two", "beta st", "Alpha LR", "10 Ten"},
       {"2|2 Two||2 Two|no Atmos counterpart found", "10|10 Ten|10 Ten|10 Ten|",
        "-|Alpha|Alpha|Alpha LR|", "-|beta|beta|beta st|"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    for (const auto& pair : pair_files(files(c.atmos), files(c.stereo)))
      got.push_back(describe(pair));
    // The vectors are compared in order, so this checks the sorting as well as the pairing.
    EXPECT_EQ(got, c.pairs);
  }
}

// ---- Scan ----

test::Bytes header_only(std::uint16_t channels, std::vector<test::Chunk> extra = {}) {
  // Builds a WAVE file with an empty data chunk. That is enough for a scan, since the header walk
  // in wav.cpp demands a fmt and a data chunk but accepts a data size of 0.
  test::WaveBuilder wave;
  wave.fmt(test::fmt_plain(1, channels, 48000, 24));
  // The extra chunks go in before the data chunk.
  for (auto& chunk : extra)
    wave.chunk(std::move(chunk));
  return wave.data({}).bytes();
}

// Two channels on purpose: by its channel count this file would pass for a stereo master, so only
// the chna chunk can class it otherwise.
test::Bytes chna_only() {
  return header_only(2, {{.id = "chna",
                          .payload = test::ChnaBuilder()
                                         .track(1, "ATU_00000001", "AT_00010001_01", "AP_00010001")
                                         .bytes()}});
}

// The axml text is a bare root element that describes no bed and no object. The scan is thus shown
// to go by the presence of the chunk, and 12 channels rule out a reading as stereo.
test::Bytes axml_only() {
  const std::string text = "<ebuCoreMain/>";
  return header_only(12, {{.id = "axml", .payload = test::Bytes(text.begin(), text.end())}});
}

// The folder holds one example of each decision the scan makes: paired, skipped with a reason, or
// passed over in silence. Subfolders are entered one level deep, so "Bonus/deeper" stays out, and
// so does the hidden ".cache".
TEST(AlbumScan, ClassesFilesOfTheFolderAndItsVisibleSubfolders) {
  const test::TempDir temp;
  temp.write("01 Intro.wav", header_only(2));
  temp.write("01 Intro_ADM.wav", chna_only());  // two channels, but chna makes it a master
  temp.write("Song 714.wav", axml_only());
  temp.write("Song Stereo.WAV", header_only(2));
  // Six channels and no ADM chunk: a readable WAVE file that fits neither side of a pair.
  temp.write("surround.wav", header_only(6));
  // An mp4 is reported as skipped although its content is never looked at, while the txt file
  // below does not appear at all.
  temp.write("promo.mp4", "not read");
  temp.write("notes.txt", "not listed");
  // Four bytes are too few for a RIFF header, so the header walk fails and its error becomes the
  // reason for skipping.
  temp.write("broken.wav", "RIFX");
  fs::create_directories(temp / "Bonus" / "deeper");
  temp.write("Bonus/02 Extra ADM.bwf", axml_only());
  temp.write("Bonus/02 Extra.w64", header_only(2));
  temp.write("Bonus/deeper/03 Deep.wav", header_only(2));
  fs::create_directories(temp / ".cache");
  temp.write(".cache/04 Hidden.wav", header_only(2));
  temp.write(".cache/04 Hidden ADM.wav", axml_only());

  const auto scanned = scan(temp.path());
  ASSERT_TRUE(scanned.has_value()) << scanned.error().text();
  EXPECT_EQ(scanned->folder, temp.path());

  std::vector<std::string> pairs;
  for (const auto& pair : scanned->pairs)
    pairs.push_back(describe(pair));
  // Equality of the whole list also proves the absences: neither "03 Deep" nor the two files in
  // ".cache" may add a row.
  EXPECT_EQ(pairs, (std::vector<std::string>{"1|01 Intro_ADM|01 Intro_ADM|01 Intro|",
                                             "2|02 Extra ADM|02 Extra ADM|02 Extra|",
                                             "-|Song 714|Song 714|Song Stereo|"}));
  // An ASSERT leaves the test here if the count is wrong, so the indexing below cannot run past
  // the end.
  ASSERT_EQ(scanned->pairs.size(), 3U);
  // The path keeps the subfolder the file was found in, while the name checked next is the bare
  // file name.
  EXPECT_EQ(scanned->pairs[1].atmos->path, temp / "Bonus" / "02 Extra ADM.bwf");
  EXPECT_EQ(scanned->pairs[1].stereo->name, "02 Extra.w64");

  ASSERT_EQ(scanned->skipped.size(), 3U);
  EXPECT_EQ(scanned->skipped[0].name, "broken.wav");
  EXPECT_FALSE(scanned->skipped[0].reason.empty());
  // The expected reason is taken from wav::open itself, so this test holds the scan to passing the
  // error on unchanged without fixing its wording.
  const auto expected_broken = wav::open(temp / "broken.wav");
  ASSERT_FALSE(expected_broken.has_value());
  EXPECT_EQ(scanned->skipped[0].reason, expected_broken.error().text());
  EXPECT_EQ(scanned->skipped[1].name, "promo.mp4");
  EXPECT_EQ(scanned->skipped[1].reason, "not a WAV, BWF or W64 file");
  EXPECT_EQ(scanned->skipped[2].name, "surround.wav");
  EXPECT_EQ(scanned->skipped[2].reason, "not an ADM master or a 2-channel file");
}

// An empty folder is a success with two empty lists. Only a folder that cannot be opened is an
// error, given with the system's own text.
TEST(AlbumScan, EmptyFolderGivesNothingAndAMissingOneFails) {
  const test::TempDir temp;
  const auto empty = scan(temp.path());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->pairs.empty());
  EXPECT_TRUE(empty->skipped.empty());

  const auto missing = scan(temp / "gone");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
}

// A file is opened by its path as listed, never by the text that shows it: a name that is not
// UTF-8 is skipped with a reason (the table could not name it) and listed by its display form,
// and a file whose name is that replaced text is read as itself.
TEST(AlbumScan, NameThatIsNotUtf8IsSkippedWithAReasonBesideItsDisplayName) {
  // The byte E9 alone is not valid UTF-8 and is shown as U+FFFD, whose UTF-8 form is EF BF BD. The
  // second file really bears that character in its name, so on screen the two names are the same.
  const test::TempDir temp;
  temp.write("02 Caf\xE9.wav", header_only(2));
  // Six channels, unlike the two of the file above, so the reason shows which file was read. Had
  // the first file been opened by its display text, it would have led here.
  temp.write("02 Caf\xEF\xBF\xBD.wav", header_only(6));
  // This name is not UTF-8 either, yet the reason expected below is the file type: that check wins
  // over the one on the name.
  temp.write("\xFF trailer.mp4", "not audio");
  fs::create_directories(temp / "Disc \xFF");
  // Only the file's own name has to be valid UTF-8. A folder name that is not does no harm,
  // because the path is carried as bytes.
  temp.write("Disc \xFF/01 Song.wav", header_only(2));

  const auto scanned = scan(temp.path());
  ASSERT_TRUE(scanned.has_value());
  ASSERT_EQ(scanned->pairs.size(), 1U);
  EXPECT_EQ(scanned->pairs[0].stereo->path, temp / "Disc \xFF" / "01 Song.wav");
  // Two entries with the same shown name and different reasons are expected, one for each file on
  // disk.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"02 Caf\xEF\xBF\xBD.wav",
       "the file name \"02 Caf\xEF\xBF\xBD.wav\" is not valid UTF-8; rename the file to include "
       "it"},
      {"02 Caf\xEF\xBF\xBD.wav", "not an ADM master or a 2-channel file"},
      {"\xEF\xBF\xBD trailer.mp4", "not a WAV, BWF or W64 file"},
  };
  std::vector<std::pair<std::string, std::string>> skipped;
  for (const auto& file : scanned->skipped)
    skipped.emplace_back(file.name, file.reason);
  EXPECT_EQ(skipped, expected);
}

TEST(AlbumScan, UnreadableSubfolderIsSkippedAndTheRestStillPairs) {
  // Permission bits do not stop root, so the folder below would be readable and the test would
  // prove nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  const test::TempDir temp;
  temp.write("01 Song.wav", header_only(2));
  temp.write("01 Song ADM.wav", axml_only());
  fs::create_directories(temp / "Locked");
  fs::permissions(temp / "Locked", fs::perms::none);
  const auto scanned = scan(temp.path());
  // Restored before the first assertion: a failing ASSERT returns at once and would leave behind a
  // folder that a recursive removal cannot list.
  fs::permissions(temp / "Locked", fs::perms::owner_all);
  // A subfolder that cannot be read costs one skipped entry, whereas a scanned folder that is
  // missing fails the whole scan.
  ASSERT_TRUE(scanned.has_value());
  EXPECT_EQ(scanned->pairs.size(), 1U);
  ASSERT_EQ(scanned->skipped.size(), 1U);
  EXPECT_EQ(scanned->skipped[0].name, "Locked");
  EXPECT_EQ(scanned->skipped[0].reason,
            "folder could not be read: Permission denied (os error 13)");
}

// ---- Worker pool, through an injected row function ----

AlbumScan scan_of(std::size_t pairs) {
  // The one skipped entry is there so that a test can see it come through the measurement
  // untouched.
  AlbumScan scan{.folder = "/album", .skipped = {{.name = "x.mp4", .reason = "not a WAV"}}};
  for (std::size_t i = 0; i < pairs; ++i) {
    // The titles "Track 0", "Track 1" and so on are what the tests use to recognise a pair in a
    // progress event.
    scan.pairs.push_back(
        unpaired(file("Track " + std::to_string(i)), std::nullopt, std::nullopt, ""));
  }
  return scan;
}

// Returns the index and title it was handed, so a row stored in the wrong place shows up in the
// comparison.
MeasuredRow fake_row(const AlbumPair& pair, std::size_t index) {
  return MeasuredRow{.index = index, .title = pair.title, .note = "measured"};
}

// Forces the worst finishing order: pair 0 blocks one of the four workers while the other three
// work through pairs 1 to 4. The rows must still come back as 0 to 4.
TEST(AlbumMeasure, RowsInPairOrderWhateverOrderTheyFinishIn) {
  const AlbumScan scan = scan_of(5);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<AlbumProgress> events;
  const ProgressFn progress = [&](const AlbumProgress& event) {
    // Workers call this from their own threads, so the event list is guarded; the notification
    // wakes the row function that waits for pair 0.
    const std::lock_guard lock(mutex);
    events.push_back(event);
    changed.notify_all();
  };
  // The first pair finishes only after the four others have reported: last of all.
  const MeasureRowFn row = [&](const AlbumPair& pair, std::size_t index) {
    // The fifth event can come only from this pair, so the list holds at most four events while it
    // waits, and testing for exactly 4 cannot miss the moment. The wait gives up the lock so that
    // the others can report. If the pairs ran one after another, the one-minute limit would turn a
    // hang into a failed expectation.
    if (index == 0) {
      std::unique_lock lock(mutex);
      const bool others_done =
          changed.wait_for(lock, std::chrono::minutes(1), [&] { return events.size() == 4; });
      EXPECT_TRUE(others_done) << "the other pairs were not measured beside the first";
    }
    return fake_row(pair, index);
  };

  const auto measured = measure(scan, progress, row, 4);
  ASSERT_TRUE(measured.has_value()) << measured.error().text();
  EXPECT_EQ(measured->folder, "/album");
  ASSERT_EQ(measured->skipped.size(), 1U);
  EXPECT_EQ(measured->skipped[0].name, "x.mp4");
  ASSERT_EQ(measured->rows.size(), 5U);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(measured->rows[i].index, i);
    EXPECT_EQ(measured->rows[i].title, scan.pairs[i].title);
  }
  // Two workers may report in the other order than they counted: the counts are 1 to 5 as a set.
  ASSERT_EQ(events.size(), 5U);
  // A set drops duplicates, so getting 1 to 5 back from five events means that no count was given
  // twice.
  std::set<std::size_t> done;
  std::set<std::string> titles;
  for (const AlbumProgress& event : events) {
    EXPECT_EQ(event.total, 5U);
    done.insert(event.done);
    titles.insert(event.current);
  }
  EXPECT_EQ(done, (std::set<std::size_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(titles.size(), 5U);
  // Pair 0 was held back until the four other events had been recorded, so here the last event and
  // its count are certain.
  EXPECT_EQ(events.back().current, "Track 0");
  EXPECT_EQ(events.back().done, 5U);
}

TEST(AlbumMeasure, NoPairsMeasuresNothingAndReportsNothing) {
  // Both callbacks raise the same counter, so a zero at the end rules out a measured row and a
  // progress event together.
  int calls = 0;
  const auto measured = measure(
      scan_of(0), [&](const AlbumProgress&) { ++calls; },
      [&](const AlbumPair& pair, std::size_t i) {
        ++calls;
        return fake_row(pair, i);
      },
      4);
  ASSERT_TRUE(measured.has_value());
  EXPECT_TRUE(measured->rows.empty());
  EXPECT_EQ(calls, 0);
}

// An exception that left a thread's function would end the whole process, so the pool has to catch
// it and hand it back as an error. The cases cover a throw from the row function and one from the
// progress callback.
TEST(AlbumMeasure, AWorkerThatThrowsEndsTheMeasurementWithItsDescription) {
  // Not derived from std::exception, so there is no what() to quote and the fixed text "unknown
  // exception" is expected.
  struct NotAnException {};
  const struct {
    const char* name;
    std::size_t workers;
    bool throw_in_progress;
    std::function<void()> raise;
    const char* error;
  } cases[] = {
      {"standard exception, one worker", 1, false, [] { throw std::runtime_error("disk on fire"); },
       "disk on fire"},
      {"standard exception, four workers", 4, false,
       [] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
      {"anything else", 4, false, [] { throw NotAnException{}; }, "unknown exception"},
      {"from the progress callback", 4, true, [] { throw std::length_error("event lost"); },
       "event lost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::vector<std::size_t> measured_indices;
    const MeasureRowFn row = [&](const AlbumPair& pair, std::size_t index) {
      {
        // The lock covers just the shared list and is released before the row function goes on to
        // throw or return.
        const std::lock_guard lock(mutex);
        measured_indices.push_back(index);
      }
      if (index == 2 && !c.throw_in_progress) c.raise();
      return fake_row(pair, index);
    };
    const ProgressFn progress = [&](const AlbumProgress& event) {
      // Here the row of pair 2 succeeds and the failure arises while it is being reported.
      if (event.current == "Track 2" && c.throw_in_progress) c.raise();
    };
    const auto measured = measure(scan_of(8), progress, row, c.workers);
    ASSERT_FALSE(measured.has_value());
    EXPECT_EQ(measured.error().text(), c.error);
    // With one worker the order is fixed: pairs 0 and 1 succeed, 2 throws, and 3 to 7 are never
    // begun. With four workers, which other pairs were begun depends on timing, so nothing is said
    // about them.
    if (c.workers == 1) {
      // The failing worker takes no further pair.
      EXPECT_EQ(measured_indices, (std::vector<std::size_t>{0, 1, 2}));
    }
  }
}

// ---- One pair measured from files ----

// A plain stereo WAVE file of a 1 kHz sine at `level_dbfs` (silence when absent) on both channels.
void write_stereo(const fs::path& path, std::optional<double> level_dbfs, double seconds = 2) {
  // The default of 2 seconds gives 96000 frames.
  const auto frames = static_cast<std::size_t>(48000 * seconds);
  const auto tone =
      level_dbfs ? test::sine(1000, *level_dbfs, 48000, frames) : std::vector<double>(frames, 0.0);
  const std::vector<std::vector<double>> channels = {tone, tone};
  test::pcm_wave(test::SampleFormat::int24, 2, 48000, test::interleave(channels)).write(path);
}

// An ADM master: a 5.1 bed and one object, noise on the front three channels and the object.
void write_master(const fs::path& path, double seconds = 2) {
  // The block places the object at a fixed position from the start of the file.
  test::AxmlBlock block;
  block.rtime = "00:00:00.00000";
  block.duration = "00:00:10.00000";
  block.position = std::array<float, 3>{0.5F, 0.5F, 0.5F};
  // The order of these calls must match the order of the channel list below: six bed channels,
  // with the LFE fourth, then the object as the seventh.
  const auto doc = test::AxmlBuilder()
                       .bed("M+030")
                       .bed("M-030")
                       .bed("M+000")
                       .bed("LFE1")
                       .bed("M+110")
                       .bed("M-110")
                       .object("Vox", {block});
  const auto frames = static_cast<std::size_t>(48000 * seconds);
  // Built anew with the same argument on each call, because the end-to-end test expects equal
  // loudness from every master written here.
  test::Noise noise(7);
  const auto loud = noise.samples(frames, -20);
  const std::vector<double> quiet(frames, 0.0);
  // The four loud channels are copies of one signal; the LFE and the two surround channels are
  // silent.
  const std::vector<std::vector<double>> channels = {loud, loud, loud, quiet, quiet, quiet, loud};
  const auto text = doc.text();
  test::WaveBuilder()
      .fmt(test::fmt_plain(1, 7, 48000, 24))
      .chunk("chna", doc.chna().bytes())
      .chunk("axml", test::Bytes(text.begin(), text.end()))
      .data(test::encode_samples(test::SampleFormat::int24, test::interleave(channels)))
      .write(path);
}

// A row is returned even when both measurements fail. The loudness values stay empty and the note
// collects the reasons, joined by "; ": first the pair's own note, then stereo, then Atmos.
TEST(AlbumMeasureRow, ProblemsOfBothFilesGoIntoTheNoteStereoFirst) {
  const test::TempDir temp;
  write_stereo(temp / "Quiet.wav", std::nullopt);
  AlbumPair pair{.title = "Quiet",
                 .note = "from the pair",
                 .atmos = AlbumFile{.path = temp / "Gone.wav", .name = "Gone.wav"},
                 .stereo = AlbumFile{.path = temp / "Quiet.wav", .name = "Quiet.wav"},
                 .track_number = 9};
  const MeasuredRow row = measure_row(pair, 3);
  EXPECT_EQ(row.index, 3U);
  EXPECT_EQ(row.title, "Quiet");
  EXPECT_EQ(row.track_number, 9U);
  EXPECT_EQ(row.atmos_file, "Gone.wav");
  EXPECT_EQ(row.stereo_file, "Quiet.wav");
  EXPECT_EQ(row.stereo_lufs, std::nullopt);
  EXPECT_EQ(row.atmos_lufs, std::nullopt);
  // The Atmos basis is known only after a measurement, so it stays empty here, while the stereo
  // basis has a fixed value even though the loudness is missing.
  EXPECT_EQ(row.atmos_basis, std::nullopt);
  EXPECT_EQ(row.stereo_basis, "stereo-direct");
  EXPECT_EQ(row.note,
            "from the pair; stereo loudness could not be measured (silence or too "
            "short); Atmos measurement failed: open " +
                (temp / "Gone.wav").string() + ": No such file or directory (os error 2)");

  // A missing stereo file is a measurement failure too.
  pair.stereo->path = temp / "Gone too.wav";
  // Without an Atmos file its side is left out altogether. Since the pair's note is cleared too,
  // the new note must start directly with the stereo text, with no separator before it.
  pair.atmos.reset();
  pair.note.clear();
  const MeasuredRow stereo_only = measure_row(pair, 0);
  EXPECT_EQ(stereo_only.atmos_file, std::nullopt);
  EXPECT_TRUE(stereo_only.note.starts_with("stereo measurement failed: open ")) << stereo_only.note;

  // NaN or infinity is no silence: the note says what the files hold and where.
  const std::vector<double> tone = test::sine(1000, -18, 48000, 48000);
  std::vector<double> samples = test::interleave(std::vector{tone, tone});
  // Samples are interleaved in pairs, so index 24000 is the first channel of frame 12000. At 48
  // kHz that is 0.250 s, which is the channel 1 and the time named in the expected note.
  samples[2 * 12000] = std::numeric_limits<double>::quiet_NaN();
  // Written as 32-bit float because integer samples cannot hold a NaN.
  test::pcm_wave(test::SampleFormat::float32, 2, 48000, samples).write(temp / "Broken.wav");
  pair.stereo = AlbumFile{.path = temp / "Broken.wav", .name = "Broken.wav"};
  // The same file serves both sides, so each measurement has to find the fault by itself.
  pair.atmos = pair.stereo;
  const MeasuredRow broken = measure_row(pair, 0);
  EXPECT_EQ(broken.stereo_lufs, std::nullopt);
  EXPECT_EQ(broken.atmos_lufs, std::nullopt);
  EXPECT_EQ(broken.note,
            "stereo loudness could not be measured (NaN or infinite samples: 1 sample, the first "
            "on channel 1 at 0.250 s); Atmos loudness could not be measured (NaN or infinite "
            "samples: 1 sample, the first on channel 1 at 0.250 s)");
}

TEST(AlbumMeasureRow, RefusesHeadersWhoseFramesOutrunTheirBytesBeforeMeasuring) {
  const test::TempDir temp;
  test::Fmt lying = test::fmt_plain(1, 2, 48000, 24);
  // Two channels of 3 bytes need a block align of 6, so stating 4 makes `wav::check_frame_layout`
  // refuse the header.
  lying.block_align = 4;
  test::WaveBuilder().fmt(lying).data(test::Bytes(4800, 0)).write(temp / "Song.wav");
  // 1024 channels are still within the limit, which refuses only what exceeds it, so the layout
  // passes. One frame then needs 1024 × 3 = 3072 bytes and the file has 300, which is what
  // `wav::check_measurable` reports.
  test::WaveBuilder()
      .fmt(test::fmt_plain(1, 1024, 48000, 24))
      .data(test::Bytes(300, 0))
      .write(temp / "Song Atmos.wav");
  const AlbumPair pair{
      .title = "Song",
      .atmos = AlbumFile{.path = temp / "Song Atmos.wav", .name = "Song Atmos.wav"},
      .stereo = AlbumFile{.path = temp / "Song.wav", .name = "Song.wav"}};
  const MeasuredRow row = measure_row(pair, 0);
  EXPECT_EQ(row.stereo_lufs, std::nullopt);
  EXPECT_EQ(row.atmos_lufs, std::nullopt);
  EXPECT_EQ(row.note,
            "stereo measurement failed: fmt block align 4 is not 2 channels × 3 bytes per sample "
            "(6); Atmos measurement failed: the file holds 300 bytes of audio data, not one whole "
            "frame of 1024 channels × 3 bytes (3072)");
}

// The one test that goes from files on disk to the finished table, with the real row function and
// the default number of workers.
TEST(AlbumMeasure, GeneratedAlbumOfFourTracksEndToEnd) {
  const test::TempDir temp;
  // The same master on every track; the fourth stereo master is 6 dB quieter than the others.
  for (int track = 1; track <= 4; ++track) {
    // Gives stems such as "01 Song 1". The leading number pairs the two files, and the " ADM"
    // added to the master keeps their names apart.
    const std::string stem = "0" + std::to_string(track) + " Song " + std::to_string(track);
    write_master(temp / (stem + " ADM.wav"));
    write_stereo(temp / (stem + ".wav"), track == 4 ? -26.0 : -20.0);
  }
  temp.write("cover.mp4", "not audio");

  const auto scanned = scan(temp.path());
  ASSERT_TRUE(scanned.has_value());
  ASSERT_EQ(scanned->pairs.size(), 4U);

  std::mutex mutex;
  std::vector<std::size_t> done;
  const auto measured = measure(*scanned, [&](const AlbumProgress& event) {
    const std::lock_guard lock(mutex);
    done.push_back(event.done);
    EXPECT_EQ(event.total, 4U);
  });
  ASSERT_TRUE(measured.has_value()) << measured.error().text();
  // The events arrive in whatever order the workers finish, so the counts are sorted before they
  // are compared.
  std::ranges::sort(done);
  EXPECT_EQ(done, (std::vector<std::size_t>{1, 2, 3, 4}));
  ASSERT_EQ(measured->rows.size(), 4U);
  ASSERT_EQ(measured->skipped.size(), 1U);
  for (std::size_t i = 0; i < 4; ++i) {
    const MeasuredRow& row = measured->rows[i];
    SCOPED_TRACE(row.title);
    EXPECT_EQ(row.index, i);
    EXPECT_EQ(row.track_number, i + 1);
    EXPECT_EQ(row.note, "");
    // Checked with ASSERT because the lines below dereference the basis.
    ASSERT_TRUE(row.stereo_lufs && row.atmos_lufs && row.atmos_basis);
    EXPECT_NE(*row.atmos_basis, Basis::unavailable);
    EXPECT_EQ(row.atmos_basis, measured->rows[0].atmos_basis);
    EXPECT_EQ(row.atmos_lufs, measured->rows[0].atmos_lufs);  // the same master each time
  }

  // No reference track is given, so the median serves. With d as the common delta the four are d,
  // d, d and about d + 6; the middle two are both d, so the first three rows deviate by 0 and the
  // last by about 6, which is beyond the tolerance.
  const auto table = build_table(*measured, std::nullopt, command_tolerance_lu);
  ASSERT_TRUE(table.has_value()) << table.error();
  std::vector<RowStatus> statuses;
  for (const auto& row : table->rows)
    statuses.push_back(row.status);
  EXPECT_EQ(statuses, (std::vector<RowStatus>{RowStatus::pass, RowStatus::pass, RowStatus::pass,
                                              RowStatus::warn}));
  // An exact comparison holds because the mean of two equal numbers is that number again.
  EXPECT_EQ(table->rows[0].deviation_db, 0.0);
  // A level 6 dB lower, up to the 24-bit rounding of the samples.
  EXPECT_NEAR(*table->rows[3].deviation_db, 6.0, 0.01);
  EXPECT_EQ(table->note, "");
}

// ---- Comparison table ----

// A row whose Atmos master measured `delta_db` louder than its stereo master at -20 LUFS.
MeasuredRow row_with(std::optional<double> delta_db, Basis basis = Basis::render_51_bed) {
  // The delta is Atmos minus stereo. With -20 LUFS fixed for stereo, row_with(6.0) holds -14 LUFS
  // for Atmos; without a delta the Atmos fields stay empty, as in a row that has no partner.
  MeasuredRow row{.title = "T", .stereo_file = "t.wav", .stereo_lufs = -20.0};
  if (delta_db) {
    row.atmos_file = "t_adm.wav";
    row.atmos_lufs = -20.0 + *delta_db;
    row.atmos_basis = basis;
  }
  return row;
}

AlbumMeasurements measurements_of(std::vector<MeasuredRow> rows) {
  // Sets each index to the row's position, which is what the table tests expect to read back.
  for (std::size_t i = 0; i < rows.size(); ++i)
    rows[i].index = i;
  return AlbumMeasurements{.folder = "/album", .rows = std::move(rows)};
}

constexpr const char* need_two = "need at least two paired tracks to compare";

// Each case lists rows, an optional reference track and the table they must give. The median is
// taken over the usable deltas alone: 1, 2 and 6 give 2, so the deviations are -1, 4 and 0.
// Against a tolerance of 2.0 the sign does not matter, and only a deviation beyond it warns, so
// 2.0 passes and -2.5 does not.
TEST(AlbumBuildTable, ComparesEachDeltaWithTheReference) {
  using S = RowStatus;
  const std::optional<double> none;
  // In the last case the delta of 9.0 has an unavailable basis and is left out: the median comes
  // from 1, 2 and 3, and that basis is not named in the note. With no rows at all there is no
  // worst status, while rows that are all skipped have the worst status skip.
  const struct {
    const char* name;
    std::vector<MeasuredRow> rows;
    std::optional<std::size_t> reference;
    std::optional<double> reference_delta;
    std::vector<std::optional<double>> deviations;
    std::vector<RowStatus> statuses;
    std::optional<RowStatus> worst;
    std::string note;
  } cases[] = {
      {"median of an odd count",
       {row_with(1.0), row_with(6.0), row_with(2.0)},
       std::nullopt,
       2.0,
       {-1.0, 4.0, 0.0},
       {S::pass, S::warn, S::pass},
       S::warn,
       ""},
      {"median of an even count is the mean of the middle two",
       {row_with(10.0), row_with(1.0), row_with(3.0), row_with(2.0)},
       std::nullopt,
       2.5,
       {7.5, -1.5, 0.5, -0.5},
       {S::warn, S::pass, S::pass, S::pass},
       S::warn,
       ""},
      {"a deviation of exactly the tolerance passes; the chosen track deviates by 0",
       {row_with(0.0), row_with(2.0), row_with(-2.5)},
       0,
       0.0,
       {0.0, 2.0, -2.5},
       {S::pass, S::pass, S::warn},
       S::warn,
       ""},
      {"rows without a delta are skipped, an unavailable basis too",
       {row_with(1.0), row_with(none), row_with(3.0, Basis::unavailable), row_with(1.5)},
       std::nullopt,
       1.25,
       {-0.25, none, none, 0.25},
       {S::pass, S::skip, S::skip, S::pass},
       S::pass,
       ""},
      {"a single delta compares nothing",
       {row_with(1.0), row_with(none)},
       0,
       none,
       {none, none},
       {S::skip, S::skip},
       S::skip,
       need_two},
      {"no rows", {}, std::nullopt, none, {}, {}, std::nullopt, need_two},
      {"bases of the compared rows are named, sorted, when they differ",
       {row_with(1.0, Basis::render_714), row_with(2.0, Basis::render_51_bed),
        row_with(3.0, Basis::render_714), row_with(9.0, Basis::unavailable)},
       std::nullopt,
       2.0,
       {-1.0, 0.0, 1.0, none},
       {S::pass, S::pass, S::pass, S::skip},
       S::pass,
       "Atmos loudness was measured on different bases across tracks (render-5.1-bed, "
       "render-7.1.4); part of a difference can come from the measurement basis rather than the "
       "mix."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto table = build_table(measurements_of(c.rows), c.reference, 2.0);
    ASSERT_TRUE(table.has_value()) << table.error();
    EXPECT_EQ(table->reference.track, c.reference);
    // Exact comparison works because the deltas are multiples of a quarter, which binary floating
    // point adds and subtracts without rounding at this size.
    EXPECT_EQ(table->reference_delta_db, c.reference_delta);
    EXPECT_EQ(table->worst, c.worst);
    EXPECT_EQ(table->note, c.note);
    EXPECT_EQ(table->tolerance_lu, 2.0);
    EXPECT_TRUE(table->tolerance_provisional);
    // The loop below indexes both lists, so a wrong length has to end the test first.
    ASSERT_EQ(table->rows.size(), c.rows.size());
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      SCOPED_TRACE(i);
      const AlbumRow& row = table->rows[i];
      EXPECT_EQ(row.index, i);
      EXPECT_EQ(row.deviation_db, c.deviations[i]);
      EXPECT_EQ(row.status, c.statuses[i]);
      // A row shows a delta exactly when it was compared. The lone row with a delta of 1.0 in "a
      // single delta compares nothing" therefore shows none, although both its loudness values are
      // there.
      EXPECT_EQ(row.delta_db.has_value(), c.deviations[i].has_value());
      // The measured values come through unchanged, in skipped rows too.
      EXPECT_EQ(row.atmos_lufs, c.rows[i].atmos_lufs);
      EXPECT_EQ(row.stereo_lufs, c.rows[i].stereo_lufs);
      EXPECT_EQ(row.atmos_basis, c.rows[i].atmos_basis);
    }
  }
}

// The reference is counted from 0 in the call and from 1 in the message: with three rows, index 3
// is refused as "reference track 4". In an empty album even index 0 is out of range.
TEST(AlbumBuildTable, RefusesAReferenceOutOfRangeOrWithoutAPair) {
  const auto three = measurements_of({row_with(1.0), row_with(std::nullopt), row_with(2.0)});
  const struct {
    AlbumMeasurements measurements;
    std::size_t reference;
    const char* error;
  } cases[] = {
      {three, 3, "reference track 4 is out of range (the album has 3 tracks)"},
      {three, 1, "reference track has no measured Atmos/stereo pair"},
      {measurements_of({}), 0, "reference track 1 is out of range (the album has 0 tracks)"},
      // Checked before the count of deltas.
      {measurements_of({row_with(std::nullopt)}), 0,
       "reference track has no measured Atmos/stereo pair"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const auto table = build_table(c.measurements, c.reference, 2.0);
    ASSERT_FALSE(table.has_value());
    EXPECT_EQ(table.error(), c.error);
  }
}

// The basis error is added when the note is built and `row.note` itself is not changed. An empty
// error text still leaves the leading words, and an empty row note brings no separator.
TEST(AlbumRowNote, AddsTheBasisErrorOfAnUnavailableBasis) {
  MeasuredRow row = row_with(1.0, Basis::unavailable);
  EXPECT_EQ(row_note(row), "Atmos measurement basis unavailable: ");
  row.atmos_basis_error = "no render plan";
  row.note = "no stereo counterpart found";
  EXPECT_EQ(row_note(row),
            "no stereo counterpart found; Atmos measurement basis unavailable: no render plan");
  // With a usable basis the error text is ignored, even though it is still set in the row.
  row.atmos_basis = Basis::source_bed;
  EXPECT_EQ(row_note(row), "no stereo counterpart found");
}

TEST(AlbumJson, TableRowsReferenceAndProgressKeepTheirKeysInOrder) {
  // The quotation marks in the title make the output show that they are escaped.
  MeasuredRow lone{.title = "Lone \"one\"",
                   .track_number = 3,
                   .atmos_file = "03 Lone.wav",
                   .atmos_lufs = -18.5,
                   .atmos_basis = Basis::render_51_bed,
                   .note = "no stereo counterpart found"};
  auto measurements = measurements_of({row_with(1.0), row_with(2.0), lone});
  // Index 1 has the delta 2.0, so the first row deviates by -1.0 and the chosen row by 0.0. The
  // third has no stereo side and is skipped, with null for what could not be worked out.
  const auto table = build_table(measurements, 1, 2.0);
  ASSERT_TRUE(table.has_value());
  // The whole text is compared, which fixes the order of the keys, null for absent values and the
  // ".0" on whole numbers. The reference track appears counted from 0, unlike in the error
  // messages.
  EXPECT_EQ(
      json::to_string(*table),
      R"({"rows":[)"
      R"({"index":0,"title":"T","track_number":null,"atmos_file":"t_adm.wav","stereo_file":"t.wav",)"
      R"("stereo_lufs":-20.0,"atmos_lufs":-19.0,"stereo_basis":"stereo-direct",)"
      R"("atmos_basis":"render-5.1-bed","delta_db":1.0,"deviation_db":-1.0,"status":"pass",)"
      R"("note":""},)"
      R"({"index":1,"title":"T","track_number":null,"atmos_file":"t_adm.wav","stereo_file":"t.wav",)"
      R"("stereo_lufs":-20.0,"atmos_lufs":-18.0,"stereo_basis":"stereo-direct",)"
      R"("atmos_basis":"render-5.1-bed","delta_db":2.0,"deviation_db":0.0,"status":"pass",)"
      R"("note":""},)"
      R"({"index":2,"title":"Lone \"one\"","track_number":3,"atmos_file":"03 Lone.wav",)"
      R"("stereo_file":null,"stereo_lufs":null,"atmos_lufs":-18.5,"stereo_basis":"stereo-direct",)"
      R"("atmos_basis":"render-5.1-bed","delta_db":null,"deviation_db":null,"status":"skip",)"
      R"("note":"no stereo counterpart found"}],)"
      R"("reference":{"track":1},"reference_delta_db":2.0,"tolerance_lu":2.0,)"
      R"("tolerance_provisional":true,"worst":"pass","note":""})");

  // Without a chosen track the reference is the plain string "median" instead of an object, so a
  // reader of the JSON has to accept both forms.
  const auto empty = build_table(measurements_of({}), std::nullopt, 2.0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(json::to_string(*empty),
            R"({"rows":[],"reference":"median","reference_delta_db":null,"tolerance_lu":2.0,)"
            R"("tolerance_provisional":true,"worst":null,)"
            R"("note":"need at least two paired tracks to compare"})");

  EXPECT_EQ(json::to_string(AlbumProgress{.done = 3, .total = 12, .current = "Track Title"}),
            R"({"done":3,"total":12,"current":"Track Title"})");
}

}  // namespace
}  // namespace quelt::album
