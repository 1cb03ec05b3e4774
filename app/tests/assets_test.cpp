/*
 * Checks how request paths become embedded front-end files with a content type. Most lookups run
 * on a table built from a small fixture folder, and the served bytes are compared with the files
 * on disk. Separate tests cover an empty table, a damaged entry, the choice of content type and
 * percent decoding. The last test reads the real embedded table and compares its scripts and style
 * sheets with what the entry page names; it is skipped when that table is empty.
 */
#include "assets/assets.hpp"

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quelt::assets {

// Built from tests/fixtures/dist by the same build step as the real table.
Table fixture_table();

namespace {

// Reads the file the table was built from, so a comparison also proves that an entry comes back
// unchanged from its stored form.
std::vector<std::uint8_t> fixture_file(std::string_view relative) {
  return test::read_file(std::filesystem::path(QUELT_FIXTURE_DIST) / relative);
}

TEST(AssetsServe, LooksPathsUpByTheEntryPageRules) {
  struct Case {
    const char* request;
    const char* file;
    const char* type;
  };
  // An exact name is tried as well as the name with ".html" and with "/index.html" added: "/about"
  // gives about.html and "/guide" gives guide/index.html. Whatever matches nothing gets the entry
  // page, including a broken escape, bytes that are not UTF-8 and a path with "..". An escaped
  // slash counts as a slash.
  const Case cases[] = {
      {"", "index.html", "text/html"},
      {"/", "index.html", "text/html"},
      {"/index.html", "index.html", "text/html"},
      {"/index", "index.html", "text/html"},
      {"/qc/", "index.html", "text/html"},
      {"/unknown", "index.html", "text/html"},
      {"/%ZZ", "index.html", "text/html"},
      {"/%C3%28", "index.html", "text/html"},
      {"/../index.html", "index.html", "text/html"},
      {"/about", "about.html", "text/html"},
      {"/guide", "guide/index.html", "text/html"},
      {"/guide/", "guide/index.html", "text/html"},
      {"/assets/index-T3stCs01.css", "assets/index-T3stCs01.css", "text/css"},
      {"/assets%2Findex-T3stCs01.css", "assets/index-T3stCs01.css", "text/css"},
      {"/assets/index-T3stJs01.js", "assets/index-T3stJs01.js", "text/javascript"},
      {"/assets/Display-T3stOt01.otf", "assets/Display-T3stOt01.otf", "font/otf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const auto asset = serve(fixture_table(), c.request);
    // ASSERT, because the next lines read through `asset`, which holds nothing after an error.
    ASSERT_TRUE(asset.has_value()) << asset.error().text();
    EXPECT_EQ(asset->bytes, fixture_file(c.file));
    EXPECT_EQ(asset->content_type, c.type);
  }
}

// Without any entries there is no entry page to fall back on, so even a script's path gets the
// built-in HTML text, and as a success.
TEST(AssetsServe, EmptyTableAnswersAPlainPage) {
  for (const char* request : {"", "/", "/assets/index.js"}) {
    SCOPED_TRACE(request);
    const auto asset = serve(Table{}, request);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->content_type, "text/html");
    const std::string page(asset->bytes.begin(), asset->bytes.end());
    EXPECT_NE(page.find("not part of this build"), std::string::npos);
  }
}

// The path is found, so the failure can only come from the entry's bytes; it must surface as an
// error and not as a damaged page.
TEST(AssetsServe, CorruptEntryIsAnError) {
  static constexpr std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};
  const Entry entries[] = {{"/index.html", garbage, 10}};
  EXPECT_FALSE(serve(entries, "/").has_value());
}

// The bytes "OTTO" decide even against the extension ".bin". Otherwise the extension counts in
// either case, and a name that is only a dot and letters, like ".css", has none.
TEST(AssetsContentType, SignatureBeforeExtension) {
  const std::uint8_t otf[] = {'O', 'T', 'T', 'O', 0, 1};
  const std::uint8_t text[] = {'a', 'b'};
  EXPECT_EQ(content_type("/font.bin", otf), "font/otf");
  EXPECT_EQ(content_type("/assets/app.JS", text), "text/javascript");
  EXPECT_EQ(content_type("/readme", text), "application/octet-stream");
  EXPECT_EQ(content_type("/.css", text), "application/octet-stream");
}

// "%zz" has no hex digits and "%4" is cut short, so both stay as text. The decoded bytes are not
// checked for UTF-8 here.
TEST(AssetsPercentDecode, LeavesBrokenEscapesAsTheyAre) {
  EXPECT_EQ(percent_decode("%41%zz%4"), "A%zz%4");
  EXPECT_EQ(percent_decode("a%2fb%2F"), "a/b/");
  EXPECT_EQ(percent_decode("%C3%28"), "\xc3(");
}

// The entry page of the real build names its script and style sheet by their hashed names;
// both must be in the table, and nothing of the table may go unreferenced.
TEST(AssetsEmbedded, EntryPageRefersToTheHashedFilesPresent) {
  const Table table = embedded_table();
  if (table.empty()) GTEST_SKIP() << "the front end was not built";
  const auto index = serve(table, "/index.html");
  ASSERT_TRUE(index.has_value());
  const std::string page(index->bytes.begin(), index->bytes.end());

  std::set<std::string> present;
  for (const auto& entry : table)
    present.emplace(entry.path);
  std::set<std::string> referenced;
  // Starts at the equals sign, so `at + 2` skips it and the quote: ="/assets/a.js" yields
  // "/assets/a.js", with the leading slash that the table's paths have too.
  constexpr std::string_view opening = "=\"/assets/";
  for (auto at = page.find(opening); at != std::string::npos; at = page.find(opening, at + 1)) {
    const auto start = at + 2;
    referenced.insert(page.substr(start, page.find('"', start) - start));
  }
  for (const auto& path : referenced)
    EXPECT_TRUE(present.contains(path)) << path;
  // Only scripts and style sheets have to be named by the page itself; other entries, such as
  // fonts, are not checked.
  for (const auto& path : present) {
    if (path.ends_with(".js") || path.ends_with(".css")) {
      EXPECT_TRUE(referenced.contains(path)) << path;
    }
  }
}

}  // namespace
}  // namespace quelt::assets
