// The silent-object strip: which object tracks of an ADM BWF master are silent and can go without
// changing what any renderer plays (the plan), the byte-exact index of its ADM XML (ITU-R
// BS.2076) with the walks over it, the worst-case ADM gain of every track, exact sample peaks, the
// `axml` edit that takes the removed objects out without re-serialising the text, and the writing,
// verification and publishing of the new master beside the untouched source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "channel_stats/channel_stats.hpp"
#include "error/error.hpp"
#include "fs/fs.hpp"
#include "json/json.hpp"
#include "probe/probe.hpp"
#include "wav/wav.hpp"
#include "xml/xml.hpp"

namespace quelt::strip {

// ---- Errors ----

// The error of "nothing can be removed safely". It displays its message unchanged; callers tell
// it from every other failure by its kind, never by its text.
Error nothing_to_remove(std::string message);
bool is_nothing_to_remove(const Error& error);

// ---- ADM IDs ----

// The canonical form every ADM ID is compared in: Unicode White_Space removed at both ends, ASCII
// a–z upper-cased, every other character as written.
std::string canon(std::string_view text);

// ---- The RIFF and the `chna` ----

// The header of a master restricted to the chunks inside its RIFF (or RF64) form.
struct BoundedWav {
  wav::WavInfo info{};                 // `wav::open`'s record with only the inside chunks
  std::uint64_t bytes_after_riff = 0;  // file bytes after the RIFF end
};

// Refuses a master whose RIFF size, chunk table and length disagree (a chunk past the RIFF end or
// the file, an essential chunk after the RIFF end, a file shorter than its header says by more
// than the final pad byte), and a Wave64 master (`refuse_wave64`).
std::expected<BoundedWav, Error> riff_bounded_info(const std::filesystem::path& path);

// The strip plans and rewrites RIFF, RF64 and BW64 masters, each in its own form; a Wave64 master,
// read everywhere else, is refused from the plan on with a sentence that says what to do.
std::expected<void, Error> refuse_wave64(const wav::WavInfo& info);

// Exactly `length` bytes from `offset`; a file that ends first fails with the context
// "read {length} bytes at {offset}".
std::expected<std::vector<std::byte>, Error> read_range(const std::filesystem::path& path,
                                                        std::uint64_t offset, std::uint64_t length);

// One used entry of a `chna` chunk. The texts are cut at their first NUL, decoded as lossy UTF-8
// and stripped of trailing white space; leading white space stays.
struct ChnaEntry {
  std::string uid{};              // "ATU_" and 8 characters
  std::string track_ref{};        // audioTrackFormatIDRef (or audioChannelFormatIDRef)
  std::string pack_ref{};         // audioPackFormatIDRef
  std::uint16_t track_index = 0;  // 1-based

