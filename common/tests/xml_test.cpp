/*
 * Pins the pull reader, its attribute iterator and the entity decoder against literal documents,
 * with byte offsets counted by hand. Most reader tests go through read_all, which gathers events
 * up to the end of input, or first_error, which discards events until one fails. Names and content
 * are compared raw, since entities are decoded only when a test asks an event or attribute for its
 * value. Errors are checked by message and by offset from the start of the whole document.
 */
#include "xml/xml.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quelt::xml {
namespace {

// Owns copies of an event's name and content, so a whole list can be kept after the reader is gone
// and compared with one EXPECT_EQ.
struct Seen {
  EventKind kind;
  std::size_t start;
  std::size_t end;
  std::string name;
  std::string content;
  bool operator==(const Seen&) const = default;
  // GoogleTest finds this by argument-dependent lookup and uses it to print a mismatch; the range
  // is shown half open, as the reader reports it.
  friend void PrintTo(const Seen& s, std::ostream* os) {
    *os << static_cast<int>(s.kind) << " [" << s.start << ", " << s.end << ") " << s.name << " |"
        << s.content << "|";
  }
};

// The eof event ends the list and is not stored in it. A reader error fails the test but still
// returns the events read so far, so callers that index the result must assert its size first.
std::vector<Seen> read_all(std::string_view input, Options options = {}) {
  Reader reader(input, options);
  std::vector<Seen> seen;
  while (true) {
    auto event = reader.next();
    if (!event) {
      ADD_FAILURE() << event.error().text();
      return seen;
    }
    if (event->kind == EventKind::eof) return seen;
    seen.push_back({event->kind, event->start, event->end, std::string(event->name),
                    std::string(event->content)});
  }
}

// Reaching eof without an error fails the test and returns a default SyntaxError, which keeps the
// loop finite for input that turns out to be accepted.
SyntaxError first_error(std::string_view input, Options options = {}) {
  Reader reader(input, options);
  while (true) {
    auto event = reader.next();
    if (!event) return event.error();
    if (event->kind == EventKind::eof) {
      ADD_FAILURE() << "no error in " << input;
      return {};
    }
  }
}

TEST(XmlReader, ReportsEveryEventWithItsByteRange) {
  const std::string_view doc =
      "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x \">\">]><a k='v'>t&amp;<b/><!--c-->"
      "<![CDATA[<raw>]]><?pi data?></a>";
  // The ranges join without gaps, each event starting where the one before ended, up to the
  // closing tag's end at 110. Content leaves out the delimiters: the comment covers bytes 70 to 78
  // but holds only "c". Neither the quoted '>' nor the one that closes the entity declaration ends
  // the doctype.
  const std::vector<Seen> want = {
      {EventKind::decl, 0, 21, "xml", "xml version=\"1.0\""},
      {EventKind::doctype, 21, 51, "", " a [<!ENTITY x \">\">]"},
      {EventKind::start, 51, 60, "a", " k='v'"},
      {EventKind::text, 60, 66, "", "t&amp;"},
      {EventKind::empty, 66, 70, "b", ""},
      {EventKind::comment, 70, 78, "", "c"},
      {EventKind::cdata, 78, 95, "", "<raw>"},
      {EventKind::pi, 95, 106, "pi", "pi data"},
      {EventKind::end, 106, 110, "a", ""},
  };
  EXPECT_EQ(read_all(doc), want);
}

TEST(XmlReader, TrimsTextOnlyInTrimmingMode) {
  const std::string_view doc = "<a>\n  <b> x y </b>\n</a>";
  const auto plain = read_all(doc);
  // Seven events: two start tags, two end tags, the text in b and the two whitespace runs around
  // b. Trimming drops those runs entirely instead of reporting them empty, which leaves five.
  ASSERT_EQ(plain.size(), 7u);
  EXPECT_EQ(plain[1].content, "\n  ");
  EXPECT_EQ(plain[3].content, " x y ");
  const auto trimmed = read_all(doc, {.trim_text = true});
  ASSERT_EQ(trimmed.size(), 5u);
  EXPECT_EQ(trimmed[2].kind, EventKind::text);
  EXPECT_EQ(trimmed[2].content, "x y");
  // The event still covers the bytes it consumed.
  EXPECT_EQ(trimmed[2].start, 9u);
  EXPECT_EQ(trimmed[2].end, 14u);
}

TEST(XmlReader, IsLenientOutsideElements) {
  // NUL padding after the root, a second top-level element, elements left open at the end.
  const std::string doc = std::string("<a></a>\0\0\0", 10) + "<b><c>";
  const auto events = read_all(doc);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[2].kind, EventKind::text);
  EXPECT_EQ(events[2].content, std::string(3, '\0'));
  EXPECT_EQ(events[4].name, "c");
}

