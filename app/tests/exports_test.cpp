// The reports the backend exported, as the loopback host finds them: by the id each was given,
// and only while the file is still the one written.
#include "exports/exports.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "qc/qc.hpp"
#include "support/temp_dir.hpp"

namespace quelt::exports {
namespace {

namespace fs = std::filesystem;

class ExportedReportsTest : public ::testing::Test {
 protected:
  // Writes a report as the export commands do and records it; answers its id.
  std::string export_report(std::string_view name, std::string_view html) {
    auto written = qc::write_report(temp_.path(), name, html);
    EXPECT_TRUE(written.has_value()) << written.error().text();
    auto id = reports_.add(std::move(*written));
    EXPECT_TRUE(id.has_value()) << id.error().text();
    return *id;
  }

  test::TempDir temp_;
  ExportedReports reports_;
};

TEST_F(ExportedReportsTest, FindsAReportByItsIdAndItsPathByTheNewestId) {
  const auto first = export_report("quelt-qc-a b.html", "<p>first</p>");
  EXPECT_EQ(first.size(), 22U);
  EXPECT_EQ(
      first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  auto report = reports_.read(first);
  ASSERT_TRUE(report.has_value()) << report.error().error.text();
  EXPECT_EQ(report->name, "quelt-qc-a b.html");
  EXPECT_EQ(report->html, "<p>first</p>");
  EXPECT_EQ(reports_.page_of(first).value(), "/reports/" + first + "/quelt-qc-a%20b.html");

  // A second export of the same name replaces the file: the path now leads to the new id, and
  // the first id's file is no longer the one it was given for.
  const auto second = export_report("quelt-qc-a b.html", "<p>second</p>");
  EXPECT_NE(second, first);
  EXPECT_EQ(reports_.id_for((temp_.path() / "quelt-qc-a b.html").string()).value(), second);
  EXPECT_EQ(reports_.read(second).value().html, "<p>second</p>");
  EXPECT_EQ(reports_.read(first).error().missing, Missing::changed);
}

TEST_F(ExportedReportsTest, RefusesWhatWasNeverExported) {
  const auto stray = temp_.write("quelt-qc-stray.html", std::string_view("<p>x</p>"));
  const auto by_path = reports_.id_for(stray.string());
  ASSERT_FALSE(by_path.has_value());
  EXPECT_EQ(by_path.error().missing, Missing::unknown_id);
  EXPECT_EQ(by_path.error().error.text(),
            stray.string() + " is not a report this program exported");

  for (const char* id : {"", "AAAAAAAAAAAAAAAAAAAAAA", "../../etc/passwd", "/etc/passwd"}) {
    SCOPED_TRACE(id);
    const auto read = reports_.read(id);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().missing, Missing::unknown_id);
    EXPECT_EQ(read.error().error.text(), "no exported report has the id " + std::string(id));
    EXPECT_FALSE(reports_.page_of(id).has_value());
  }
}

// Whatever happened to the file after it was written, it is refused rather than served.
TEST_F(ExportedReportsTest, RefusesAFileThatIsNoLongerTheOneWritten) {
  struct Case {
    const char* name;
    void (*change)(const fs::path& report, const fs::path& folder);
  };
  const Case cases[] = {
      {"grown in place",
       [](const fs::path& report, const fs::path&) {
         std::ofstream(report, std::ios::app) << "<script>alert(1)</script>";
       }},
      {"replaced by another file",
       [](const fs::path& report, const fs::path& folder) {
         std::ofstream(folder / "other.html") << "<p>other</p>";
         fs::rename(folder / "other.html", report);
       }},
      {"replaced by a link to another file",
       [](const fs::path& report, const fs::path& folder) {
         std::ofstream(folder / "secret.txt") << "secret";
         fs::remove(report);
         fs::create_symlink(folder / "secret.txt", report);
       }},
      {"removed", [](const fs::path& report, const fs::path&) { fs::remove(report); }},
      // Same size and modification time: only the change time tells.
      {"edited in place, its modification time put back",
       [](const fs::path& report, const fs::path&) {
         ASSERT_TRUE(test::rewrite_in_place_keeping_the_time(report, '['));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = export_report("quelt-qc-r.html", "<p>report</p>");
    const auto report = temp_.path() / "quelt-qc-r.html";
    c.change(report, temp_.path());
    const std::string text =
        "the report " + report.string() + " was changed, replaced or removed after it was written";
    const auto read = reports_.read(id);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().missing, Missing::changed);
    EXPECT_EQ(read.error().error.text(), text);
    const auto by_path = reports_.id_for(report.string());
    ASSERT_FALSE(by_path.has_value());
    EXPECT_EQ(by_path.error().error.text(), text);
    fs::remove(report);
  }
}

TEST_F(ExportedReportsTest, ForgetsTheOldestReportsBeyondItsBound) {
  const auto oldest = export_report("quelt-qc-0.html", "0");
  std::string newest;
  for (std::size_t i = 1; i <= ExportedReports::max_entries; ++i) {
    newest = reports_.add(Written{.path = temp_.path() / ("r" + std::to_string(i)), .state = {}})
                 .value();
  }
  EXPECT_EQ(reports_.read(oldest).error().missing, Missing::unknown_id);
  EXPECT_EQ(reports_.page_of(newest).value(),
            "/reports/" + newest + "/r" + std::to_string(ExportedReports::max_entries));
}

TEST(ExportsPathSegment, KeepsUnreservedCharactersAndEncodesTheRest) {
  EXPECT_EQ(encode_path_segment("quelt-qc-Mix_1.0~a.html"), "quelt-qc-Mix_1.0~a.html");
  EXPECT_EQ(encode_path_segment("a b/c?d#e%"), "a%20b%2Fc%3Fd%23e%25");
  EXPECT_EQ(encode_path_segment("\xC3\xA9"), "%C3%A9");
}

}  // namespace
}  // namespace quelt::exports
