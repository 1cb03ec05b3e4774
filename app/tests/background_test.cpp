// The background picture: the checks before the image tool runs, the tool's runs and their
// failures, the stored files, and the real quelt-imgtool on generated PNG files.
#include "background/background.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include "fake_shell.hpp"
#include "json/json.hpp"
#include "support/programs.hpp"
#include "support/temp_dir.hpp"

namespace quelt::background {
namespace {

using namespace std::chrono_literals;

// A stand-in for quelt-imgtool. Its "images" are text files holding the probe's lines; a
// conversion copies SOURCE.out, when there is one, to the output. Every call is logged, and a
// file named "hang" beside the script makes every run hang.
constexpr std::string_view fake_tool_script = R"(#!/bin/sh
here=$(dirname "$0")
printf '%s\n' "$*" >> "$here/calls"
[ -e "$here/hang" ] && exec sleep 30
if [ "$1" = "-g" ]; then
  head -n 4 -- "$7" || exit 1
  [ -e "$7.junk" ] && head -c 200000 /dev/zero | tr '\0' 'x'
  exit 0
fi
eval "src=\${$(($# - 2))}"
eval "dst=\${$#}"
[ -e "$src.out" ] && cp -- "$src.out" "$dst"
exit 0
)";

// Takes 64-bit sizes so that a test can write a width that does not fit in 32 bits.
std::string probe_text(std::string_view format, std::uint64_t width, std::uint64_t height) {
  return "  format: " + std::string(format) + "\n  pixelWidth: " + std::to_string(width) +
         "\n  pixelHeight: " + std::to_string(height) + "\n";
}

std::chrono::system_clock::time_point at_ms(std::int64_t ms) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

// Runs install with the script above in place of the real tool. folder_ is deliberately not
// created here, so a test can see whether install made it.
class BackgroundInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(temp_ / "tool");
    temp_.write("tool/imgtool", fake_tool_script);
    // The script is started as a program, so it needs the execute bit, which a newly written text
    // file does not have. It has a folder of its own because it looks for "hang" and writes
    // "calls" beside itself.
    std::filesystem::permissions(temp_ / "tool" / "imgtool", std::filesystem::perms::owner_all);
  }

  // A fake image: the probe lines of `probe`, and the probe lines of what converting it gives.
  std::filesystem::path image(std::string_view name, const std::string& probe,
                              const std::string& converted = probe_text("jpeg", 100, 80)) {
    const auto path = temp_.write(name, probe);
    // With an empty `converted` no ".out" file is written, and the script then exits with 0
    // without making any output. That is how a test gets a conversion that claims success and
    // leaves nothing.
    if (!converted.empty()) temp_.write(std::string(name) + ".out", converted);
    return path;
  }

  // Gives an empty list when the tool never ran, since the log file does not exist then.
  std::vector<std::string> calls() const {
    std::ifstream in(temp_ / "tool" / "calls");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  std::expected<BackgroundInfo, std::string> install_at(const std::filesystem::path& source,
                                                        std::int64_t ms = 1'700'000'000'123) {
    // The clock is fixed, so the test knows the stored file's name in advance: it is made from
    // these milliseconds.
    return install(tool_, folder_, source, [ms] { return at_ms(ms); });
  }

  test::TempDir temp_;
  // Tests may change these values before they call install. The short polling interval keeps the
  // many runs quick, and the limit is far above what the script needs unless it hangs.
  ImageTool tool_{.path = temp_ / "tool" / "imgtool", .poll_interval = 5ms, .time_limit = 10s};
  std::filesystem::path folder_ = temp_ / "data" / "appearance";
};