TEST(XmlReader, RefusesMalformedMarkup) {
  struct Case {
    const char* name;
    std::string_view input;
    std::size_t offset;
    const char* message;
  };
  // Each offset is that of the '<' that opens the offending markup, not of the byte where the scan
  // gave up: "<a><b k='>'" runs to the end of input but reports 3. That case also shows that a
  // quoted '>' does not close a tag, and the doctype case that '>' inside an open '[' does not
  // either.
  const Case cases[] = {
      {"mismatched end tag", "<a><b></a>", 6, "end tag </a> does not match start tag <b>"},
      {"end tag with nothing open", "<a/></a>", 4, "end tag </a> with no element open"},
      {"prefix is part of the name", "<x:a></a>", 5, "end tag </a> does not match start tag <x:a>"},
      {"unclosed tag", "<a><b k='>'", 3, "unclosed tag"},
      {"unclosed comment", "<a><!-- x -", 3, "unclosed comment"},
      {"unclosed CDATA", "<![CDATA[x]]", 0, "unclosed CDATA section"},
      {"unclosed processing instruction", "<?pi x", 0, "unclosed processing instruction"},
      {"unclosed doctype", "<!DOCTYPE a [ > ", 0, "unclosed document type declaration"},
      {"unknown declaration", "<!ELEMENT a>", 0, "unknown markup \"<!ELEMENT a>\""},
      {"tag without a name", "< a>", 0, "tag without a name"},
      {"'<' inside a tag", "<a <b>", 0, "'<' inside a tag"},
      {"end tag with trailing text", "<a></a b>", 3, "malformed end tag \"</a b>\""},
      {"unclosed end tag", "<a></a", 3, "unclosed end tag"},
      {"bytes that are not UTF-8 in a name", "<a\xFF></b>", 4,
       "end tag </b> does not match start tag <a\xEF\xBF\xBD>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = first_error(c.input);
    EXPECT_EQ(error.offset, c.offset);
    EXPECT_EQ(error.message, c.message);
  }
}

TEST(XmlReader, AcceptsSpaceBeforeTheEndOfAnEndTag) {
  const auto events = read_all("<a></a \n>");
  ASSERT_EQ(events.size(), 2u);
  // The end tag's range takes in the space and newline: "</a" ends at 6, so the '>' is byte 8 and
  // the range ends at 9.
  EXPECT_EQ(events[1].end, 9u);
}

TEST(XmlReader, BoundsTheNestingDepth) {
  std::string deep;
  for (int i = 0; i < 100000; ++i)
    deep += "<a>";
  const auto error = first_error(deep, {.max_depth = 1024});
  // 1024 open elements are allowed. The next start tag is the first refused, and with three bytes
  // to a tag it begins at 3072.
  EXPECT_EQ(error.offset, 1024u * 3);
  EXPECT_EQ(error.message, "elements nested deeper than 1024");
  // Empty elements do not nest.
  std::string flat = "<r>";
  for (int i = 0; i < 3000; ++i)
    flat += "<a/>";
  // The root takes up the single permitted level, so the 3000 empty elements pass only if they add
  // no depth. The root's own start tag makes the count 3001.
  EXPECT_EQ(read_all(flat, {.max_depth = 1}).size(), 3001u);
}

TEST(XmlReader, KeepsItsErrorAndPosition) {
  Reader reader("<a><b></a>rest");
  ASSERT_TRUE(reader.next());
  ASSERT_TRUE(reader.next());
  // After two good tags the reader stands at byte 6, the start of the bad end tag. The failed call
  // must not move it, and a further call must give the same error instead of carrying on with
  // "rest".
  EXPECT_EQ(reader.position(), 6u);
  EXPECT_FALSE(reader.next());
  EXPECT_EQ(reader.position(), 6u);
  const auto again = reader.next();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "end tag </a> does not match start tag <b> at byte 6");
}

TEST(XmlReader, DoesNotExpandEntitiesDeclaredInTheDoctype) {
  // "Billion laughs": the declarations are stepped over, so the reference is simply unknown.
  const std::string_view doc =
      "<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;\">]>"
      "<lolz>&lol2;</lolz>";
  Reader reader(doc);
  std::optional<Event> text;
  // The loop ends on an error as well as on eof, so the assertion below is what proves that the
  // text was reached.
  while (auto event = reader.next()) {
    if (event->kind == EventKind::text) text = *event;
    if (event->kind == EventKind::eof) break;
  }
  ASSERT_TRUE(text);
  const auto value = text->unescaped();
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().message, "unknown entity &lol2;");
  // The reference is the first thing in its text, yet the offset is counted from the start of the
  // document, so the event must pass its own position on to the decoder.
  EXPECT_EQ(value.error().offset, doc.find("&lol2;</"));
}

