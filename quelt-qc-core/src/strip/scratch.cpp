// Scratch files beside the output, the per-user registry that lets a later run clean up after a
// run that died, and publishing that never replaces a file: an exclusive rename, or a hard link
// where the file system has no exclusive rename.
#include "strip/scratch.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "paths/paths.hpp"
#include "proc/proc.hpp"
#include "strict_json/strict_json.hpp"
#include "sweep/sweep.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

namespace quelt::strip {
namespace {

// A registry entry is a few hundred bytes; anything far larger is not one.
constexpr std::uint64_t max_entry_bytes = 1 << 20;

std::uint64_t now_ns(const StripEnvironment& env) {
  if (env.now_ns) return env.now_ns();
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

std::uint32_t own_pid(const StripEnvironment& env) {
  return env.pid ? env.pid() : static_cast<std::uint32_t>(::getpid());
}

void step(const StripEnvironment& env, std::string_view name) {
  if (env.step) env.step(name);
}

bool has_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

Error nul_in_path() {
  return Error("path contains a NUL byte");
}

std::expected<void, Error> unlink_path(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(Error::from_errno(errno));
  return {};
}

// Creates an empty file that did not exist (never through a symbolic link), mode 0666 before
// the umask.
std::expected<fs::File, Error> create_exclusive(const std::filesystem::path& path) {
  if (has_nul(path)) return std::unexpected(nul_in_path());
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(Error::from_errno(errno));
  return fs::File(fd);
}

std::string birth_text(const struct statx& st) {
  if ((st.stx_mask & STATX_BTIME) == 0 || st.stx_btime.tv_sec < 0) return {};
  const auto ns =
      static_cast<std::uint64_t>(st.stx_btime.tv_sec) * 1'000'000'000U + st.stx_btime.tv_nsec;
  return fmt::format("{}", ns);
}

// The facts of `name` in the folder open as `folder` by statx(2) with `flags`.
std::expected<FileMetadata, Error> metadata_at(int folder, const char* name, int flags) {
  struct statx st {};
  if (::statx(folder, name, flags, STATX_TYPE | STATX_INO | STATX_BTIME, &st) != 0) {
    return std::unexpected(Error::from_errno(errno));
  }
  FileMetadata meta{.ino = st.stx_ino, .created_ns = birth_text(st)};
  if (S_ISREG(st.stx_mode)) {
    meta.kind = FileKind::regular;
  } else if (S_ISDIR(st.stx_mode)) {
    meta.kind = FileKind::directory;
  } else if (S_ISLNK(st.stx_mode)) {
    meta.kind = FileKind::symlink;
  }
  return meta;
}

// ---- The entry reader ----

using strict_json::Kind;
using strict_json::Reader;

std::expected<std::uint64_t, std::string> read_unsigned(Reader& r, std::uint64_t max) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::number) return std::unexpected(r.error("invalid type, expected a number"));
  auto text = r.number();
  if (!text) return std::unexpected(text.error());
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size() || value > max) {
    return std::unexpected(r.error("invalid value, expected an unsigned integer that fits"));
  }
  return value;
}

std::expected<std::string, std::string> read_string(Reader& r) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::string) return std::unexpected(r.error("invalid type, expected a string"));
  return r.string();
}

std::expected<bool, std::string> read_bool(Reader& r) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::boolean) return std::unexpected(r.error("invalid type, expected a boolean"));
  return r.boolean();
}

std::expected<std::vector<std::string>, std::string> read_strings(Reader& r) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::array) return std::unexpected(r.error("invalid type, expected a sequence"));
  if (auto opened = r.begin_array(); !opened) return std::unexpected(opened.error());
  std::vector<std::string> out;
  for (;;) {
    auto more = r.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    auto item = read_string(r);
    if (!item) return std::unexpected(item.error());
    out.push_back(std::move(*item));
  }
}

constexpr std::string_view entry_keys[] = {
    "pid", "paths", "ino", "created_ns", "folder_ino", "folder_created_ns", "finished"};

// Reads the value of key number `k` into the entry.
std::expected<void, std::string> read_field(Reader& r, std::size_t k, ScratchEntry& entry) {
  const auto into = [](auto& field, auto value) -> std::expected<void, std::string> {
    if (!value) return std::unexpected(value.error());
    field = static_cast<std::remove_reference_t<decltype(field)>>(std::move(*value));
    return {};
  };
  switch (k) {
    case 0:
      return into(entry.pid, read_unsigned(r, std::numeric_limits<std::uint32_t>::max()));
    case 1:
      return into(entry.paths, read_strings(r));
    case 2:
      return into(entry.ino, read_unsigned(r, std::numeric_limits<std::uint64_t>::max()));
    case 3:
      return into(entry.created_ns, read_string(r));
    case 4:
      return into(entry.folder_ino, read_unsigned(r, std::numeric_limits<std::uint64_t>::max()));
    case 5:
      return into(entry.folder_created_ns, read_string(r));
    default:
      return into(entry.finished, read_bool(r));
  }
}