// Each case fails at a different check, from the extension to the pixel count. The log shows how
// far install got before it refused.
TEST_F(BackgroundInstall, RefusesBeforeRunningTheTool) {
  // A folder with an accepted extension passes the check of the name and fails only when install
  // looks for a file.
  std::filesystem::create_directories(temp_ / "x.jpg");
  // 12001 x 10000 is 120,010,000 pixels, one column more than the 12000 x 10000 that
  // PixelLimitIsInclusive accepts.
  const auto wide = image("wide.png", probe_text("png", 12001, 10000));
  struct Case {
    const char* name;
    std::filesystem::path source;
    std::string error;
  };
  const Case cases[] = {
      {"gif", temp_.write("photo.gif", "GIF"), "BG_UNSUPPORTED: .gif"},
      {"no extension", temp_.write("photo", "x"), "BG_UNSUPPORTED: ."},
      {"dot file", temp_.write(".png", "x"), "BG_UNSUPPORTED: ."},
      {"folder", temp_ / "x.jpg", "BG_UNREADABLE: not a file"},
      {"missing", temp_ / "gone.png", "BG_UNREADABLE: No such file or directory (os error 2)"},
      {"too many pixels", wide, "BG_TOO_MANY_PIXELS: 12001x10000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(install_at(c.source).error(), c.error);
  }
  // Only the pixel count needed the tool, and only its probe.
  EXPECT_EQ(calls(),
            std::vector<std::string>{"-g format -g pixelWidth -g pixelHeight " + wide.string()});
  // A refused source must not even leave an empty folder behind.
  EXPECT_FALSE(std::filesystem::exists(folder_));
}

TEST_F(BackgroundInstall, SourceSizeLimitIsInclusive) {
  const auto limit = image("limit.png", probe_text("png", 100, 80));
  std::filesystem::resize_file(limit, max_source_bytes);  // sparse: the probe lines stay first
  EXPECT_TRUE(install_at(limit).has_value());
  const auto over = image("over.PNG", probe_text("png", 100, 80));
  std::filesystem::resize_file(over, max_source_bytes + 1);
  // The limit is 83,886,080 bytes, which is 80 MiB; this file is one byte longer. Its extension in
  // capitals is not what it is refused for.
  EXPECT_EQ(install_at(over).error(), "BG_TOO_LARGE: 83886081 bytes");
}

TEST_F(BackgroundInstall, PixelLimitIsInclusive) {
  EXPECT_TRUE(install_at(image("edge.webp", probe_text("webp", 12000, 10000))).has_value());
}

// The longer side decides, whichever it is: 3200 wide is left alone, 3201 high gets the option "-Z
// 3200". The two installs use different times, so their names differ and the later one replaces
// the earlier.
TEST_F(BackgroundInstall, ScalesOnlyALongSideOver3200AndStoresUnderA20DigitStem) {
  const auto fits = image("fits.png", probe_text("png", 3200, 2000));
  const auto over = image("over.jpeg", probe_text("jpeg", 2000, 3201));
  ASSERT_TRUE(install_at(fits, 1'700'000'000'123).has_value());
  auto info = install_at(over, 1'700'000'000'456);
  ASSERT_TRUE(info.has_value()) << info.error();
  // The script's "converted image" is the probe text itself, so the size reported is the length of
  // that text.
  EXPECT_EQ(to_json(*info), R"({"width":100,"height":80,"bytes":)" +
                                std::to_string(probe_text("jpeg", 100, 80).size()) + "}");

  const auto log = calls();
  ASSERT_EQ(log.size(), 6U);  // probe, convert, verify for each
  const auto scratch_1 = folder_ / "background-00000001700000000123.partial.jpg";
  const auto scratch_2 = folder_ / "background-00000001700000000456.partial.jpg";
  EXPECT_EQ(log[1],
            "-s format jpeg -s formatOptions 82 " + fits.string() + " --out " + scratch_1.string());
  // The check reads the scratch file, so an output is examined before it gets the name under which
  // it counts as stored.
  EXPECT_EQ(log[2], "-g format -g pixelWidth -g pixelHeight " + scratch_1.string());
  EXPECT_EQ(log[4], "-s format jpeg -s formatOptions 82 -Z 3200 " + over.string() + " --out " +
                        scratch_2.string());
  // Only the second image is left.
  EXPECT_EQ(stored(folder_),
            std::vector<std::filesystem::path>{folder_ / "background-00000001700000000456.jpg"});
}

// Whatever goes wrong, the image installed before must still be there, and no scratch file may
// stay beside it.
TEST_F(BackgroundInstall, ToolFailuresKeepThePreviousImage) {
  ASSERT_TRUE(install_at(image("first.png", probe_text("png", 10, 10))).has_value());
  const auto previous = stored(folder_);
  ASSERT_EQ(previous.size(), 1U);

  struct Case {
    const char* name;
    std::string probe;
    std::string converted;
    std::string error;
  };
  // The first three fail at the probe of the source and give BG_UNREADABLE; 4294967296 is 2^32,
  // one more than 32 bits hold. The others pass the probe and fail at the output, which must
  // exist, be readable, be a JPEG and have no side over 3200: a PNG of the right size fails, and
  // so does a JPEG 3201 wide.
  const Case cases[] = {
      {"no pixelHeight line", "format: png\npixelWidth: 10\n", "", "BG_UNREADABLE: sips probe"},
      {"width 0", probe_text("png", 0, 10), "", "BG_UNREADABLE: sips probe"},
      {"width beyond 32 bits", probe_text("png", 4294967296, 10), "", "BG_UNREADABLE: sips probe"},
      {"conversion leaves no file", probe_text("png", 10, 10), "",
       "BG_CONVERT_FAILED: sips convert"},
      {"output unreadable", probe_text("png", 10, 10), "garbage\n",
       "BG_CONVERT_FAILED: output unreadable"},
      {"output not a JPEG", probe_text("png", 10, 10), probe_text("png", 10, 10),
       "BG_CONVERT_FAILED: output png 10x10 " + std::to_string(probe_text("png", 10, 10).size()) +
           " bytes"},
      {"output too wide", probe_text("png", 4000, 10), probe_text("jpeg", 3201, 10),
       "BG_CONVERT_FAILED: output jpeg 3201x10 " +
           std::to_string(probe_text("jpeg", 3201, 10).size()) + " bytes"},
  };
  std::int64_t ms = 1'800'000'000'000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets a later time than the first image, so a wrongly stored result would have a
    // new name and show up in the listing.
    EXPECT_EQ(install_at(image("next.png", c.probe, c.converted), ++ms).error(), c.error);
    // image() does not remove an old ".out" file when it gets an empty text, so without this a
    // later case could pick up the output of the one before.
    std::filesystem::remove(temp_ / "next.png.out");
    EXPECT_EQ(stored(folder_), previous);
    // Counts every entry in the folder, not just stored images, so a leftover scratch file fails
    // the case too.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_),
                            std::filesystem::directory_iterator()),
              1);
  }
}

