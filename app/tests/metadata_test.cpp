// The problem report's metadata: Info.plist values when one is shipped, the fallbacks, and
// the operating system's version from os-release.
#include "metadata/metadata.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "json/json.hpp"
#include "support/temp_dir.hpp"

namespace quelt::metadata {
namespace {

// Copies the characters as they are, with no terminating zero, so the size is exactly that of the
// text.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Each entry tries one thing: an entity in a string, a CDATA section, an integer, and an empty
// element. The array holds a nested dictionary with its own CFBundleVersion, a string, placed
// before the root's integer one. A reader that did not skip nested values would answer "inner" for
// that key.
constexpr std::string_view xml_plist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleDisplayName</key>
  <string>QUELT &amp; QC</string>
  <key>CFBundleIdentifiers</key>
  <array><string>nested</string><dict><key>CFBundleVersion</key><string>inner</string></dict></array>
  <key>CFBundleShortVersionString</key>
  <string><![CDATA[2.0.1]]></string>
  <key>CFBundleVersion</key>
  <integer>215</integer>
  <key>Empty</key>
  <string/>
</dict>
</plist>
)";

// bplist00 with one dictionary: CFBundleVersion → 42 (an integer), CFBundleDisplayName → "Qü"
// (UTF-16), CFBundleShortVersionString → "3.1" (ASCII).
std::vector<std::uint8_t> binary_plist() {
  std::vector<std::uint8_t> out = bytes_of("bplist00");
  std::vector<std::uint8_t> offsets;
  // Notes where the object starts, then appends it. An object's number is its place in the order
  // of calls, beginning with 0. Offsets are kept in one byte, so every object must start below
  // 256; here the last starts at 91.
  const auto object = [&](std::vector<std::uint8_t> bytes) {
    offsets.push_back(static_cast<std::uint8_t>(out.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
  };
  // A string's marker byte is 0x50 plus its length, which has room for lengths up to 14: "3.1"
  // starts with 0x53. From 15 on the marker is 0x5F and the length follows as a one-byte integer.
  // "CFBundleVersion" has exactly 15 letters and so already starts with 0x5F, 0x10, 15.
  const auto ascii = [](std::string_view text) {
    std::vector<std::uint8_t> bytes;
    if (text.size() < 15) {
      bytes.push_back(static_cast<std::uint8_t>(0x50 | text.size()));
    } else {
      bytes = {0x5F, 0x10, static_cast<std::uint8_t>(text.size())};
    }
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
  };
  // Object 0, a dictionary of three pairs. All key numbers come first, then all value numbers, so
  // 1 pairs with 4, 2 with 5 and 3 with 6. The calls below must keep that order.
  object({0xD3, 1, 2, 3, 4, 5, 6});  // keys 1-3, values 4-6
  object(ascii("CFBundleVersion"));
  object(ascii("CFBundleDisplayName"));
  object(ascii("CFBundleShortVersionString"));
  object({0x10, 42});
  // A UTF-16 string of two units, high byte first: 0x0051 is Q and 0x00FC is ü. The count in the
  // marker is of units, not bytes.
  object({0x62, 0x00, 'Q', 0x00, 0xFC});
  object(ascii("3.1"));
  // Must be taken before the offsets are appended, as it is where their table begins: byte 95
  // here.
  const auto table_at = static_cast<std::uint8_t>(out.size());
  out.insert(out.end(), offsets.begin(), offsets.end());
  // The last three trailer fields are eight bytes wide with the high byte first, so a small number
  // goes into the last byte of each: 15 for the number of objects, 23 for the top object, 31 for
  // the table's position.
  std::vector<std::uint8_t> trailer(32, 0);
  trailer[6] = 1;  // offset size
  trailer[7] = 1;  // object reference size
  trailer[15] = static_cast<std::uint8_t>(offsets.size());
  trailer[23] = 0;  // top object
  trailer[31] = table_at;
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

TEST(PlistString, ReadsStringValuesOfTheRootDictionaryOnly) {
  const auto xml = bytes_of(xml_plist);
  EXPECT_EQ(plist_string(xml, "CFBundleDisplayName"), "QUELT & QC");
  EXPECT_EQ(plist_string(xml, "CFBundleShortVersionString"), "2.0.1");
  EXPECT_EQ(plist_string(xml, "Empty"), "");
  EXPECT_EQ(plist_string(xml, "CFBundleVersion"), std::nullopt);  // an integer
  EXPECT_EQ(plist_string(xml, "Missing"), std::nullopt);

  const auto binary = binary_plist();
  // The same ü, now as the two bytes of its UTF-8 form: strings come back as UTF-8 however the
  // file stores them.
  EXPECT_EQ(plist_string(binary, "CFBundleDisplayName"), "Q\xC3\xBC");
  EXPECT_EQ(plist_string(binary, "CFBundleShortVersionString"), "3.1");
  EXPECT_EQ(plist_string(binary, "CFBundleVersion"), std::nullopt);

  // Broken input gives no value rather than an error: an array as root, plain text, a bare file
  // header, and the valid binary file less its last byte. That cut shifts the trailer by one, so
  // the place of the offset size holds 0.
  for (const auto& broken :
       {bytes_of("<plist><array><string>x</string></array></plist>"), bytes_of("not a plist"),
        bytes_of("bplist00"), std::vector<std::uint8_t>(binary.begin(), binary.end() - 1)}) {
    EXPECT_EQ(plist_string(broken, "CFBundleDisplayName"), std::nullopt);
  }
}

TEST(BundleInfoString, LooksTwoFoldersAboveTheExecutable) {
  const test::TempDir temp;
  std::filesystem::create_directories(temp / "bin");
  // Only the path counts; no such program is created. Two folders above it is the temporary folder
  // itself, where Info.plist is written below.
  const std::expected<std::filesystem::path, Error> exe = temp / "bin" / "quelt-qc-gui";
  EXPECT_EQ(bundle_info_string(exe, "CFBundleDisplayName"), std::nullopt);
  temp.write("Info.plist", xml_plist);
  EXPECT_EQ(bundle_info_string(exe, "CFBundleDisplayName"), "QUELT & QC");
  // A path that could not be found out is passed in as its error, and the answer is simply no
  // value.
  EXPECT_EQ(bundle_info_string(std::unexpected(Error("gone")), "CFBundleDisplayName"),
            std::nullopt);
  // This program sits directly in the root folder, so there are no two folders to go up.
  EXPECT_EQ(bundle_info_string(std::filesystem::path("/quelt-qc-gui"), "CFBundleDisplayName"),
            std::nullopt);
}

TEST(OsVersion, TakesVersionIdThenPrettyNameThenUnknown) {
  const test::TempDir temp;
  struct Case {
    const char* name;
    std::string content;
    std::string expected;
  };
  // Quotes come off first and blanks after, so ' 24.04 ' gives 24.04. A value with nothing but
  // blanks counts as absent, which sends the search on to PRETTY_NAME. That value may stand
  // without quotes and still contain a blank.
  const Case cases[] = {
      {"Debian", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n", "12"},
      {"single quotes and blanks", "VERSION_ID=' 24.04 '\n", "24.04"},
      {"no version id", "PRETTY_NAME=\"Debian GNU/Linux trixie/sid\"\n",
       "Debian GNU/Linux trixie/sid"},
      {"escapes in double quotes", "PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
      {"blank version id", "VERSION_ID=\"  \"\nPRETTY_NAME=Arch Linux\n", "Arch Linux"},
      {"neither", "NAME=Linux\n", "unknown"},
      {"not UTF-8", "VERSION_ID=\"\xFF\"\n", "unknown"},
      {"a key that only begins alike", "VERSION_IDS=9\n", "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path files[] = {temp.write("os-release", c.content)};
    EXPECT_EQ(os_version(files), c.expected);
  }
  // A missing file sends the search to the next one; none at all gives "unknown".
  const std::filesystem::path chain[] = {temp / "missing", temp.write("lib", "VERSION_ID=7\n")};
  EXPECT_EQ(os_version(chain), "7");
  // Only the first path is passed, the one that does not exist.
  EXPECT_EQ(os_version(std::span(chain).first(1)), "unknown");
}

TEST(BugReportMetadata, FallsBackToThePackageAndSerialisesInOrder) {
  const test::TempDir temp;
  // No Info.plist stands two folders above this path yet, so the name and version must come from
  // the package.
  const std::expected<std::filesystem::path, Error> exe = temp / "bin" / "quelt-qc-gui";
  const std::filesystem::path release[] = {temp.write("os-release", "VERSION_ID=\"12\"\n")};
  const shell::PackageInfo package{
      .product_name = "QUELT QC", .package_name = "quelt-qc-gui", .version = "1.0.15"};
  auto metadata = bug_report_metadata(package, exe, release);
  // Compared as text, so the order of the keys counts too. The version from os-release goes under
  // "macOSVersion" whatever the system, and the build has no fallback in the package, hence
  // "unknown".
  EXPECT_EQ(to_json(metadata), std::string(R"({"appDisplayName":"QUELT QC","version":"1.0.15",)") +
                                   R"("build":"unknown","macOSVersion":"12","architecture":")" +
                                   std::string(architecture()) + "\"}");
#if defined(__x86_64__)
  EXPECT_EQ(architecture(), "x86_64");
#endif
  // Without a product name the package name stands in.
  EXPECT_EQ(bug_report_metadata(
                shell::PackageInfo{
                    .product_name = "", .package_name = "quelt-qc-gui", .version = "1.0.15"},
                exe, release)
                .app_display_name,
            "quelt-qc-gui");
  // A shipped Info.plist wins where it has strings.
  temp.write("Info.plist", xml_plist);
  // The same arguments as before; only the file on disk has changed.
  metadata = bug_report_metadata(package, exe, release);
  EXPECT_EQ(metadata.app_display_name, "QUELT & QC");
  EXPECT_EQ(metadata.version, "2.0.1");
  // The plist's CFBundleVersion is an integer, not a string, so it does not replace "unknown".
  EXPECT_EQ(metadata.build, "unknown");
}

}  // namespace
}  // namespace quelt::metadata