std::expected<ScratchEntry, std::string> read_entry_object(Reader& r) {
  if (auto opened = r.begin_object(); !opened) return std::unexpected(opened.error());
  ScratchEntry entry;
  std::array<bool, std::size(entry_keys)> seen{};
  for (;;) {
    auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    const auto known = std::ranges::find(entry_keys, **key);
    if (known == std::end(entry_keys)) {
      if (auto skipped = r.skip(); !skipped) return std::unexpected(skipped.error());
      continue;
    }
    const auto k = static_cast<std::size_t>(known - std::begin(entry_keys));
    if (seen[k]) return std::unexpected(r.error(fmt::format("duplicate field `{}`", **key)));
    seen[k] = true;
    if (auto read = read_field(r, k, entry); !read) return std::unexpected(read.error());
  }
  // `finished` may be left out (false); the others may not.
  for (std::size_t k = 0; k + 1 < std::size(entry_keys); ++k) {
    if (!seen[k]) return std::unexpected(r.error(fmt::format("missing field `{}`", entry_keys[k])));
  }
  return entry;
}

std::expected<ScratchEntry, std::string> read_entry_array(Reader& r) {
  if (auto opened = r.begin_array(); !opened) return std::unexpected(opened.error());
  ScratchEntry entry;
  for (std::size_t k = 0; k < std::size(entry_keys); ++k) {
    auto more = r.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::unexpected(r.error(fmt::format("invalid length {}, expected 7", k)));
    if (auto read = read_field(r, k, entry); !read) return std::unexpected(read.error());
  }
  auto more = r.next_element();
  if (!more) return std::unexpected(more.error());
  if (*more) return std::unexpected(r.error("invalid length, expected 7"));
  return entry;
}

// The entry file's name for a base name: without its leading dots, plus ".json".
std::string entry_file_name(std::string_view base_name) {
  const std::size_t first = base_name.find_first_not_of('.');
  return fmt::format(
      "{}.json", first == std::string_view::npos ? std::string_view{} : base_name.substr(first));
}

// The rewrite of an entry as finished goes through this sibling of the entry file.
constexpr std::string_view rewrite_suffix = ".json.tmp";

std::optional<std::filesystem::path> resolved_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto resolved = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved;
}

bool same_identity(const FileMetadata& meta, std::uint64_t ino, std::string_view created_ns) {
  return meta.ino == ino && meta.created_ns == created_ns;
}

// A recorded file's state from the facts of the folder it lies in and, asked only once that
// folder is known to be the recorded one, of the file.
template <typename FileFacts>
RecordedFileState state_of(const ScratchEntry& entry,
                           const std::expected<FileMetadata, Error>& folder,
                           FileFacts&& file_facts) {
  using enum RecordedFileState;
  if (entry.folder_created_ns.empty()) return undetermined;
  if (!folder || folder->kind != FileKind::directory ||
      !same_identity(*folder, entry.folder_ino, entry.folder_created_ns)) {
    return undetermined;
  }
  if (entry.created_ns.empty()) return undetermined;
  const std::expected<FileMetadata, Error> meta = file_facts();
  if (!meta) return meta.error().os_errno() == ENOENT ? gone_or_replaced : undetermined;
  if (meta->kind != FileKind::regular) return gone_or_replaced;
  return same_identity(*meta, entry.ino, entry.created_ns) ? ours : gone_or_replaced;
}

