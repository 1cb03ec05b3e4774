/*
 * Checks the audio probe at its layers: the C-style call that returns JSON text, the conversion of
 * JSON into AtmosFileInfo, the path-based probe that returns a value or an error, and the search
 * for a chna chunk in a WAVE file. Input is mostly built in memory byte by byte, written to a
 * temporary directory and probed from there. Expected JSON comes from one formatter, so whole
 * strings are compared. The conformance test at the end walks real reference files and is skipped
 * when they are absent.
 */
#include "atmos/atmos.hpp"

#include <cstring>
#include <memory>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include "support/axml.hpp"
#include "support/iamf_builder.hpp"
#include "support/mp4_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt::atmos {
namespace {

using test::Bytes;
using test::Chunk;
using test::WaveBuilder;
namespace mp4 = test::mp4;

// Lets unique_ptr hand the probe's text back to the library's own release function; the default
// deleter would apply delete to memory whose allocator belongs to the library.
struct FreeJson {
  void operator()(char* text) const { free_audio_devices_json(text); }
};

// Copies the text into a string before the owning pointer releases it. A null result is recorded
// as a failure and becomes an empty string, because constructing std::string from null is
// undefined.
std::string probe_text(const std::filesystem::path& path) {
  const std::unique_ptr<char, FreeJson> text(atmos_probe_file_info(path.c_str()));
  EXPECT_NE(text, nullptr);
  return text ? std::string(text.get()) : std::string();
}

// Builds the exact JSON expected from the probe, including key order. Doubled braces are fmt's
// escape for literal ones. A double such as 48000 prints without a fraction, so the template
// appends ".0" to give 48000.0; the helper therefore suits whole-number rates only.
std::string described(std::string_view format_id, unsigned channels, double sample_rate,
                      unsigned bits = 0, bool is_float = false) {
  return fmt::format(
      R"({{"formatID":"{}","channels":{},"sampleRate":{}.0,"bitsPerChannel":{},"isFloat":{}}})",
      format_id, channels, sample_rate, bits, is_float);
}

// A DecoderConfigDescriptor (MPEG-4 audio) whose DecoderSpecificInfo holds `config` as given.
Bytes aac_descriptor(const Bytes& config) {
  // Each length is written as one byte. MPEG-4 descriptors use the top bit of a length byte to say
  // that another follows, so the outer body must stay below 128 bytes, which allows a config of at
  // most 112.
  Bytes specific{0x05, static_cast<std::uint8_t>(config.size())};
  specific.insert(specific.end(), config.begin(), config.end());
  // Thirteen fixed bytes precede the nested descriptor: object type, stream type, then zeroed
  // buffer size and bit rates. With the two-byte config 0x11 0x90 the nested part is 4 bytes, the
  // body 17 and the whole descriptor 19.
  Bytes body{0x40, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  body.insert(body.end(), specific.begin(), specific.end());
  Bytes out{0x04, static_cast<std::uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The channel count goes into the sample entry, apart from the one coded inside the config, so a
// mono config needs 1 passed here to keep the two in agreement.
Bytes aac_file(const Bytes& audio_specific_config, std::uint16_t channels = 2) {
  return mp4::audio_track_file(mp4::audio_sample_entry(
      "mp4a", {mp4::esds(aac_descriptor(audio_specific_config))}, channels));
}

// ---- atmos_probe_file_info ----

TEST(AtmosProbeFileInfo, AnswersTheFallbackWhenNothingIsDescribed) {
  const test::TempDir temp;
  const std::unique_ptr<char, FreeJson> null_path(atmos_probe_file_info(nullptr));
  ASSERT_NE(null_path, nullptr);
  // The fallback is spelled out once here, which pins the text itself; the checks below compare
  // with the shared constant and would follow a change to it.
  EXPECT_STREQ(null_path.get(), R"({"formatID":"????","channels":0})");
  EXPECT_EQ(probe_text(temp / "missing.mp4"), fallback_json);
  EXPECT_EQ(probe_text(temp.write("notes.txt", "just some words\n")), fallback_json);
  EXPECT_EQ(probe_text(temp.write("five.mp4", "12345")), fallback_json);
  // The content is a valid AAC file that another test expects to be described, so the fallback
  // here comes from the name, whose 0xFF byte is not valid UTF-8.
  EXPECT_EQ(probe_text(temp.write("bad\xFFname.mp4", aac_file({0x11, 0x90}))), fallback_json);
  // Releasing null must be harmless, as with free().
  free_audio_devices_json(nullptr);
}

TEST(AtmosProbeFileInfo, DescribesTheFirstAudioTrackWithItsFormatCode) {
  struct Case {
    const char* name;
    Bytes file;
    std::string json;
  };
  const Case cases[] = {
      // AudioSpecificConfig bits: object type, sampling frequency index, channel configuration…
      {"AAC LC, 48 kHz stereo", aac_file({0x11, 0x90}), described("aac ", 2, 48000)},
      {"HE-AAC signalled as object type 5",
       aac_file({0x2B, 0x11, 0x88, 0x00}),  // 5, 24 kHz core, stereo, 48 kHz SBR, LC
       described("aach", 2, 48000)},
      {"HE-AAC v2 signalled as object type 29",
       aac_file({0xEB, 0x09, 0x88, 0x00}, 1),  // 29, 24 kHz core, mono, 48 kHz SBR, LC
       described("aacp", 1, 48000)},
      {"HE-AAC signalled after the LC config",
       aac_file({0x13, 0x10, 0x56, 0xE5, 0x98}),  // LC 24 kHz stereo; 0x2B7, 5, SBR, 48 kHz
       described("aach", 2, 48000)},
      {"HE-AAC v2 signalled after the LC config",
       aac_file({0x13, 0x08, 0x56, 0xE5, 0x9D, 0x48, 0x80}, 1),  // … then 0x548 and PS
       described("aacp", 1, 48000)},
      {"xHE-AAC, which this FFmpeg cannot decode", aac_file({0xF9, 0x46, 0x20}, 1),
       described("????", 1, 48000)},
      {"E-AC-3",
       mp4::audio_track_file(mp4::audio_sample_entry(
           "ec-3", {mp4::box("dec3", Bytes{0x00, 0x00, 0x20, 0x0F, 0x00})}, 6)),
       described("ec-3", 6, 48000)},
      {"AC-4, for which FFmpeg has no codec id",
       mp4::audio_track_file(mp4::audio_sample_entry("ac-4", {}, 2)), described("ac-4", 2, 48000)},
      {"a code with a NUL byte",
       mp4::audio_track_file(mp4::audio_sample_entry(std::string_view("ab\0d", 4), {})),
       described("ab?d", 2, 48000)},
      {"ALAC without its magic cookie cannot be decoded",
       mp4::audio_track_file(mp4::audio_sample_entry("alac", {})), described("????", 2, 48000)},
      {"big-endian float PCM", mp4::audio_track_file(mp4::audio_sample_entry("fl32", {})),
       described("lpcm", 2, 48000, 32, true)},
      {"a 24-bit WAVE", test::pcm_wave(test::SampleFormat::int24, 6, 44100, {}).bytes(),
       described("lpcm", 6, 44100, 24)},
  };
  const test::TempDir temp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same .mp4 name serves all cases, the WAVE one included, so the container has to be
    // recognised from the content and not from the extension.
    EXPECT_EQ(probe_text(temp.write("case.mp4", c.file)), c.json);
  }
}

TEST(AtmosProbeFileInfo, ReadsAColonInARelativePathAsPartOfTheFileName) {
  const test::TempDir temp;
  temp.write("take:2.mp4", aac_file({0x11, 0x90}));
  // The path must be relative: only then does "take:" stand at the very start, where FFmpeg would
  // read it as a protocol name. The working directory belongs to the whole process, so it is put
  // back before the result is compared.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(temp.path());
  const std::string text = probe_text("take:2.mp4");
  std::filesystem::current_path(previous);
  EXPECT_EQ(text, described("aac ", 2, 48000));
}

// A listening socket on the loopback interface that tells whether anyone connected.
class Listener {
 public:
  // Binds to port 0, so the kernel picks a free port and parallel runs don't collide; getsockname
  // then writes the chosen port back into the address. The socket is non-blocking so that a later
  // accept returns at once when nobody has connected.
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    if (bind(fd_, generic, length) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, generic, &length) != 0) {
      ADD_FAILURE() << "cannot listen on the loopback interface";
    }
    port_ = ntohs(address.sin_port);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  // The object owns the descriptor, which is why copying is deleted: a second copy would close it
  // twice.
  ~Listener() { close(fd_); }

  unsigned port() const { return port_; }
  // The kernel completes connections into the listen backlog without an accept, so asking after
  // the probe has finished still reveals an earlier attempt. Each true answer takes one connection
  // off the queue.
  bool was_called() const {
    const int client = accept(fd_, nullptr, nullptr);
    if (client < 0) return false;
    close(client);
    return true;
  }

 private:
  int fd_ = -1;
  unsigned port_ = 0;
};

TEST(AtmosProbeFileInfo, FollowsNoNetworkReferenceInsideAFile) {
  const Listener listener;
  const test::TempDir temp;
  const auto url = fmt::format("http://127.0.0.1:{}/media", listener.port());
  const auto playlist = fmt::format(
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n{}/a.aac\n#EXT-X-ENDLIST\n", url);
  // The same playlist is tried under a matching and a misleading extension. The listener is asked
  // only after both probes, so one check covers the two.
  EXPECT_EQ(probe_text(temp.write("list.m3u8", playlist)), fallback_json);
  EXPECT_EQ(probe_text(temp.write("list.mp4", playlist)), fallback_json);
  EXPECT_FALSE(listener.was_called());
}

// ---- atmos::file_info_from_json / probe_file_info ----

TEST(AtmosFileInfoFromJson, TakesEachFieldOnlyInItsOwnType) {
  struct Case {
    const char* json;
    AtmosFileInfo want;
  };
  // A value of the wrong type leaves its field at the default instead of failing the conversion.
  // An integer is accepted as a sample rate, but 2.5 or 16.0 is not accepted as a count. Oversized
  // counts keep their low 32 bits: 4294967298 is 2^32 + 2 and gives 2. The last case shows that
  // the fallback JSON converts to the same value as a default-constructed AtmosFileInfo.
  const Case cases[] = {
      {R"({"formatID":"aac ","channels":2,"sampleRate":48000,"bitsPerChannel":0,"isFloat":false})",
       {.format_id = "aac ",
        .channels = 2,
        .sample_rate = 48000.0,
        .bits_per_channel = 0,
        .is_float = false}},
      {R"({"formatID":"lpcm","channels":6,"sampleRate":48000.0,"bitsPerChannel":24,"isFloat":true})",
       {.format_id = "lpcm",
        .channels = 6,
        .sample_rate = 48000.0,
        .bits_per_channel = 24,
        .is_float = true}},
      {R"({"formatID":7,"channels":-2,"sampleRate":"48000","bitsPerChannel":-1,"isFloat":1})", {}},
      {R"({"channels":2.5,"bitsPerChannel":16.0})", {}},
      {R"({"channels":4294967298})", {.channels = 2}},
      {R"(["formatID","aac "])", {}},
      {R"({"formatID":"????","channels":0})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(file_info_from_json(json::Json::parse(c.json)), c.want);
  }
}

TEST(AtmosProbeRawJson, RefusesAPathWithANulByte) {
  // The length 7 keeps the NUL inside the path. Passed on as a C string, it would end after "a"
  // and name a different file, hence the refusal. The reported position counts from zero.
  const auto value = probe_raw_json(std::filesystem::path(std::string("a\0b.mp4", 7)));
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().text(), "path contains a NUL byte at position 1");
}

TEST(AtmosProbeFileInfo, GivesDefaultsForAFileWithoutAudio) {
  const test::TempDir temp;
  // Finding no audio is a successful answer with default fields, not an error.
  const auto info = probe_file_info(temp.write("notes.txt", "hello\n"));
  ASSERT_TRUE(info.has_value()) << info.error().text();
  EXPECT_EQ(*info, AtmosFileInfo{});
}

TEST(AtmosProbeFileInfo, ReportsChnaOfAWaveFileWithoutPlanFacts) {
  const test::TempDir temp;
  const auto path = test::pcm_wave(test::SampleFormat::int24, 2, 48000, {})
                        .chunk("chna", Bytes(4, 0))
                        .write(temp / "chna.wav");
  const auto info = probe_file_info(path);
  ASSERT_TRUE(info.has_value()) << info.error().text();
  // Four zero bytes of chna are enough to set has_chna. The plan fields are left out of the
  // expected value, so they must be empty.
  EXPECT_EQ(*info, (AtmosFileInfo{.format_id = "lpcm",
                                  .channels = 2,
                                  .sample_rate = 48000.0,
                                  .bits_per_channel = 24,
                                  .is_float = false,
                                  .has_chna = true}));
}

TEST(AtmosProbeFileInfo, AddsTheRenderPlanFactsOfAnAdmMaster) {
  // Ten objects, each gliding from the front to the back over its second block.
  test::AxmlBuilder moving;
  for (int i = 0; i < 10; ++i) {
    test::AxmlBlock front;
    front.rtime = "00:00:00.00000";
    front.duration = "00:00:01.00000";
    front.position = {{0, 1, 0}};
    // The copy keeps the one-second duration, so the second block starts exactly where the first
    // ends, and only start time and position change.
    test::AxmlBlock back = front;
    back.rtime = "00:00:01.00000";
    back.position = {{0, -1, 0}};
    moving.object(fmt::format("Object {}", i + 1), {front, back});
  }
  // An upper-layer bed channel has no 7.1.4 route: the plan fails and its facts stay absent.
  test::AxmlBuilder unplannable;
  unplannable.bed("U-030");
  struct Case {
    const char* name;
    test::WaveBuilder file;
    std::optional<std::uint64_t> object_count;
    std::optional<bool> is_dynamic;
  };
  const Case cases[] = {
      {"ten moving objects", test::adm_master(moving, 10), 10, true},
      {"no plan", test::adm_master(unplannable, 1), std::nullopt, std::nullopt},
  };
  const test::TempDir temp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A plan that cannot be made must not fail the probe: both cases need a value with has_chna
    // set, and the second merely lacks the plan's facts.
    const auto info = probe_file_info(c.file.write(temp / "master.wav"));
    ASSERT_TRUE(info.has_value()) << info.error().text();
    EXPECT_TRUE(info->has_chna);
    EXPECT_EQ(info->object_count, c.object_count);
    EXPECT_EQ(info->is_dynamic, c.is_dynamic);
  }
}

// ---- atmos::wav_has_chna_chunk ----

TEST(AtmosWavHasChnaChunk, WalksChunkHeadersOnly) {
  const Bytes fmt = test::fmt_plain(1, 2, 48000, 16).payload();
  // The declared size 0xFFFFFFFF is RF64's marker for "see ds64", while the payload really holds 8
  // bytes. With ds64 giving 8, the walk reaches the chna behind it; without ds64, the size leads
  // past the end and the answer is false.
  const Chunk data_ff{.id = "data", .payload = Bytes(8, 0), .declared_size = 0xFFFFFFFF};
  struct Case {
    const char* name;
    Bytes file;
    bool want;
  };
  // The 5-byte data chunk has an odd size, and RIFF aligns chunks to even offsets, so the walk
  // must step over a pad byte to find chna. An empty chna still counts, and "chn " shows that all
  // four characters matter. Damaged or foreign files give false rather than an error.
  const Case cases[] = {
      {"chna after the audio",
       WaveBuilder()
           .fmt(test::fmt_plain(1, 2, 48000, 16))
           .data(Bytes(5, 0))
           .chunk("chna", {})
           .bytes(),
       true},
      {"no chna", WaveBuilder().chunk("fmt ", fmt).chunk("chn ", Bytes(4, 0)).bytes(), false},
      {"RF64 data sized by ds64",
       WaveBuilder("RF64")
           .chunk("ds64", test::ds64_payload(0, 8, 2))
           .chunk("fmt ", fmt)
           .chunk(data_ff)
           .chunk("chna", Bytes(4, 0))
           .bytes(),
       true},
      {"data of unknown size without ds64",
       WaveBuilder().chunk("fmt ", fmt).chunk(data_ff).chunk("chna", Bytes(4, 0)).bytes(), false},
      {"a chunk runs past the end",
       WaveBuilder().chunk(Chunk{.id = "JUNK", .declared_size = 99}).chunk("chna", {}).bytes(),
       false},
      {"not a WAVE file", WaveBuilder().form_type("AVI ").chunk("chna", {}).bytes(), false},
      {"16 bytes", test::resized(WaveBuilder().bytes(), 16), false},
  };
  const test::TempDir temp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = wav_has_chna_chunk(temp.write("case.wav", c.file));
    ASSERT_TRUE(answer.has_value()) << answer.error().text();
    EXPECT_EQ(*answer, c.want);
  }
}

TEST(AtmosWavHasChnaChunk, FailsWithTheIoErrorText) {
  const test::TempDir temp;
  // Eleven bytes are one short of the 12-byte RIFF header, which makes this a read error. The
  // 16-byte file above has a full header but no room for an 8-byte chunk header, and so answers
  // false.
  const auto short_file = wav_has_chna_chunk(temp.write("short.wav", Bytes(11, 0)));
  ASSERT_FALSE(short_file.has_value());
  EXPECT_EQ(short_file.error().text(), "failed to fill whole buffer");
  const auto missing = wav_has_chna_chunk(temp / "missing.wav");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
}

// ---- Reference files ----

TEST(AtmosConformance, EveryReferenceFileGivesADescriptionOrTheFallback) {
  const auto root = test::testdata_dir();
  if (root.empty()) GTEST_SKIP() << "reference files not found (../shared/testdata)";
  int probed = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().string());
    const auto info = probe_file_info(entry.path());
    ASSERT_TRUE(info.has_value()) << info.error().text();
    EXPECT_EQ(info->format_id.size(), 4u);
    ++probed;
  }
  // Guards against a nearly empty directory, where the loop would pass having checked little.
  EXPECT_GT(probed, 40);
  const auto aac = probe_file_info(root / "mp4/mp4parse_afconvert-aac-0.5s.mp4");
  ASSERT_TRUE(aac.has_value());
  EXPECT_EQ(*aac, (AtmosFileInfo{.format_id = "aac ",
                                 .channels = 1,
                                 .sample_rate = 44100.0,
                                 .bits_per_channel = 0,
                                 .is_float = false}));
  // The EBU file's plan for its four channels fails on its upper-layer bed channel.
  const auto master = probe_file_info(root / "adm-bwf/ear/test_bwf.wav");
  ASSERT_TRUE(master.has_value());
  EXPECT_EQ(master->format_id, "lpcm");
  EXPECT_TRUE(master->has_chna);
  // The failed plan shows only as a missing object count; format and has_chna are still reported.
  EXPECT_EQ(master->object_count, std::nullopt);
  for (int i = 0; i < 7; ++i) {
    const auto file = fmt::format("adm-bwf/dolby-dbmd/sample_adm_file_{}.wav", i);
    SCOPED_TRACE(file);
    const auto vendor = probe_file_info(root / file);
    ASSERT_TRUE(vendor.has_value());
    // These masters do yield a plan: two objects, with is_dynamic present and false, which differs
    // from the empty value of a failed plan.
    EXPECT_EQ(vendor->object_count, 2u);
    EXPECT_EQ(vendor->is_dynamic, false);
  }
}

}  // namespace
}  // namespace quelt::atmos