TEST_F(BackgroundInstall, AHangingToolIsKilledAndThePreviousImageStays) {
  ASSERT_TRUE(install_at(image("first.png", probe_text("png", 10, 10))).has_value());
  const auto previous = stored(folder_);
  // From here on every run of the script turns into a 30-second sleep. The script uses exec, so
  // the sleep takes over the shell's process and ends when that process is killed.
  temp_.write("tool/hang", "");
  tool_.time_limit = 200ms;
  const auto started = std::chrono::steady_clock::now();
  // The hang already hits the first run, the probe, yet a timeout is answered as a failed
  // conversion and not as an unreadable source.
  EXPECT_EQ(install_at(image("next.png", probe_text("png", 10, 10)), 1'800'000'000'000).error(),
            "BG_CONVERT_FAILED: sips timed out");
  // Well above the 200 ms limit and well below the 30 seconds of the sleep, so it passes on a slow
  // machine but not if install waited for the tool to end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(stored(folder_), previous);
}

TEST_F(BackgroundInstall, ReadsAToolThatSaysMoreThanAPipeHolds) {
  // 200 kB after the probe lines: read while the tool runs, so the tool never blocks on a full
  // pipe and the run ends well within its time.
  const auto source = image("chatty.png", probe_text("png", 10, 10));
  // Only the presence of this file matters: it makes the script add the long output after the
  // probe lines.
  temp_.write("chatty.png.junk", "");
  tool_.time_limit = 5s;
  auto probe = probe_full(tool_, source);
  ASSERT_TRUE(probe.has_value()) << probe.error();
  EXPECT_EQ(probe->width, 10U);
}