// Removes a recorded file of a dead run when it is still the recorded one: its folder is opened
// once (through the links of the recorded path, as when it was recorded), and the folder's
// identity, the file's and the removal all go through that descriptor, so a folder swapped for
// another or for a link meanwhile loses nothing. True when nothing of the run's is left there.
bool remove_recorded(const ScratchEntry& entry, const std::filesystem::path& path) {
  const auto folder_path = paths::parent(path);
  const auto name = paths::file_name(path);
  if (!folder_path || folder_path->empty() || !name || has_nul(path)) return false;
  // Opened for its names only (O_PATH), as the folder's identity needs no right to list it.
  const fs::File folder(::open(folder_path->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.is_open()) return false;
  const auto state = state_of(entry, metadata_at(folder.fd(), "", AT_EMPTY_PATH), [&] {
    return metadata_at(folder.fd(), name->c_str(), AT_SYMLINK_NOFOLLOW);
  });
  switch (state) {
    case RecordedFileState::gone_or_replaced:
      return true;
    case RecordedFileState::undetermined:
      return false;
    case RecordedFileState::ours:
      break;
  }
  return ::unlinkat(folder.fd(), name->c_str(), 0) == 0 || errno == ENOENT;
}

// What a registry file's name tells when it is exactly one the registry writes:
// "quelt-strip-{pid}-{ns}.json", or "….json.tmp" for the rewrite of one.
struct RegistryName {
  std::uint32_t pid = 0;
  bool is_rewrite = false;
};
std::optional<RegistryName> registry_name(std::string_view name) {
  const auto named = proc::process_in_name(name, "quelt-strip-", '-');
  if (!named) return std::nullopt;
  std::string_view ns = named->rest;
  const bool is_rewrite = ns.ends_with(rewrite_suffix);
  if (!is_rewrite && !ns.ends_with(".json")) return std::nullopt;
  ns.remove_suffix(is_rewrite ? rewrite_suffix.size() : 5);
  if (!text::parse_canonical_u64(ns, std::numeric_limits<std::uint64_t>::max())) {
    return std::nullopt;
  }
  return RegistryName{.pid = named->pid, .is_rewrite = is_rewrite};
}

// What a failed publish of `output` tells the user: a file that appeared there is never
// replaced; a volume that can neither rename exclusively nor link cannot take the master.
Error publish_error(const fs::PublishFailure& failure, const std::filesystem::path& output) {
  if (failure.error.os_errno() == EEXIST) {
    return Error(fmt::format("output appeared while writing: {} (refusing to overwrite)",
                             paths::display(output)));
  }
  if (!failure.while_linking) {
    return failure.error.with_context(fmt::format("rename to {}", paths::display(output)));
  }
  return Error(fmt::format(
      "this volume cannot publish {} without risking an overwrite ({}); save the new master to "
      "an ext4, XFS or Btrfs volume",
      paths::display(output), failure.error.text()));
}

}  // namespace

// ---- File facts ----

std::expected<FileMetadata, Error> read_metadata(const std::filesystem::path& path,
                                                 bool follow_links) {
  if (has_nul(path)) return std::unexpected(nul_in_path());
  return metadata_at(AT_FDCWD, path.c_str(), follow_links ? 0 : AT_SYMLINK_NOFOLLOW);
}

// ---- The registry ----

std::optional<std::filesystem::path> scratch_registry() {
  auto folder = paths::app_data_dir();
  if (!folder) return std::nullopt;
  return *folder / "strip-scratch";
}

StripEnvironment default_environment() {
  return StripEnvironment{.registry = scratch_registry()};
}

void write_json(json::Writer& w, const ScratchEntry& entry) {
  w.begin_object()
      .field("pid", entry.pid)
      .field("paths", entry.paths)
      .field("ino", entry.ino)
      .field("created_ns", entry.created_ns)
      .field("folder_ino", entry.folder_ino)
      .field("folder_created_ns", entry.folder_created_ns)
      .field("finished", entry.finished)
      .end_object();
}

std::expected<ScratchEntry, std::string> read_scratch_entry(std::string_view text) {
  Reader r(text);
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  std::expected<ScratchEntry, std::string> entry =
      *kind == Kind::array ? read_entry_array(r) : read_entry_object(r);
  if (!entry) return entry;
  if (auto end = r.finish(); !end) return std::unexpected(end.error());
  return entry;
}

std::expected<void, Error> write_scratch_entry(const std::filesystem::path& path,
                                               const ScratchEntry& entry) {
  auto file = create_exclusive(path);
  if (!file) return std::unexpected(file.error());
  return fs::write_all(file->fd(), json::to_string(entry));
}

RecordedFileState recorded_file_state(const ScratchEntry& entry, const std::filesystem::path& path,
                                      const StripEnvironment& env) {
  const auto folder = paths::parent(path);
  if (!folder || folder->empty()) return RecordedFileState::undetermined;
  return state_of(entry, env.metadata(*folder, true), [&] { return env.metadata(path, false); });
}

ScratchRecord::ScratchRecord(ScratchRecord&& other) noexcept
    : entry_path_(std::move(other.entry_path_)),
      entry_(std::move(other.entry_)),
      env_(std::exchange(other.env_, nullptr)),
      lock_(std::move(other.lock_)) {}

