// The strip's `axml` index: byte ranges, IDs, references, refusals, and the walks over it.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "strip/index.hpp"
#include "strip/riff.hpp"
#include "support/axml.hpp"

namespace quelt::strip {
namespace {

// Checks that the index of an `axml` text has exact byte ranges, canonical IDs and references, and
// that malformed or ambiguous input is refused with an exact message. Most tests feed literal XML
// to the scan and compare the elements it returns. The walk tests then pass those elements through
// `index_ids`, `root_elements` and `reach`, which work with positions in the element list, so
// document order fixes the expected numbers. A failed scan is reported here without ending the
// test, and an empty scan is returned, so callers assert the element count before they subscript.
AxmlScan scan_ok(std::string_view text) {
  auto scan = scan_axml(text);
  EXPECT_TRUE(scan.has_value()) << scan.error().text();
  return scan.value_or(AxmlScan{});
}

// The bytes an element or reference covers.
std::string_view bytes_of(std::string_view text, std::size_t start, std::size_t end) {
  // Ranges are half-open: `end` is one past the closing `>`, so the length is the plain
  // difference.
  return text.substr(start, end - start);
}

// This one spelling is what lets IDs written differently match elsewhere, such as `" at_9"` in a
// chna entry and `AT_9` in the axml.
TEST(StripCanon, TrimsUnicodeSpaceAndUpperCasesAsciiOnly) {
  EXPECT_EQ(canon(" ao_1001\t"), "AO_1001");
  EXPECT_EQ(canon("\u00A0atu_0000000a\u2003"), "ATU_0000000A");  // no-break and em space
  EXPECT_EQ(canon("ao_é1"), "AO_é1");                            // é is not ASCII: as written
  EXPECT_EQ(canon(""), "");
}

// One document mixes prefixed and plain tags, CDATA, entities and a byte-order mark, so that
// ranges and decoded values are checked together. Ranges refer to the raw text, while IDs and
// names are decoded.
TEST(StripScanAxml, IndexesElementsWithExactRangesIdsAndReferences) {
  const std::string text =
      "\xEF\xBB\xBF<adm:audioFormatExtended xmlns:adm=\"urn:x\">\n"
      "<adm:audioObject audioObjectID=\"ao_1001\" audioObjectName=\"Lead &amp; echo\">"
      "<audioTrackUIDRef> atu_00000001 </audioTrackUIDRef>"
      "<audioPackFormatIDRef><![CDATA[AP_00031001]]></audioPackFormatIDRef>"
      "<audioObjectIDRef/>"
      "</adm:audioObject>\n"
      "<audioChannelFormat audioChannelFormatID=\"AC_00031001\" typeLabel=\"0003\">"
      "<audioBlockFormat><audioTrackFormatIDRef>AT_1</audioTrackFormatIDRef></audioBlockFormat>"
      "</audioChannelFormat>\n"
      "<audioTrackUID UID=\"ATU_00000001\"/>\n"
      "</adm:audioFormatExtended>";
  const AxmlScan scan = scan_ok(text);
  // Only the object, the channel format and the track UID count. The `audioFormatExtended` wrapper
  // and the `audioBlockFormat` get no entry of their own.
  ASSERT_EQ(scan.elements.size(), 3u);

  const Element& object = scan.elements[0];
  EXPECT_EQ(object.tag, "audioObject");
  EXPECT_EQ(object.id, "AO_1001");
  EXPECT_EQ(object.kind, "");
  EXPECT_TRUE(bytes_of(text, object.start, object.end).starts_with("<adm:audioObject "));
  EXPECT_TRUE(bytes_of(text, object.start, object.end).ends_with("</adm:audioObject>"));
  // Offsets count from the byte-order mark's first byte.
  EXPECT_EQ(text.find("<adm:audioObject"), object.start);
  ASSERT_EQ(object.refs.size(), 2u);  // the self-closing reference is not recorded
  EXPECT_EQ(object.refs[0].name, "audioTrackUIDRef");
  EXPECT_EQ(object.refs[0].id, "ATU_00000001");
  // The range takes in both tags and the inner spaces, although the ID beside it is trimmed and
  // upper-cased.
  EXPECT_EQ(bytes_of(text, object.refs[0].start, object.refs[0].end),
            "<audioTrackUIDRef> atu_00000001 </audioTrackUIDRef>");
  // CDATA content is read as the reference's text, just like plain characters.
  EXPECT_EQ(object.refs[1].id, "AP_00031001");
  EXPECT_EQ(scan.object_names.at(0), "Lead & echo");

  // A reference inside a block belongs to the enclosing channel format.
  const Element& channel = scan.elements[1];
  // The kind comes from `typeLabel="0003"` alone, as this element has no `typeDefinition`.
  EXPECT_EQ(channel.kind, "OBJECTS");
  ASSERT_EQ(channel.refs.size(), 1u);
  EXPECT_EQ(channel.refs[0].id, "AT_1");

  // A self-closing element ends just after its "/>".
  const Element& uid = scan.elements[2];
  EXPECT_EQ(bytes_of(text, uid.start, uid.end), "<audioTrackUID UID=\"ATU_00000001\"/>");
}

// References with no indexed element around them are still kept, on a synthetic entry placed last.
// It has no ID and the range 0 to 0, so it stands for no bytes of the text. The self-closing
// `audioObject` between the two references captures neither of them.
TEST(StripScanAxml, CollectsReferencesOutsideEveryElementOnADocumentElement) {
  const std::string text =
      "<root><audioObjectIDRef>AO_1</audioObjectIDRef>"
      "<audioObject audioObjectID=\"AO_1\"/><x><audioContentIDRef>ACO_1</audioContentIDRef></x>"
      "</root>";
  const AxmlScan scan = scan_ok(text);
  ASSERT_EQ(scan.elements.size(), 2u);
  const Element& document = scan.elements.back();
  EXPECT_EQ(document.tag, "document");
  EXPECT_EQ(document.id, "");
  EXPECT_EQ(document.start, 0u);
  EXPECT_EQ(document.end, 0u);
  ASSERT_EQ(document.refs.size(), 2u);
  EXPECT_EQ(document.refs[0].id, "AO_1");
  EXPECT_EQ(document.refs[1].id, "ACO_1");
  // Without such references there is no document element.
  EXPECT_EQ(scan_ok("<audioObject audioObjectID=\"AO_1\"></audioObject>").elements.size(), 1u);
}

// Prefixes are ignored on tags but count on attributes. All three objects end with an empty ID,
// whether it is prefixed, absent or blank, and the scan still succeeds.
TEST(StripScanAxml, TakesOnlyTheExactIdAttribute) {
  const AxmlScan scan = scan_ok(
      "<audioObject adm:audioObjectID=\"AO_1\"></audioObject>"
      "<audioObject></audioObject><audioObject audioObjectID=\"\"></audioObject>");
  ASSERT_EQ(scan.elements.size(), 3u);
  // A prefixed attribute is not the ID, and elements without an ID are never duplicates.
  for (const Element& e : scan.elements)
    EXPECT_EQ(e.id, "");
}

TEST(StripScanAxml, RefusesWhatItCannotIndexSafely) {
  // Each `<a>` is three bytes, so 1024 of them fill bytes 0 to 3071 and the tag that breaks the
  // limit starts at byte 3072.
  std::string deep;
  for (int i = 0; i < 10000; ++i)
    deep += "<a>";
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // Offsets in the messages point at the offending token. The stray end tag follows the 13 bytes
  // of `<audioObject>` and a newline, hence 14; the entity follows tags of 13 and 18 bytes, hence
  // 31. The duplicate check spans element types: an object and a content clash once both IDs
  // become `AO_1001`, and the later one is named.
  const Case cases[] = {
      {"the same ID in another letter case",
       "<audioObject audioObjectID=\"ao_1001\"/><audioPackFormat audioPackFormatID=\"x\"/>"
       "<audioContent audioContentID=\" AO_1001\"/>",
       "the axml declares audioContent \"AO_1001\" more than once (IDs are case-insensitive); "
       "refusing"},
      {"an element never closed", "<root><audioObject audioObjectID=\"AO_1\">",
       "axml element audioObject \"AO_1\" has no clean byte range"},
      {"a quote in the ID is shown escaped", "<audioObject audioObjectID=\"a&quot;b\">",
       "axml element audioObject \"A\\\"B\" has no clean byte range"},
      {"CDATA that is not UTF-8 in a reference",
       "<audioObject audioObjectID=\"AO_1\"><audioTrackUIDRef><![CDATA[\xFF]]></audioTrackUIDRef>"
       "</audioObject>",
       "non UTF-8 CDATA in axml"},
      {"mismatched end tag", "<audioObject>\n</audioContent>",
       "axml parse error at byte 14: end tag </audioContent> does not match start tag "
       "<audioObject>"},
      {"an unknown entity in a reference",
       "<audioObject><audioTrackUIDRef>&nbsp;</audioTrackUIDRef></audioObject>",
       "unknown entity &nbsp; at byte 31"},
      {"a repeated attribute", "<audioObject audioObjectID=\"a\" audioObjectID=\"b\"/>",
       "attribute 'audioObjectID' is repeated at byte 31"},
      {"10,000 open elements", deep,
       "axml parse error at byte 3072: elements nested deeper than 1024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto scan = scan_axml(c.text);
    // A fatal assertion leaves the whole test, so an input wrongly accepted also stops the cases
    // after it; the trace names the one that failed.
    ASSERT_FALSE(scan.has_value());
    EXPECT_EQ(scan.error().text(), c.error);
  }
}

TEST(StripElementKind, ClassifiesTypeLabelsAndDefinitions) {
  struct Case {
    const char* attributes;
    const char* kind;
  };
  // Label and definition are trimmed, and the definition ignores case. Either one alone decides
  // the kind, both must agree or the result is `CONFLICT`, and an unrecognised label is kept in
  // the result as `LABEL:0007`.
  const Case cases[] = {
      {"", ""},
      {R"( typeLabel="0003" typeDefinition="Objects")", "OBJECTS"},
      {R"( typeLabel="0003" typeDefinition="DirectSpeakers")", "CONFLICT"},
      {R"( typeLabel="0007")", "LABEL:0007"},
      {R"( typeLabel=" 0002 ")", "MATRIX"},
      {R"( typeDefinition=" hoa ")", "HOA"},
      {R"( typeLabel="0005" typeDefinition="Binaural")", "BINAURAL"},
      {R"( typeLabel="0001")", "DIRECTSPEAKERS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    // The attribute strings bring their own leading space, which separates them from the tag name.
    const std::string text = std::string("<audioPackFormat") + c.attributes + "/>";
    xml::Reader reader(text);
    const auto tag = reader.next();
    ASSERT_TRUE(tag.has_value());
    const auto kind = element_kind(*tag);
    ASSERT_TRUE(kind.has_value()) << kind.error().text();
    EXPECT_EQ(*kind, c.kind);
  }
}

// Attributes are read from left to right only as far as needed, so `id` and `x:id` are found
// although `bad` follows them.
TEST(StripAttr, FindsTheExactQualifiedNameAndStopsAtAMalformedAttribute) {
  const std::string text = R"(<a x:id="1" id="2 &lt; 3" bad other="4"/>)";
  xml::Reader reader(text);
  const auto tag = reader.next();
  ASSERT_TRUE(tag.has_value());
  EXPECT_EQ(attr(*tag, "id").value(), "2 < 3");
  EXPECT_EQ(attr(*tag, "x:id").value(), "1");
  // The malformed attribute stands before the one asked for, or before the end.
  EXPECT_EQ(attr(*tag, "other").error().text(), "attribute 'bad' has no value at byte 26");
  // Names are case-sensitive, so `ID` passes over `id` and runs into `bad`. The result is an error
  // rather than "absent", because the rest of the tag could not be read.
  EXPECT_EQ(attr(*tag, "ID").error().text(), "attribute 'bad' has no value at byte 26");

  xml::Reader plain(R"(<a id="1"/>)");
  const auto plain_tag = plain.next();
  ASSERT_TRUE(plain_tag.has_value());
  // With a well-formed tag the same lookup reaches the end and gives an empty optional, which is a
  // success and not an error.
  EXPECT_EQ(attr(*plain_tag, "ID").value(), std::nullopt);
}

// ---- Walks ----

// A programme → content → object → pack → channel chain, a track UID with its track and stream
// formats, a format nothing names, and a cycle between two packs.
constexpr std::string_view walk_text =
    "<audioProgramme audioProgrammeID=\"APR_1\"><audioContentIDRef>ACO_1</audioContentIDRef>"
    "</audioProgramme>"
    "<audioContent audioContentID=\"ACO_1\"><audioObjectIDRef>AO_1</audioObjectIDRef>"
    "</audioContent>"
    "<audioObject audioObjectID=\"AO_1\"><audioPackFormatIDRef>AP_1</audioPackFormatIDRef>"
    "</audioObject>"
    "<audioPackFormat audioPackFormatID=\"AP_1\"><audioChannelFormatIDRef>AC_1"
    "</audioChannelFormatIDRef><audioPackFormatIDRef>AP_2</audioPackFormatIDRef>"
    "</audioPackFormat>"
    "<audioPackFormat audioPackFormatID=\"AP_2\"><audioPackFormatIDRef>AP_1</audioPackFormatIDRef>"
    "</audioPackFormat>"
    "<audioChannelFormat audioChannelFormatID=\"AC_1\"/>"
    "<audioTrackFormat audioTrackFormatID=\"AT_9\"><audioStreamFormatIDRef>AS_9"
    "</audioStreamFormatIDRef></audioTrackFormat>"
    "<audioStreamFormat audioStreamFormatID=\"AS_9\"/>"
    "<audioChannelFormat audioChannelFormatID=\"AC_8\"/>";

// Positions in `walk_text` are APR_1 0, ACO_1 1, AO_1 2, AP_1 3, AP_2 4, AC_1 5, AT_9 6, AS_9 7
// and AC_8 8.
TEST(StripReach, FollowsEveryReferenceOnceAndStopsAtSkippedElements) {
  const AxmlScan scan = scan_ok(walk_text);
  const IdIndex ids = index_ids(scan.elements);
  ASSERT_EQ(ids.size(), scan.elements.size());
  const auto roots =
      root_elements(scan.elements, ids, std::vector<std::string>{"AT_9", "NOPE"}, {});
  // The programme, content and object are roots by themselves; AT_9 joins as an extra ID, and
  // `NOPE`, which matches no element, is dropped silently. From there AS_9 is reached through
  // AT_9, and only AC_8 at 8 stays out.
  EXPECT_EQ(roots, (std::vector<std::size_t>{0, 1, 2, 6}));
  EXPECT_EQ(reach(scan.elements, ids, roots, {}), (Positions{0, 1, 2, 3, 4, 5, 6, 7}));
  // The pack cycle ends; a skipped element is neither entered nor passed through.
  const std::vector<std::size_t> from_object{2};
  // AO_1 refers only to AP_1 at 3, so skipping that also cuts off 4 and 5. Skipping the starting
  // element itself leaves nothing.
  EXPECT_EQ(reach(scan.elements, ids, from_object, {3}), (Positions{2}));
  EXPECT_EQ(reach(scan.elements, ids, from_object, {2}), Positions{});
  // Skipped roots are left out of the roots, extra IDs are not.
  EXPECT_EQ(root_elements(scan.elements, ids, std::vector<std::string>{"AO_1"}, {0, 2}),
            (std::vector<std::size_t>{1, 2}));
}

TEST(StripUnreachableFormats, CountsFormatsNeitherRootsNorChnaReach) {
  // AT_9 → AS_9 are reached only through the chna's track reference; AC_8 never.
  const std::vector<ChnaEntry> chna{
      {.uid = "ATU_00000001", .track_ref = " at_9", .pack_ref = "AP_X", .track_index = 1}};
  // The track reference `" at_9"` matches only after trimming and upper-casing, and `AP_X`, which
  // names no element, does no harm.
  EXPECT_EQ(unreachable_format_count(walk_text, chna).value(), 1u);
  // Without chna entries AT_9, AS_9 and AC_8 are all unreached.
  EXPECT_EQ(unreachable_format_count(walk_text, {}).value(), 3u);
  // An unclosed element that is not indexed is no error here; there are simply no formats to
  // count.
  EXPECT_EQ(unreachable_format_count("<a>", {}).value(), 0u);
  EXPECT_EQ(unreachable_format_count("<audioObject audioObjectID=\"A\"/><audioContent "
                                     "audioContentID=\"a\"/>",
                                     {})
                .error()
                .text(),
            "the axml declares audioContent \"A\" more than once (IDs are case-insensitive); "
            "refusing");
}

// Unlike the scan, this takes prefixed attributes and block format IDs too, and leaves out `IDx`.
// Character references are decoded first, so `ab&#95;1` becomes `AB_1`.
TEST(StripAllIds, CollectsEveryIdAttributeCanonically) {
  const auto ids = all_ids(
      "\xEF\xBB\xBF<a audioObjectID=\" ao_1 \" x:UID=\"atu_1\" IDx=\"no\"><b "
      "audioBlockFormatID=\"ab&#95;1\"/></a>");
  ASSERT_TRUE(ids.has_value()) << ids.error().text();
  EXPECT_EQ(*ids, (std::unordered_set<std::string>{"AO_1", "ATU_1", "AB_1"}));
  EXPECT_EQ(all_ids("<a></b>").error().text(),
            "axml parse error: end tag </b> does not match start tag <a> at byte 3");
  EXPECT_EQ(all_ids("<a xID=\"&bad;\"/>").error().text(), "unknown entity &bad; at byte 8");
}

// Runs the scan over generated text rather than hand-written XML. The 18 entries also rule out a
// trailing document element, which would make 19.
TEST(StripScanAxml, IndexesTheBuilderDocumentCompletely) {
  test::AxmlBuilder doc;
  doc.bed("L").bed("R").object("One", {{}});
  const std::string text = doc.text();
  const AxmlScan scan = scan_ok(text);
  std::vector<std::string> tags;
  for (const Element& e : scan.elements)
    tags.push_back(e.tag);
  // programme, content, 2 objects, 2 packs, 3 channel, 3 stream, 3 track formats, 3 UIDs
  EXPECT_EQ(tags.size(), 18u);
  EXPECT_EQ(std::ranges::count(tags, "audioTrackUID"), 3);
  for (const Element& e : scan.elements) {
    EXPECT_EQ(text[e.start], '<');
    EXPECT_EQ(text[e.end - 1], '>');
  }
  // Tracks 1 and 2 are the two bed channels and track 3 is the object, so `t == 3` selects the
  // object's form of the format IDs. With all three tracks listed, no format is left unreached.
  std::vector<ChnaEntry> chna;
  for (std::uint16_t t = 1; t <= 3; ++t) {
    chna.push_back({.uid = test::AxmlBuilder::track_uid(t),
                    .track_ref = test::AxmlBuilder::track_format_id(t == 3, t),
                    .pack_ref = test::AxmlBuilder::pack_format_id(t == 3, t),
                    .track_index = t});
  }
  EXPECT_EQ(unreachable_format_count(text, chna).value(), 0u);
}

}  // namespace
}  // namespace quelt::strip
