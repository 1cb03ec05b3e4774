/*
 * Compares a delivery with the manifest in its sidecar folder and reports the differences.
 * verify_checked parses the manifest, hashes the entries to sort them into matched, missing and
 * changed, walks the sidecar folder for files no entry lists, and last tests the pointer lines of
 * the DAMF masters. Differences collect in one VerifyOutcome and do not stop the run, while I/O
 * errors, broken pointers and a cancel come back as a VerifyError. The readable flags set in the
 * hash pass decide which masters the pointer pass may open.
 */
#include "verify/verify.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include "checksums/checksums.hpp"
#include "damf/damf.hpp"
#include "fs/fs.hpp"
#include "manifest/manifest.hpp"
#include "memory/memory.hpp"
#include "paths/paths.hpp"
#include "text/utf8.hpp"

namespace quelt::ship::verify {
namespace {

using errors::ShipStage;
using Step = std::expected<void, VerifyError>;

// Names the walk passes over instead of reporting as added.
constexpr std::array<std::string_view, 3> artifact_names = {
    manifest::manifest_file_name, manifest::sums_file_name, manifest::note_file_name};

std::unexpected<VerifyError> fail(const std::filesystem::path& path, std::string message,
                                  VerifyErrorKind kind) {
  return std::unexpected(VerifyError{.path = path, .message = std::move(message), .kind = kind});
}

Step checkpoint(errors::ShipControl& control, const std::filesystem::path& path) {
  if (control.check(ShipStage::verifying, path)) {
    return fail(path, "cancelled by caller", VerifyErrorKind::cancelled);
  }
  return {};
}

// At most `limit` bytes from the start of the file, opened without waiting for a writer.
std::expected<std::string, Error> read_prefix(const std::filesystem::path& path,
                                              std::uint64_t limit) {
  auto file = fs::File::open_read_nonblocking(path);
  if (!file) return std::unexpected(file.error());
  std::string bytes;
  std::array<std::byte, 65536> block{};
  // Reads may come back short, so the loop runs until the limit is reached or a read gives 0
  // bytes, the end of the file. With a limit of 100000 the first request is for 65536 bytes and,
  // if that is filled, the next is for 34464.
  while (bytes.size() < limit) {
    const auto want = std::min<std::uint64_t>(block.size(), limit - bytes.size());
    const auto got = file->read(std::span(block).first(static_cast<std::size_t>(want)));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    bytes.append(reinterpret_cast<const char*>(block.data()), *got);
  }
  return bytes;
}

std::expected<std::string, std::string> read_manifest_text(const std::filesystem::path& path) {
  // The cap is one below the size_t maximum so that limit + 1 below cannot wrap to 0 where size_t
  // has 64 bits.
  const std::uint64_t limit = std::min<std::uint64_t>(memory::available_bytes(),
                                                      std::numeric_limits<std::size_t>::max() - 1);
  // One byte past the limit is asked for, so a file of exactly limit bytes passes and a longer one
  // shows itself without being read whole.
  auto text = read_prefix(path, limit + 1);
  if (!text) return std::unexpected(text.error().text());
  if (text->size() > limit)
    return std::unexpected(fmt::format("file is larger than {} bytes", limit));
  if (!text::validate_utf8(*text)) return std::unexpected("stream did not contain valid UTF-8");
  return std::move(*text);
}

// Follows symbolic links, so the answer is about the target, and a link whose target is gone gives
// nullopt like an absent file.
std::optional<struct stat> stat_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Shared by all levels of one recursive walk. What the references name must outlive it;
// open_folders grows and shrinks as a stack with the depth.
struct WalkContext {
  errors::ShipControl& control;
  const std::vector<std::filesystem::path>& listed;
  std::vector<std::filesystem::path>& added;
  std::vector<fs::FileId> open_folders;  // the folders being walked, outermost first
};

Step walk(const std::filesystem::path& folder, WalkContext& context) {
  const std::unique_ptr<DIR, DirClose> dir(::opendir(folder.c_str()));
  if (!dir) {
    if (errno == ENOENT) return {};
    return fail(folder, Error::from_errno(errno).text(), VerifyErrorKind::io);
  }
  for (;;) {
    // readdir returns null both at the end and on error, and leaves errno alone at the end, so
    // clearing it first is what tells the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(folder, Error::from_errno(errno).text(), VerifyErrorKind::io);
      return {};
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::filesystem::path path = folder / name;
    if (auto ok = checkpoint(context.control, path); !ok) return ok;
    const auto st = stat_of(path);
    // Whatever is not a folder is treated as a file here, including a link whose target cannot be
    // reached.
    if (!st || !S_ISDIR(st->st_mode)) {
      if (std::ranges::find(artifact_names, name) != artifact_names.end()) continue;
      const bool listed = std::ranges::any_of(
          context.listed, [&](const auto& p) { return paths::compare(p, path) == 0; });
      if (!listed) context.added.push_back(path);
      continue;
    }
    // A folder that is already being walked was reached again through a symbolic link: a
    // cycle, which would never end.
    const fs::FileId id{.device = st->st_dev, .inode = st->st_ino};
    if (std::ranges::find(context.open_folders, id) != context.open_folders.end()) continue;
    context.open_folders.push_back(id);
    auto walked = walk(path, context);
    // Popped before the result is looked at, so the stack is right on both paths. It holds just
    // the folders on the current path: two sibling links to one folder elsewhere are both walked,
    // while a link back to a parent is not.
    context.open_folders.pop_back();
    if (!walked) return walked;
  }
}

Step check_damf_master(const std::filesystem::path& master) {
  const auto bytes = read_prefix(master, damf::max_master_bytes + 1);
  if (!bytes) return fail(master, bytes.error().text(), VerifyErrorKind::io);
  if (bytes->size() > damf::max_master_bytes) {
    return fail(master, fmt::format(".atmos is over the {} byte limit", damf::max_master_bytes),
                VerifyErrorKind::damf_broken_pointer);
  }
  const auto pointers = damf::read_pointers(*bytes);
  if (!pointers) return fail(master, pointers.error(), VerifyErrorKind::damf_broken_pointer);
  const std::filesystem::path folder = paths::parent(master).value_or("");
  for (const auto kind : {damf::PointerKind::metadata, damf::PointerKind::audio}) {
    if (std::ranges::none_of(*pointers, [&](const auto& p) { return p.kind == kind; })) {
      return fail(master, fmt::format("no `{}:` pointer line", damf::kind_word(kind)),
                  VerifyErrorKind::damf_broken_pointer);
    }
  }
  for (const auto& pointer : *pointers) {
    // Only a bare name beside the master counts: no folder part, not "." or "..".
    const bool bare = paths::file_name(pointer.value) == pointer.value;
    // A value with a folder part skips the stat and fails like a missing file. A folder of the
    // right name fails too, since a regular file is required.
    const auto st = bare ? stat_of(folder / pointer.value) : std::nullopt;
    if (!st || !S_ISREG(st->st_mode)) {
      return fail(master,
                  fmt::format("line {}: `{}: {}` names no file in {}", pointer.line,
                              damf::kind_word(pointer.kind), pointer.value, paths::display(folder)),
                  VerifyErrorKind::damf_broken_pointer);
    }
  }
  return {};
}

// The folder a delivery's files must lie in: the sidecar folder's parent, links resolved.
std::optional<std::filesystem::path> delivery_folder(const std::filesystem::path& sidecar) {
  auto parent = paths::parent(sidecar);
  // A one-component relative sidecar has no usable parent, so "." is taken: for "R__ship" the
  // delivery folder is the current folder.
  std::filesystem::path folder = parent && !parent->empty() ? *parent : ".";
  std::error_code error;
  auto real = std::filesystem::canonical(folder, error);
  if (error) return std::nullopt;
  return real;
}

// Whether a manifest's dest_path may be read: inside `delivery` once every link and ".." on the
// way (the last component's included) is resolved.
bool inside_delivery(const std::filesystem::path& dest,
                     const std::optional<std::filesystem::path>& delivery) {
  // Without a resolved delivery folder nothing counts as inside, so every entry ends up as changed
  // and none is read.
  if (!delivery) return false;
  std::error_code error;
  // weakly_canonical, unlike canonical, accepts a path whose tail does not exist, so an absent
  // file inside the delivery can still be reported as missing.
  const auto resolved = std::filesystem::weakly_canonical(dest, error);
  if (error) return false;
  return paths::strip_prefix(resolved, *delivery).has_value();
}

std::string_view kind_debug(const VerifyError& error) {
  switch (error.kind) {
    case VerifyErrorKind::missing_manifest:
      return "MissingManifest";
    case VerifyErrorKind::invalid_manifest:
      return "InvalidManifest";
    case VerifyErrorKind::io:
      return "Io";
    case VerifyErrorKind::cancelled:
      return "Cancelled";
    case VerifyErrorKind::damf_broken_pointer:
      return "DamfBrokenPointer";
  }
  return "Io";
}

}  // namespace

std::string display(const VerifyOutcome& outcome) {
  return fmt::format("added={} missing={} changed={} matched={} ok={}", outcome.added.size(),
                     outcome.missing.size(), outcome.changed.size(), outcome.matched, outcome.ok);
}

std::string display(const VerifyError& error) {
  const std::string kind =
      error.kind == VerifyErrorKind::cancelled
          ? fmt::format("Cancelled {{ stage: {} }}", errors::stage_debug_name(error.stage))
          : std::string(kind_debug(error));
  return fmt::format("{}: {}: {}", kind, paths::display(error.path), error.message);
}

std::expected<VerifyOutcome, VerifyError> verify_checked(const std::filesystem::path& folder,
                                                         errors::ShipControl& control) {
  const std::filesystem::path manifest_path = folder / manifest::manifest_file_name;
  if (auto ok = checkpoint(control, manifest_path); !ok) return std::unexpected(ok.error());
  const auto text = read_manifest_text(manifest_path);
  // A failed read, a file over the limit and bad UTF-8 all carry the kind missing_manifest;
  // invalid_manifest is kept for text that from_json refuses.
  if (!text) return fail(manifest_path, text.error(), VerifyErrorKind::missing_manifest);
  const auto manifest = manifest::from_json(*text);
  if (!manifest) return fail(manifest_path, manifest.error(), VerifyErrorKind::invalid_manifest);

  VerifyOutcome outcome;
  const auto delivery = delivery_folder(folder);
  // One flag per entry in the same order, pushed before any continue below, so that readable[i]
  // belongs to entries[i] in the pointer pass.
  std::vector<bool> readable;
  for (const auto& entry : manifest->entries) {
    if (auto ok = checkpoint(control, entry.dest_path); !ok) return std::unexpected(ok.error());
    // Must come before the stat and the hash, which would otherwise touch a path outside the
    // delivery.
    readable.push_back(inside_delivery(entry.dest_path, delivery));
    if (!readable.back()) {
      outcome.changed.push_back(VerifyDiff{.path = entry.dest_path,
                                           .expected = entry.sha256,
                                           .actual = std::string(outside_delivery)});
      continue;
    }
    if (!stat_of(entry.dest_path)) {
      outcome.missing.push_back(entry.dest_path);
      continue;
    }
    auto digest = checksums::sha256_checked_for(entry.dest_path, entry.dest_path, control,
                                                ShipStage::verifying);
    if (!digest) {
      // A cancel during hashing arrives inside the checksum error and is turned into the same kind
      // a checkpoint gives.
      if (const auto* stop = std::get_if<errors::Cancelled>(&digest.error())) {
        return fail(stop->path, "cancelled by caller", VerifyErrorKind::cancelled);
      }
      return fail(entry.dest_path, errors::display(digest.error()), VerifyErrorKind::io);
    }
    if (*digest == entry.sha256) {
      ++outcome.matched;
    } else {
      outcome.changed.push_back(
          VerifyDiff{.path = entry.dest_path, .expected = entry.sha256, .actual = *digest});
    }
  }

  std::vector<std::filesystem::path> listed;
  for (const auto& entry : manifest->entries)
    listed.push_back(entry.dest_path);
  WalkContext context{
      .control = control, .listed = listed, .added = outcome.added, .open_folders = {}};
  // The root goes on the stack so that a link back to it is skipped at once. If its id cannot be
  // had, the walk still ends: the root is then pushed when such a link is first entered.
  if (const auto id = fs::id_of(folder)) context.open_folders.push_back(*id);
  if (auto ok = walk(folder, context); !ok) return std::unexpected(ok.error());

  for (std::size_t i = 0; i < manifest->entries.size(); ++i) {
    const auto& entry = manifest->entries[i];
    if (!readable[i]) continue;
    if (entry.role != "damf.atmos" || paths::extension(entry.dest_path) != "atmos") continue;
    // A missing master is already in outcome.missing, so it is passed over here rather than turned
    // into an error.
    if (!stat_of(entry.dest_path)) continue;
    if (auto ok = checkpoint(control, entry.dest_path); !ok) return std::unexpected(ok.error());
    if (auto ok = check_damf_master(entry.dest_path); !ok) return std::unexpected(ok.error());
  }

  // Matching files are not enough: an incomplete or blocked manifest gives false even when each
  // digest agrees.
  outcome.ok = outcome.added.empty() && outcome.missing.empty() && outcome.changed.empty() &&
               manifest->status != manifest::ManifestStatus::incomplete &&
               manifest->status != manifest::ManifestStatus::blocked;
  if (auto ok = checkpoint(control, manifest_path); !ok) return std::unexpected(ok.error());
  return outcome;
}

}  // namespace quelt::ship::verify