ScratchRecord& ScratchRecord::operator=(ScratchRecord&& other) noexcept {
  if (this != &other) {
    release();
    entry_path_ = std::move(other.entry_path_);
    entry_ = std::move(other.entry_);
    env_ = std::exchange(other.env_, nullptr);
    lock_ = std::move(other.lock_);
  }
  return *this;
}

void ScratchRecord::release() noexcept {
  const StripEnvironment* env = std::exchange(env_, nullptr);
  if (env == nullptr) return;
  // The owner's lock ends after the entry is removed or rewritten as finished.
  const fs::File lock = std::move(lock_);
  try {
    const bool all_gone = std::ranges::all_of(entry_.paths, [&](const std::string& path) {
      return recorded_file_state(entry_, path, *env) == RecordedFileState::gone_or_replaced;
    });
    if (all_gone) {
      ::unlink(entry_path_.c_str());
      return;
    }
    // Something may still be there: the next run's sweep takes it, even while this process
    // lives.
    ScratchEntry finished = entry_;
    finished.finished = true;
    std::filesystem::path temp = entry_path_;
    temp.replace_extension("json.tmp");
    ::unlink(temp.c_str());
    const std::string temp_name = paths::file_name(temp).value_or("");
    auto rewritten = fs::AtomicFile::create(
        entry_path_, {.name = [&](int) { return temp_name; }, .attempts = 1, .owner_lock = true});
    if (!rewritten || !rewritten->write(json::to_string(finished))) return;
    (void)rewritten->commit_replacing();
  } catch (...) {
    // The registry is best effort: a release never fails.
  }
}

std::string scratch_base_name(const StripEnvironment& env) {
  return fmt::format(".quelt-strip-{}-{}", own_pid(env), now_ns(env));
}

std::optional<ScratchRecord> register_scratch(const StripEnvironment& env,
                                              std::string_view base_name,
                                              std::span<const std::filesystem::path> paths,
                                              const std::filesystem::path& identity_path) {
  if (!env.registry) return std::nullopt;
  const auto meta = env.metadata(identity_path, false);
  if (!meta) return std::nullopt;
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(identity_path, ec);
  if (ec || identity_path.empty()) return std::nullopt;
  const auto folder = paths::parent(absolute);
  if (!folder) return std::nullopt;
  const auto folder_meta = env.metadata(*folder, true);
  if (!folder_meta) return std::nullopt;

  ScratchEntry entry{.pid = own_pid(env),
                     .ino = meta->ino,
                     .created_ns = meta->created_ns,
                     .folder_ino = folder_meta->ino,
                     .folder_created_ns = folder_meta->created_ns};
  for (const auto& path : paths) {
    const auto full = std::filesystem::absolute(path, ec);
    if (ec || path.empty()) return std::nullopt;
    // The entry holds text: a replaced path would name another file, or none.
    if (!text::validate_utf8(full.native())) return std::nullopt;
    entry.paths.push_back(full.native());
  }
  std::filesystem::create_directories(*env.registry, ec);
  if (ec) return std::nullopt;
  auto entry_path = *env.registry / entry_file_name(base_name);
  auto file = create_exclusive(entry_path);
  if (!file) return std::nullopt;
  // Locked before anything is written: a sweep that reads the entry finds its owner's lock, or
  // nothing it could act on, and lets go; the lock waits for that. The record is lost only to a
  // sweep that removed the entry meanwhile.
  if (sweep::lock_as_owner(AT_FDCWD, entry_path.native(), file->fd()) == sweep::OwnerLock::taken) {
    sweep::remove_if_named(AT_FDCWD, entry_path.native(), file->fd());
    return std::nullopt;
  }
  if (!fs::write_all(file->fd(), json::to_string(entry))) return std::nullopt;
  return ScratchRecord(std::move(entry_path), std::move(entry), env, std::move(*file));
}

std::expected<ScratchFile, Error> create_scratch(const std::filesystem::path& output,
                                                 const StripEnvironment& env) {
  if (!paths::file_name(output)) return std::unexpected(Error("output has no file name"));
  const std::string base = scratch_base_name(env);
  const std::string name = fmt::format("{}.partial", base);
  const std::filesystem::path scratch = paths::parent(output).value_or("") / name;
  auto file = fs::AtomicFile::create(output, {.name = [&](int) { return name; }, .attempts = 1});
  if (!file) {
    return std::unexpected(
        file.error().with_context(fmt::format("create {}", paths::display(scratch))));
  }
  ScratchFile out{.path = scratch, .file = std::move(*file)};
  out.record = register_scratch(env, base, std::span(&scratch, 1), scratch);
  return out;
}