  bool operator==(const ChnaEntry&) const = default;
};

// The entries of a `chna` payload in chunk order, empty slots (track 0) skipped; a track beyond
// `channels` or a UID that is not "ATU_" plus 8 bytes is refused.
std::expected<std::vector<ChnaEntry>, Error> parse_chna(std::span<const std::byte> payload,
                                                        std::uint16_t channels);

// The `chna` payload of the entries, in their order: the number of distinct tracks and of
// entries, then 40 bytes per entry with each text cut to its field or filled with zero bytes.
std::vector<std::byte> write_chna(std::span<const ChnaEntry> entries);

// A `dbmd` payload whose segment 10 (the Atmos metadata) keeps only the per-channel entries of
// the kept channels, in the order of `kept` (0-based channel positions, each below `channels`),
// with a new checksum; every other byte as it was. `segment10_rewritten` is false, and the
// payload unchanged, when the chunk has no segment 10.
struct DbmdRewrite {
  std::vector<std::byte> payload{};
  bool segment10_rewritten = false;
};
std::expected<DbmdRewrite, Error> rewrite_dbmd(std::span<const std::byte> payload,
                                               std::uint16_t channels,
                                               std::span<const std::size_t> kept);

// ---- The `axml` index ----

// One reference (a child element whose local name ends in "IDRef").
struct AxmlRef {
  std::string name{};     // its local name, e.g. "audioTrackUIDRef"
  std::string id{};       // the canonical form of its text content
  std::size_t start = 0;  // offset of its "<"
  std::size_t end = 0;    // just past the ">" of its end tag
};

// One indexed element: audioProgramme, audioContent, audioObject, the four format kinds or
// audioTrackUID; or the "document" pseudo-element holding the references met outside them.
struct Element {
  std::string tag{};   // local name, or "document"
  std::string id{};    // canonical ID, empty when the ID attribute is absent
  std::string kind{};  // `element_kind` of its type attributes
  std::vector<AxmlRef> refs{};
  std::size_t start = 0;  // offset of its "<"
  std::size_t end = 0;    // just past its closing ">"
};

struct AxmlScan {
  std::vector<Element> elements{};  // in document order; "document" last when present
  std::unordered_map<std::size_t, std::string> object_names{};  // position → audioObjectName
};

// Indexes the `axml` bytes (a leading UTF-8 byte-order mark is skipped, offsets still count from
// byte 0). Refuses XML errors, elements or references without a clean byte range (never closed,
// for example) and IDs declared twice; a pure function of the bytes.
std::expected<AxmlScan, Error> scan_axml(std::string_view axml);

// The value of the attribute whose qualified name is exactly `name`, unescaped; nothing when the
// tag has none. A malformed attribute met before it is an error.
std::expected<std::optional<std::string>, Error> attr(const xml::Event& tag, std::string_view name);

// The type of an element from typeDefinition (upper-cased) and typeLabel ("0001" DIRECTSPEAKERS
// … "0005" BINAURAL, others "LABEL:{}"): "CONFLICT" when both are given and differ, empty when
// neither is.
std::expected<std::string, Error> element_kind(const xml::Event& tag);

// Canonical ID → position, for every element with an ID.
using IdIndex = std::unordered_map<std::string, std::size_t>;
IdIndex index_ids(const std::vector<Element>& elements);

using Positions = std::unordered_set<std::size_t>;

// The roots of a reachability walk: every element of a root kind (programme, content, object,
// track UID, "document") not in `skip`, ascending; then the elements named by `extra_ids`.
std::vector<std::size_t> root_elements(const std::vector<Element>& elements, const IdIndex& ids,
                                       std::span<const std::string> extra_ids,
                                       const Positions& skip);

// Every element reachable from `roots` over references of any name, none of `skip` entered.
Positions reach(const std::vector<Element>& elements, const IdIndex& ids,
                std::span<const std::size_t> roots, const Positions& skip);

// The format elements (pack, channel, stream, track formats) that neither the document's root
// kinds nor the format references of the `chna` entries reach.
std::expected<std::size_t, Error> unreachable_format_count(std::string_view axml,
                                                           std::span<const ChnaEntry> chna);

// The canonical value of every attribute whose local name ends in "ID" (UID included), on any
// tag of the document.
std::expected<std::unordered_set<std::string>, Error> all_ids(std::string_view axml);

// ---- The `axml` edit ----

// One splice: the bytes [start, end) become `replacement` (empty for a deletion).
struct AxmlEdit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string replacement{};

  // The text with the edits applied; they must be sorted, apart and inside the text.
  static std::string apply(std::span<const AxmlEdit> edits, std::string_view text);

  bool operator==(const AxmlEdit&) const = default;
};

struct AxmlEditPlan {
  std::vector<AxmlEdit> edits{};                    // sorted by start, never overlapping
  std::vector<std::string> removed_object_names{};  // audioObjectName, else the ID
  std::vector<std::string> removed_object_ids{};    // both in document order
};

// Plans the edit that removes the tracks with the canonical UIDs `removed_uids`: their
// audioTrackUIDs, the objects that play only them, the references to those objects, contents left
// without objects and formats nothing kept reaches; with `renames` (canonical old UID → new UID
// text) the kept UIDs are rewritten too. `chna_uids` are the canonical UIDs of every source
// `chna` entry, `kept_format_refs` the canonical track and pack format reference of every entry
// of the new `chna`. Refuses what would damage the ADM structure.
std::expected<AxmlEditPlan, Error> plan_axml(
    std::string_view axml, const std::unordered_set<std::string>& removed_uids,
    const std::unordered_set<std::string>& chna_uids, std::span<const std::string> kept_format_refs,
    const std::unordered_map<std::string, std::string>& renames);

// A deletion of [start, end) widened to its whole line, line break included, when nothing but
// spaces and tabs shares the line with it; otherwise the range itself.
AxmlEdit widen_to_line(std::string_view text, std::size_t start, std::size_t end);

// ---- The ADM gain model ----

