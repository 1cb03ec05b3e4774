// The worst-case ADM gain of a track and the metadata that makes a track complex or diffuse.
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "strip/gain.hpp"
#include "support/axml.hpp"
#include "support/temp_dir.hpp"

namespace quelt::strip {
namespace {

using test::AxmlBlock;
using test::AxmlBuilder;
using test::AxmlObjectOptions;

// The gain is passed as text, so a row can write it just as it would stand in a document, in
// either unit.
AxmlBlock block_with_gain(std::string gain, std::string unit = "") {
  AxmlBlock b;
  b.gain = std::move(gain);
  b.gain_unit = std::move(unit);
  return b;
}

// `extra` is raw markup for the inside of the block, so it has to be complete child elements.
AxmlBlock block_with(std::string extra) {
  AxmlBlock b;
  b.extra = std::move(extra);
  return b;
}

// Goes the whole way through a real file: the document is written into a master with one channel
// per track, opened again and handed to `track_gain_model`. A failure to open is recorded as a
// test failure; errors of the model itself are returned, so that tests can compare their text.
std::expected<GainModel, Error> model_of(const AxmlBuilder& doc) {
  const test::TempDir temp;
  const auto path =
      temp.write("m.wav", test::adm_master(doc, static_cast<std::uint16_t>(doc.tracks())).bytes());
  const auto info = wav::open(path);
  EXPECT_TRUE(info.has_value());
  return track_gain_model(path, *info);
}

// Each row describes the object on track 2 and what the model must say about that track. The gain
// is an upper bound, while `complex` and `diffuse` are separate marks that can be set although the
// gain stays at 1.0.
TEST(StripTrackGainModel, GivesEachTrackItsWorstGainAndMarksWhatIsNotPlain) {
  struct Case {
    const char* name;
    std::vector<AxmlBlock> blocks;  // of the object on track 2
    AxmlObjectOptions options;      // of that object
    double gain;
    bool complex = false;
    bool diffuse = false;
    AxmlBuilder& (*more)(AxmlBuilder&) = nullptr;  // whatever else the document holds
  };
  // An object's own gain counts as at least 1, but its blocks' gains do not: own gain 0 still
  // gives 1.0, while blocks at 0 give 0.0 even beside an own gain of 0.5. 6 dB becomes 10^(6/20),
  // about 1.995. -6.0206 dB is a hair below 0.5, so the maximum of that row is exactly the 0.5 of
  // its other block. A diffuse value of 0.5 gives 32 and the diffuse mark; a value above 1 or one
  // that is no number marks the track complex instead.
  const Case cases[] = {
      {"a plain object", {{}}, {}, 1.0},
      {"an own gain in dB",
       {{}},
       {.children = "<gain gainUnit=\"dB\">6</gain>\n"},
       std::pow(10.0, 6.0 / 20.0)},
      {"dB in capitals",
       {{}},
       {.children = "<gain gainUnit=\" DB \">6</gain>\n"},
       std::pow(10.0, 6.0 / 20.0)},
      // A renderer may play an object at unity whatever it says of itself below that.
      {"an own gain below unity", {{}}, {.children = "<gain>0</gain>\n"}, 1.0},
      {"every block at 0", {block_with_gain("0")}, {.children = "<gain>0.5</gain>\n"}, 0.0},
      {"an interaction range",
       {{}},
       {.children = "<gainInteractionRange bound=\"max\">2</gainInteractionRange>\n"},
       2.0,
       true},
      {"the loudest block counts, an ungained block as 1",
       {block_with_gain("0.5"), AxmlBlock{}},
       {},
       1.0},
      {"every block at 0.5", {block_with_gain("0.5"), block_with_gain("-6.0206", "dB")}, {}, 0.5},
      {"a diffuse block", {block_with("<diffuse>0.5</diffuse>\n")}, {}, 32.0, false, true},
      {"a diffuse value of 0", {block_with("<diffuse> 0 </diffuse>\n")}, {}, 1.0},
      {"a diffuse value above 1", {block_with("<diffuse>1.5</diffuse>\n")}, {}, 1.0, true},
      {"a diffuse text that is no number",
       {block_with("<diffuse>half</diffuse>\n")},
       {},
       1.0,
       true},
      {"a block child beyond the plain list",
       {block_with("<importance>10</importance>\n")},
       {},
       1.0,
       true},
      {"interact off", {{}}, {.attributes = " interact=\"FALSE \""}, 1.0},
      {"interact on", {{}}, {.attributes = " interact=\"1\""}, 1.0, true},
      {"an attribute beyond the plain list",
       {{}},
       {.attributes = " typeLabel=\"0003\""},
       1.0,
       true},
      {"an object child beyond the plain list",
       {{}},
       {.children = "<audioObjectInteraction onOffInteract=\"1\"/>\n"},
       1.0,
       true},
      {"no object plays the UID", {{}}, {.lists_own_track = false}, 1.0, true},
      {"two objects play the UID",
       {{}},
       {},
       1.0,
       true,
       false,
       [](AxmlBuilder& d) -> AxmlBuilder& { return d.object("Twin", {{}}, {.more_tracks = {2}}); }},
      {"no programme reaches the object", {{}}, {.in_content = false}, 1.0, true},
      {"the content lists the object twice",
       {{}},
       {},
       1.0,
       true,
       false,
       [](AxmlBuilder& d) -> AxmlBuilder& {
         // The programme now reaches AO_1002 through two contents. The second one needs both
         // calls: `extra` declares it, and the programme must also name it. Being played twice
         // does not raise the gain; it makes the track complex.
         return d
             .extra(
                 "<audioContent audioContentID=\"ACO_1002\"><audioObjectIDRef>AO_1002"
                 "</audioObjectIDRef></audioContent>\n")
             .programme_children("<audioContentIDRef>ACO_1002</audioContentIDRef>\n");
       }},
      {"a sub-object of a quiet parent keeps its own gain",
       {{}},
       {.children = "<gain>2</gain>\n", .in_content = false},
       2.0,
       true,
       false,
       [](AxmlBuilder& d) -> AxmlBuilder& {
         // The object is in no content itself, so the programme reaches it only through this
         // parent. The parent's 0.25 counts as 1, which leaves 1 * 2 = 2.
         return d.object("Parent", {{}},
                         {.children = "<gain>0.25</gain>\n<audioObjectIDRef>AO_1002"
                                      "</audioObjectIDRef>\n"});
       }},
      {"a sub-object of a loud parent",
       {{}},
       {.children = "<gain>2</gain>\n", .in_content = false},
       4.0,
       true,
       false,
       [](AxmlBuilder& d) -> AxmlBuilder& {
         // Gains above 1 multiply down the nesting: 2 * 2 = 4.
         return d.object("Parent", {{}},
                         {.children = "<gain>2</gain>\n<audioObjectIDRef>AO_1002"
                                      "</audioObjectIDRef>\n"});
       }},
      {"matrix coefficients anywhere",
       {{}},
       {},
       1.0,
       true,
       false,
       [](AxmlBuilder& d) -> AxmlBuilder& { return d.extra("<!-- no CoEfficient here -->\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AxmlBuilder doc;
    // The bed takes track 1, which puts the object on track 2 under the ID AO_1002 that the rows
    // refer to.
    doc.bed("L").object("Two", c.blocks, c.options);
    // Runs after the object is added, so objects added here get later tracks. In the last row it
    // adds only an XML comment, and that is enough to make the track complex: the word is looked
    // for in the raw text, whatever its case.
    if (c.more != nullptr) c.more(doc);
    const auto model = model_of(doc);
    ASSERT_TRUE(model.has_value()) << model.error().text();
    EXPECT_DOUBLE_EQ(model->gains.at(2), c.gain);
    EXPECT_EQ(model->complex.contains(2), c.complex);
    EXPECT_EQ(model->diffuse.contains(2), c.diffuse);
    // The bed plays through DirectSpeakers formats: never plain.
    EXPECT_TRUE(model->complex.contains(1));
  }
}

TEST(StripTrackGainModel, RefusesObjectsThatNestEachOther) {
  AxmlBuilder doc;
  // A is AO_1001 and B is AO_1002, and each names the other. Such a loop is an error for the whole
  // model and not just a complex mark.
  doc.object("A", {{}}, {.children = "<audioObjectIDRef>AO_1002</audioObjectIDRef>\n"})
      .object("B", {{}}, {.children = "<audioObjectIDRef>AO_1001</audioObjectIDRef>\n"});
  EXPECT_EQ(model_of(doc).error().text(), "audioObject reference cycle through AO_1001");
}

TEST(StripTrackGainModel, CountsAProgrammeWalkBeyondItsDepthAsUnbounded) {
  // A plain object on track 1 beside a line of nested objects: once the walk from the programme
  // passes 64 levels, every object counts as played unboundedly often, the plain one included.
  for (const std::size_t nested : {10U, 70U}) {
    SCOPED_TRACE(nested);
    AxmlBuilder doc;
    doc.object("Plain", {{}});
    // Tracks 2 to nested + 1 form one chain. Only its first object is in the content, each one
    // names the next, and the last names none. With 10 the chain ends at track 11, well within the
    // limit; with 70 it goes past it.
    for (std::size_t t = 2; t <= nested + 1; ++t) {
      AxmlObjectOptions options{.in_content = t == 2};
      if (t <= nested) {
        options.children =
            fmt::format("<audioObjectIDRef>{}</audioObjectIDRef>\n", AxmlBuilder::object_id(t + 1));
      }
      doc.object(fmt::format("Nested {}", t), {{}}, options);
    }
    const auto model = model_of(doc);
    ASSERT_TRUE(model.has_value()) << model.error().text();
    // Track 1 is not part of the chain, so it becomes complex only because the limit was passed.
    EXPECT_EQ(model->complex.contains(1), nested == 70);
    // Passing the limit changes the marks, not the gains: the deepest object still has 1.0.
    EXPECT_DOUBLE_EQ(model->gains.at(nested + 1), 1.0);
  }
}

TEST(StripTrackGainModel, NeedsBothAdmChunks) {
  const test::TempDir temp;
  AxmlBuilder doc;
  doc.object("A", {{}});
  const auto text = doc.text();
  // Built by hand because the master helper takes its chunks from the builder's document. The
  // three data bytes are one 24-bit mono frame, so the file opens and the error comes from the
  // model.
  const auto no_chna = temp.write("a.wav", test::WaveBuilder()
                                               .fmt(test::fmt_plain(1, 1, 48000, 24))
                                               .chunk("axml", test::Bytes(text.begin(), text.end()))
                                               .data({0, 0, 0})
                                               .bytes());
  EXPECT_EQ(track_gain_model(no_chna, *wav::open(no_chna)).error().text(), "missing chna");
  const auto no_axml = temp.write("b.wav", test::WaveBuilder()
                                               .fmt(test::fmt_plain(1, 1, 48000, 24))
                                               .chunk("chna", doc.chna().bytes())
                                               .data({0, 0, 0})
                                               .bytes());
  EXPECT_EQ(track_gain_model(no_axml, *wav::open(no_axml)).error().text(), "missing axml");
}

TEST(StripScanGainsFull, RefusesGainsItCannotRead) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // Values are trimmed before they are judged and quoted, so " x " is reported as "x". "inf" does
  // read as a number and is therefore unusable, not unreadable. An object without an ID is still
  // checked, though its gain would not be kept. Byte positions count from 0: in `<a>&x;</a>` the
  // entity starts at 3.
  const Case cases[] = {
      {"not a number", "<audioObject audioObjectID=\"a\"><gain> x </gain></audioObject>",
       "unreadable ADM gain \"x\""},
      {"negative", "<audioObject><gain>-1</gain></audioObject>", "unusable ADM gain \"-1\""},
      {"infinite in dB", "<audioBlockFormat><gain gainUnit=\"dB\">inf</gain></audioBlockFormat>",
       "unusable ADM gain \"inf\""},
      {"an empty gain element in a block", "<audioBlockFormat><gain/></audioBlockFormat>",
       "empty ADM gain element"},
      {"an empty range in an object", "<audioObject><gainInteractionRange/></audioObject>",
       "empty ADM gainInteractionRange element"},
      {"an unknown unit", "<audioObject><gain gainUnit=\"bel\">1</gain></audioObject>",
       "unknown ADM gainUnit \"bel\""},
      {"CDATA that is not UTF-8", "<a><![CDATA[\xC0]]></a>", "non UTF-8 CDATA in axml"},
      {"an unknown entity in any text", "<a>&x;</a>", "unknown entity &x; at byte 3"},
      {"a malformed document", "<a><b></a>",
       "axml parse error: end tag </a> does not match start tag <b> at byte 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto scan = scan_gains_full(c.text);
    ASSERT_FALSE(scan.has_value());
    EXPECT_EQ(scan.error().text(), c.error);
  }
}

TEST(StripScanGainsFull, CountsGainsOnlyInsideObjectsAndBlocks) {
  // The gains at the top level are not even read, or "nonsense" and the empty element would fail
  // the scan. " ao_2" is trimmed and put in upper case, and its gain is the larger of 3 and 0.5.
  // The first object has no ID, so its 9 and its alternativeValueSet are both dropped.
  const auto scan = scan_gains_full(
      "<gain>nonsense</gain><gain/>"
      "<audioObject><gain>9</gain><alternativeValueSet/></audioObject>"
      "<audioObject audioObjectID=\" ao_2\"><alternativeValueSet/>"
      "<gainInteractionRange>3</gainInteractionRange><gain>0.5</gain></audioObject>"
      "<audioChannelFormat audioChannelFormatID=\"ac_1\"><audioBlockFormat><x><gain>4</gain></x>"
      "</audioBlockFormat></audioChannelFormat>");
  ASSERT_TRUE(scan.has_value()) << scan.error().text();
  // An object without an ID contributes nothing; the range counts as a gain too.
  EXPECT_EQ(scan->object_gains, (std::unordered_map<std::string, double>{{"AO_2", 3.0}}));
  // Whole sets are compared here and below, so an entry made for the object without an ID would
  // fail the test too.
  EXPECT_EQ(scan->complex_objects, (std::unordered_set<std::string>{"AO_2"}));
  EXPECT_EQ(scan->alternative_objects, (std::unordered_set<std::string>{"AO_2"}));
  // A gain deeper in a block counts, but does not make the block's own gain: 1.0 stays possible.
  EXPECT_EQ(scan->format_gains, (std::unordered_map<std::string, double>{{"AC_1", 4.0}}));
  EXPECT_EQ(scan->complex_formats, (std::unordered_set<std::string>{"AC_1"}));
}

}  // namespace
}  // namespace quelt::strip
