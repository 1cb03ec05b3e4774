// Writes the seed corpora of the harnesses: fixtures from the test builders, and pieces taken
// from the outside reference files (read in place; what is written goes to the build tree only).
//
//   quelt_fuzz_seeds OUT [TESTDATA]
//
// OUT/<harness>/<name> for each seed. Reference masters are cut down: every chunk kept, the audio
// reduced to a few frames, so a seed stays small while keeping the real chunk layout; their
// `axml`, `chna` and `dbmd` payloads also seed the readers of those payloads.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "manifest/manifest.hpp"
#include "strip/scratch.hpp"
#include "support/axml.hpp"
#include "support/damf.hpp"
#include "support/dbmd.hpp"
#include "support/iamf_builder.hpp"
#include "support/mp4_builder.hpp"
#include "support/wave_builder.hpp"
#include "wav/wav.hpp"

namespace {

namespace fs = std::filesystem;
namespace t = quelt::test;
namespace obu = quelt::test::obu;
namespace mp4 = quelt::test::mp4;
using Bytes = std::vector<std::uint8_t>;

// Set once by main from OUT before the first seed is written; every seed path is built under it.
fs::path out_root;
// Counts the seeds whose stream had failed after the write. Seeding goes on after one, and main
// turns a nonzero count into exit code 1.
int failures = 0;

// Writes one corpus file, creating the harness folder when needed. A file of the same name is
// replaced, so names must differ within one harness. A folder that cannot be created throws
// instead of being counted.
void seed(std::string_view harness, const std::string& name, std::string_view bytes) {
  const fs::path folder = out_root / harness;
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open shows up here too, because writing to a stream that never opened leaves it
  // failed.
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
    ++failures;
  }
}

