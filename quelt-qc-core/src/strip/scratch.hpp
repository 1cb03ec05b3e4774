// Scratch files beside the output, the per-user registry that lets a later run clean up after a
// run that died, and publishing that never replaces a file.
// Internal to the strip: only src/strip/, its tests, fuzzers and benches include it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "error/error.hpp"
#include "fs/atomic_file.hpp"
#include "fs/fs.hpp"
#include "json/json.hpp"

namespace quelt::strip {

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

// The outside world of a strip run: the registry folder, and the file-system calls (file facts,
// publishing without replacing), clock and process id that tests replace. `step` is told each point
// a run passes (tests stop a run there).
struct StripEnvironment {
  std::optional<std::filesystem::path> registry{};
  std::function<std::expected<FileMetadata, Error>(const std::filesystem::path&, bool)> metadata =
      read_metadata;
  fs::NoReplaceCalls publish{};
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

// Owns one registry entry while its run lasts, holding the owner's lock on the entry file (open
// as `lock`; see sweep/sweep.hpp), so that no sweep takes a live run's entry, wherever it runs.
// Released once, on every way out: the entry is deleted when all its files are gone, else
// rewritten as finished (through a ".json.tmp" sibling, locked while it is written) for the next
// run to sweep; the lock ends after that. Nothing is reported. Must not outlive the environment it
// was made with.
class ScratchRecord {
 public:
  ScratchRecord(std::filesystem::path entry_path, ScratchEntry entry, const StripEnvironment& env,
                fs::File lock = {})
      : entry_path_(std::move(entry_path)),
        entry_(std::move(entry)),
        env_(&env),
        lock_(std::move(lock)) {}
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
  fs::File lock_;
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
// Dropped unpublished, the file is removed.
struct ScratchFile {
  std::filesystem::path path{};
  fs::AtomicFile file;
  std::optional<ScratchRecord> record{};
};
// Fails with "output has no file name", or with "create {}" over the OS error.
std::expected<ScratchFile, Error> create_scratch(const std::filesystem::path& output,
                                                 const StripEnvironment& env);
// Deletes the stale entries' leftovers (never `source`, never a file that is not provably the
// recorded one, never a live run's) and then the entries. Only files named exactly as the registry
// names them are read; an entry is taken only under a sweep's lock, which a live run's lock
// refuses (a run in another PID namespace, on another host sharing the registry or in this very
// process included), and one that is not finished also only once its process may have ended as
// far as this PID namespace tells (proc::may_have_ended; this process's own id included). Every
// recorded file is checked and removed through one descriptor of its folder. Silent.
void remove_stale_scratch(const StripEnvironment& env, const std::filesystem::path& source);
// Proves with two probe files that `folder` takes new files and publishes them without
// overwriting anything.
std::expected<void, Error> preflight_publish(const std::filesystem::path& folder,
                                             const StripEnvironment& env);
// Gives the scratch file the output's name, never replacing a file that appeared there.
std::expected<void, Error> publish_no_replace(const std::filesystem::path& scratch,
                                              const std::filesystem::path& output,
                                              const StripEnvironment& env);
// As publish_no_replace, for the synced scratch file of a run (its target is the output); the
// folder is synced after.
std::expected<void, Error> publish_scratch(ScratchFile& scratch, const StripEnvironment& env);
// Deletes the scratch file of a failed run and returns the failure, with a note when the file
// stays for the next run to remove.
Error discard_scratch(const std::filesystem::path& scratch, Error failure);

}  // namespace quelt::strip