// What the gain scan of the `axml` text finds, keyed by canonical ID.
struct GainScan {
  std::unordered_map<std::string, double> format_gains{};  // channel format → largest block gain
  std::unordered_map<std::string, double> object_gains{};  // object → own worst-case gain
  std::unordered_set<std::string> complex_objects{};       // objects whose metadata is not plain
  std::unordered_set<std::string> complex_formats{};       // channel formats with non-plain blocks
  std::unordered_set<std::string> diffuse_formats{};  // channel formats with a diffuse value > 0
  std::unordered_set<std::string> alternative_objects{};  // objects with an alternativeValueSet
};

std::expected<GainScan, Error> scan_gains_full(std::string_view axml);

// True when every attribute of an audioObject start tag is one a renderer plays the same way
// whatever its value (IDs, names, times, dialogue, importance, ducking, interact off).
std::expected<bool, Error> object_attributes_plain(const xml::Event& tag);

// Marks the current object or channel format complex when a child outside the plain lists of
// audioObject and audioBlockFormat is met.
void allow_list_check(std::string_view child, std::optional<std::string_view> parent,
                      const std::optional<std::string>& object_id,
                      const std::optional<std::string>& channel_format_id,
                      std::unordered_set<std::string>& complex_objects,
                      std::unordered_set<std::string>& complex_formats);

// Per track: the largest linear gain the metadata can apply on the way to an output.
struct GainModel {
  std::map<std::uint32_t, double> gains{};  // may be +∞; a track without `chna` entry is absent
  std::set<std::uint32_t> complex{};        // metadata beyond a plain object gain
  std::set<std::uint32_t> diffuse{};        // plays through a diffuse channel format
};

std::expected<GainModel, Error> track_gain_model(const std::filesystem::path& path,
                                                 const wav::WavInfo& info);

// ---- Exact sample peaks ----

// The magnitude of one sample as a fraction of full scale: integers × 2^-(bits-1) (the most
// negative code reads exactly 1.0), floats as they are (NaN and infinities included).
double i16s(const std::byte* sample);
double i24s(const std::byte* sample);
double i32s(const std::byte* sample);
double f32s(const std::byte* sample);
double f64s(const std::byte* sample);

using SampleReader = double (*)(const std::byte*);

// The reader of a format code (the extensible format's sub-format code) and sample size; others
// fail with "unsupported PCM format for object removal (tag 0x…, … bits)".
std::expected<SampleReader, Error> sample_reader(std::uint16_t format_code,
                                                 std::uint16_t bits_per_sample);

// The largest sample magnitude of each listed 1-based track, in list order: 0 for a track of
// zeros, +∞ once a sample is not a number. Reads the data chunk once, in blocks of whole frames;
// a partial frame at its end is not read.
std::expected<std::vector<double>, Error> exact_peaks(const std::filesystem::path& path,
                                                      const wav::WavInfo& info,
                                                      std::span<const std::uint32_t> tracks);

// 20·log10(peak) for a peak above 0, else −∞.
double peak_dbfs(double peak);

// ---- The plan ----

// Why a flagged track stays. The words are sent to the front end: never rename.
enum class KeptKind : std::uint8_t { linked, spanning, complex, level, diffuse, sum };

// "linked", "spanning", "complex", "level", "diffuse" or "sum".
std::string_view kind_word(KeptKind kind);

struct KeptTrack {
  std::uint32_t track = 0;  // 1-based
  KeptKind kind = KeptKind::level;
  std::string reason{};                // the same as an English sentence
  std::optional<double> peak_dbfs{};   // exact peak, where the kind carries it
  std::optional<double> worst_dbfs{};  // peak with the worst ADM gain, or the summed level

  bool operator==(const KeptTrack&) const = default;
};

struct RemovalPlan {
  std::vector<std::uint32_t> removable{};  // ascending, distinct
  std::vector<KeptTrack> kept{};           // by track, ascending

  bool operator==(const RemovalPlan&) const = default;
};

// The result of a strip (filled by the writer and its verification).
struct StripReport {
  std::string input{};
  std::string output{};
  std::vector<std::uint32_t> removed_tracks{};
  std::vector<std::string> removed_objects{};
  std::uint16_t channels_before = 0;
  std::uint16_t channels_after = 0;
  std::uint64_t objects_before = 0;
  std::uint64_t objects_after = 0;
  std::uint64_t bytes_before = 0;
  std::uint64_t bytes_after = 0;
  bool uids_renumbered = false;
  bool dbmd_rewritten = false;
  std::vector<std::string> copied_chunks{};
  std::vector<std::string> dropped_chunks{};
  std::vector<double> removed_peaks_dbfs{};  // −∞ (a track of zeros) written as null
  std::vector<std::uint32_t> kept_quiet_tracks{};
  std::vector<KeptTrack> kept{};
  bool verified_render_plan = false;
  bool verified_binaural = false;
};

