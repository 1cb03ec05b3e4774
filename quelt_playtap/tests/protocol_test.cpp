/*
 * Pins the exact text and decisions that a capture run reports: sidecar JSON, progress and stall
 * lines, timestamp dump, OS description, sidecar names and the final frame check. The functions
 * under test take plain values or a TapState filled in by hand, so no player, clock or device is
 * involved. Most results are compared as whole strings, so a change in member order, spacing or
 * rounding fails here. The tests share no state.
 */
#include "playtap/protocol.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text/utf8_char.hpp"

namespace quelt::playtap {
namespace {

TEST(SidecarJson, WritesEveryMemberInOrderWithoutWhiteSpace) {
  const std::vector<Dropout> drops{
      {.at_frame = 4096, .missing_frames = 2049, .kind = DropKind::gap},
      {.at_frame = 8192, .missing_frames = 5000, .kind = DropKind::overlap},
      {.at_frame = -1, .missing_frames = 4096, .kind = DropKind::ring_overflow},
  };
  const std::string json = sidecar_json(SidecarValues{
      .channels = 12,
      .sample_rate = 47999.5,
      .frames = 96000,
      .tap_frames_received = 96001,
      .bytes = 4608000,
      .device_uid = "uid\\1",
      .device_name = "Say \"hi\"\nthere\t\x01",
      .duration_src_sec = 10.0,
      .timestamp_timescale = 48000,
      .os_description = "6.1.0 (#1 SMP)",
      .dropouts = drops,
  });
  EXPECT_EQ(json,
            "{\"channels\":12,\"sample_rate\":48000,\"frames\":96000,\"tap_frames_received\":96001,"
            "\"bytes\":4608000,\"device_uid\":\"uid\\\\1\","
            "\"device_name\":\"Say \\\"hi\\\"\\nthere\\u0009\\u0001\","
            "\"duration_src_sec\":10.000000,\"timestamp_timescale\":48000,"
            "\"macos\":\"6.1.0 (#1 SMP)\",\"playtap_version\":\"0.1.0\",\"dropouts\":["
            "{\"at_frame\":4096,\"missing_frames\":2049,\"kind\":\"gap\"},"
            "{\"at_frame\":8192,\"missing_frames\":5000,\"kind\":\"overlap\"},"
            "{\"at_frame\":-1,\"missing_frames\":4096,\"kind\":\"ring_overflow\"}]}");
}

// Values left out are still written, as 0, an empty string or an empty list, so readers find the
// same members each time. The duration keeps six decimals: 2.0000004 becomes 2.000000.
TEST(SidecarJson, EmptyDeviceAndNoDropouts) {
  const std::string json = sidecar_json(SidecarValues{.channels = 2,
                                                      .sample_rate = 44100.0,
                                                      .duration_src_sec = 2.0000004,
                                                      .os_description = "6.1.0"});
  EXPECT_EQ(json,
            "{\"channels\":2,\"sample_rate\":44100,\"frames\":0,\"tap_frames_received\":0,"
            "\"bytes\":0,\"device_uid\":\"\",\"device_name\":\"\",\"duration_src_sec\":2.000000,"
            "\"timestamp_timescale\":0,\"macos\":\"6.1.0\",\"playtap_version\":\"0.1.0\","
            "\"dropouts\":[]}");
}

TEST(SidecarJson, ListsAtMost4096Dropouts) {
  const std::vector<Dropout> drops(5000);
  const std::string json = sidecar_json(SidecarValues{.channels = 2, .dropouts = drops});
  std::size_t objects = 0;
  // Counts objects by their opening text. Searching again from at + 1 steps past the last match;
  // without it the loop would find the same one forever.
  for (std::size_t at = json.find("{\"at_frame\""); at != std::string::npos;
       at = json.find("{\"at_frame\"", at + 1)) {
    ++objects;
  }
  EXPECT_EQ(objects, 4096U);
}

TEST(ProgressLine, RoundsAsPrintfDoes) {
  EXPECT_EQ(progress_line(3.456, 10.0), "PROGRESS 3.46/10.00\n");
  EXPECT_EQ(progress_line(0.0, 2.0), "PROGRESS 0.00/2.00\n");
}

TEST(StallMessage, NamesTheItemErrorOnlyWhenThereIsOne) {
  // Without an item error the whole clause goes, including its semicolon.
  EXPECT_EQ(stall_message(std::nullopt, 1, 2),
            "playback stalled: currentTime did not advance for 20 s; item.status = 1, "
            "timeControlStatus = 2");
  EXPECT_EQ(stall_message("decode failed", 2, 0),
            "playback stalled: currentTime did not advance for 20 s; item.error = decode failed; "
            "item.status = 2, timeControlStatus = 0");
}

TEST(TimestampDump, WritesStoredRecordsAndTheTruncation) {
  Ring ring;
  TapState state(ring);
  state.ts_frames[0] = 4096;
  // 4100.25 and -0.75 are exact in binary, so each is a true tie at one decimal. The tie goes to
  // the even digit, giving 4100.2 and -0.8.
  state.ts_cur[0] = 4100.25;
  state.ts_drift[0] = -0.75;
  state.ts_n[0] = 1024;
  state.ts_count = 1;
  EXPECT_EQ(timestamp_dump(state), "TS 4096 4100.2 -0.8 1024\n");
  // The count can run past the stored records: of 65540 events, the last 4 have no slot. Only slot
  // 0 was filled, so the last record printed is all zeros, followed by the truncation line.
  state.ts_count = 65'540;
  const std::string dump = timestamp_dump(state);
  EXPECT_TRUE(dump.ends_with("TS 0 0.0 0.0 0\nTS truncated: 65540 events, 65536 recorded\n"));
}

TEST(OsDescription, AddsTheKernelTextWhenThereIsOne) {
  EXPECT_EQ(os_description(6, 1, 0, {}), "6.1.0");
  // 64 zero bytes count as no text, so no empty parentheses are added.
  const char empty[64] = {};
  EXPECT_EQ(os_description(6, 1, 0, empty), "6.1.0");
  // The array includes its terminating zero, which must not reach the result. Byte FF cannot occur
  // in UTF-8 and comes out as U+FFFD.
  const char text[] = "#1 SMP\xff Debian";
  EXPECT_EQ(os_description(6, 1, 76, text), "6.1.76 (#1 SMP\xEF\xBF\xBD Debian)");
  // Only the first 64 bytes are the kernel's text.
  const std::string long_text(80, 'k');
  EXPECT_EQ(os_description(1, 2, 3, long_text), "1.2.3 (" + std::string(64, 'k') + ")");
}

// The helper reads the kernel text with the shared lossy decoding.
TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSubsequence) {
  EXPECT_EQ(text::decode_lossy("a\xC3\xA9z"), "a\xC3\xA9z");
  // E2 82 is a valid start of a three-byte character, so the two bytes together give one
  // replacement.
  EXPECT_EQ(text::decode_lossy("\xE2\x82"), "\xEF\xBF\xBD");              // truncated
  // C0 can start no valid sequence and 80 is then a stray continuation byte, so each gives its own
  // replacement. In the surrogate case below, ED may not be followed by A0, so all three bytes are
  // replaced singly.
  EXPECT_EQ(text::decode_lossy("\xC0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
  EXPECT_EQ(text::decode_lossy("\xED\xA0\x80"),
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(text::decode_lossy("\xF0\x9F\x8E\xB5!"), "\xF0\x9F\x8E\xB5!");
}

TEST(SidecarPaths, AppendsAndReplacesTheExtension) {
  EXPECT_EQ(sidecar_paths("/t/cap.f32"),
            (std::vector<std::string>{"/t/cap.f32.json", "/t/cap.json"}));
  // With no extension to replace, both rules give the same name, and it is listed once.
  EXPECT_EQ(sidecar_paths("/t/cap"), (std::vector<std::string>{"/t/cap.json"}));
  // The second name here is the capture path itself, so a caller has to check for that before
  // writing.
  EXPECT_EQ(sidecar_paths("x.json"), (std::vector<std::string>{"x.json.json", "x.json"}));
}

TEST(FinishArithmetic, FramesAndTheExitDecision) {
  // A frame is 12 channels of 4 bytes, 48 in all, so 100 bytes hold 2 whole frames and the
  // remaining 4 bytes are not counted.
  EXPECT_EQ(frames_in_file(100, 12), 2);
  EXPECT_EQ(frames_in_file(0, 2), 0);
  const std::vector<Dropout> overflow{{.kind = DropKind::gap}, {.kind = DropKind::ring_overflow}};
  const std::vector<Dropout> gaps{{.kind = DropKind::gap}, {.kind = DropKind::overlap}};
  EXPECT_TRUE(is_accounted_for(10, 10, {}));
  // One ring_overflow anywhere in the list excuses a shortfall; gaps and overlaps do not.
  EXPECT_TRUE(is_accounted_for(9, 10, overflow));
  EXPECT_FALSE(is_accounted_for(9, 10, gaps));
  EXPECT_EQ(unaccounted_message(9, 10),
            "frames from file (9) != frames received by the tap (10) and no ring_overflow was "
            "recorded - the capture is not accounted for");
}

}  // namespace
}  // namespace quelt::playtap
