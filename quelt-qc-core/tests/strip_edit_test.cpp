// The strip's `axml` edit: what goes, what refuses, how lines are cut, how UIDs are renumbered,
// and that the edited text still parses with nothing else touched.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "strip/edit.hpp"
#include "strip/index.hpp"
#include "strip_edit_check.hpp"
#include "support/axml.hpp"

namespace quelt::strip {
namespace {

using Set = std::unordered_set<std::string>;
using Renames = std::unordered_map<std::string, std::string>;

// A programme with one content of objects; each object plays one UID through its own pack and
// channel format.
std::string document(std::string_view objects, std::string_view content_refs,
                     std::string_view rest = "") {
  // Every argument has to be whole lines that bring their own indentation and newline, because the
  // pieces are only strung together. `rest` lands after the objects and before the closing tag.
  // The programme names ACO_1 and nothing else, so a test that declares a second content in `rest`
  // must add the programme's reference to it itself.
  return std::string("<audioFormatExtended>\n") +
         "  <audioProgramme audioProgrammeID=\"APR_1\">\n"
         "    <audioContentIDRef>ACO_1</audioContentIDRef>\n"
         "  </audioProgramme>\n"
         "  <audioContent audioContentID=\"ACO_1\">\n" +
         std::string(content_refs) + "  </audioContent>\n" + std::string(objects) +
         std::string(rest) + "</audioFormatExtended>\n";
}

// `n` has to be a single digit: the UID is seven zeros followed by `n`, so 10 would give nine
// digits instead of eight. `more` goes inside the audioObject after its track reference, and must
// be whole lines. The formats and the UID follow their object directly and each element sits on
// lines of its own, so `document()` built without object n is, byte for byte, the text expected
// after object n is removed.
std::string object(int n, std::string_view more = "") {
  return fmt::format(
      "  <audioObject audioObjectID=\"AO_{0}\" audioObjectName=\"Obj {0}\">\n"
      "    <audioPackFormatIDRef>AP_{0}</audioPackFormatIDRef>\n"
      "    <audioTrackUIDRef>ATU_0000000{0}</audioTrackUIDRef>\n{1}"
      "  </audioObject>\n"
      "  <audioPackFormat audioPackFormatID=\"AP_{0}\">\n"
      "    <audioChannelFormatIDRef>AC_{0}</audioChannelFormatIDRef>\n"
      "  </audioPackFormat>\n"
      "  <audioChannelFormat audioChannelFormatID=\"AC_{0}\"/>\n"
      "  <audioTrackUID UID=\"ATU_0000000{0}\"/>\n",
      n, more);
}

// A full line with indentation and newline, so the edit takes all of it when the object goes and
// the result equals a document built without this call.
std::string content_ref(int n) {
  return fmt::format("    <audioObjectIDRef>AO_{}</audioObjectIDRef>\n", n);
}

// Passed as the UIDs that the chna lists. It may list more than a document declares: tests with
// just objects 1 and 2 pass all four, and the plan still succeeds. What counts is the overlap with
// the tracks an object plays, since that decides whether the object goes, stays or is split.
const Set uids_1_to_4{"ATU_00000001", "ATU_00000002", "ATU_00000003", "ATU_00000004"};

// When nothing but blanks stands between the range and both ends of its line, the edit grows over
// the indentation, the trailing blanks and the line ending. Otherwise it keeps to the range
// itself, so a neighbour on the same line and the blanks beside it survive.
TEST(StripWidenToLine, TakesWholeLinesOnlyWhenTheRangeIsAloneOnIt) {
  struct Case {
    const char* name;
    std::string text;
    std::string removed;  // the range is this substring's first occurrence
    std::string after;
  };
  // In the LF row the range is bytes 4 to 8 and grows to 2 to 9: the two spaces before it and the
  // newline after it go, leaving "a\nb". The start and the end of the text count as line ends too.
  // A lone CR is treated differently on each side: after the range it is taken as the line's
  // ending, but before the range it does not begin a line, so there the range is not alone and
  // just its four bytes go.
  const Case cases[] = {
      {"LF", "a\n  <x/>\nb", "<x/>", "a\nb"},
      {"CR LF with tab indent", "a\r\n\t<x/>\t\r\nb", "<x/>", "a\r\nb"},
      {"lone CR at the end of the line", "a\n<x/>\rb", "<x/>", "a\nb"},
      {"end of text", "a\n  <x/>  ", "<x/>", "a\n"},
      {"start of text", "<x/>\nb", "<x/>", "b"},
      {"a lone CR before it is no line start", "a\r  <x/>\nb", "<x/>", "a\r  \nb"},
      {"shares its line on the left", "a <x/>\nb", "<x/>", "a \nb"},
      {"shares its line on the right", "a\n<x/><y/>\nb", "<x/>", "a\n<y/>\nb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t at = c.text.find(c.removed);
    // The end is exclusive, one past the last byte of the substring. The edit that comes back
    // carries no replacement, so applying it is a plain deletion.
    const AxmlEdit edit = widen_to_line(c.text, at, at + c.removed.size());
    EXPECT_EQ(AxmlEdit::apply(std::vector{edit}, c.text), c.after);
  }
}

// The parent AO_9 writes its reference as "ao_2 ", in lower case with a trailing blank, and it
// must still be found as AO_2. AO_9 plays no track of its own, so it stays and loses just the dead
// reference. The two reference lines show both kinds of cut: the one in the content is alone on
// its line and takes the line with it, while the one in the parent leaves its indentation to its
// neighbour.
TEST(StripPlanAxml, RemovesTheObjectItsFormatsAndTheReferencesToIt) {
  const std::string text =
      document(object(1) + object(2), content_ref(1) + content_ref(2),
               "  <audioObject audioObjectID=\"AO_9\" audioObjectName=\"Parent\">\n"
               "    <audioObjectIDRef>ao_2 </audioObjectIDRef><audioObjectIDRef>AO_1"
               "</audioObjectIDRef>\n"
               "  </audioObject>\n");
  // The arguments are the text, the UIDs to remove, the UIDs the chna lists, the references the
  // new chna will still make, and the UID renames from old to new.
  const auto plan = plan_axml(text, {"ATU_00000002"}, uids_1_to_4, {}, {});
  ASSERT_TRUE(plan.has_value()) << plan.error().text();
  EXPECT_EQ(plan->removed_object_names, std::vector<std::string>{"Obj 2"});
  EXPECT_EQ(plan->removed_object_ids, std::vector<std::string>{"AO_2"});
  // `check_edit` looks for these IDs among the declarations only. The comparison of the full text
  // below is what shows that the references to them are gone as well.
  const std::string edited = check_edit(text, *plan, {"AO_2", "AP_2", "AC_2", "ATU_00000002"});
  // The parent's dead reference shares its line: only its own bytes go.
  EXPECT_EQ(edited, document(object(1), content_ref(1),
                             "  <audioObject audioObjectID=\"AO_9\" audioObjectName=\"Parent\">\n"
                             "    <audioObjectIDRef>AO_1</audioObjectIDRef>\n"
                             "  </audioObject>\n"));
}

// Removing an object takes its formats along only if nothing kept leads to them, and keeping works
// downwards only. AP_2 and AP_4 stay and hold on to AC_2 and AC_4, which they name. AC_3 is kept
// for its own sake, but that does not save AP_3, the pack that points at it.
TEST(StripPlanAxml, KeepsFormatsThatSomethingKeptStillReaches) {
  // AP_2 is also named by object 1, AC_3 by the new chna's pack reference list, AP_4 by the kept
  // UID 1.
  const std::string shared = "    <audioPackFormatIDRef>AP_2</audioPackFormatIDRef>\n";
  std::string text = document(object(1, shared) + object(2) + object(3) + object(4),
                              content_ref(1) + content_ref(2) + content_ref(3) + content_ref(4));
  const std::string uid1 = "<audioTrackUID UID=\"ATU_00000001\"/>";
  // The self-closing UID becomes an element with a pack reference inside, which gives AP_4 a user
  // other than object 4. `replace` throws if `find` comes back with npos, so a change to the UID
  // line in `object()` makes this test fail here instead of passing without the reference.
  text.replace(text.find(uid1), uid1.size(),
               "<audioTrackUID UID=\"ATU_00000001\"><audioPackFormatIDRef>AP_4"
               "</audioPackFormatIDRef></audioTrackUID>");
  const std::vector<std::string> kept_refs{"AC_3"};
  const auto plan =
      plan_axml(text, {"ATU_00000002", "ATU_00000003", "ATU_00000004"}, uids_1_to_4, kept_refs, {});
  ASSERT_TRUE(plan.has_value()) << plan.error().text();
  const std::string edited = check_edit(text, *plan, {"AO_2", "AO_3", "AO_4", "AP_3"});
  const auto ids = all_ids(edited);
  ASSERT_TRUE(ids.has_value());
  // `check_edit` can only show that IDs are gone. This loop proves the other half, that the
  // formats still in use were not removed with their objects.
  for (const char* id : {"AP_2", "AC_2", "AC_3", "AP_4", "AC_4"})
    EXPECT_TRUE(ids->contains(id)) << id;
}

// Removal climbs from the object to its content: ACO_2 lists only AO_2, so once AO_2 goes it would
// be empty and is removed with the programme's reference to it. The climb stops at the programme,
// which is not removed when it runs empty; the plan is refused instead.
TEST(StripPlanAxml, RemovesAContentLeftWithoutObjectsAndItsProgrammeReference) {
  const std::string text = document(
      object(1) + object(2), content_ref(1),
      "  <audioContent audioContentID=\"ACO_2\">\n" + content_ref(2) + "  </audioContent>\n");
  std::string two_contents = text;
  // A replacement of length 0 is an insertion, here just before the programme's closing tag.
  // Without this line ACO_2 would be declared but named by no programme, and there would be no
  // programme reference to test.
  two_contents.replace(two_contents.find("  </audioProgramme>"), 0,
                       "    <audioContentIDRef>ACO_2</audioContentIDRef>\n");
  const auto plan = plan_axml(two_contents, {"ATU_00000002"}, uids_1_to_4, {}, {});
  ASSERT_TRUE(plan.has_value()) << plan.error().text();
  const std::string edited = check_edit(two_contents, *plan, {"AO_2", "ACO_2"});
  // Searches the raw text, so it also catches a reference left behind in the programme, which the
  // check on declared IDs would not see.
  EXPECT_EQ(edited.find("ACO_2"), std::string::npos);

  // The programme's only content would go: refused.
  const std::string only = document(object(1), content_ref(1));
  EXPECT_EQ(plan_axml(only, {"ATU_00000001"}, uids_1_to_4, {}, {}).error().text(),
            "audioProgramme APR_1 would be left with no content; refusing");
}

TEST(StripPlanAxml, RefusesEditsThatWouldDamageTheStructure) {
  const std::string plain = document(object(1) + object(2), content_ref(1) + content_ref(2));
  const std::string two_uids = "    <audioTrackUIDRef>ATU_00000003</audioTrackUIDRef>\n";
  // `chna` comes last and has a default, so a row names it only when the chna has to differ from
  // the four usual UIDs.
  struct Case {
    const char* name;
    std::string text;
    Set removed;
    std::string error;
    Set chna = uids_1_to_4;
  };
  // The first row asks for two missing UIDs and expects ATU_00000008, the lower one, so the
  // message must not depend on the order of an unordered set. In the row with its own chna, object
  // 2 has no listed track and so is not up for removal, yet UID 2 goes and would leave its
  // reference dangling. The last two rows hold references to AO_1 that the edit does not cut: one
  // in `<x>`, which counts as part of "document" with an empty ID, and one directly in a
  // programme.
  const Case cases[] = {
      {"a UID the document lacks",
       plain,
       {"ATU_00000009", "ATU_00000008"},
       "axml has no audioTrackUID ATU_00000008"},
      {"an object that keeps one of its tracks",
       document(object(1, two_uids) + object(3), content_ref(1) + content_ref(3)),
       {"ATU_00000001"},
       "audioObject AO_1 spans removed and kept tracks; refusing a partial removal"},
      {"a complementary leader",
       document(
           object(1, "    <audioComplementaryObjectIDRef>AO_2</audioComplementaryObjectIDRef>\n") +
               object(2),
           content_ref(1) + content_ref(2)),
       {"ATU_00000001"},
       "audioObject AO_1 leads a complementary group; refusing to remove it"},
      {"an object with sub-objects",
       document(object(1, "    <audioObjectIDRef>AO_2</audioObjectIDRef>\n") + object(2),
                content_ref(1)),
       {"ATU_00000001"},
       "audioObject AO_1 has sub-objects; removing it could cut them off from the programme, "
       "refusing"},
      {"a kept object that plays a removed track",
       document(object(1) + object(2, "    <audioTrackUIDRef>ATU_00000001</audioTrackUIDRef>\n"),
                content_ref(1) + content_ref(2)),
       {"ATU_00000001"},
       "audioObject AO_2 spans removed and kept tracks; refusing a partial removal"},
      {"a kept object plays a removed UID the chna does not list",
       plain,
       {"ATU_00000002"},
       "kept audioObject AO_2 references a removed track",
       Set{"ATU_00000001"}},
      {"a kept member of the group names the removed object",
       document(object(1) + object(2,
                                   "    <audioComplementaryObjectIDRef>AO_1"
                                   "</audioComplementaryObjectIDRef>\n"),
                content_ref(1) + content_ref(2)),
       {"ATU_00000001"},
       "audioObject AO_2 lists a removed object in its complementary group; refusing"},
      {"a reference outside every element",
       document(object(1) + object(2), content_ref(1) + content_ref(2),
                "  <x><audioObjectIDRef>AO_1</audioObjectIDRef></x>\n"),
       {"ATU_00000001"},
       "a audioObjectIDRef in document \"\" names the removed object AO_1; refusing"},
      {"a programme names the object",
       document(object(1) + object(2), content_ref(1) + content_ref(2),
                "  <audioProgramme audioProgrammeID=\"APR_2\"><audioObjectIDRef>AO_1"
                "</audioObjectIDRef></audioProgramme>\n"),
       {"ATU_00000001"},
       "a audioObjectIDRef in audioProgramme \"APR_2\" names the removed object AO_1; refusing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plan = plan_axml(c.text, c.removed, c.chna, {}, {});
    // This has to be an ASSERT: `error()` may be read only when there is no value. A failure
    // leaves the test at once, so the rows after it do not run.
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error().text(), c.error);
  }
}

// The chna decides what an object's tracks are, not the references in the text. All the UIDs the
// chna lists go here, yet only AO_1 is removed. AO_2 stays in ACO_1, which is why the programme
// keeps its content and the plan is not refused.
TEST(StripPlanAxml, LeavesObjectsWhoseTracksTheChnaDoesNotList) {
  const std::string text = document(object(1) + object(2), content_ref(1) + content_ref(2));
  // Object 2's UID is not in the chna: it has no tracks here and stays whatever goes.
  const auto plan = plan_axml(text, {"ATU_00000001"}, {"ATU_00000001"}, {}, {});
  ASSERT_TRUE(plan.has_value()) << plan.error().text();
  EXPECT_EQ(plan->removed_object_ids, std::vector<std::string>{"AO_1"});
  // Nothing to remove and nothing to rename: no edit, the text comes back as it was.
  const auto none = plan_axml(text, {}, uids_1_to_4, {}, {});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->edits.empty());
  EXPECT_EQ(AxmlEdit::apply(none->edits, text), text);
}

// UID 2 goes and UID 3 takes over its number, so both must happen in one plan: renaming alone
// would leave two declarations of ATU_00000002. The reference " atu_00000003 " is matched despite
// its case and blanks, and its whole text is replaced, blanks included. In the declaration just
// the value between the quotes changes: `xUID` is not taken for `UID`, and the single quotes and
// the blanks around `=` stay. The lines of AO_2 and of the old UID 2 go together with their CR LF.
TEST(StripPlanAxml, RenamesKeptUidsInTheirAttributeAndEveryReference) {
  const std::string text =
      "<audioFormatExtended>\r\n"
      "<audioObject audioObjectID=\"AO_1\"><audioTrackUIDRef> atu_00000003 </audioTrackUIDRef>"
      "</audioObject>\r\n"
      "<audioObject audioObjectID=\"AO_2\"><audioTrackUIDRef>ATU_00000002</audioTrackUIDRef>"
      "</audioObject>\r\n"
      "<audioTrackUID xUID=\"no\" UID = 'ATU_00000003' sampleRate=\"48000\"/>\r\n"
      "<audioTrackUID\tUID=\"ATU_00000002\"></audioTrackUID>\r\n"
      "</audioFormatExtended>\r\n";
  const Renames renames{{"ATU_00000003", "ATU_00000002"}};
  const auto plan =
      plan_axml(text, {"ATU_00000002"}, {"ATU_00000002", "ATU_00000003"}, {}, renames);
  // The result is compared directly because `check_edit` could not be told that ATU_00000002 is
  // gone: the renamed UID declares it again.
  ASSERT_TRUE(plan.has_value()) << plan.error().text();
  EXPECT_EQ(AxmlEdit::apply(plan->edits, text),
            "<audioFormatExtended>\r\n"
            "<audioObject audioObjectID=\"AO_1\"><audioTrackUIDRef>ATU_00000002</audioTrackUIDRef>"
            "</audioObject>\r\n"
            "<audioTrackUID xUID=\"no\" UID = 'ATU_00000002' sampleRate=\"48000\"/>\r\n"
            "</audioFormatExtended>\r\n");

  // A UID attribute written straight after the previous value is XML the reader takes, but no
  // span this edit dares to rewrite.
  const std::string no_span = "<audioTrackUID a=\"1\"UID=\"ATU_00000003\"/>";
  // Nothing is removed here, so the refusal comes from the rename alone. The plan fails as a whole
  // and does not skip the UID, which would leave it under its old number.
  EXPECT_EQ(plan_axml(no_span, {}, {"ATU_00000003"}, {}, renames).error().text(),
            "audioTrackUID ATU_00000003 has no UID attribute span");
}

// One removal with UID renumbering, the way the writer asks for it, on the shape of a real master.
TEST(StripPlanAxml, GoldenRemovalWithRenumberedUids) {
  test::AxmlBuilder doc;
  // Tracks are numbered in the order of these calls: the bed takes 1 and 2, "Quiet" 3 and "Lead"
  // 4. The numbers return in the IDs, so "Quiet" is AO_1003 with AP_00031003, while the bed as a
  // whole is AO_1000.
  doc.bed("L").bed("R").object("Quiet", {{}}).object("Lead", {{}});
  const std::string before = doc.text();
  // Each kept UID has an entry, also those whose number stays the same. UID 4 moves up to 3, the
  // number the removed track leaves free.
  const Renames renames{{"ATU_00000001", "ATU_00000001"},
                        {"ATU_00000002", "ATU_00000002"},
                        {"ATU_00000004", "ATU_00000003"}};
  // One track format and one pack for each kept track. The bed's pack appears twice because both
  // of its tracks use it, so duplicates must do no harm. Stream and channel formats are not
  // listed; they stay because kept formats lead to them.
  const std::vector<std::string> kept_refs{"AT_00011001_01", "AP_00011000",    "AT_00011002_01",
                                           "AP_00011000",    "AT_00031004_01", "AP_00031004"};
  const auto plan = plan_axml(before, {"ATU_00000003"},
                              {"ATU_00000001", "ATU_00000002", "ATU_00000003", "ATU_00000004"},
                              kept_refs, renames);
  ASSERT_TRUE(plan.has_value()) << plan.error().text();
  EXPECT_EQ(plan->removed_object_names, std::vector<std::string>{"Quiet"});
  // ATU_00000003 is left out of the set on purpose, since "Lead" carries that number after the
  // edit.
  const std::string after = check_edit(
      before, *plan, {"AO_1003", "AP_00031003", "AC_00031003", "AS_00031003", "AT_00031003_01"});
  // Only the UID is renumbered. "Lead" keeps AO_1004, AP_00031004 and its other format IDs, so a
  // gap remains after AO_1000 where AO_1003 was. ATU_00000004 has become ATU_00000003 in the
  // object's reference and in the declaration, and all other bytes are as the builder wrote them.
  EXPECT_EQ(after, R"(<?xml version="1.0" encoding="UTF-8"?>
<ebuCoreMain xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns="urn:ebu:metadata-schema:ebuCore_2016">
  <coreMetadata>
    <format>
      <audioFormatExtended>
        <audioProgramme audioProgrammeID="APR_1001" audioProgrammeName="Programme" start="00:00:00.00000">
          <audioContentIDRef>ACO_1001</audioContentIDRef>
        </audioProgramme>
        <audioContent audioContentID="ACO_1001" audioContentName="Content">
          <audioObjectIDRef>AO_1000</audioObjectIDRef>
          <audioObjectIDRef>AO_1004</audioObjectIDRef>
        </audioContent>
        <audioObject audioObjectID="AO_1000" audioObjectName="Bed">
          <audioPackFormatIDRef>AP_00011000</audioPackFormatIDRef>
          <audioTrackUIDRef>ATU_00000001</audioTrackUIDRef>
          <audioTrackUIDRef>ATU_00000002</audioTrackUIDRef>
        </audioObject>
        <audioObject audioObjectID="AO_1004" audioObjectName="Lead">
          <audioPackFormatIDRef>AP_00031004</audioPackFormatIDRef>
          <audioTrackUIDRef>ATU_00000003</audioTrackUIDRef>
        </audioObject>
        <audioPackFormat audioPackFormatID="AP_00011000" audioPackFormatName="Bed" typeLabel="0001" typeDefinition="DirectSpeakers">
          <audioChannelFormatIDRef>AC_00011001</audioChannelFormatIDRef>
          <audioChannelFormatIDRef>AC_00011002</audioChannelFormatIDRef>
        </audioPackFormat>
        <audioPackFormat audioPackFormatID="AP_00031004" audioPackFormatName="Lead" typeLabel="0003" typeDefinition="Objects">
          <audioChannelFormatIDRef>AC_00031004</audioChannelFormatIDRef>
        </audioPackFormat>
        <audioChannelFormat audioChannelFormatID="AC_00011001" audioChannelFormatName="L" typeLabel="0001" typeDefinition="DirectSpeakers">
          <audioBlockFormat audioBlockFormatID="AB_00011001_00000001">
            <speakerLabel>L</speakerLabel>
          </audioBlockFormat>
        </audioChannelFormat>
        <audioChannelFormat audioChannelFormatID="AC_00011002" audioChannelFormatName="R" typeLabel="0001" typeDefinition="DirectSpeakers">
          <audioBlockFormat audioBlockFormatID="AB_00011002_00000001">
            <speakerLabel>R</speakerLabel>
          </audioBlockFormat>
        </audioChannelFormat>
        <audioChannelFormat audioChannelFormatID="AC_00031004" audioChannelFormatName="Lead" typeLabel="0003" typeDefinition="Objects">
          <audioBlockFormat audioBlockFormatID="AB_00031004_00000001">
          </audioBlockFormat>
        </audioChannelFormat>
        <audioStreamFormat audioStreamFormatID="AS_00011001" audioStreamFormatName="PCM_L" formatLabel="0001" formatDefinition="PCM">
          <audioChannelFormatIDRef>AC_00011001</audioChannelFormatIDRef>
          <audioTrackFormatIDRef>AT_00011001_01</audioTrackFormatIDRef>
        </audioStreamFormat>
        <audioStreamFormat audioStreamFormatID="AS_00011002" audioStreamFormatName="PCM_R" formatLabel="0001" formatDefinition="PCM">
          <audioChannelFormatIDRef>AC_00011002</audioChannelFormatIDRef>
          <audioTrackFormatIDRef>AT_00011002_01</audioTrackFormatIDRef>
        </audioStreamFormat>
        <audioStreamFormat audioStreamFormatID="AS_00031004" audioStreamFormatName="PCM_Lead" formatLabel="0001" formatDefinition="PCM">
          <audioChannelFormatIDRef>AC_00031004</audioChannelFormatIDRef>
          <audioTrackFormatIDRef>AT_00031004_01</audioTrackFormatIDRef>
        </audioStreamFormat>
        <audioTrackFormat audioTrackFormatID="AT_00011001_01" audioTrackFormatName="PCM_L" formatLabel="0001" formatDefinition="PCM">
          <audioStreamFormatIDRef>AS_00011001</audioStreamFormatIDRef>
        </audioTrackFormat>
        <audioTrackFormat audioTrackFormatID="AT_00011002_01" audioTrackFormatName="PCM_R" formatLabel="0001" formatDefinition="PCM">
          <audioStreamFormatIDRef>AS_00011002</audioStreamFormatIDRef>
        </audioTrackFormat>
        <audioTrackFormat audioTrackFormatID="AT_00031004_01" audioTrackFormatName="PCM_Lead" formatLabel="0001" formatDefinition="PCM">
          <audioStreamFormatIDRef>AS_00031004</audioStreamFormatIDRef>
        </audioTrackFormat>
        <audioTrackUID UID="ATU_00000001" sampleRate="48000" bitDepth="24">
          <audioTrackFormatIDRef>AT_00011001_01</audioTrackFormatIDRef>
          <audioPackFormatIDRef>AP_00011000</audioPackFormatIDRef>
        </audioTrackUID>
        <audioTrackUID UID="ATU_00000002" sampleRate="48000" bitDepth="24">
          <audioTrackFormatIDRef>AT_00011002_01</audioTrackFormatIDRef>
          <audioPackFormatIDRef>AP_00011000</audioPackFormatIDRef>
        </audioTrackUID>
        <audioTrackUID UID="ATU_00000003" sampleRate="48000" bitDepth="24">
          <audioTrackFormatIDRef>AT_00031004_01</audioTrackFormatIDRef>
          <audioPackFormatIDRef>AP_00031004</audioPackFormatIDRef>
        </audioTrackUID>
      </audioFormatExtended>
    </format>
  </coreMetadata>
</ebuCoreMain>
)");
}

}  // namespace
}  // namespace quelt::strip