// Keys in declaration order; absent and non-finite levels written as null.
void write_json(json::Writer& w, KeptKind kind);
void write_json(json::Writer& w, const KeptTrack& kept);
void write_json(json::Writer& w, const RemovalPlan& plan);
void write_json(json::Writer& w, const StripReport& report);

// Which of the silent object tracks of `probe` (flagged by the QC statistics) can be removed, and
// why each other one stays. `info` must be the RIFF-bounded header of `path`. Reads the file,
// writes nothing. Fails with `nothing_to_remove` when no object track is flagged.
std::expected<RemovalPlan, Error> plan_from(const std::filesystem::path& path,
                                            const wav::WavInfo& info, const probe::QcProbe& probe,
                                            const channel_stats::ChannelStats& stats);

// `plan_from` on the master's bounded header, probe and channel statistics.
std::expected<RemovalPlan, Error> plan_silent_removal(const std::filesystem::path& path);
// The same with the probe and statistics the caller already has for this file.
std::expected<RemovalPlan, Error> plan_silent_removal_with(
    const std::filesystem::path& path, const probe::QcProbe& probe,
    const channel_stats::ChannelStats& stats);

// ---- Writing a master without some object tracks ----

// The track lists of a removal: `removed` ascending and distinct, `kept` every other track of
// 1..channels ascending, and both as 0-based channel positions. A kept track's new number is
// its position in `kept` counted from 1.
struct TrackLists {
  std::vector<std::uint32_t> removed{};
  std::vector<std::uint32_t> kept{};
  std::vector<std::size_t> removed_indices{};
  std::vector<std::size_t> kept_indices{};
};
TrackLists track_lists(std::span<const std::uint32_t> removable, std::uint16_t channels);

// Source channels [source, source + count) of a frame go to [destination, destination + count).
struct ChannelRun {
  std::size_t source = 0;
  std::size_t destination = 0;
  std::size_t count = 0;

  bool operator==(const ChannelRun&) const = default;
};
// The kept channels grouped into runs of consecutive source channels.
std::vector<ChannelRun> channel_runs(std::span<const std::size_t> kept_indices);

// The `chna` side of a removal: the new entries and what the `axml` edit needs to match them.
struct ChnaRewrite {
  // Every source UID was "ATU_" and its own track as 8 hex digits: kept UIDs follow their
  // tracks' new numbers, in the source's hex case.
  bool uids_renumbered = false;
  std::unordered_map<std::string, std::string> renames{};  // canonical old UID → new UID
  std::vector<ChnaEntry> entries{};                        // the new `chna`, in source order
  std::unordered_set<std::string> removed_uids{};          // canonical, of removed tracks
  std::unordered_set<std::string> source_uids{};           // canonical, of every source entry
  std::vector<std::string> kept_format_refs{};  // per new entry: track ref, then pack ref
};
ChnaRewrite rewrite_chna(std::span<const ChnaEntry> source, const TrackLists& lists);

// The chunks a new master carries (in source order) and the ids of those it drops ("MD5 ",
// "levl", "PEAK" and "iXML", whose content would no longer describe the audio).
struct ChunkSelection {
  std::vector<wav::ChunkRef> kept{};
  std::vector<std::string> dropped{};
};
ChunkSelection select_chunks(std::span<const wav::ChunkRef> inside);

// One chunk of the new file: its id and payload size.
struct PlannedChunk {
  std::string id{};
  std::uint64_t size = 0;
};
// The RIFF size of a file of these chunks (each with its header and pad byte); above
// 0xFFFFFFFF a RIFF (not RF64) file fails with "output would exceed the 4 GiB RIFF limit".
std::expected<std::uint64_t, Error> output_riff_size(std::span<const PlannedChunk> chunks,
                                                     bool rf64);

// ---- Scratch files, the scratch registry and publishing ----

// What the strip needs to know of a file: its kind, inode number and birth time (nanoseconds
// since 1970 as decimal text, empty when the file system does not tell or it lies before 1970).
enum class FileKind : std::uint8_t { regular, directory, symlink, other };
struct FileMetadata {
  FileKind kind = FileKind::other;
  std::uint64_t ino = 0;
  std::string created_ns{};
};
// By statx(2), following a final symbolic link or not; the error carries the OS error number.
std::expected<FileMetadata, Error> read_metadata(const std::filesystem::path& path,
                                                 bool follow_links);