// A relative path that starts with "-" would look like an option to the tool, so it is passed with
// "./" in front.
TEST_F(BackgroundInstall, PathsThatLookLikeOptionsAreNotReadAsOptions) {
  const auto folder = temp_ / "-rel";
  std::filesystem::create_directories(folder);
  image("-rel/-photo.png", probe_text("png", 10, 10));
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(temp_.path());
  auto info = install_at("-rel/-photo.png");
  // Restored before the ASSERT, which leaves the test on a failure; otherwise the tests after it
  // would run inside this temporary folder.
  std::filesystem::current_path(old_cwd);
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(calls().front(), "-g format -g pixelWidth -g pixelHeight ./-rel/-photo.png");
}

// A tool that cannot be started is reported as a failed conversion, although the first run would
// have been the probe.
TEST_F(BackgroundInstall, AMissingToolCannotConvert) {
  tool_.path = temp_ / "tool" / "absent";
  EXPECT_EQ(install_at(image("a.png", probe_text("png", 10, 10))).error(),
            "BG_CONVERT_FAILED: sips: No such file or directory (os error 2)");
  // When the program's own path is unknown the tool's path is empty; otherwise the last part of
  // the program's path is replaced by the tool's name.
  EXPECT_EQ(tool_beside(std::unexpected(Error("gone"))).path, std::filesystem::path());
  EXPECT_EQ(tool_beside(std::filesystem::path("/opt/q/bin/quelt-qc-gui")).path,
            std::filesystem::path("/opt/q/bin/quelt-imgtool"));
}

// Padding to 20 digits makes the order of the names the order of the times, which the choice of
// the greatest name relies on. A time before 1970 is raised to 0, since a minus sign would break
// that order.
TEST(BackgroundStem, IsTwentyDigitsAndZeroBeforeTheEpoch) {
  EXPECT_EQ(stem_for(at_ms(1'700'000'000'123)), "background-00000001700000000123");
  EXPECT_EQ(stem_for(at_ms(-5)), "background-00000000000000000000");
}

// get and clear through a shell, with the folder's listing rules.
class BackgroundFolder : public ::testing::Test {
 protected:
  // Creates the folder on first use, so a test that has not called it yet sees the state before
  // any install.
  std::filesystem::path put(std::string_view name, std::string_view content) {
    std::filesystem::create_directories(folder_);
    return temp_.write("data/appearance/" + std::string(name), content);
  }
  // No image is an empty answer and not an error, so an empty text here means nothing is stored.
  std::string got() {
    auto bytes = get(shell_);
    EXPECT_TRUE(bytes.has_value());
    return std::string(bytes->begin(), bytes->end());
  }

  test::TempDir temp_;
  test::FakeShell shell_{temp_.path()};
  std::filesystem::path folder_ = temp_ / "data" / "appearance";
};

// Only names of the form background-*.jpg count, and scratch files do not, even with the latest
// time in their name. Names are compared as text, so "x" sorts after the digits.
TEST_F(BackgroundFolder, GetAnswersTheGreatestStoredNameOrNothing) {
  EXPECT_EQ(got(), "");  // nothing installed: no folder
  put("background-00000001700000000001.jpg", "old");
  put("background-00000001700000000002.jpg", "new");
  put("background-00000001700000000003.partial.jpg", "scratch");
  put("other.jpg", "other");
  EXPECT_EQ(got(), "new");
  put("background-x.jpg", "odd name");  // sorts last
  EXPECT_EQ(got(), "odd name");
}

// Files ending in ".partial.jpg" are deleted whatever comes before that, even nothing. Other files
// are left alone, and so is the folder.
TEST_F(BackgroundFolder, ClearDeletesStoredImagesAndScratchFilesOnly) {
  put("background-00000001700000000001.jpg", "a");
  put("background-x.jpg", "b");
  put("stale.partial.jpg", "c");
  put(".partial.jpg", "d");
  put("keep.txt", "e");
  ASSERT_TRUE(clear(shell_).has_value());
  EXPECT_EQ(got(), "");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder_))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"keep.txt"});
  EXPECT_TRUE(clear(shell_).has_value());  // again: nothing to do
}

TEST_F(BackgroundFolder, ClearStopsAtAStoredNameItCannotDelete) {
  // A folder under a stored image's name: the name is all that counts, and it cannot be
  // deleted as a file.
  std::filesystem::create_directories(folder_ / "background-z.jpg");
  EXPECT_EQ(clear(shell_).error(), "BG_IO: Is a directory (os error 21)");
}