TEST(XmlUnescape, ReplacesPredefinedEntitiesAndCharacterReferences) {
  struct Case {
    std::string_view raw;
    std::string_view want;
  };
  const Case good[] = {
      {"plain", "plain"},
      {"&lt;a&gt; &amp; &quot;b&quot; &apos;c&apos;", "<a> & \"b\" 'c'"},
      {"&#65;&#x42;&#X43;", "AB&#X43;"},
      {"&#xe9;&#x20AC;&#x1F600;", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"&#9;&#10;&#13;", "\t\n\r"},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.raw);
    // Starts non-empty to show that unescape replaces what the string held; if it appended, the
    // first case would give "oldplain".
    std::string out = "old";
    const auto done = unescape(c.raw, 0, out);
    if (c.raw.find("&#X") != std::string_view::npos) {
      // Only a lower-case x starts a hexadecimal reference.
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message, "character reference &#X43; is not an XML character");
      continue;
    }
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(out, c.want);
  }
  struct Bad {
    std::string_view raw;
    std::size_t offset;
    std::string_view message;
  };
  // The base offset of 10 is added to the position of the '&': in "a &nbsp; b" that is 2, giving
  // 12. The numeric cases cover NUL, a surrogate, a value just past U+10FFFF and one too large for
  // 32 bits, which must be refused and not wrap round to some valid character.
  const Bad bad[] = {
      {"a &nbsp; b", 12, "unknown entity &nbsp;"},
      {"x&amp", 11, "entity reference \"&amp\" has no closing ';'"},
      {"&;", 10, "unknown entity &;"},
      {"&#0;", 10, "character reference &#0; is not an XML character"},
      {"&#xD800;", 10, "character reference &#xD800; is not an XML character"},
      {"&#x110000;", 10, "character reference &#x110000; is not an XML character"},
      {"&#99999999999;", 10, "character reference &#99999999999; is not an XML character"},
      {"&#x;", 10, "character reference &#x; is not an XML character"},
      {"&#1a;", 10, "character reference &#1a; is not an XML character"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.raw);
    std::string out;
    const auto done = unescape(c.raw, 10, out);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().offset, c.offset);
    EXPECT_EQ(done.error().message, c.message);
  }
}

TEST(XmlAttributes, IteratesAndReportsMalformedOnesWithoutStopping) {
  const std::string_view doc = "<a x=\"1\" adm:y = '&lt;2' x=\"3\" z=4 w v=\"&bad;\" last=\"ok\"/>";
  Reader reader(doc);
  const auto event = reader.next();
  ASSERT_TRUE(event);
  ASSERT_EQ(event->kind, EventKind::empty);
  auto attrs = event->attributes();
  std::vector<std::string> seen;
  while (auto item = attrs.next()) {
    // Failure has two levels. A malformed attribute makes the item itself an error, while a
    // well-formed one with a bad entity is returned normally and fails only when its value is
    // decoded.
    if (!*item) {
      seen.push_back("error: " + item->error().text());
      continue;
    }
    auto value = (*item)->value();
    seen.push_back(std::string((*item)->name) + "=" +
                   (value ? *value : "error: " + value.error().text()));
  }
  // Structural errors point at the attribute's name, as with the second x at byte 25. The bad
  // entity points at its '&', byte 40, not at the v at 37. Every one of them is followed by the
  // next attribute, down to "last".
  const std::vector<std::string> want = {
      "x=1",
      "adm:y=<2",
      "error: attribute 'x' is repeated at byte 25",
      "error: value of attribute 'z' is not quoted at byte 31",
      "error: attribute 'w' has no value at byte 35",
      "v=error: unknown entity &bad; at byte 40",
      "last=ok",
  };
  EXPECT_EQ(seen.size(), want.size());
  // Bounded by the shorter list, because the size check above does not stop the test.
  for (std::size_t i = 0; i < std::min(seen.size(), want.size()); ++i)
    EXPECT_EQ(seen[i], want[i]);
}

TEST(XmlAttributes, RefusesRepeatsAmongManyAttributes) {
  std::string doc = "<a";
  for (int i = 0; i < 40; ++i)
    doc += " n" + std::to_string(i) + "=''";
  // The 41st attribute repeats the fourth, so the check has to remember names from far back, not
  // just the latest few.
  doc += " n3='again'>";
  Reader reader(doc);
  auto attrs = reader.next()->attributes();
  int good = 0;
  std::string last_error;
  while (auto item = attrs.next()) {
    if (*item) {
      ++good;
    } else {
      last_error = item->error().message;
    }
  }
  EXPECT_EQ(good, 40);
  EXPECT_EQ(last_error, "attribute 'n3' is repeated");
}

TEST(XmlAttributes, UnclosedQuoteEndsTheIteration) {
  // The reader's tag scan already refuses an unpaired quote; the iterator guards on its own.
  Attributes attrs("a='1' b='2", 100);
  ASSERT_TRUE(*attrs.next());
  const auto item = attrs.next();
  ASSERT_TRUE(item && !*item);
  EXPECT_EQ(item->error().text(), "value of attribute 'b' is not closed at byte 106");
  EXPECT_FALSE(attrs.next());
}

TEST(XmlLocalName, TakesThePartAfterTheFirstColon) {
  EXPECT_EQ(local_name("adm:audioObject"), "audioObject");
  EXPECT_EQ(local_name("audioObject"), "audioObject");
  EXPECT_EQ(local_name("a:b:c"), "b:c");
}

}  // namespace
}  // namespace quelt::xml