// Renames `from` to `to` unless something exists at `to` (renameat2 with RENAME_NOREPLACE). The
// error carries the OS error number: EEXIST when `to` exists; EINVAL, EOPNOTSUPP or ENOSYS when
// the file system cannot rename exclusively. A path holding a NUL byte fails before the call.
std::expected<void, Error> rename_no_replace(const std::filesystem::path& from,
                                             const std::filesystem::path& to);
// link(2): a second name for `from`, never replacing `to`.
std::expected<void, Error> hard_link(const std::filesystem::path& from,
                                     const std::filesystem::path& to);

// The outside world of a strip run: the registry folder, and the file-system calls, clock and
// process id that tests replace. `step` is told each point a run passes (tests stop a run there).
struct StripEnvironment {
  std::optional<std::filesystem::path> registry{};
  std::function<std::expected<FileMetadata, Error>(const std::filesystem::path&, bool)> metadata =
      read_metadata;
  std::function<std::expected<void, Error>(const std::filesystem::path&,
                                           const std::filesystem::path&)>
      rename_no_replace = strip::rename_no_replace;
  std::function<std::expected<void, Error>(const std::filesystem::path&,
                                           const std::filesystem::path&)>
      hard_link = strip::hard_link;
  std::function<std::uint64_t()> now_ns{};  // nanoseconds since 1970; the system clock when empty
  std::function<std::uint32_t()> pid{};     // this process's id when empty
  std::function<void(std::string_view)> step{};
};

// The per-user registry of scratch files: the application-data folder's "strip-scratch"
// ($XDG_DATA_HOME/com.parvine.quelt.qc/strip-scratch, by default under ~/.local/share); none
// when neither XDG_DATA_HOME nor HOME is set.
std::optional<std::filesystem::path> scratch_registry();
// The environment of a real run: the registry above and the system's own calls.
StripEnvironment default_environment();

// One group of scratch files in the registry. Field order is the JSON key order.
struct ScratchEntry {
  std::uint32_t pid = 0;
  std::vector<std::string> paths{};  // absolute, links not resolved, valid UTF-8
  std::uint64_t ino = 0;             // of the first recorded file
  std::string created_ns{};          // its birth time, or empty
  std::uint64_t folder_ino = 0;      // of the folder holding it
  std::string folder_created_ns{};   // the folder's birth time, or empty
  bool finished = false;             // its run has given its files up

  bool operator==(const ScratchEntry&) const = default;
};
void write_json(json::Writer& w, const ScratchEntry& entry);
// An entry as written, keys in any order (unknown ones skipped, `finished` optional), or the
// seven values as an array; anything else fails ("missing field `pid`", "duplicate field …").
std::expected<ScratchEntry, std::string> read_scratch_entry(std::string_view text);
// Creates the entry file exclusively (mode 0666 before the umask) and writes it compactly, in one
// write, without a sync.
std::expected<void, Error> write_scratch_entry(const std::filesystem::path& path,
                                               const ScratchEntry& entry);

// Whether a recorded path still names the file the entry recorded.
enum class RecordedFileState : std::uint8_t { ours, gone_or_replaced, undetermined };
RecordedFileState recorded_file_state(const ScratchEntry& entry, const std::filesystem::path& path,
                                      const StripEnvironment& env);

// Owns one registry entry while its run lasts. Released once, on every way out: the entry is
// deleted when all its files are gone, else rewritten as finished (through a ".json.tmp" sibling)
// for the next run to sweep. Nothing is reported. Must not outlive the environment it was made
// with.
class ScratchRecord {
 public:
  ScratchRecord(std::filesystem::path entry_path, ScratchEntry entry, const StripEnvironment& env)
      : entry_path_(std::move(entry_path)), entry_(std::move(entry)), env_(&env) {}
  ScratchRecord(ScratchRecord&& other) noexcept;
  ScratchRecord& operator=(ScratchRecord&& other) noexcept;
  ScratchRecord(const ScratchRecord&) = delete;
  ScratchRecord& operator=(const ScratchRecord&) = delete;
  ~ScratchRecord() { release(); }

  void release() noexcept;
  const std::filesystem::path& entry_path() const { return entry_path_; }
  const ScratchEntry& entry() const { return entry_; }

