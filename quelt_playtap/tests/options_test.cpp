/*
 * Pins down how command-line arguments become an Options value and how number text is parsed. Each
 * table case compares the parsed result with an expected Options whose unnamed fields keep their
 * defaults, so a malformed argument shows up as a default and not as an error.
 */
#include "playtap/options.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quelt::playtap {
namespace {

TEST(ParseOptions, ReadsTheTableOfOptions) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Options expected;
  };
  // An option takes the next argument whatever it looks like, so in "--volume --out x" the text
  // "--out" is the unparsable volume and x becomes the path. A missing or unparsable limit also
  // undoes an earlier one.
  const Case cases[] = {
      {"no arguments", {}, Options{}},
      {"a full capture line",
       {"in.mp4", "--device", "uid-1", "--out", "cap.f32", "--volume", "0.25", "--max-seconds",
        "1.5", "--debug-timestamps"},
       Options{.encoded_path = "in.mp4",
               .device = "uid-1",
               .out = "cap.f32",
               .volume = 0.25F,
               .max_seconds = 1.5,
               .debug_timestamps = true}},
      {"--volume last", {"--volume", "0.5", "--volume"}, Options{}},
      {"--volume abc", {"--volume", "abc"}, Options{}},
      {"--volume takes --out as its value",
       {"--volume", "--out", "x"},
       Options{.encoded_path = "x"}},
      {"--max-seconds last removes a limit", {"--max-seconds", "2", "--max-seconds"}, Options{}},
      {"--max-seconds unparsable removes a limit",
       {"--max-seconds", "2", "--max-seconds", "2s"},
       Options{}},
      {"--device last removes a selector", {"--device", "a", "--device"}, Options{}},
      {"--out last removes the output", {"--out", "a", "--out"}, Options{}},
      {"a value starting with a dash", {"--device", "-weird"}, Options{.device = "-weird"}},
      {"two plain arguments", {"a.mp4", "b.mp4"}, Options{.encoded_path = "b.mp4"}},
      {"list mode with nothing else", {"--list-devices"}, Options{.list_devices = true}},
      {"help stops reading",
       {"--bogus", "-h", "--list-devices", "x"},
       Options{.encoded_path = "--bogus", .help = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Options got = parse_options(c.args);
    // Compared field by field so that a failure names the option that differs.
    EXPECT_EQ(got.encoded_path, c.expected.encoded_path);
    EXPECT_EQ(got.device, c.expected.device);
    EXPECT_EQ(got.out, c.expected.out);
    EXPECT_EQ(got.volume, c.expected.volume);
    EXPECT_EQ(got.max_seconds, c.expected.max_seconds);
    EXPECT_EQ(got.list_devices, c.expected.list_devices);
    EXPECT_EQ(got.debug_timestamps, c.expected.debug_timestamps);
    EXPECT_EQ(got.help, c.expected.help);
  }
}

TEST(ParseF64, ReadsACLocaleNumberThatTakesTheWholeText) {
  EXPECT_EQ(parse_f64("0"), 0.0);
  EXPECT_EQ(parse_f64("+1.25e1"), 12.5);
  EXPECT_EQ(parse_f64("-0.5"), -0.5);
  EXPECT_EQ(parse_f64("inf"), std::numeric_limits<double>::infinity());
  // Empty text, a decimal comma and a trailing space all give no value; a partly read number is
  // not accepted.
  EXPECT_EQ(parse_f64(""), std::nullopt);
  EXPECT_EQ(parse_f64("1,5"), std::nullopt);
  EXPECT_EQ(parse_f64("1.5 "), std::nullopt);
  EXPECT_EQ(parse_f64("x"), std::nullopt);
  // Expects the float nearest to 0.1, which differs from the double 0.1.
  EXPECT_EQ(parse_f32("0.1"), 0.1F);
}

}  // namespace
}  // namespace quelt::playtap