// Views the same memory as characters for the overload above; the length is passed along, so zero
// bytes inside a seed are kept.
void seed(std::string_view harness, const std::string& name, const Bytes& bytes) {
  seed(harness, name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A whole master goes to every harness that reads a file of one.
void seed_master(const std::string& name, const Bytes& bytes) {
  // Each harness reads its own folder, so one master becomes five files with the same name and
  // bytes.
  for (const auto harness : {"wav", "adm_chunks", "render_plan", "timecode", "measure"})
    seed(harness, name, bytes);
}

// A plain WAVE file goes to the reader and to the whole measurement.
void seed_wave(const std::string& name, const Bytes& bytes) {
  for (const auto harness : {"wav", "measure"})
    seed(harness, name, bytes);
}

// Called both for the documents built here and for the axml chunks taken out of reference masters.
void seed_axml(const std::string& name, std::string_view text) {
  for (const auto harness : {"xml", "adm_xml", "strip_axml"})
    seed(harness, name, text);
}

// Copies the characters alone, with no terminating zero, so the payload is exactly as long as the
// text.
Bytes text_bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// ---- Builders ----

t::AxmlBlock at(float x, float y, float z, std::string rtime = "", std::string duration = "") {
  t::AxmlBlock block;
  block.rtime = std::move(rtime);
  block.duration = std::move(duration);
  block.position = {{x, y, z}};
  return block;
}

// An ADM master of four frames in `form` (see t::wave_in_form).
Bytes adm_master_bytes(const t::AxmlBuilder& doc, std::uint16_t channels, const Bytes& dbmd = {},
                       std::string_view form = "RIFF") {
  // The axml text and the chna table come from the same doc, so the two chunks describe the same
  // tracks.
  const std::string axml = doc.text();
  std::vector<t::Chunk> before = {
      {.id = "fmt ", .payload = t::fmt_plain(1, channels, 48000, 24).payload()},
      {.id = "chna", .payload = doc.chna().bytes()},
      {.id = "axml", .payload = text_bytes(axml)}};
  // No dbmd argument means no such chunk at all, not a chunk with an empty payload.
  if (!dbmd.empty()) before.push_back({.id = "dbmd", .payload = dbmd});
  // The audio is silence: channels times 3 bytes (24 bit) times 4 frames, so six channels give 72
  // bytes.
  return t::wave_in_form(form, before, Bytes(static_cast<std::size_t>(channels) * 3 * 4, 0), 4)
      .bytes();
}

// One payload with segments 7, 9 and 10, used alone as a dbmd seed and as the dbmd chunk of the
// mixed masters. Only the first trim is set; the others keep their defaults.
Bytes dbmd_full() {
  t::Segment10 atmos;
  atmos.trims[0] = {.mode = 0, .center_db = -3, .surround_db = -1.5F, .height_db = -6};
  atmos.bypass = {0, 1};
  atmos.binaural = {1, 2};
  return t::DbmdBuilder()
      .segment(7, t::dbmd_segment7(0x2A, 27))
      .segment(9, t::dbmd_segment9(3, 1))
      .segment(10, t::dbmd_segment10(atmos))
      .end()
      .bytes();
}

// Writes the seeds that need no outside file. Documents and payloads are built once and reused
// across harnesses, so a change to bed, mixed, samples or config alters several seeds.
void builder_seeds() {
  // Plain and extensible PCM, RF64 with ds64, a bext time reference.
  const std::vector<double> tone = {0.0, 0.5, -0.5, 0.25, -0.25, 1.0, -1.0, 0.125};
  using F = t::SampleFormat;
  // Only the first pair names its type. The bare brace lists after it cannot be deduced alone and
  // convert to the type of the first.
  for (const auto& [name, format] : {std::pair{"pcm16", F::int16},
                                     {"pcm24", F::int24},
                                     {"pcm32", F::int32},
                                     {"float32", F::float32},
                                     {"float64", F::float64}}) {
    // The eight values make four stereo frames in each format and include both ends of the range,
    // 1.0 and -1.0.
    seed_wave(name, t::pcm_wave(format, 2, 48000, tone).bytes());
  }
  // The samples are encoded as int24 to match the 24 bits the fmt chunk declares.
  seed_wave("extensible", t::WaveBuilder()
                              .fmt(t::fmt_extensible(1, 2, 48000, 24, 3))
                              .data(t::encode_samples(F::int24, tone))
                              .bytes());
  // Eight 16-bit values are 16 bytes, or four stereo frames. The RF64, BW64, Wave64, bext and
  // misleading-header seeds below share them.
  const Bytes samples = t::encode_samples(F::int16, tone);
  // In RF64 a data size of 0xFFFFFFFF means that the true size is in ds64, which therefore carries
  // 16 bytes and 16 / 4 = 4 frames.
  seed_wave("rf64",
            t::WaveBuilder("RF64")
                .chunk("ds64", t::ds64_payload(0, samples.size(), samples.size() / 4))
                .fmt(t::fmt_plain(1, 2, 48000, 16))
                .chunk(t::Chunk{.id = "data", .payload = samples, .declared_size = 0xFFFFFFFF})
                .bytes());
  // The same chunks as the RF64 seed under the other form id, so the two differ only in their
  // first four bytes.
  seed_wave("bw64",
            t::WaveBuilder("BW64")
                .chunk("ds64", t::ds64_payload(0, samples.size(), samples.size() / 4))
                .fmt(t::fmt_plain(1, 2, 48000, 16))
                .chunk(t::Chunk{.id = "data", .payload = samples, .declared_size = 0xFFFFFFFF})
                .bytes());
  // Wave64 with an odd-sized chunk (padded to 8 bytes) and an id that carries no FourCC.
  seed_wave("w64", t::WaveBuilder::wave64()
                       .fmt(t::fmt_extensible(1, 2, 48000, 16, 3))
                       .chunk("bext", t::bext_payload(480000, 603))
                       .raw(t::w64_chunk_header(t::w64_list_guid, 24 + 8))
                       .raw(Bytes(8, 0))
                       .data(samples)
                       .bytes());
  // Headers whose claims outrun their bytes: a block align that does not match the channels, and
  // a consistent one of more channels than a frame of the data holds.
  t::Fmt lying = t::fmt_plain(1, 2, 48000, 16);
  // Changed after fmt_plain has filled in the stereo fields, so the block align stays that of two
  // channels while the header claims 65535.
  lying.channels = 0xFFFF;
  seed("measure", "lying_block_align", t::WaveBuilder().fmt(lying).data(samples).bytes());
  // One frame of 1024 channels at 2 bytes each is 2048 bytes, while the data chunk holds 16.
  seed("measure", "wide_tiny_data",
       t::WaveBuilder().fmt(t::fmt_plain(1, 1024, 48000, 16)).data(samples).bytes());
  // At 48000 Hz a time reference of 480000 samples is 10 seconds.
  seed_wave("bext", t::WaveBuilder()
                        .chunk("bext", t::bext_payload(480000))
                        .fmt(t::fmt_plain(1, 2, 48000, 16))
                        .data(samples)
                        .bytes());

  // ADM masters: a bed, objects that move, jump and are locked, with and without a dbmd.
  t::AxmlBuilder bed;
  // Six bed channels, which is why the master made from this document is given six channels below.
  bed.bed("M+030").bed("M-030").bed("M+000").bed("LFE1").bed("M+110").bed("M-110");
  t::AxmlBlock jump = at(0, 0, 0, "00:00:00.00000", "00:00:01.00000");
  // The helper at() always sets a Cartesian position; it is cleared so that the block carries only
  // the polar one.
  jump.position.reset();
  jump.polar = std::pair{30.0F, 10.0F};
  jump.gain = "0.5";
  jump.jump_position = 0.01;
  jump.channel_lock = 1.0F;
  jump.zones = {t::AxmlZone{}};
  jump.divergence = std::pair{std::string("0.3"), 45.0F};
  t::AxmlBuilder mixed;
  // Two bed channels and two objects make the four channels used below. Fly has two half-second
  // blocks that follow each other without a gap, Jump a single block of one second.
  mixed.bed("M+030")
      .bed("M-030")
      .object("Fly", {at(0, 1, 0, "00:00:00.00000", "00:00:00.50000"),
                      at(1, 0, 1, "00:00:00.50000", "00:00:00.50000")})
      .object("Jump", {jump})
      .programme_start("00:00:10.50000");
  seed_master("adm_bed", adm_master_bytes(bed, 6));
  // This master and the next two hold the same document and dbmd in three containers, so the chunk
  // walk differs while the payloads stay the same.
  seed_master("adm_objects_dbmd", adm_master_bytes(mixed, 4, dbmd_full()));
  seed_master("adm_objects_bw64", adm_master_bytes(mixed, 4, dbmd_full(), "BW64"));
  seed_master("adm_objects_w64", adm_master_bytes(mixed, 4, dbmd_full(), "W64"));
  seed_master("adm_start", t::adm_master("00:01:00.00000"));
  seed_axml("bed", bed.text());
  seed_axml("objects", mixed.text());
  // A bare table without a file around it: the adm_chunks harness also runs the table decoder on
  // its raw input, and this seed is for that call.
  seed("adm_chunks", "chna", bed.chna().bytes());

  // dbmd payloads.
  seed("dbmd", "full", dbmd_full());
  seed("dbmd", "frame_rate", t::DbmdBuilder().segment(9, t::dbmd_segment9(5, 0)).end().bytes());
  seed("dbmd", "bad_checksum",
       t::DbmdBuilder().segment(7, t::dbmd_segment7(0, 31), false).end().bytes());

  // DAMF master texts.
  for (const auto& [name, text] :
       {std::pair{std::string("plain"), t::atmos_text("Song", "10.5")},
        {"no_offset", t::atmos_text("Song", std::nullopt, "23.976")},
        {"list", std::string("version: 0.5.1\npresentations:\n  - type: home\n    metadata: "
                             "a.atmos.metadata\n    audio: a.atmos.audio\n    offset: "
                             "0.0\n    fps: 29.97\n")}}) {
    // One text serves two harnesses, since one reads its timecode lines and the other its pointer
    // lines.
    seed("damf", name, text);
    seed("atmos_pointer", name, text);
  }

  // IAMF: a raw stream and the same configuration in an MP4 file.
  const Bytes config = mp4::concat(
      {obu::obu(31, obu::sequence_header(1, 1)),
       obu::obu(0, obu::codec_config(1, "Opus", 960, -4, obu::opus_decoder_config())),
       obu::obu(1,
                obu::audio_element({.id = 10,
                                    .codec_config_id = 1,
                                    .substream_ids = {0},
                                    .config = obu::channel_config({{.loudspeaker_layout = 1}})})),
       obu::obu(
           2, obu::mix_presentation({.id = 20,
                                     .labels = {{"en-us", "Mix"}},
                                     .sub_mixes = {{.element_ids = {10},
                                                    .layouts = {{.layout_type = 2,
                                                                 .info_type = 3,
                                                                 .integrated = -6000,
                                                                 .true_peak = -256,
                                                                 .anchored = {{1, -5000}}}}}}}))});
  // Kept apart from config because the raw stream joins the two while the MP4 track takes config
  // alone. An OBU of type 5 states its substream id in the payload; type 6 implies id 0, hence the
  // nullopt. The last frame also carries a trim.
  const Bytes frames =
      mp4::concat({obu::obu(5, obu::audio_frame(0)), obu::obu(6, obu::audio_frame(std::nullopt)),
                   obu::obu(6, obu::audio_frame(std::nullopt), {.trim = std::pair{0, 312}})});
  seed("iamf", "opus_stereo", mp4::concat({config, frames}));
  // Descriptors only, with no audio frames after them: an element of four substreams, with LPCM in
  // place of Opus.
  seed("iamf", "ambisonics",
       mp4::concat({obu::obu(31, obu::sequence_header(0, 0)),
                    obu::obu(0, obu::codec_config(1, "ipcm", 64, 0, obu::lpcm_decoder_config())),
                    obu::obu(1, obu::audio_element({.id = 3,
                                                    .type = 1,
                                                    .codec_config_id = 1,
                                                    .substream_ids = {0, 1, 2, 3},
                                                    .config = obu::ambisonics_config()}))}));
  // Only the configuration goes in, inside the iacb box; the audio frames of the raw stream seed
  // are left out.
  seed("mp4", "iamf_track",
       mp4::concat({mp4::ftyp("mp42", 0, {"iamf", "isom"}), obu::iamf_moov({obu::iacb(config)})}));
  // A track of another codec, so the corpus also holds a file in which the box walk meets no IAMF
  // track.
  seed("mp4", "aac_track",
       mp4::audio_track_file(
           mp4::audio_sample_entry("mp4a", {mp4::esds(obu::aac_decoder_config())})));

  // The renderer's loudness summary.
  seed("renderer_report", "summary",
       "Dolby Atmos Renderer - Version 5.2.1\n"
       "atmos_loudness_measurement_process_version 1.7\n"
       "Offline loudness analysis, Tue Mar  4 10:11:12 2025\n"
       "Layout analyzed: Dolby Atmos\n"
       "Master file analyzed: /masters/Song.wav\n"
       "In: 00:00:00:00 Out: 00:03:12:17.5\n"
       "Integrated (level-gated ITU-R BS.1770-4): -18.25 LKFS\n"
       "True peak: -1.5 dBTP\n"
       "Range: ---\n");

  // Bridge messages and menu labels.
  seed("command_args", "check",
       R"({"route":"ipc","name":"check_file","args":{"path":"/m/a.wav","spec":"netflix",)"
       R"("force":true,"frames":48000,"words":["a","b"],"record":{"x":1}}})");
  // A null path gives the text readers a value of the wrong kind; the harness tries the key "path"
  // on every message it accepts.
  seed("command_args", "shell", R"({"route":"shell","name":"open","args":{"path":null}})");
  const std::string labels =
      R"(["Settings","Check for Updates","File","Open File","Open Folder","Export Report",)"
      R"("Edit","View","Home","Toggle Theme","Window","Help","Manual","Tutorial","Report"])";
  seed("menu_labels", "array", labels);
  // The same fifteen labels by key. The array form above has no keys, so there the position
  // decides: its order is the order of the keys here.
  seed("menu_labels", "object",
       R"({"settings":"S","check_updates":"U","file":"F","open_file":"O","open_folder":"D",)"
       R"("export_report":"E","edit":"e","view":"v","home":"h","toggle_theme":"t","window":"w",)"
       R"("help":"?","manual":"m","tutorial":"T","report_problem":"r"})");

  // A scratch registry entry, in both of its forms.
  quelt::json::Writer entry;
  // The entry goes through the program's own writer, so this seed follows the written form when
  // that changes. The creation time is text because 1700000000123456789 is above 2^53 and would be
  // rounded as a double.
  quelt::strip::write_json(entry, quelt::strip::ScratchEntry{.pid = 4242,
                                                             .paths = {"/out/.quelt-strip-1-2.wav"},
                                                             .ino = 77,
                                                             .created_ns = "1700000000123456789",
                                                             .folder_ino = 2,
                                                             .folder_created_ns = "",
                                                             .finished = false});
  seed("scratch_entry", "object", entry.take());
  // The array form has no keys: its seven values stand in the order of the fields above, from pid
  // 1 to finished true.
  seed("scratch_entry", "array", R"([1,["/a","/b"],3,"4",5,"",true])");

  // Capture sidecars.
  seed("capture_sidecar", "full",
       R"({"channels":12,"sample_rate":48000,"frames":96000,"tap_frames_received":96256,)"
       R"("bytes":4608000,"device_uid":"null-7.1.4","device_name":"Null","macos":"6.1.0",)"
       R"("dropouts":[{"at_frame":10,"missing_frames":512,"kind":"gap"}]})");
  // Here dropouts is a plain count, where the seed above has a list of records.
  seed("capture_sidecar", "count", R"({"channels":2,"sample_rate":44100,"dropouts":3})");

  // A manifest with every optional record.
  namespace m = quelt::ship::manifest;
  // The sha256 is 64 times the letter a, which has the length and alphabet of a real digest in hex
  // without belonging to any file.
  const m::Manifest manifest{
      .profile_id = "sony-music-atmos",
      .profile_version = "0.2",
      .ship_version = std::string(m::ship_version),
      .created_utc = "2025-01-02 03:04:05 UTC",
      .inputs = {"/m/Song.wav", "/damf/Song.atmos"},
      .entries = {m::ManifestEntry{
          .role = "admbwf",
          .source_path = "/m/Song.wav",
          .dest_path = "/d/R/ADMBWF/01_T_ADMBWF.wav",
          .bytes = 12,
          .sha256 = std::string(64, 'a'),
          .qc = m::EntryQc{.spec_id = "sony-music",
                           .overall = "Warn",
                           .fail_items = {"True peak"},
                           .warn_items = {{"Programme start", "raw"}}},
          .pairing = m::EntryPairing{.damf_match = "matched", .adm_start_secs = 10.5},
          .stereo = m::EntryStereo{.offset_ms = 1.5, .peak_correlation = 0.9, .ref_path = "/r"}}},
      .blocked = {"QC Fail"},
      .overrides = {.allow_fail = true, .resumed_from = "manifest.json"},
      .status = m::ManifestStatus::blocked,
      .qc_version = "1.0.4",
      .engine_version = "quelt-engine"};
  // If the manifest cannot be written as text, no seed is made, and this does not count as a
  // failure.
  if (const auto text = m::to_json(manifest)) seed("ship_manifest", "full", *text);
}

// ---- Outside reference files ----

Bytes read_all(const fs::path& path) {
  // A file that cannot be opened gives no bytes, just as an empty one does.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A reference master cut down to a few frames of audio, every other chunk as it was.
void reference_wave(const fs::path& path, const std::string& name) {
  const Bytes whole = read_all(path);
  // Files of up to 64 KiB are used as they are. They return here, before the loop below, so their
  // axml, chna and dbmd payloads are not seeded separately.
  if (whole.size() <= 65536) {
    seed_master(name, whole);
    return;
  }
  // A file the reader refuses gives no seed and does not count as a failure.
  const auto info = quelt::wav::open(path);
  if (!info) return;
  // Twelve channels of 24 bits have a block align of 36, so 576 bytes are kept. The lower bound of
  // 1 keeps the amount above zero when the header gives a block align of 0.
  const std::uint64_t keep =
      std::max<std::uint64_t>(info->block_align, 1) * 16;  // a few frames of every channel
  t::WaveBuilder wave(info->is_rf64 ? "RF64" : "RIFF");
  for (const auto& chunk : info->chunks) {
    // A chunk that starts past the end of the file has no bytes to copy, and forming an iterator
    // there would be undefined.
    if (chunk.offset > whole.size()) break;
    // A header may claim more than the file holds. In a file of 1000 bytes, a chunk at offset 900
    // that claims 500 is cut to 100.
    const std::uint64_t size = std::min<std::uint64_t>(chunk.size, whole.size() - chunk.offset);
    const std::uint64_t kept = chunk.id == "data" ? std::min(size, keep) : size;
    const auto first = whole.begin() + static_cast<std::ptrdiff_t>(chunk.offset);
    Bytes payload(first, first + static_cast<std::ptrdiff_t>(kept));
    // The old ds64 describes the full audio, so it is replaced by one for the shortened data: with
    // a block align of 36, 576 bytes and 16 frames.
    if (chunk.id == "ds64") {
      payload = t::ds64_payload(0, keep, keep / std::max<std::uint16_t>(info->block_align, 1));
    }
    // The 32-bit size must stay 0xFFFFFFFF in an RF64 file, so that readers take the size from the
    // ds64 chunk rewritten above.
    if (chunk.id == "data" && info->is_rf64) {
      wave.chunk(t::Chunk{.id = "data", .payload = payload, .declared_size = 0xFFFFFFFF});
    } else {
      wave.chunk(chunk.id, payload);
    }
    // The view borrows payload, so it is valid only within this turn of the loop; seed writes the
    // bytes out at once.
    const auto text =
        std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size());
    if (chunk.id == "axml") seed_axml(name, text);
    if (chunk.id == "chna") seed("adm_chunks", name + ".chna", payload);
    if (chunk.id == "dbmd") seed("dbmd", name, payload);
  }
  // The master is written only after the loop, once it holds all the chunks that were copied.
  seed_master(name, wave.bytes());
}

// A folder that cannot be opened sets the error code and gives an empty walk, so no reference
// seeds are made and nothing is thrown for it.
void reference_seeds(const fs::path& testdata) {
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(testdata, error)) {
    // The comparison is case-sensitive, so a file ending in ".WAV" is skipped.
    if (!entry.is_regular_file() || entry.path().extension() != ".wav") continue;
    // The prefix keeps these names apart from the built seeds. The folder is not part of the name,
    // so of two files with the same stem the later one replaces the earlier.
    reference_wave(entry.path(), "ref_" + entry.path().stem().string());
  }
}

}  // namespace

// Exit codes: 0 when no failure was counted, 1 when at least one was, 2 for a wrong number of
// arguments.
int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: quelt_fuzz_seeds OUT [TESTDATA]\n");
    return 2;
  }
  // Must come before the first seed call, since seed builds its folder from this path.
  out_root = argv[1];
  builder_seeds();
  // A TESTDATA path that is not a folder is passed over without a message, and the built seeds
  // alone decide the exit code.
  if (argc == 3 && fs::is_directory(argv[2])) reference_seeds(argv[2]);
  return failures == 0 ? 0 : 1;
}