 private:
  std::filesystem::path entry_path_;
  ScratchEntry entry_;
  const StripEnvironment* env_ = nullptr;  // null once released
};
static_assert(std::is_nothrow_move_constructible_v<ScratchRecord>);

// ".quelt-strip-{pid}-{ns}": the base name of one group of scratch files.
std::string scratch_base_name(const StripEnvironment& env);
// Records `paths` under `base_name`, identified by the file at `identity_path`. Best effort: any
// failure (a path that is not valid UTF-8 among them) gives no record and no message.
std::optional<ScratchRecord> register_scratch(const StripEnvironment& env,
                                              std::string_view base_name,
                                              std::span<const std::filesystem::path> paths,
                                              const std::filesystem::path& identity_path);

// A scratch file beside the output, created exclusively and open for writing, with its record.
struct ScratchFile {
  std::filesystem::path path{};
  fs::File file{};
  std::optional<ScratchRecord> record{};
};
// Fails with "output has no file name", or with "create {}" over the OS error.
std::expected<ScratchFile, Error> create_scratch(const std::filesystem::path& output,
                                                 const StripEnvironment& env);
// Deletes the stale entries' leftovers (never `source`, never a file that is not provably the
// recorded one, never a live run's) and then the entries. Silent.
void remove_stale_scratch(const StripEnvironment& env, const std::filesystem::path& source);
// Proves with two probe files that `folder` takes new files and publishes them without
// overwriting anything.
std::expected<void, Error> preflight_publish(const std::filesystem::path& folder,
                                             const StripEnvironment& env);
// Gives the scratch file the output's name, never replacing a file that appeared there.
std::expected<void, Error> publish_no_replace(const std::filesystem::path& scratch,
                                              const std::filesystem::path& output,
                                              const StripEnvironment& env);
// Deletes the scratch file of a failed run and returns the failure, with a note when the file
// stays for the next run to remove.
Error discard_scratch(const std::filesystem::path& scratch, Error failure);

// ---- Verification ----

// What the strip remembers of the source to notice a change: inode, size, modification time.
struct SourceIdentity {
  std::uint64_t ino = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;

  bool operator==(const SourceIdentity&) const = default;
};
// Fails with "stat {}" over the OS error.
std::expected<SourceIdentity, Error> source_identity(const std::filesystem::path& path);

struct VerifyInputs {
  std::filesystem::path source{};
  wav::WavInfo source_info{};  // RIFF-bounded
  std::vector<std::size_t> kept_indices{};
  probe::QcProbe source_probe{};
  SourceIdentity identity{};
  std::filesystem::path scratch{};
  std::size_t removed_audio_objects = 0;  // by the `axml` edit
  bool source_has_dbmd = false;
};
struct Verified {
  bool render_plan = false;  // the source had a render plan, and the new file's parses too
  bool binaural = false;     // both carry binaural render modes, and they line up
};
// The render-plan test of a new file whose source has a render plan: the new file's own plan
// must parse too, else "render plan no longer parses: {}" with the parser's error in debug form
// within Some(…), or None when the new file parsed to no plan.
std::expected<void, Error> check_new_render_plan(const adm::RenderPlanResult& plan);
// Reads the new file back and proves it against the source: format, channels, ADM structure,
// `chna`, render plan, `dbmd` and every kept sample. A failed test is the cause under
// "verification of the new file failed; no new master was saved"; a changed source fails with
// its own message.
std::expected<Verified, Error> verify_output(const VerifyInputs& in);

// ---- The strip ----

// Writes the master at `source` without the object `tracks` to `output`, proves it and publishes
// it; `output` is never replaced, `source` never written. An output path that is not valid UTF-8
// (as an absolute path) is refused before anything is created or registered: the registry
// records paths as text.
std::expected<StripReport, Error> remove_object_tracks(const std::filesystem::path& source,
                                                       const std::filesystem::path& output,
                                                       std::span<const std::uint32_t> tracks,
                                                       const StripEnvironment& env);

// Plans, then removes what the plan allows; fails with `nothing_to_remove` when no flagged track
// may go.
std::expected<StripReport, Error> strip_silent_objects(const std::filesystem::path& source,
                                                       const std::filesystem::path& output);
std::expected<StripReport, Error> strip_silent_objects(const std::filesystem::path& source,
                                                       const std::filesystem::path& output,
                                                       const StripEnvironment& env);

}  // namespace quelt::strip