void remove_stale_scratch(const StripEnvironment& env, const std::filesystem::path& source) {
  if (!env.registry) return;
  const fs::File registry(::open(env.registry->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!registry.is_open()) return;
  const auto names = sweep::list_names(registry.fd());
  if (!names) return;
  const auto source_canonical = resolved_path(source);
  const std::uint32_t own = own_pid(env);
  for (const std::string& name : *names) {
    const auto named = registry_name(name);
    if (!named) continue;
    // A run holds its entry's lock while it lasts, wherever it runs; an entry that cannot be
    // locked here is a live run's, or one whose run cannot be known to be gone.
    const auto lock = sweep::SweepLock::take(registry.fd(), name);
    if (!lock) continue;
    fs::File reader(::fcntl(lock->fd(), F_DUPFD_CLOEXEC, 0));
    if (!reader.is_open()) continue;
    const auto bytes = fs::read_all(reader, max_entry_bytes);
    if (!bytes) continue;
    const auto entry = read_scratch_entry(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!entry) {
      // A release killed between creating the rewrite and renaming it over the entry leaves the
      // rewrite beside the entry; one cut short names nothing the entry it was rewriting does
      // not name too, and goes once the process its name carries is gone.
      if (named->is_rewrite && proc::may_have_ended(named->pid, own))
        lock->remove(registry.fd(), name);
      continue;
    }
    if (entry->pid != named->pid) continue;
    // A rewrite is its process's until that process is gone, although it says finished: the
    // process may be about to rename it.
    const bool gone = proc::may_have_ended(entry->pid, own);
    if (named->is_rewrite ? !gone : !entry->finished && !gone) continue;

    bool all_clean = true;
    for (const std::string& recorded : entry->paths) {
      const std::filesystem::path path = recorded;
      switch (recorded_file_state(*entry, path, env)) {
        case RecordedFileState::gone_or_replaced:
          break;
        case RecordedFileState::undetermined:
          all_clean = false;
          break;
        case RecordedFileState::ours: {
          // The source master is never deleted, whatever an entry says.
          const auto resolved = resolved_path(path);
          if (resolved && source_canonical && *resolved == *source_canonical) {
            all_clean = false;
          } else if (!resolved && !source_canonical) {
            all_clean = false;
          } else if (!remove_recorded(*entry, path)) {
            all_clean = false;
          }
          break;
        }
      }
    }
    if (all_clean) lock->remove(registry.fd(), name);
  }
}

std::expected<void, Error> preflight_publish(const std::filesystem::path& folder,
                                             const StripEnvironment& env) {
  const std::string base = scratch_base_name(env);
  const std::filesystem::path probes[] = {folder / fmt::format("{}.probe", base),
                                          folder / fmt::format("{}.probe2", base)};
  if (auto created = create_exclusive(probes[0]); !created) {
    return std::unexpected(created.error().with_context(
        fmt::format("cannot create a file in {}", paths::display(folder))));
  }
  auto record = register_scratch(env, base, probes, probes[0]);
  step(env, "probe");
  std::expected<void, Error> published;
  if (auto moved = fs::publish_no_replace({.name = probes[0]}, {.name = probes[1]}, env.publish);
      !moved) {
    const Error& failed = moved.error().error;
    published = std::unexpected(
        moved.error().while_linking
            ? Error(fmt::format("the volume holding {} cannot publish a new file without risking "
                                "an overwrite ({}); save the new master to an ext4, XFS or Btrfs "
                                "volume",
                                paths::display(folder), failed.text()))
            : failed.with_context(
                  fmt::format("cannot publish files in {}", paths::display(folder))));
  }
  for (const auto& probe : probes)
    ::unlink(probe.c_str());
  if (record) record->release();
  return published;
}

std::expected<void, Error> publish_no_replace(const std::filesystem::path& scratch,
                                              const std::filesystem::path& output,
                                              const StripEnvironment& env) {
  auto published = fs::publish_no_replace({.name = scratch}, {.name = output}, env.publish);
  if (!published) return std::unexpected(publish_error(published.error(), output));
  return {};
}

std::expected<void, Error> publish_scratch(ScratchFile& scratch, const StripEnvironment& env) {
  auto published = scratch.file.commit_with(env.publish);
  if (!published) return std::unexpected(publish_error(published.error(), scratch.file.target()));
  return {};
}

Error discard_scratch(const std::filesystem::path& scratch, Error failure) {
  auto removed = unlink_path(scratch);
  if (removed || removed.error().os_errno() == ENOENT) return failure;
  return std::move(failure).with_context(
      fmt::format("the unfinished scratch file {} could not be removed ({}); the next run "
                  "removes it",
                  paths::display(scratch), removed.error().text()));
}

}  // namespace quelt::strip