// The real quelt-imgtool on PNG files written here.
std::vector<std::uint8_t> png_file(std::uint32_t width, std::uint32_t height) {
  // The uncompressed picture: each row is one filter byte followed by four bytes per pixel. The
  // alpha of 200 makes it partly transparent, which a JPEG cannot store, so the tool has to cope
  // with that as well.
  std::vector<std::uint8_t> raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    for (std::uint32_t x = 0; x < width; ++x) {
      raw.insert(raw.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 90, 200});
    }
  }
  // compressBound gives the largest size the result can have; compress then writes the real length
  // into packed_size, and the resize cuts off the unused rest.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packed_size);
  compress(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(packed_size);

  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // A chunk is the length, the type, the body and a checksum. The length counts the body alone,
  // while the checksum covers type and body.
  const auto chunk = [&out](std::string_view type, const std::vector<std::uint8_t>& body) {
    const auto be32 = [&out](std::uint32_t v) {
      out.insert(out.end(), {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                             static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    };
    be32(static_cast<std::uint32_t>(body.size()));
    // Taken after the length has been written, which keeps those four bytes out of the checksum.
    const auto start = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), body.begin(), body.end());
    be32(static_cast<std::uint32_t>(
        crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
  };
  std::vector<std::uint8_t> header;
  for (const auto v : {width, height}) {
    header.insert(header.end(),
                  {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                   static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
  }
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
  chunk("IHDR", header);
  chunk("IDAT", packed);
  chunk("IEND", {});
  return out;
}

// The same install path with the real tool, so the options that the script only logged have to
// give real results here.
TEST(BackgroundImageTool, ConvertsRealPngFilesToBoundedJpegs) {
  const test::TempDir temp;
  const ImageTool tool{.path = QUELT_IMGTOOL_PATH};
  const auto folder = temp / "appearance";
  const auto clock = [] { return std::chrono::system_clock::now(); };

  auto info = install(tool, folder, temp.write("small.png", png_file(40, 30)), clock);
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->width, 40U);
  EXPECT_EQ(info->height, 30U);

  const auto wide = temp.write("wide.png", png_file(3201, 16));
  auto probe = probe_full(tool, wide);
  ASSERT_TRUE(probe.has_value()) << probe.error();
  EXPECT_EQ(probe->format, "png");
  info = install(tool, folder, wide, clock);
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->width, 3200U);
  // Scaling 3201 to 3200 turns a height of 16 into about 15.995, which must round to 16 and not be
  // cut to 15.
  EXPECT_EQ(info->height, 16U);

  info = install(tool, folder, temp.write("edge.png", png_file(3200, 8)), clock);
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->width, 3200U);
  const auto images = stored(folder);
  // Three installs have succeeded by now and only the last is left; `info` belongs to it, so its
  // byte count must match the file.
  ASSERT_EQ(images.size(), 1U);
  EXPECT_EQ(std::filesystem::file_size(images[0]), info->bytes);
  EXPECT_EQ(probe_full(tool, images[0])->format, "jpeg");

  // A file with an image's name that is no image.
  EXPECT_EQ(install(tool, folder, temp.write("fake.png", "not a png"), clock).error(),
            "BG_UNREADABLE: sips probe");
}

// A failure nothing inside could answer (here memory that cannot be had for the copy of one long
// argument) ends the tool with one line on standard error and status 1.
TEST(BackgroundImageTool, AnUnansweredFailureIsOneLineAndStatusOne) {
  const auto refusing = test::refusing_allocator();
  if (!refusing) GTEST_SKIP() << "the sanitizer's allocator cannot be replaced";
  // The argument has 100,000 characters: a large block to copy, but still below the 128 KiB that
  // Linux allows for one argument.
  const auto got = test::run_captured(
      {QUELT_IMGTOOL_PATH, "-g", "format", std::string(100'000, 'x') + ".png"}, {*refusing});
  EXPECT_EQ(got.code, 1);
  EXPECT_EQ(got.err, "quelt-imgtool: std::bad_alloc\n");
  // Nothing may appear on standard output, where a caller reads the probe's lines.
  EXPECT_EQ(got.out, "");
}

}  // namespace
}  // namespace quelt::background
