/*
 * Carries out a delivery as a fixed chain: gate, source check, foreign-file check, entries,
 * artifacts. Each link returns a ShipError on failure and the caller hands it on at once, so a
 * later link can rely on the earlier ones having passed. Both entry points use the same helpers
 * and differ in whether deliver_entries may keep what is already in place. Entry content reaches
 * its destination through a scratch file that is written, finished, hashed and only then promoted.
 * The caller's control is passed down through the entry work, where an answer of true becomes a
 * Cancelled error.
 */
#include "executor/executor.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "checksums/checksums.hpp"
#include "damf/damf.hpp"
#include "fs/fs.hpp"
#include "manifest/manifest.hpp"
#include "paths/paths.hpp"
#include "scratch/scratch.hpp"
#include "sweep/sweep.hpp"

namespace quelt::ship::executor {
namespace {

using errors::ShipError;
using errors::ShipStage;
using Step = std::expected<void, ShipError>;

// A verified copy streams in blocks of this size, asking the control before each.
constexpr std::size_t copy_block_bytes = 65536;

// Files that an earlier run may have left but the plan does not list. The walk compares the bare
// name, so they are accepted at any depth of the tree, though a link with such a name is still
// foreign.
constexpr std::array<std::string_view, 3> artifact_names = {
    manifest::manifest_file_name, manifest::sums_file_name, manifest::note_file_name};

std::unexpected<ShipError> io_error(const std::filesystem::path& path, errors::IoOp op,
                                    const Error& error) {
  return std::unexpected<ShipError>(errors::Io{.path = path, .detail = error.text(), .op = op});
}

// The returned error has to be passed on by the caller at once; the checkpoint itself stops
// nothing.
Step checkpoint(errors::ShipControl& control, ShipStage stage, const std::filesystem::path& path) {
  if (control.check(stage, path)) {
    return std::unexpected(errors::Cancelled{.path = path, .stage = stage});
  }
  return {};
}

// Follows links, so a link to an existing file counts as present. Every failure of stat gives
// none, not only a missing file; a source whose metadata cannot be reached is therefore reported
// as SourceMissing.
std::optional<struct stat> stat_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// The span borrows the text, which must outlive its use.
std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// A relative root lies under the output folder: "S" with out "/d" gives "/d/S". An absolute root
// is taken as it is.
std::filesystem::path root_of(const plan::Plan& plan, const std::filesystem::path& out) {
  return plan.root.is_absolute() ? plan.root : out / plan.root;
}

// ---- Foreign files ----

// A scratch file of a run that died, locked by this run's sweep from the walk that found it to
// its removal, which goes through the descriptor of the folder it was found in.
struct Leftover {
  // Shared so that the descriptor stays open after the walk has left the folder; the removal comes
  // later and needs it.
  std::shared_ptr<const fs::File> folder;
  std::string name;
  std::filesystem::path path;  // as a refusal names it
  sweep::SweepLock lock;
};

// The three references point at data owned by walk_tree, which must outlive the walk. One Walk is
// shared by all levels of the recursion, so results from every depth land in the same lists.
struct Walk {
  const std::vector<std::filesystem::path>& expected;
  std::vector<std::filesystem::path>& foreign;
  std::vector<Leftover>& leftovers;
  std::vector<fs::FileId> open_folders;  // the folders being walked, outermost first
};

// Both numbers are needed, because an inode number is unique only within its device.
fs::FileId id_of(const struct stat& st) {
  return fs::FileId{.device = st.st_dev, .inode = st.st_ino};
}

// The walk goes through descriptors and never follows a link: a link is foreign, whatever it
// names, and every check and removal is made in the folder that was listed, even when a path to
// it comes to lead elsewhere.
Step visit(const std::shared_ptr<const fs::File>& folder, const std::filesystem::path& folder_path,
           Walk& walk) {
  // The recursion adds to the walk's lists and returns an error only when a folder cannot be
  // opened, examined or listed. Finding a foreign file is no error here, so that the caller gets
  // the full list for the tree.
  auto listing = sweep::Listing::open(folder->fd());
  if (!listing) {
    if (listing.error().os_errno() == ENOENT) return {};  // removed since it was opened
    return io_error(folder_path, errors::IoOp::read_dir, listing.error());
  }
  for (;;) {
    auto next = listing->next();
    if (!next) return io_error(folder_path, errors::IoOp::next_dir_entry, next.error());
    // An empty optional marks the end of the listing, which is the normal way out of the loop.
    if (!*next) return {};
    const std::string& name = **next;
    const std::filesystem::path path = folder_path / name;
    struct stat st {};
    // Without AT_SYMLINK_NOFOLLOW the call would describe the link's target, and the link test
    // below could never match.
    if (::fstatat(folder->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since it was listed
      // With mode 0 the entry is taken neither for a link nor for a folder. It goes on to the name
      // checks and ends up foreign unless one of them accepts it.
      st.st_mode = 0;
    }
    if (S_ISLNK(st.st_mode)) {
      walk.foreign.push_back(path);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      auto inner = sweep::open_folder(folder->fd(), name);
      if (!inner) {
        if (inner.error().os_errno() == ENOENT) continue;
        // Swapped for a link or a file since it was looked at.
        if (inner.error().os_errno() == ENOTDIR) {
          walk.foreign.push_back(path);
          continue;
        }
        return io_error(path, errors::IoOp::read_dir, inner.error());
      }
      // A folder already being walked, reached again through a bind mount: a cycle.
      struct stat opened {};
      if (::fstat(inner->fd(), &opened) != 0)
        return io_error(path, errors::IoOp::read_dir, Error::from_errno(errno));
      // Only the folders on the way down to this point are compared. A folder mounted at two
      // sibling places is walked twice, under each path, while one that contains itself ends here.
      if (std::ranges::find(walk.open_folders, id_of(opened)) != walk.open_folders.end()) continue;
      walk.open_folders.push_back(id_of(opened));
      auto walked = visit(std::make_shared<const fs::File>(std::move(*inner)), path, walk);
      // Popped before the result is looked at, so the list matches the recursion depth on failure
      // too.
      walk.open_folders.pop_back();
      if (!walked) return walked;
      continue;
    }
    if (std::ranges::find(artifact_names, name) != artifact_names.end()) continue;
    // A name that yields no lock falls through to the ownership check and is foreign unless the
    // plan lists it.
    if (auto lock = scratch::lock_dead_runs_scratch(folder->fd(), name)) {
      walk.leftovers.push_back(
          Leftover{.folder = folder, .name = name, .path = path, .lock = std::move(*lock)});
      continue;
    }
    // Ownership is decided on paths, not on file identity: with out "/d" and dest "S/a.wav" the
    // expected path is "/d/S/a.wav", matched by "a.wav" found in "/d/S". The walked folder must
    // therefore be spelled with the same leading components as out, or planned files would count
    // as foreign.
    const bool owned = std::ranges::any_of(
        walk.expected, [&](const auto& expected) { return paths::compare(expected, path) == 0; });
    if (!owned) walk.foreign.push_back(path);
  }
}

// The files of a folder's tree that the plan does not own: those of others, and the scratch
// files of this program's runs that died.
struct TreeFiles {
  std::vector<std::filesystem::path> foreign{};
  std::vector<Leftover> leftovers{};
};

// The tree's top is the folder the plan names (through whatever links lead there); nothing below
// it is reached through a link.
std::expected<TreeFiles, ShipError> walk_tree(const std::filesystem::path& folder,
                                              const std::vector<plan::PlanEntry>& entries,
                                              const std::filesystem::path& out) {
  TreeFiles files;
  int fd = -1;
  do {
    // O_DIRECTORY makes the open fail on anything but a folder, and the loop repeats a call that a
    // signal interrupted.
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Captured before the next call, which may overwrite errno.
    const Error error = Error::from_errno(errno);
    if (!fs::id_of(folder)) return files;  // nothing there to walk
    return io_error(folder, errors::IoOp::read_dir, error);
  }
  auto top = std::make_shared<const fs::File>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return io_error(folder, errors::IoOp::read_dir, Error::from_errno(errno));
  std::vector<std::filesystem::path> expected;
  expected.reserve(entries.size());
  for (const auto& entry : entries)
    expected.push_back(out / entry.dest);
  // The top folder's id is the first in the list, so a mount that leads back to the top is
  // recognised as a cycle as well.
  Walk walk{.expected = expected,
            .foreign = files.foreign,
            .leftovers = files.leftovers,
            .open_folders = {id_of(st)}};
  if (auto walked = visit(top, folder, walk); !walked)
    return std::unexpected(std::move(walked.error()));
  return files;
}

// The foreign-file check of the sidecar folder, then of the root folder (a folder that does not
// exist holds none). Scratch files of runs that died are no one's: once neither folder holds a
// foreign file, a run that writes removes them (one it cannot remove is foreign after all); a
// dry run leaves them for that run.
Step refuse_foreign_files(const plan::Plan& plan, const std::filesystem::path& out,
                          const std::filesystem::path& root, const std::filesystem::path& sidecar,
                          bool dry_run) {
  // Collected from both folders before anything is removed. A refusal over the root folder thus
  // leaves the sidecar folder's leftovers in place too.
  std::vector<Leftover> leftovers;
  for (const auto* folder : {&sidecar, &root}) {
    auto files = walk_tree(*folder, plan.entries, out);
    if (!files) return std::unexpected(std::move(files.error()));
    if (!files->foreign.empty()) {
      // The refusal names the foreign files of one folder only: when the sidecar folder holds
      // some, the root is not walked.
      return std::unexpected(errors::ForeignFiles{.paths = std::move(files->foreign)});
    }
    std::ranges::move(files->leftovers, std::back_inserter(leftovers));
  }
  if (dry_run) return {};
  std::vector<std::filesystem::path> kept;
  for (const auto& leftover : leftovers) {
    // The loop goes on after a failed removal, so the refusal can name every leftover that stayed.
    if (!leftover.lock.remove(leftover.folder->fd(), leftover.name)) kept.push_back(leftover.path);
  }
  if (!kept.empty()) return std::unexpected(errors::ForeignFiles{.paths = std::move(kept)});
  return {};
}

// ---- Copies ----

std::expected<std::string, ShipError> hash_source(const std::filesystem::path& source,
                                                  errors::ShipControl& control) {
  return checksums::sha256_checked_for(source, source, control, ShipStage::hashing_source);
}

// Delivers text that was made in memory. The scratch file is read back and its digest compared
// with that of the text, so a faulty write shows up before the destination changes. The source
// path serves only to name the master in a mismatch.
Step write_bytes_with_check(std::string_view bytes, const std::string& expected_sha256,
                            const std::filesystem::path& source,
                            const std::filesystem::path& destination,
                            errors::ShipControl& control) {
  if (auto ok = checkpoint(control, ShipStage::before_scratch, destination); !ok) return ok;
  if (auto made = scratch::create_dir_all(paths::parent(destination).value_or("")); !made) {
    return made;
  }
  auto staged = scratch::OwnedScratch::create_beside(destination);
  if (!staged) return std::unexpected(std::move(staged.error()));
  if (auto ok = checkpoint(control, ShipStage::copying, destination); !ok) return ok;
  // The text goes out in a single write, so there is one copying checkpoint here rather than one
  // for each block.
  if (auto written = staged->write(bytes_of(bytes)); !written) return written;
  // The order finish, hash, promote must stay: promoting earlier would put content under the final
  // name that nobody has compared yet.
  if (auto finished = staged->finish(); !finished) return finished;
  auto copied = checksums::sha256_checked_for(staged->path(), destination, control,
                                              ShipStage::hashing_scratch);
  if (!copied) return std::unexpected(std::move(copied.error()));
  if (*copied != expected_sha256) {
    return std::unexpected(errors::HashMismatch{.src = source,
                                                .dest = destination,
                                                .src_sha256 = expected_sha256,
                                                .dest_sha256 = std::move(*copied)});
  }
  // The last point in this function at which a stop leaves the destination as it was.
  if (auto ok = checkpoint(control, ShipStage::before_promote, destination); !ok) return ok;
  return staged->promote();
}

// The destination's SHA-256 when it can be read; none when it is absent or unreadable, so that
// it is delivered again. Only a stop is an error.
std::expected<std::optional<std::string>, ShipError> read_existing_sha(
    const std::filesystem::path& destination, errors::ShipControl& control) {
  if (!stat_of(destination)) return std::nullopt;
  auto digest = checksums::sha256_checked_for(destination, destination, control,
                                              ShipStage::hashing_existing_dest);
  if (digest) return std::optional(std::move(*digest));
  if (std::holds_alternative<errors::Cancelled>(digest.error())) {
    return std::unexpected(std::move(digest.error()));
  }
  return std::nullopt;
}

// A plain entry of a resume: a destination that already holds the source's bytes is kept;
// an absent, unreadable or different one is delivered again, or for a dry run only hashed
// (once). Answers the source's SHA-256.
std::expected<std::string, ShipError> resume_plain(const plan::PlanEntry& entry,
                                                   const std::filesystem::path& destination,
                                                   bool dry_run, errors::ShipControl& control) {
  // The destination is looked at first because copy_one_with_check hashes the source itself. An
  // absent destination then costs no extra source hash, while a differing one costs a hash of the
  // source here and a second during the copy.
  auto existing = read_existing_sha(destination, control);
  if (!existing) return std::unexpected(std::move(existing.error()));
  if (!*existing) {
    return dry_run ? hash_source(entry.source, control)
                   : copy_one_with_check(entry.source, destination, control);
  }
  auto source_sha256 = hash_source(entry.source, control);
  // One return for three cases: the hash failed and its error is passed on, the digests agree and
  // the file is kept, or a dry run needs only the digest.
  if (!source_sha256 || *source_sha256 == **existing || dry_run) return source_sha256;
  return copy_one_with_check(entry.source, destination, control);
}

// The entries of a run: copied, or for a dry run only hashed; on a resume a destination that
// already holds the right content is kept as it is.
std::expected<std::vector<manifest::ManifestEntry>, ShipError> deliver_entries(
    const plan::Plan& plan, const std::filesystem::path& out, bool dry_run, bool resume,
    errors::ShipControl& control) {
  std::vector<manifest::ManifestEntry> entries;
  for (const auto& entry : plan.entries) {
    const std::filesystem::path destination = out / entry.dest;
    // Asked for every entry, in a dry run too. Entries promoted before a stop remain at their
    // destinations, where a later resume can find them.
    if (auto ok = checkpoint(control, ShipStage::between_entries, destination); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    // Two layers: a failure ends the run, while an empty optional means the entry is delivered as
    // it is. The rewrite is also made in a dry run, so a refused master comes to light without any
    // copy.
    auto rewritten = rewritten_atmos(entry, control);
    if (!rewritten) return std::unexpected(std::move(rewritten.error()));
    std::string sha256;
    std::uint64_t bytes = entry.bytes;
    if (*rewritten) {
      // Digest and size must describe the text that is delivered, not the master. If a 900-byte
      // master becomes 912 bytes, the manifest entry gets 912.
      sha256 = checksums::sha256_of(bytes_of(**rewritten));
      bytes = (*rewritten)->size();
      bool in_place = false;
      if (resume) {
        auto existing = read_existing_sha(destination, control);
        if (!existing) return std::unexpected(std::move(existing.error()));
        // An empty optional is unequal to any string, so an absent or unreadable destination is
        // written again.
        in_place = *existing == sha256;
      }
      if (!dry_run && !in_place) {
        auto written =
            write_bytes_with_check(**rewritten, sha256, entry.source, destination, control);
        if (!written) return std::unexpected(std::move(written.error()));
      }
    } else {
      // Resume is tested before dry run, since resume_plain takes the dry-run flag itself. All
      // three branches answer the source's digest, and wherever a copy was made it has been shown
      // equal to the copy's.
      auto digest = resume    ? resume_plain(entry, destination, dry_run, control)
                    : dry_run ? hash_source(entry.source, control)
                              : copy_one_with_check(entry.source, destination, control);
      if (!digest) return std::unexpected(std::move(digest.error()));
      sha256 = std::move(*digest);
    }
    entries.push_back(
        artifacts::build_manifest_entry_abs(plan, entry, std::move(sha256), bytes, out));
  }
  return entries;
}

// Expects admit() to have passed, as neither gate nor sources are checked here. Output of the
// earlier run does not trip the foreign-file check: finished destinations are in the plan, the
// artifact names are skipped and leftovers are set aside.
std::expected<ShipOutcome, ShipError> resume_with_abs(const plan::Plan& plan,
                                                      const std::filesystem::path& root,
                                                      const std::filesystem::path& out,
                                                      const ShipOptions& options,
                                                      errors::ShipControl& control) {
  const std::filesystem::path sidecar = manifest::sidecar_dir(out, root);
  if (auto ok = refuse_foreign_files(plan, out, root, sidecar, options.dry_run); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto entries = deliver_entries(plan, out, options.dry_run, true, control);
  if (!entries) return std::unexpected(std::move(entries.error()));
  // Reached only when every entry succeeded, so a failed or stopped resume writes no new
  // artifacts.
  return artifacts::write_artifacts(artifacts::build_manifest(plan, std::move(*entries), options),
                                    sidecar, control);
}

// The refusals both entry points make first: the gate, then the sources.
Step admit(const plan::Plan& plan, const ShipOptions& options) {
  // The gate comes first, so a blocked plan reports its blockers even if its sources are missing
  // as well.
  if (!passes_gate(plan, options.allow_fail)) {
    return std::unexpected(errors::NotShippable{.blocked = plan.blocked});
  }
  return check_source_fingerprint(plan);
}

}  // namespace

bool passes_gate(const plan::Plan& plan, bool allow_fail) {
  // The override settles the answer by itself; the readiness test below is then not made.
  if (allow_fail && plan.overridable_by_allow_fail()) return true;
  // Both parts are needed: a plan with another output state is refused even with no blockers, and
  // the refusal then carries an empty list.
  return plan.output == plan::PlanOutput::ready && plan.blocked.empty();
}

std::expected<void, ShipError> check_source_fingerprint(const plan::Plan& plan) {
  // An empty plan is refused here, since the loop below would pass it without looking at anything.
  if (plan.entries.empty()) return std::unexpected(errors::EmptyPlan{});
  for (const auto& entry : plan.entries) {
    // Tested on its own so that a missing source is told apart from a changed one. The check ends
    // at the first entry that fails.
    if (!stat_of(entry.source)) return std::unexpected(errors::SourceMissing{.path = entry.source});
    const auto found = plan::source_fingerprint(entry.source);
    const auto now_mtime = static_cast<std::int64_t>(found.mtime_secs);
    // A master in a plan without a fingerprint falls to the size comparison in the other branch.
    if (entry.role == plan::EntryRole::admbwf && plan.fingerprint) {
      const auto& was = *plan.fingerprint;
      // A planned mtime of 0 means none was recorded, and then size alone decides. With 1000 bytes
      // and mtime 0 planned, a file of 1000 bytes passes at any mtime, while 1001 bytes is a
      // change.
      if (found.bytes != was.bytes || (was.mtime_secs != 0 && found.mtime_secs != was.mtime_secs)) {
        return std::unexpected(errors::SourceChanged{
            .path = entry.source,
            .was_bytes = was.bytes,
            .was_mtime = static_cast<std::int64_t>(was.mtime_secs),
            .now_bytes = found.bytes,
            .now_mtime = now_mtime,
        });
      }
    } else if (found.bytes != entry.bytes) {
      // No planned time is compared for these entries, so the error's was_mtime is a plain 0 and
      // the shown text reads "mtime 0".
      return std::unexpected(errors::SourceChanged{.path = entry.source,
                                                   .was_bytes = entry.bytes,
                                                   .was_mtime = 0,
                                                   .now_bytes = found.bytes,
                                                   .now_mtime = now_mtime});
    }
  }
  return {};
}

std::expected<std::vector<std::filesystem::path>, ShipError> foreign_files(
    const std::filesystem::path& folder, const std::vector<plan::PlanEntry>& entries,
    const std::filesystem::path& out) {
  // Leftovers set aside by the walk are neither reported nor removed here.
  auto files = walk_tree(folder, entries, out);
  if (!files) return std::unexpected(std::move(files.error()));
  return std::move(files->foreign);
}

std::expected<std::optional<std::string>, ShipError> rewritten_atmos(const plan::PlanEntry& entry,
                                                                     errors::ShipControl& control) {
  // Entries without a rewrite return before any file access or checkpoint, so deliver_entries can
  // call this for every entry.
  if (!entry.rewrite) return std::nullopt;
  if (!stat_of(entry.source)) return std::unexpected(errors::SourceMissing{.path = entry.source});
  if (auto ok = checkpoint(control, ShipStage::hashing_source, entry.source); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto file = fs::File::open_read_nonblocking(entry.source);
  if (!file) return io_error(entry.source, errors::IoOp::open_ro, file.error());
  // One byte past the limit, so that a longer text is refused by the rewrite unread.
  std::string text(damf::max_master_bytes + 1, '\0');
  auto got = file->read(std::as_writable_bytes(std::span(text.data(), text.size())));
  if (!got) return io_error(entry.source, errors::IoOp::read, got.error());
  // Cut to what was read; otherwise the zero bytes that fill the buffer would reach the rewrite as
  // part of the text.
  text.resize(*got);
  auto rewritten = damf::rewrite_pointers(text, *entry.rewrite);
  if (!rewritten) {
    return std::unexpected(
        errors::DamfPointer{.path = entry.source, .message = std::move(rewritten.error())});
  }
  return std::optional(std::move(*rewritten));
}

std::expected<std::string, ShipError> copy_one_with_check(const std::filesystem::path& source,
                                                          const std::filesystem::path& destination,
                                                          errors::ShipControl& control) {
  if (!stat_of(source)) return std::unexpected(errors::SourceMissing{.path = source});
  if (auto ok = checkpoint(control, ShipStage::before_scratch, destination); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (auto made = scratch::create_dir_all(paths::parent(destination).value_or("")); !made) {
    return std::unexpected(std::move(made.error()));
  }
  // Opened before the scratch file is created, so a source that cannot be opened fails without one
  // having been made.
  auto input = fs::File::open_read_nonblocking(source);
  if (!input) return io_error(source, errors::IoOp::open_ro, input.error());
  auto staged = scratch::OwnedScratch::create_beside(destination);
  if (!staged) return std::unexpected(std::move(staged.error()));
  std::vector<std::byte> block(copy_block_bytes);
  for (;;) {
    // Also asked before the read that finds the end. With full reads, a source of 100,000 bytes
    // comes as 65,536, then 34,464, then 0, which makes three checkpoints.
    if (auto ok = checkpoint(control, ShipStage::copying, destination); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    auto got = input->read(block);
    if (!got) return io_error(source, errors::IoOp::read, got.error());
    if (*got == 0) break;
    // Only the bytes just read are written; after a short read the rest of the block still holds
    // data from the one before.
    if (auto written = staged->write(std::span(block).first(*got)); !written) {
      return std::unexpected(std::move(written.error()));
    }
  }
  if (auto finished = staged->finish(); !finished) {
    return std::unexpected(std::move(finished.error()));
  }
  // The source is read a second time instead of being hashed while it is copied. A source whose
  // content changed behind the copy then differs from the scratch file and is refused as a
  // mismatch.
  auto source_sha256 = hash_source(source, control);
  if (!source_sha256) return source_sha256;
  auto copied = checksums::sha256_checked_for(staged->path(), destination, control,
                                              ShipStage::hashing_scratch);
  if (!copied) return copied;
  if (*copied != *source_sha256) {
    return std::unexpected(errors::HashMismatch{.src = source,
                                                .dest = destination,
                                                .src_sha256 = *source_sha256,
                                                .dest_sha256 = std::move(*copied)});
  }
  // The last question put to the control for this file: a stop here leaves the old destination,
  // whereas after the promotion the new one stays.
  if (auto ok = checkpoint(control, ShipStage::before_promote, destination); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (auto promoted = staged->promote(); !promoted) {
    return std::unexpected(std::move(promoted.error()));
  }
  return source_sha256;
}

std::expected<ShipOutcome, ShipError> ship_checked(const plan::Plan& plan,
                                                   const std::filesystem::path& out,
                                                   const ShipOptions& options,
                                                   errors::ShipControl& control) {
  if (auto ok = admit(plan, options); !ok) return std::unexpected(std::move(ok.error()));
  const std::filesystem::path root = root_of(plan, out);
  // Branches off after admit(), so the gate and the source checks are not run twice.
  if (options.resume) return resume_with_abs(plan, root, out, options, control);
  const std::filesystem::path sidecar = manifest::sidecar_dir(out, root);
  // Must come before the entries: the removal of leftovers and the refusal both have to happen
  // before this run creates files of its own.
  if (auto ok = refuse_foreign_files(plan, out, root, sidecar, options.dry_run); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // The false turns resuming off, so a destination that already exists is not compared but
  // delivered again.
  auto entries = deliver_entries(plan, out, options.dry_run, false, control);
  if (!entries) return std::unexpected(std::move(entries.error()));
  return artifacts::write_artifacts(artifacts::build_manifest(plan, std::move(*entries), options),
                                    sidecar, control);
}

std::expected<ShipOutcome, ShipError> ship_resume_checked(const plan::Plan& plan,
                                                          const std::filesystem::path& out,
                                                          const ShipOptions& options,
                                                          errors::ShipControl& control) {
  if (auto ok = admit(plan, options); !ok) return std::unexpected(std::move(ok.error()));
  // Resumes whatever options.resume says; that flag only steers ship_checked.
  return resume_with_abs(plan, root_of(plan, out), out, options, control);
}

}  // namespace quelt::ship::executor
